/*
 * Turns arriving bytes into events through one path: feedTo hands each stretch of bytes to frame,
 * which asks nextLine for a whole line, passes it to applyLine and calls the sink when a blank
 * line ends an event with data. Bytes of an unfinished line wait in m_buffer for the next read.
 * Data is viewed in place where possible, and keepData must copy it before those bytes move or go.
 * Going over the size limit sets m_overflowed, after which nothing more is framed.
 */
#include "ondira/SseFramer.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ostrel::tessan::ondira {

namespace {

const QString kMessage = QStringLiteral("message");

} // namespace

QList<SseEvent> SseFramer::feed(const QByteArray &bytes)
{
    QList<SseEvent> out;
    feedTo(bytes, [&out](const QString &name, QByteArrayView data) {
        out.append(SseEvent{name, data.toByteArray()});
        return true;
    });
    return out;
}

qsizetype SseFramer::nextLine(QByteArrayView all, qsizetype start, qsizetype &lineEnd)
{
    const qsizetype size = all.size();
    const char *p = all.data();
    if (start >= size)
        return -1;
    // Event lines are short: look a few bytes ahead for either end before paying for memchr.
    qsizetype end = start;
    const qsizetype nearEnd = std::min(size, start + 128);
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    // Tests 16 bytes at a time; the lowest set bit marks the first line end, so a mask of 0x20
    // moves end on by 5.
    for (; end + 16 <= nearEnd; end += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + end));
        const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, lf), _mm_cmpeq_epi8(chunk, cr)));
        if (hits != 0) {
            end += std::countr_zero(unsigned(hits));
            break;
        }
    }
#endif
    while (end < nearEnd && p[end] != '\n' && p[end] != '\r')
        ++end;
    if (end == nearEnd && end < size) {
        const auto findFrom = [p, size](char c, qsizetype from) {
            const void *hit = std::memchr(p + from, c, size_t(size - from));
            return hit ? static_cast<const char *>(hit) - p : size;
        };
        // A position found earlier still holds while it is not behind end. Without this, a read
        // with no CR would be searched to its end again for every long line.
        if (m_nextLf < end)
            m_nextLf = findFrom('\n', end);
        if (m_nextCr < end)
            m_nextCr = findFrom('\r', end);
        end = std::min(m_nextLf, m_nextCr);
    }
    if (end == size)
        return -1;
    // A CR at the end may be the first half of CR LF: wait for the next read.
    if (p[end] == '\r' && end + 1 == size)
        return -1;
    if (end - start > kMaxLineBytes) {
        m_overflowed = true;
        return -1;
    }
    lineEnd = end;
    // Reading p[end + 1] stays in range because a CR in the last place has already returned.
    return end + ((p[end] == '\r' && p[end + 1] == '\n') ? 2 : 1);
}

void SseFramer::spoil()
{
    m_overflowed = true;
    m_buffer.clear();
    m_data.clear();
    m_dataInView = false;
}

void SseFramer::keepData()
{
    // Must run before the viewed bytes are moved or freed, or m_dataView would dangle.
    if (m_dataInView) {
        m_data.assign(m_dataView);
        m_dataInView = false;
    }
}

qsizetype SseFramer::pastFirstLine(QByteArrayView bytes)
{
    const auto first = std::find_if(bytes.begin(), bytes.end(), [](char c) { return c == '\n' || c == '\r'; });
    if (first == bytes.end())
        return bytes.size();
    const qsizetype at = first - bytes.begin();
    return at + ((bytes[at] == '\r' && at + 1 < bytes.size() && bytes[at + 1] == '\n') ? 2 : 1);
}

const QString &SseFramer::eventName() const
{
    return m_named && !m_lastName.isEmpty() ? m_lastName : kMessage;
}

void SseFramer::resetEvent()
{
    m_named = false;
    m_data.truncate(0);
    m_dataInView = false;
    m_hasData = false;
}

bool SseFramer::applyLine(QByteArrayView line)
{
    if (line.isEmpty()) {
        // A blank line without data before it ends nothing: "event: x" and then a blank line gives
        // no event, and the name is forgotten.
        if (m_hasData)
            return true;
        resetEvent();
        return false;
    }
    if (line.front() == ':')
        return false;
    // Field names are short; a plain loop beats a library search call per line.
    qsizetype colon = 0;
    while (colon < line.size() && line[colon] != ':')
        ++colon;
    if (colon == line.size())
        colon = -1;
    const QByteArrayView field = colon < 0 ? line : line.first(colon);
    QByteArrayView value = colon < 0 ? QByteArrayView() : line.sliced(colon + 1);
    // Only one space is dropped, so "data:  x" keeps " x".
    if (!value.isEmpty() && value.front() == ' ')
        value = value.sliced(1);
    if (field.size() == 5 && std::memcmp(field.data(), "event", 5) == 0) {
        const bool same = value.size() == m_lastNameBytes.size()
                          && (value.isEmpty() || std::memcmp(value.data(), m_lastNameBytes.constData(), size_t(value.size())) == 0);
        if (!same) {
            m_lastNameBytes = value.toByteArray();
            m_lastName = QString::fromUtf8(value);
        }
        m_named = true;
    } else if (field.size() == 4 && std::memcmp(field.data(), "data", 4) == 0) {
        if (!m_hasData) {
            m_dataView = value;
            m_dataInView = true;
            m_hasData = true;
            return false;
        }
        // The second data line ends the in-place view: "a" and then "b" become "a\nb" in m_data.
        keepData();
        m_data.append('\n');
        m_data.append(value);
        if (m_data.size() > kMaxLineBytes)
            m_overflowed = true;
    }
    return false;
}

} // namespace ostrel::tessan::ondira
