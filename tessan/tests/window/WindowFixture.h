#pragma once
// What the main window's road tests stand on: the real gateway with the road's
// projects and accounts, the stand-in canvas page, the process's log lines and
// the window's status messages.
#include "clients/GatewayFixture.h"
#include "session/KestorConnectionStore.h"

#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <memory>

class QWebEnginePage;
class QWidget;

namespace ostrel::tessan {
class TessanMainWindow;
}

namespace windowtest {

inline const QString kTagPath = QStringLiteral("[DEFAULT]Line/Speed");

// Plant with two views (Main, and Pumps with the old "route"), Child inheriting from
// Plant, a memory tag, an administrator and a Developer. The extra members join the
// gateway's start configuration.
class RoadGateway
{
public:
    explicit RoadGateway(const QJsonObject &extra = {});
    bool start();
    bool restart();
    void stop() { gateway.stop(); }
    QString baseUrl() const { return gateway.baseUrl(); }
    QString adminToken() const { return gateway.token(); }
    QString signIn(const QString &user) const;
    QJsonObject project(const QString &name) const;
    QJsonObject tag(const QString &path) const;

    ostrel::tessan::test::GatewayFixture gateway;
    QString developerToken;
};

// The stand-in page and a copy of Qt's qwebchannel.js in a folder of their own.
class StandInPage
{
public:
    StandInPage();
    QString path() const { return m_dir.filePath(QStringLiteral("index.html")); }

private:
    QTemporaryDir m_dir;
};

// Every Qt log line of the process while it lives (they still reach the usual output).
// Make it inside the test run (initTestCase): QTest installs its own handler when the run starts.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    bool contains(const QString &text) const;
    int count(const QString &text) const;
    QStringList lines() const;

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message);
    mutable QMutex m_mutex;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};

// Every status-bar message of a window, in order.
class StatusRecorder : public QObject
{
public:
    explicit StatusRecorder(ostrel::tessan::TessanMainWindow *window);
    bool seen(const QString &message) const { return messages.contains(message); }
    QStringList messages;
};

QWebEnginePage *canvasPage(ostrel::tessan::TessanMainWindow *window);
// Asks for the window to become the active one until the window manager makes it so: on a busy
// host a request made while another of the program's windows was just going can be passed over.
bool madeActive(QWidget *window, int timeoutMs = 30000);
// Runs script in the canvas page and waits for its value.
QVariant pageRun(ostrel::tessan::TessanMainWindow *window, const QString &script);
// Asks the window to switch to the project and waits for its answer: whether the switch goes ahead.
bool switchedTo(ostrel::tessan::TessanMainWindow *window, const QString &project, int timeoutMs = 30000);
// Waits until the stand-in page has connected to the bridge.
bool waitForStandIn(ostrel::tessan::TessanMainWindow *window, int timeoutMs = 60000);
// The connection a signed-in designer would have for that project.
ostrel::tessan::KestorConnection connectionFor(const QString &baseUrl, const QString &project);
// The snapshots reloads kept of the project, newest first; an empty one when there is none.
QStringList keptSnapshotPaths(const QString &connectionKey, const QString &project);
ostrel::tessan::RecoverySnapshot newestKeptSnapshot(const QString &connectionKey, const QString &project);
// Takes away the first designer's snapshot of the project and those reloads kept, so no later
// opening offers them.
void discardRecoverySnapshots(const QString &connectionKey, const QString &project);
// Points the designer at the stand-in page and opens Plant maximized with the Developer's token
// (or the one given), through the relay at viaUrl when one is given: the window once it has
// loaded and the page has connected, null (with a warning) when not.
std::unique_ptr<ostrel::tessan::TessanMainWindow> openStandInWindow(const RoadGateway &gateway, const StandInPage &page,
                                                                    const QString &token = QString(),
                                                                    const QString &viaUrl = QString());
// Points the designer at this checkout's built page and opens Plant maximized with the gateway's
// token: the window once it is active and loaded, null (with a warning) when it was not.
std::unique_ptr<ostrel::tessan::TessanMainWindow> openPlantWindow(const ostrel::tessan::test::GatewayFixture &gateway);
// Saves a picture of the whole X screen under the test program's "screenshots" folder; returns its path.
QString screenshot(const QString &name);
// What of the visible widgets under root does not fit: a horizontal scroll bar shown, a wrapped
// label shorter than its text, a label, check box or button narrower than its text. Empty when all fits.
QString layoutProblems(QWidget *root);
// The page configuration with its first page open: what does not fit (layoutProblems), and any
// dock side of the form that lies outside the part of the editor on screen.
QString pageEditorProblems(ostrel::tessan::TessanMainWindow *window);
// Texts the side docks cut as they are laid out now: a left tab's label (for every workspace's
// noun) wider than its tab, and a button's text "Cancel" wider than its field in the Properties
// dock. Empty when all fits.
QString sideDockCuts(ostrel::tessan::TessanMainWindow *window);
// The named-query buttons of the window toolbar as the screen shows them, the toolbar expanded
// when they lie past its end: each face of the toolbar's own ground, and of another under the
// pointer when enabled. Empty when so; what differs otherwise.
QString namedQueryButtonFaces(ostrel::tessan::TessanMainWindow *window);

} // namespace windowtest
