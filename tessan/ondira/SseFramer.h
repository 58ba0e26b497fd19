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
    bool overflowed() const { return m_overflowed; }

private:
    void applyLine(QByteArrayView line, QList<SseEvent> &out);

    QByteArray m_buffer;
    QString m_eventName;
    // A stream names few kinds of event: the last name's text is shared, not decoded again.
    QByteArray m_lastNameBytes;
    QString m_lastName;
    QByteArray m_data;
    bool m_hasData = false;
    bool m_overflowed = false;
};

} // namespace ostrel::tessan::ondira
