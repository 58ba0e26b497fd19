#pragma once
// The designer's window after the start screen. For now it loads the chosen
// project, shows its name and screen count, and keeps the session fresh.
#include "session/KestorConnectionStore.h"

#include <QMainWindow>
#include <QPointer>

class QLabel;
class QNetworkAccessManager;
class QNetworkReply;

namespace ostrel::tessan {

class DiagnosticConsoleDialog;
class KestorSession;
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
    void onProjectReply(QNetworkReply *reply);
    void showDiagnosticConsole();

    KestorConnection m_connection;
    QString m_projectName;
    KestorSession *m_session = nullptr;
    TessanLoadingCoordinator *m_coordinator = nullptr;
    QNetworkAccessManager *m_network = nullptr;
    QLabel *m_summary = nullptr;
    int m_screenCount = -1;
    bool m_restoredGeometry = false;
    QPointer<DiagnosticConsoleDialog> m_console;
    bool m_reauthOpen = false;
    qint64 m_lastReauthCancel = 0;
};

} // namespace ostrel::tessan
