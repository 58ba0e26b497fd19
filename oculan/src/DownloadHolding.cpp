#include "DownloadHolding.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMutex>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimeZone>

#include <algorithm>
#include <chrono>
#include <memory>

namespace ostrel::oculan {

namespace {

const QLatin1StringView kLockSuffix(".lock");

// A run's lock is made and written in one step as the run starts, and never written again: one
// empty or garbled is left by a run that ended in that step. Past this age (far beyond that step,
// even on a slow network home) no run is still writing it.
constexpr std::chrono::minutes kUnwrittenLockAge{10};

// One folder for the run. It stays while the program runs: the engine makes a download's
// folder again when it is missing, even for a download cancelled meanwhile, so one per
// download would be left behind empty. Its lock is taken before the folder is made and given
// up after it is gone, so a folder without its lock is always one a run left behind.
struct Run
{
    QString path;
    std::unique_ptr<QLockFile> lock;
    ~Run()
    {
        if (!path.isEmpty())
            QDir(path).removeRecursively();
        // The whole cache went first (a test's own): nothing is left to unlock.
        if (lock && !QFileInfo::exists(lock->fileName()))
            (void)lock.release();
    }
};

Run &run()
{
    static Run current;
    return current;
}

// The run's folder is named on the GUI thread and read by the sweep on its worker.
QMutex &runPathMutex()
{
    static QMutex mutex;
    return mutex;
}

QString currentRunPath()
{
    const QMutexLocker locker(&runPathMutex());
    return run().path;
}

std::unique_ptr<QLockFile> lockAt(const QString &path)
{
    auto lock = std::make_unique<QLockFile>(path);
    // Stale only when its process is gone: a kiosk runs for months.
    lock->setStaleLockTime(0);
    return lock;
}

bool stopped(const std::atomic_bool *stop)
{
    return stop && stop->load(std::memory_order_relaxed);
}

// A link is removed, never what it points to. Entry by entry, so a stop is heard inside a
// folder of thousands of files too.
void removeEntry(const QFileInfo &entry, const std::atomic_bool *stop = nullptr)
{
    if (!entry.isDir() || entry.isSymLink()) {
        QFile::remove(entry.filePath());
        return;
    }
    QDirIterator it(entry.filePath(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        if (stopped(stop))
            return;
        removeEntry(it.nextFileInfo(), stop);
    }
    QDir().rmdir(entry.filePath());
}

// Taken when the run that held it is over: its process is gone (the lock's own test), or it
// ended before the lock said whose it is. Such a lock is removed only while no process holds it.
bool takeLeftLock(QLockFile &lock)
{
    if (lock.tryLock(0))
        return true;
    if (lock.error() != QLockFile::LockFailedError)
        return false;
    qint64 pid = 0;
    QString host;
    QString app;
    if (lock.getLockInfo(&pid, &host, &app))
        return false;
    // A time ahead of the clock (another machine's, on a network home) only waits longer.
    const QDateTime written = QFileInfo(lock.fileName()).lastModified(QTimeZone::UTC);
    if (!written.isValid() ||
        written.msecsTo(QDateTime::currentDateTimeUtc()) < std::chrono::milliseconds(kUnwrittenLockAge).count())
        return false;
    return lock.removeStaleLockFile() && lock.tryLock(0);
}

std::atomic_bool &sweepStop()
{
    static std::atomic_bool stop{false};
    return stop;
}

// Before the application waits for its workers at its end.
void stopSweep()
{
    sweepStop().store(true);
}

QFileInfoList entriesOf(const QString &folder)
{
    return QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

QString downloadHoldingBase()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).filePath(QStringLiteral("downloads"));
}

QString downloadHoldingFolder(QString *error)
{
    Run &current = run();
    if (!current.path.isEmpty() && (QFileInfo(current.path).isDir() || QDir().mkpath(current.path)))
        return current.path;
    const QString base = downloadHoldingBase();
    const QString cannot = QStringLiteral("the folder %1 could not be made").arg(QDir::toNativeSeparators(base));
    if (!current.path.isEmpty() || !QDir().mkpath(base)) {
        if (error)
            *error = cannot;
        return {};
    }
    const QDir folder(base);
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString name = QString::number(QRandomGenerator::global()->generate64(), 36);
        auto lock = lockAt(folder.filePath(name + kLockSuffix));
        if (!lock->tryLock(0))
            continue;
        // Only the operator's own account reads what they download.
        if (!folder.mkdir(name, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
            continue;
        const QMutexLocker locker(&runPathMutex());
        current.lock = std::move(lock);
        current.path = folder.filePath(name);
        return current.path;
    }
    if (error)
        *error = cannot;
    return {};
}

void clearDownloadLeftovers(const std::atomic_bool *stop)
{
    // Another run's folder and lock are told apart by its lock alone: it is made before the
    // folder and goes after it, also for this run's, which may be made while this goes on.
    const QString base = downloadHoldingBase();
    QDirIterator it(base, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        if (stopped(stop))
            return;
        const QFileInfo entry = it.nextFileInfo();
        const QString path = entry.filePath();
        const QString own = currentRunPath();
        if (!own.isEmpty() && (path == own || path == own + kLockSuffix))
            continue;
        const QString name = entry.fileName();
        // Taken by a lock while its own lock is freed by another kiosk: left to that lock.
        if (name.endsWith(QLatin1StringView(".rmlock")))
            continue;
        if (name.endsWith(kLockSuffix) && !entry.isDir()) {
            // Free only when the run that held it is over; then its folder goes, and the lock last.
            const auto lock = lockAt(path);
            if (takeLeftLock(*lock)) {
                const QFileInfo folder(QDir(base).filePath(name.chopped(kLockSuffix.size())));
                if (folder.exists() || folder.isSymLink())
                    removeEntry(folder, stop);
            }
            continue;
        }
        // A folder whose lock is still there belongs to that lock (and may be a run going on).
        if (entry.isDir() && !entry.isSymLink() && QFileInfo::exists(path + kLockSuffix))
            continue;
        removeEntry(entry, stop);
    }
}

void clearDownloadLeftoversLater()
{
    // One sweep at a time; a window starting during one has it go over the base once more, so
    // what it may have passed by is not left for the next start.
    struct Sweeps
    {
        QMutex mutex;
        bool running = false;
        bool again = false;
    };
    static Sweeps sweeps;
    {
        const QMutexLocker locker(&sweeps.mutex);
        if (sweeps.running) {
            sweeps.again = true;
            return;
        }
        sweeps.running = true;
    }
    static const bool stopAtEnd = [] {
        qAddPostRoutine(stopSweep);
        return true;
    }();
    Q_UNUSED(stopAtEnd);
    QThreadPool::globalInstance()->start([] {
        for (;;) {
            try {
                clearDownloadLeftovers(&sweepStop());
            } catch (...) {
                qWarning().noquote() << "[Oculan] Could not clear what earlier runs left in the download holding folder.";
            }
            const QMutexLocker locker(&sweeps.mutex);
            if (!sweeps.again || sweepStop().load()) {
                sweeps.running = false;
                return;
            }
            sweeps.again = false;
        }
    });
}

namespace {

// Removes each entry of the folder whose name starting with one of the prefixes is `matched`.
void removeEntriesWhere(const QString &folder, const QStringList &prefixes, bool matched)
{
    if (folder.isEmpty())
        return;
    for (const QFileInfo &entry : entriesOf(folder)) {
        const QString name = entry.fileName();
        const bool starts = std::any_of(prefixes.cbegin(), prefixes.cend(),
                                        [&](const QString &prefix) { return name.startsWith(prefix); });
        if (starts == matched)
            removeEntry(entry);
    }
}

} // namespace

void emptyDownloadHoldingFolder(const QStringList &keepPrefixes)
{
    removeEntriesWhere(run().path, keepPrefixes, false);
}

void removeEndedDownloads(const QString &folder, const QStringList &endedPrefixes)
{
    removeEntriesWhere(folder, endedPrefixes, true);
}

} // namespace ostrel::oculan
