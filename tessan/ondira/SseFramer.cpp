#include "ondira/SseFramer.h"

#include <algorithm>
#include <cstring>

namespace ostrel::tessan::ondira {

QList<SseEvent> SseFramer::feed(const QByteArray &bytes)
{
    QList<SseEvent> out;
    if (m_overflowed)
        return out;
    m_buffer.append(bytes);
    qsizetype start = 0;
    const qsizetype size = m_buffer.size();
    const char *p = m_buffer.constData();
    // The next LF and CR at or after `start`, found with memchr and kept until passed.
    qsizetype nextLf = -1;
    qsizetype nextCr = -1;
    const auto findFrom = [p, size](char c, qsizetype from) {
        const void *hit = from < size ? std::memchr(p + from, c, size_t(size - from)) : nullptr;
        return hit ? static_cast<const char *>(hit) - p : size;
    };
    while (start < size) {
        if (nextLf < start)
            nextLf = findFrom('\n', start);
        if (nextCr < start)
            nextCr = findFrom('\r', start);
        const qsizetype end = std::min(nextLf, nextCr);
        if (end == size)
            break;
        // A CR at the end may be the first half of CR LF: wait for the next read.
        if (p[end] == '\r' && end + 1 == size)
            break;
        if (end - start > kMaxLineBytes) {
            m_overflowed = true;
            break;
        }
        applyLine(QByteArrayView(p + start, end - start), out);
        if (m_overflowed)
            break;
        start = end + ((p[end] == '\r' && p[end + 1] == '\n') ? 2 : 1);
    }
    if (m_overflowed) {
        m_buffer.clear();
        m_data.clear();
        return out;
    }
    m_buffer.remove(0, start);
    if (m_buffer.size() > kMaxLineBytes) {
        m_overflowed = true;
        m_buffer.clear();
        m_data.clear();
    }
    return out;
}

void SseFramer::applyLine(QByteArrayView line, QList<SseEvent> &out)
{
    if (line.isEmpty()) {
        if (m_hasData)
            out.append(SseEvent{m_eventName.isEmpty() ? QStringLiteral("message") : m_eventName, m_data});
        m_eventName.clear();
        m_data.clear();
        m_hasData = false;
        return;
    }
    if (line.front() == ':')
        return;
    const qsizetype colon = line.indexOf(':');
    const QByteArrayView field = colon < 0 ? line : line.first(colon);
    QByteArrayView value = colon < 0 ? QByteArrayView() : line.sliced(colon + 1);
    if (!value.isEmpty() && value.front() == ' ')
        value = value.sliced(1);
    if (field == "event") {
        if (value != QByteArrayView(m_lastNameBytes)) {
            m_lastNameBytes = value.toByteArray();
            m_lastName = QString::fromUtf8(value);
        }
        m_eventName = m_lastName;
    } else if (field == "data") {
        if (m_hasData)
            m_data.append('\n');
        m_data.append(value);
        m_hasData = true;
        if (m_data.size() > kMaxLineBytes)
            m_overflowed = true;
    }
}

} // namespace ostrel::tessan::ondira
