#include "DownloadHolding.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <algorithm>
#include <memory>

namespace ostrel::oculan {

namespace {

const QLatin1StringView kLockSuffix(".lock");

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

std::unique_ptr<QLockFile> lockAt(const QString &path)
{
    auto lock = std::make_unique<QLockFile>(path);
    // Stale only when its process is gone: a kiosk runs for months.
    lock->setStaleLockTime(0);
    return lock;
}

// A link is removed, never what it points to.
void removeEntry(const QFileInfo &entry)
{
    if (entry.isDir() && !entry.isSymLink())
        QDir(entry.filePath()).removeRecursively();
    else
        QFile::remove(entry.filePath());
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
        current.lock = std::move(lock);
        current.path = folder.filePath(name);
        return current.path;
    }
    if (error)
        *error = cannot;
    return {};
}

void clearDownloadLeftovers()
{
    const QString base = downloadHoldingBase();
    const Run &current = run();
    const QString ownLock = current.path.isEmpty() ? QString() : current.path + kLockSuffix;
    for (const QFileInfo &entry : entriesOf(base)) {
        const QString path = entry.filePath();
        if (path == current.path || path == ownLock)
            continue;
        const QString name = entry.fileName();
        // Taken by a lock while its own lock is freed by another kiosk: left to that lock.
        if (name.endsWith(QLatin1StringView(".rmlock")))
            continue;
        if (name.endsWith(kLockSuffix) && !entry.isDir()) {
            // Free only when the run that held it is over; then its folder goes, and the lock last.
            const auto lock = lockAt(path);
            if (lock->tryLock(0)) {
                const QFileInfo folder(QDir(base).filePath(name.chopped(kLockSuffix.size())));
                if (folder.exists() || folder.isSymLink())
                    removeEntry(folder);
            }
            continue;
        }
        // A folder whose lock is still there belongs to that lock (and may be a run going on).
        if (entry.isDir() && !entry.isSymLink() && QFileInfo::exists(path + kLockSuffix))
            continue;
        removeEntry(entry);
    }
}

void emptyDownloadHoldingFolder(const QStringList &keepPrefixes)
{
    const QString folder = run().path;
    if (folder.isEmpty())
        return;
    for (const QFileInfo &entry : entriesOf(folder)) {
        const QString name = entry.fileName();
        const bool held = std::any_of(keepPrefixes.cbegin(), keepPrefixes.cend(),
                                      [&](const QString &prefix) { return name.startsWith(prefix); });
        if (!held)
            removeEntry(entry);
    }
}

} // namespace ostrel::oculan
