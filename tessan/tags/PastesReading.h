#pragma once
// The pastes of an editor whose text is being parsed on a worker.
#include <QList>
#include <QString>

namespace ostrel::tessan {

class PastesReading
{
public:
    // A serial for the read about to start; 0 when the same paste (kind, text and where it goes)
    // is being read already, so pressing it again would only hold another copy of its text.
    quint64 begin(int kind, const QString &text, const QString &where = {});
    // The read of `serial` came back (0: none was taken).
    void finish(quint64 serial);

private:
    struct Paste {
        quint64 serial = 0;
        int kind = 0;
        QString text; // shares the worker's copy
        QString where;
    };
    QList<Paste> m_reading;
    quint64 m_lastSerial = 0;
};

} // namespace ostrel::tessan
