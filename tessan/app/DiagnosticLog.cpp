/*
 * Takes in Qt messages through an installed handler, keeps the newest in a list guarded by a
 * mutex, and announces each one by signal. Control runs from the handler to append() and then to
 * the handler that was there before, so the usual output continues. Messages may come from any
 * thread, and entryAdded is emitted on the thread that logged.
 */
#include "app/DiagnosticLog.h"

#include <QMutexLocker>
#include <QTime>

#include <cstdio>

namespace ostrel::tessan {

namespace {
// Null until installation; passOn() then writes to stderr itself.
QtMessageHandler g_previous = nullptr;
// One flag per thread: a message logged while append() runs, say by a slot on entryAdded, is
// passed on without being recorded, which stops endless recursion. Other threads go on recording
// meanwhile.
thread_local bool t_inHandler = false;

// The console's filter and formatDiagnosticEntry() rely on these numbers: 2 is an error, 1 a
// warning, 0 everything else.
qint32 levelOf(QtMsgType type)
{
    switch (type) {
    case QtWarningMsg: return 1;
    case QtCriticalMsg:
    case QtFatalMsg: return 2;
    default: return 0;
    }
}

void passOn(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (g_previous) {
        g_previous(type, context, message);
        return;
    }
    const QByteArray line = qFormatLogMessage(type, context, message).toLocal8Bit();
    std::fprintf(stderr, "%s\n", line.constData());
}
} // namespace

DiagnosticLog *DiagnosticLog::instance()
{
    static DiagnosticLog *log = new DiagnosticLog; // lives until the process ends; the handler may run late
    return log;
}

namespace {
// Whatever logs a reply body or a long URL: each kept entry stays small, so the bounded count
// bounds the memory too.
constexpr qsizetype kMaxMessageChars = 16 * 1024;

QString keptMessage(const QString &message)
{
    if (message.size() <= kMaxMessageChars)
        return message;
    qsizetype cut = kMaxMessageChars;
    // A cut between the two halves of a surrogate pair would leave a broken character, so the kept
    // text is then one unit shorter, 16383 instead of 16384.
    if (message.at(cut - 1).isHighSurrogate())
        --cut;
    return message.left(cut) + QStringLiteral(" … [cut, %1 characters in all]").arg(message.size());
}
} // namespace

void DiagnosticLog::append(qint32 level, const QString &category, qint32 line, const QString &message)
{
    Entry entry{QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")), level, category.left(256), line,
                keptMessage(message)};
    {
        QMutexLocker lock(&m_mutex);
        m_entries.append(entry);
        if (m_entries.size() > maxEntries)
            m_entries.removeFirst();
    }
    // Emitted after the lock is released: the mutex is not recursive, so a directly connected slot
    // calling entries() or clear() would otherwise deadlock.
    emit entryAdded(entry);
}

void DiagnosticLog::clear()
{
    {
        QMutexLocker lock(&m_mutex);
        m_entries.clear();
    }
    emit cleared();
}

QList<DiagnosticLog::Entry> DiagnosticLog::entries() const
{
    QMutexLocker lock(&m_mutex);
    return m_entries;
}

void diagnosticMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (t_inHandler) {
        passOn(type, context, message);
        return;
    }
    t_inHandler = true;
    const QString category = context.category && *context.category ? QString::fromUtf8(context.category)
                                                                    : QStringLiteral("qt");
    DiagnosticLog::instance()->append(levelOf(type), category, context.line, message);
    t_inHandler = false;
    passOn(type, context, message);
}

void installDiagnosticMessageHandler()
{
    // Call this once. A second call would store this handler as its own predecessor, and passOn()
    // would call it without end.
    g_previous = qInstallMessageHandler(diagnosticMessageHandler);
}

QString formatDiagnosticEntry(const DiagnosticLog::Entry &entry)
{
    const char *level = entry.level == 1 ? "WRN" : entry.level == 2 ? "ERR" : "INF";
    // Qt's own category names ("default", "qt") and a line the build does not keep say nothing.
    QString where;
    if (entry.category != QLatin1String("default") && entry.category != QLatin1String("qt"))
        where = entry.category;
    if (entry.line > 0)
        where += QLatin1Char(':') + QString::number(entry.line);
    if (where.isEmpty())
        return QStringLiteral("%1  [%2]  %3").arg(entry.time, QLatin1String(level), entry.message);
    return QStringLiteral("%1  [%2]  %3  %4").arg(entry.time, QLatin1String(level), where, entry.message);
}

} // namespace ostrel::tessan
