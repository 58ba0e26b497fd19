#pragma once
// Every Qt message of the running designer, kept in a bounded log that the
// diagnostic console shows live.
#include <QList>
#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QString>

namespace ostrel::tessan {

class DiagnosticLog : public QObject
{
    Q_OBJECT
public:
    struct Entry {
        QString time;
        qint32 level = 0;
        QString category;
        qint32 line = 0;
        QString message;
    };
    static constexpr qint32 maxEntries = 2000;

    static DiagnosticLog *instance();
    void append(qint32 level, const QString &category, qint32 line, const QString &message);
    void clear();
    QList<Entry> entries() const;

signals:
    void entryAdded(const ostrel::tessan::DiagnosticLog::Entry &entry);
    void cleared();

private:
    DiagnosticLog() = default;
    mutable QMutex m_mutex;
    QList<Entry> m_entries;
};

void diagnosticMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);
// Installs the handler and keeps the previous one, to which every message goes on.
void installDiagnosticMessageHandler();
QString formatDiagnosticEntry(const DiagnosticLog::Entry &entry);

} // namespace ostrel::tessan

Q_DECLARE_METATYPE(ostrel::tessan::DiagnosticLog::Entry)
