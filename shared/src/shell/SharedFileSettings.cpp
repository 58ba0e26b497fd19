#include "ostrel/shell/SharedFileSettings.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QLockFile>

namespace ostrel::shell {

namespace {

// Far more than the settings folders' links ever chain.
constexpr int kMaxLinkHops = 16;

// The lock Qt takes for a file named path: beside that name, in its folder as the name reaches it.
QString lockBeside(const QFileInfo &file)
{
    const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + file.fileName() + QStringLiteral(".lock");
}

// The lock of the file path reaches when that is not the one Qt takes; empty otherwise. A link
// of a store not yet made leads nowhere yet: its lock is beside where it leads.
QString sharedLockOf(const QString &path)
{
    if (path.isEmpty())
        return {};
    const QFileInfo named(path);
    QFileInfo reached = named;
    for (int hop = 0; hop < kMaxLinkHops && reached.isSymLink(); ++hop)
        reached = QFileInfo(reached.symLinkTarget());
    if (reached.isSymLink())
        return {};
    const QString own = lockBeside(named);
    const QString shared = lockBeside(reached);
    return own.isEmpty() || shared.isEmpty() || own == shared ? QString() : shared;
}

} // namespace

void syncSharedSettings(QSettings &store)
{
    const QString lockPath = sharedLockOf(store.fileName());
    if (lockPath.isEmpty()) {
        store.sync();
        return;
    }
    // Waited for as Qt waits for its own: a lock left by a program that died is taken over once
    // stale. Where it cannot be made at all the write goes as it did, under Qt's lock alone.
    QLockFile lock(lockPath);
    lock.lock();
    store.sync();
}

SharedFileSettings::~SharedFileSettings()
{
    // Changes not yet written wait in a posted update; taken here, under the lock, the store's
    // own end finds nothing left to write.
    QCoreApplication::sendPostedEvents(this, QEvent::UpdateRequest);
}

bool SharedFileSettings::event(QEvent *event)
{
    if (event->type() != QEvent::UpdateRequest)
        return QSettings::event(event);
    syncSharedSettings(*this);
    return true;
}

} // namespace ostrel::shell
