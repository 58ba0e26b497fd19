#pragma once
// What the canvas tests share: the gateway's "Plant" with a coordinate view holding a label
// bound to a tag and a button that writes one, and a flex view; real mouse and key events
// through xdotool; and the files of the gateway's project.
#include "clients/GatewayFixture.h"
#include "../RoadXdotool.h"

#include <QJsonObject>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

class QWidget;

namespace ostrel::tessan {
class TessanMainWindow;
}

namespace canvastest {

inline const QString kSpeedTag = QStringLiteral("[DEFAULT]Line/Speed");
inline const QString kCountTag = QStringLiteral("[DEFAULT]Line/Count");
inline const QString kNoteTag = QStringLiteral("[DEFAULT]Line/Note");

// The project with the gateway serving this checkout's browser pages (web/dist).
QJsonObject servingWebDist(QJsonObject project);
// The tag project of the client tests with a text tag besides, serving this checkout's web/dist.
QJsonObject plantTags();
QJsonObject plantProject();
// Starts the gateway and saves Plant in it.
bool startPlantGateway(ostrel::tessan::test::GatewayFixture &gateway);
QJsonObject projectOf(const ostrel::tessan::test::GatewayFixture &gateway, const QString &name);
double tagValue(const ostrel::tessan::test::GatewayFixture &gateway, const QString &path);
QString tagText(const ostrel::tessan::test::GatewayFixture &gateway, const QString &path);
bool writeTag(const ostrel::tessan::test::GatewayFixture &gateway, const QString &path, const QJsonValue &value);
// The SHA-256 of the file that holds a view of a project in the gateway's data folder.
QByteArray screenFileSha(const ostrel::tessan::test::GatewayFixture &gateway, const QString &project, const QString &view);

// Where the canvas page draws the first element a CSS selector names, on the screen, fx and fy
// fractions of its box; null when it draws none.
QPoint pointOfElement(ostrel::tessan::TessanMainWindow *window, const QString &selector, double fx = 0.5, double fy = 0.5);
// The same for a component by its data-id. `scope` narrows where it looks ("#stage " leaves the overlay out).
QPoint pointOf(ostrel::tessan::TessanMainWindow *window, const QString &id, double fx = 0.5, double fy = 0.5,
               const QString &scope = QString());
inline QPoint centreOf(ostrel::tessan::TessanMainWindow *window, const QString &id, const QString &scope = QString())
{
    return pointOf(window, id, 0.5, 0.5, scope);
}
// Where the page draws the element a selector names, in the view's own pixels: left, top, width,
// height; empty when it draws none.
QVariantList drawnBox(ostrel::tessan::TessanMainWindow *window, const QString &selector);
// The text the page shows in a component; empty when it draws none.
QString shownText(ostrel::tessan::TessanMainWindow *window, const QString &id);
// The components at the top of a view as the bridge holds it, and one of them by its id.
QVariantList childrenOf(ostrel::tessan::TessanMainWindow *window, const QString &view);
QVariantMap storedOn(ostrel::tessan::TessanMainWindow *window, const QString &view, const QString &id);
// Focus to the canvas view, for keys that go to the page.
bool canvasTakesTheKeys(ostrel::tessan::TessanMainWindow *window, int timeoutMs);
// Asks the bridge to save the views and waits for its answer.
bool screensSaved(ostrel::tessan::TessanMainWindow *window);

// xdotool on the test's own X server; these fail the current test when it fails.
using ostrel::test::xdo;
bool clickAt(const QPoint &global, int button = 1);
bool dragBy(const QPoint &global, const QPoint &delta);
bool keys(const QString &combination);
// Waits until the page has handled every key sent so far: keys and the window's messages reach it
// by different ways, so a key's effect may otherwise land after a message sent later.
bool pageHadTheKeys(ostrel::tessan::TessanMainWindow *window, int timeoutMs);
// Escape on the canvas, a click on the first component and Shift-clicks on the others (at `where` of each),
// each step waited for as the page reports it: the window may still name the selection from
// before, and a script run on the page next could overtake a click still on its way there.
bool selectByClicks(ostrel::tessan::TessanMainWindow *window, const QStringList &ids,
                    const std::function<QPoint(const QString &)> &where, int timeoutMs);

// Copies a screenshot where the closing note's pictures are gathered, when OSTREL_SHOTS_DIR names a folder.
void keepScreenshot(const QString &path);
// Every visible window repainted, then a picture of the screen kept as above.
void keepWindowsShot(const QString &name);

} // namespace canvastest
