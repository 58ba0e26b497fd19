#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Server-sent event framing: bytes in as they arrive, whole events out.
namespace ostrel::tessan::ondira {

struct SseEvent {
    QString name;
    QByteArray data;
};

class SseFramer
{
public:
    // A line, or an event's joined data, never grows past this; beyond it the stream is spoiled.
    static constexpr qsizetype kMaxLineBytes = 1024 * 1024;

    // Appends the bytes and returns the events they complete, in order. Once over the
    // limit it returns nothing more and overflowed() stays true.
    QList<SseEvent> feed(const QByteArray &bytes);

    // As feed, without building a list: calls sink(name, data) for each event in order and
    // stops at the first call that returns false, dropping the rest of these bytes. The name
    // and data are only valid during the call.
    // The sink must not feed this framer again.
    template<class Sink>
    void feedTo(QByteArrayView bytes, Sink &&sink);

    bool overflowed() const { return m_overflowed; }

private:
    // True when the line ended an event, which eventName() and eventData() then hold.
    bool applyLine(QByteArrayView line);
    const QString &eventName() const;
    void resetEvent();
    // Where the next line starts, or -1 when no whole line is left.
    qsizetype nextLine(QByteArrayView all, qsizetype start, qsizetype &lineEnd);
    void spoil();
    QByteArrayView eventData() const { return m_dataInView ? m_dataView : QByteArrayView(m_data); }
    void keepData();
    // Just past the first line end in `bytes` (CR LF counted whole), or its size when it has none.
    static qsizetype pastFirstLine(QByteArrayView bytes);
    template<class Sink>
    qsizetype frame(QByteArrayView all, Sink &sink, bool &stopped);

    QByteArray m_buffer;
    // A stream names few kinds of event: the last name's text is shared, not decoded again.
    QByteArray m_lastNameBytes;
    QString m_lastName;
    bool m_named = false;
    // Kept allocated from event to event; only its length is reset.
    QByteArray m_data;
    // A lone data line is read where it lies until the bytes under it go away.
    QByteArrayView m_dataView;
    bool m_dataInView = false;
    bool m_hasData = false;
    bool m_overflowed = false;
    // The next LF and CR of the current feed, found with memchr and kept until passed.
    qsizetype m_nextLf = -1;
    qsizetype m_nextCr = -1;
};

template<class Sink>
void SseFramer::feedTo(QByteArrayView bytes, Sink &&sink)
{
    if (m_overflowed)
        return;
    bool stopped = false;
    if (!m_buffer.isEmpty()) {
        // Only the line left open by the last read is joined in the buffer; the rest is framed where it lies.
        const qsizetype cut = pastFirstLine(bytes);
        m_buffer.append(bytes.first(cut));
        bytes = bytes.sliced(cut);
        qsizetype used = frame(QByteArrayView(m_buffer), sink, stopped);
        if (!stopped && !m_overflowed && used < m_buffer.size()) {
            // A CR closed the buffer, so its LF may still follow: frame it all together.
            m_buffer.remove(0, used);
            m_buffer.append(bytes);
            bytes = {};
            used = frame(QByteArrayView(m_buffer), sink, stopped);
        }
        if (stopped || m_overflowed || used < m_buffer.size()) {
            m_buffer.remove(0, used);
            if (stopped)
                m_buffer.clear();
            else if (m_overflowed || m_buffer.size() > kMaxLineBytes)
                spoil();
            return;
        }
        m_buffer.clear();
    }
    const qsizetype used = frame(bytes, sink, stopped);
    if (m_overflowed || bytes.size() - used > kMaxLineBytes)
        spoil();
    else if (!stopped)
        m_buffer.assign(bytes.sliced(used));
}

// Frames the whole lines of `all` and returns how much of it they took.
template<class Sink>
qsizetype SseFramer::frame(QByteArrayView all, Sink &sink, bool &stopped)
{
    m_nextLf = m_nextCr = -1;
    qsizetype start = 0;
    qsizetype lineEnd = 0;
    for (qsizetype next; (next = nextLine(all, start, lineEnd)) >= 0; start = next) {
        const bool complete = applyLine(all.sliced(start, lineEnd - start));
        if (m_overflowed)
            break;
        if (complete) {
            const bool more = sink(eventName(), eventData());
            resetEvent();
            if (!more) {
                stopped = true;
                return next;
            }
        }
    }
    keepData();
    return start;
}

} // namespace ostrel::tessan::ondira
