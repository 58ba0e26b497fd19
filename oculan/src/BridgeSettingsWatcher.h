#pragma once
// Follows the view store while a saved view runs, so switch changes reach the page.
#include "BridgeActions.h"
#include "OculanView.h"

#include <QList>
#include <QObject>
#include <QString>

class QFileSystemWatcher;
class QTimer;

namespace ostrel::oculan {

class OculanBridgeSettingsWatcher : public QObject
{
    Q_OBJECT
public:
    OculanBridgeSettingsWatcher(const QString &viewId, const OculanBridgeSettings &current, QObject *parent);
    bool isInert() const { return m_watcher == nullptr; }

signals:
    void settingsChanged(const ostrel::oculan::OculanBridgeSettings &settings);

private:
    void rearmWatches();
    void reread();
    void compare(const QList<OculanView> &views);
    QString m_viewId;
    QString m_path;
    OculanBridgeSettings m_current;
    QFileSystemWatcher *m_watcher = nullptr;
    QTimer *m_timer = nullptr;
    // A read runs on the store's worker; a change seen meanwhile is read again after it.
    bool m_reading = false;
    bool m_readAgain = false;
};

} // namespace ostrel::oculan
