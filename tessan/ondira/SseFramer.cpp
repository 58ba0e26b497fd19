#include "ondira/SseFramer.h"

namespace ostrel::tessan::ondira {

QList<SseEvent> SseFramer::feed(const QByteArray &bytes)
{
    QList<SseEvent> out;
    if (m_overflowed)
        return out;
    m_buffer.append(bytes);
    qsizetype start = 0;
    const qsizetype size = m_buffer.size();
    while (start < size) {
        qsizetype end = start;
        const char *p = m_buffer.constData();
        while (end < size && p[end] != '\n' && p[end] != '\r')
            ++end;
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
        m_eventName = QString::fromUtf8(value);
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
