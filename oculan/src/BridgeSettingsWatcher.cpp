/*
 * Watches the store's file and folder, and rereads the views when something changes there. Change
 * events start a short timer, the timer starts a background read, and its result goes to compare,
 * which emits settingsChanged only if this view's switches differ from the last known ones.
 * Without a view id or a store path the constructor stops early and the object stays inert.
 */
#include "BridgeSettingsWatcher.h"

#include "BridgeChecks.h"
#include "OculanViewStore.h"

#include <QDebug>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QFutureWatcher>
#include <QTimer>

namespace ostrel::oculan {

OculanBridgeSettingsWatcher::OculanBridgeSettingsWatcher(const QString &viewId, const OculanBridgeSettings &current,
                                                         QObject *parent)
    : QObject(parent)
    , m_viewId(viewId)
    , m_current(current)
{
    if (viewId.isEmpty())
        return;
    OculanViewStore store;
    store.moveAsideUnreadable = false;
    store.resolvePath();
    m_path = store.path;
    if (m_path.isEmpty())
        return;
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    // Each event restarts the timer, so a burst becomes one read: events at 0, 50 and 100 ms lead
    // to a read at about 250 ms.
    m_timer->setInterval(150);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // Before the read, so that a change made during it is already being watched for.
        rearmWatches();
        reread();
    });
    m_watcher = new QFileSystemWatcher(this);
    connect(m_watcher, &QFileSystemWatcher::fileChanged, m_timer, qOverload<>(&QTimer::start));
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, m_timer, qOverload<>(&QTimer::start));
    rearmWatches();
}

// A file replaced by a new one loses its watch, so it is added again here. The folder's watch
// notices when a missing file appears.
void OculanBridgeSettingsWatcher::rearmWatches()
{
    const QStringList watched = m_watcher->files() + m_watcher->directories();
    const QString folder = QFileInfo(m_path).absolutePath();
    for (const QString &p : {folder, m_path}) {
        if (QFileInfo::exists(p) && !watched.contains(p))
            m_watcher->addPath(p);
    }
}

void OculanBridgeSettingsWatcher::reread()
{
    if (m_viewId.isEmpty())
        return;
    // Only one read runs at a time; however many changes arrive meanwhile, one more read follows.
    if (m_reading) {
        m_readAgain = true;
        return;
    }
    m_reading = true;
    OculanViewStore store;
    store.moveAsideUnreadable = false;
    using Reading = QFutureWatcher<OculanViewStore::Read>;
    auto *reading = new Reading(this);
    // Connected before setFuture, so a read that ends at once is not missed. The flag is cleared
    // before the nested reread, which would otherwise only ask for another round.
    connect(reading, &Reading::finished, this, [this, reading] {
        reading->deleteLater();
        m_reading = false;
        compare(reading->result().views);
        if (m_readAgain) {
            m_readAgain = false;
            reread();
        }
    });
    reading->setFuture(store.readLater());
}

void OculanBridgeSettingsWatcher::compare(const QList<OculanView> &views)
{
    OculanViewStore store;
    store.views = views;
    // The same ids the Hub gave at load, should they not have reached the file.
    store.giveEveryViewItsOwnId();
    for (const OculanView &view : std::as_const(store.views)) {
        if (view.id != m_viewId)
            continue;
        if (view.bridge == m_current)
            return;
        // Updated before the signal, so the same switches read again are not announced twice.
        m_current = view.bridge;
        emit settingsChanged(m_current);
        return;
    }
    qWarning().noquote() << QStringLiteral("[OculanBridge] View %1 is not in %2 any more (or the file could not be read); "
                                           "keeping its current bridge settings.")
                                .arg(oneLineText(m_viewId, 80), m_path);
}

} // namespace ostrel::oculan
