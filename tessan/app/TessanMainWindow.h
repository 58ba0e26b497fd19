#pragma once
// The designer's window after the start screen. For now it loads the chosen
// project through the canvas bridge, shows its name and screen count, hosts the
// canvas page named by OSTREL_TESSAN_DESIGNER_URL, and keeps the session fresh.
#include "session/KestorConnectionStore.h"

#include <QMainWindow>
#include <QPointer>
#include <QVariantMap>

class QLabel;

namespace ostrel::tessan {

class DiagnosticConsoleDialog;
class KestorSession;
class TessanBridge;
class TessanLoadingCoordinator;

class TessanMainWindow : public QMainWindow
{
    Q_OBJECT
public:
    static constexpr int kFetchTimeoutMs = 10000;

    TessanMainWindow(const QString &token, const KestorConnection &connection, const QString &projectName,
                     const QString &refreshToken, QWidget *parent = nullptr);
    ~TessanMainWindow() override;

    bool restoredGeometry() const { return m_restoredGeometry; }
    KestorSession *session() const { return m_session; }
    TessanBridge *bridge() const { return m_bridge; }
    QString projectSummary() const;
    int screenCount() const { return m_screenCount; }

    void reauthenticate(const QString &reason);

signals:
    void loadingFetchingScreens();
    void loadingDesigner();
    void loadingComplete();
    void loadingFailed(const QString &reason);

private:
    void fetchProject();
    void onScreensFetched(const QVariantMap &model);
    void onFetchFailed(const QString &message);
    void hostCanvasPage();
    void showDiagnosticConsole();

    KestorConnection m_connection;
    QString m_projectName;
    KestorSession *m_session = nullptr;
    TessanLoadingCoordinator *m_coordinator = nullptr;
    TessanBridge *m_bridge = nullptr;
    QLabel *m_summary = nullptr;
    int m_screenCount = -1;
    bool m_restoredGeometry = false;
    QPointer<DiagnosticConsoleDialog> m_console;
    bool m_reauthOpen = false;
    qint64 m_lastReauthCancel = 0;
};

} // namespace ostrel::tessan
