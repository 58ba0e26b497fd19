/*
 * Builds the test project, drives the main window's canvas page with real X events and reads back
 * what came of it in three places: the page's DOM through windowtest::pageRun, the views the
 * bridge holds, and the gateway over HTTP or in its data folder. A usual path is to start the
 * gateway with Plant saved, ask the page where an element is drawn, click or drag at that screen
 * point, then wait for a bridge signal or compare stored data. Input travels apart from scripts
 * and signals, so the helpers that depend on a result wait for it within a deadline.
 */
#include "CanvasRoad.h"
#include "WindowFixture.h"

#include "app/TessanMainWindow.h"
#include "bridge/TessanBridge.h"

#include "clients/TagProject.h"
#include "support/BuildPaths.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <QWebEngineView>
#include <QWidget>

namespace canvastest {

using namespace ostrel::tessan::test;

// This file's own helpers, named apart: the test files are compiled together.
namespace canvasroad {

// The binding's id comes from the last part of the path: "[DEFAULT]Line/Speed" gives "b-Speed".
// Two tags that differ only in their folder would therefore get the same id.
QJsonObject canvasTagBinding(const QString &path)
{
    return QJsonObject{{"id", "b-" + path.section('/', -1)}, {"type", "tag"}, {"path", path}};
}

// Percent-encoding keeps the whole tag path in one segment of the route: "[DEFAULT]Line/Speed"
// becomes "%5BDEFAULT%5DLine%2FSpeed". With a bare slash the route would have one segment more.
QString canvasTagRoute(const QString &path)
{
    return QStringLiteral("/api/tags/") + QString::fromLatin1(QUrl::toPercentEncoding(path));
}

} // namespace canvasroad

QJsonObject servingWebDist(QJsonObject project)
{
    // insert replaces a "kestor" object that is already there as a whole, so other settings in it
    // do not survive. The project came by value, which leaves the caller's own object as it was.
    project.insert(QStringLiteral("kestor"),
                   QJsonObject{{"webDistPath", QString::fromStdString(ostrel::test::sourceDir()) + QStringLiteral("/web/dist")}});
    return project;
}

QJsonObject plantTags()
{
    // QJson containers hand out copies, so a change deep inside has to be written back level by
    // level: the tags into the provider, the provider into the array, the array into the project.
    // Leaving out one of these steps loses the new tag without an error. The tag goes to the first
    // provider, so tagProject() has to have at least one.
    QJsonObject project = tagProject();
    QJsonArray providers = project.value(QStringLiteral("providers")).toArray();
    QJsonObject provider = providers.at(0).toObject();
    QJsonArray tags = provider.value(QStringLiteral("tags")).toArray();
    tags.append(QJsonObject{{"path", "Line/Note"}, {"dataType", "string"}, {"initialValue", "ready"}});
    provider.insert(QStringLiteral("tags"), tags);
    providers.replace(0, provider);
    project.insert(QStringLiteral("providers"), providers);
    return servingWebDist(project);
}

QJsonObject plantProject()
{
    // The components of Main are placed apart, so that a click at the centre of one cannot land on
    // another: this label covers y 100 to 140, the two buttons 220 to 260 and the note 320 to 360.
    // The buttons share a row, the first ending at x 240 and the second starting at 300.
    const QJsonObject label{{"id", "label-1"},
                            {"type", "label"},
                            {"x", 100},
                            {"y", 100},
                            {"width", 200},
                            {"height", 40},
                            {"props", QJsonObject{{"text", "Speed"}, {"meta", QJsonObject{{"name", "Speed"}}}}},
                            {"bindings", QJsonObject{{"text", canvasroad::canvasTagBinding(kSpeedTag)}}}};
    // A click writes the count tag, and the value is given as the text "7", not as a number. A
    // test can follow the write from outside the page with tagValue on kCountTag.
    const QJsonObject button{
        {"id", "button-1"},
        {"type", "button"},
        {"x", 100},
        {"y", 220},
        {"width", 140},
        {"height", 40},
        {"props", QJsonObject{{"text", "Set count"}, {"meta", QJsonObject{{"name", "Set count"}}}}},
        {"events", QJsonObject{{"onClick", QJsonArray{QJsonObject{
                                               {"type", "writeTag"}, {"tagPath", kCountTag}, {"writeValue", "7"}, {"releaseValue", ""}}}}}}};
    const QJsonObject note{{"id", "note-1"},
                           {"type", "label"},
                           {"x", 100},
                           {"y", 320},
                           {"width", 320},
                           {"height", 40},
                           {"props", QJsonObject{{"text", "Note"}}},
                           {"bindings", QJsonObject{{"text", canvasroad::canvasTagBinding(kNoteTag)}}}};
    const QJsonObject windowed{
        {"id", "button-2"},
        {"type", "button"},
        {"x", 300},
        {"y", 220},
        {"width", 140},
        {"height", 40},
        {"props", QJsonObject{{"text", "Windowed"}}},
        {"events", QJsonObject{{"onClick", QJsonArray{QJsonObject{{"type", "toggleFullScreen"}, {"mode", "windowed"}}}}}}};
    const QJsonObject main{{"name", "Main"},
                           {"root", QJsonObject{{"id", "root-main"},
                                                {"type", "coordinate"},
                                                {"x", 0},
                                                {"y", 0},
                                                {"width", 800},
                                                {"height", 500},
                                                {"props", QJsonObject{{"backgroundColor", "#D8D8D8"}}},
                                                {"children", QJsonArray{label, button, windowed, note}}}}};
    // The only child of the flex view. Its props carry an empty "flex" object, which the
    // components of the coordinate view do not have.
    const QJsonObject flowLabel{{"id", "flow-label"}, {"type", "label"}, {"x", 0}, {"y", 0}, {"width", 160}, {"height", 40},
                                {"props", QJsonObject{{"text", "In flow"}, {"flex", QJsonObject{}}}}};
    const QJsonObject flow{{"name", "Flow"},
                           {"root", QJsonObject{{"id", "root-flow"},
                                                {"type", "flex-column"},
                                                {"x", 0},
                                                {"y", 0},
                                                {"width", 600},
                                                {"height", 400},
                                                {"gap", 8},
                                                {"padding", 8},
                                                {"props", QJsonObject{{"direction", "column"}}},
                                                {"children", QJsonArray{flowLabel}}}}};
    return QJsonObject{{"name", "Plant"}, {"screens", QJsonArray{main, flow}}};
}

bool startPlantGateway(GatewayFixture &gateway)
{
    // The gateway has to be up before Plant can be posted to it, so a failed start ends here
    // without a call.
    if (!gateway.start())
        return false;
    // The integer division accepts the whole 2xx range: 200 and 201 both give 2, while 404 gives 4
    // and is logged with the body of the answer.
    const HttpAnswer saved = gateway.call(QStringLiteral("POST"), QStringLiteral("/api/projects/Plant"), plantProject());
    if (saved.status / 100 != 2)
        qWarning("saving Plant failed: %d %s", saved.status, saved.body.constData());
    return saved.status / 100 == 2;
}

// The name goes into the route as it stands, unlike the tag paths, so it should hold only
// characters that are plain in a URL.
QJsonObject projectOf(const GatewayFixture &gateway, const QString &name)
{
    return gateway.call(QStringLiteral("GET"), QStringLiteral("/api/projects/") + name).json();
}

// Gives -1 when the answer has no numeric "value", which includes a value that came as text. A tag
// that really holds -1 cannot be told from that, so tests should expect other numbers.
double tagValue(const GatewayFixture &gateway, const QString &path)
{
    return gateway.call(QStringLiteral("GET"), canvasroad::canvasTagRoute(path)).json().value(QStringLiteral("value")).toDouble(-1);
}

// An empty string stands both for an empty tag and for an answer without a text value; a number is
// not turned into text.
QString tagText(const GatewayFixture &gateway, const QString &path)
{
    return gateway.call(QStringLiteral("GET"), canvasroad::canvasTagRoute(path)).json().value(QStringLiteral("value")).toString();
}

// Only status 200 counts as written here, which is narrower than the 2xx range accepted when Plant
// is saved.
bool writeTag(const GatewayFixture &gateway, const QString &path, const QJsonValue &value)
{
    return gateway.call(QStringLiteral("POST"), canvasroad::canvasTagRoute(path), QJsonObject{{"value", value}}).status == 200;
}

QByteArray screenFileSha(const GatewayFixture &gateway, const QString &project, const QString &view)
{
    // arg() works on the literal alone, before the data folder is put in front, so a percent sign
    // in the folder's path cannot be taken for a place marker.
    QFile file(gateway.dataDir() + QStringLiteral("/projects/%1/screens/%2.json").arg(project, view));
    // Without a readable file the result is empty. Two such results compare equal, so a test that
    // expects an unchanged file should first see that the sum is not empty.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
}

bool clickAt(const QPoint &global, int button)
{
    // --sync holds xdotool until the pointer has moved, and the click is sent only if that worked;
    // otherwise it would land wherever the pointer was before.
    return xdo({"mousemove", "--sync", QString::number(global.x()), QString::number(global.y())}) &&
           xdo({"click", QString::number(button)});
}

bool dragBy(const QPoint &global, const QPoint &delta)
{
    if (!xdo({"mousemove", "--sync", QString::number(global.x()), QString::number(global.y())}) || !xdo({"mousedown", "1"}))
        return false;
    // Several steps, as a hand moves: the page sees a drag, not a jump.
    constexpr int kSteps = 8;
    for (int i = 1; i <= kSteps; ++i) {
        // Multiplying before dividing makes the last step land exactly on the target. For a delta
        // of 20 the steps are 2, 5, 7, 10, 12, 15, 17 and 20; dividing first would give 2 a step
        // and stop at 16.
        if (!xdo({"mousemove", "--sync", QString::number(global.x() + delta.x() * i / kSteps),
                  QString::number(global.y() + delta.y() * i / kSteps)}))
            return false;
    }
    return xdo({"mouseup", "1"});
}

// --clearmodifiers lifts modifiers that are held down for the length of the key press, so the page
// gets just the combination named.
bool keys(const QString &combination)
{
    return xdo({"key", "--clearmodifiers", combination});
}

bool pageHadTheKeys(ostrel::tessan::TessanMainWindow *window, int timeoutMs)
{
    // F9 is bound nowhere in the designer; the page takes keys in the order sent, so once it has
    // seen this one it has handled all before it.
    windowtest::pageRun(window, QStringLiteral("window.__keysIn=false;if(!window.__keysMark){window.__keysMark=true;"
                                               "window.addEventListener('keydown',function(e){"
                                               "if(e.key==='F9')window.__keysIn=true;},true);}true"));
    // The script above clears the flag on each call but adds its listener once per loaded page, so
    // an F9 from an earlier call cannot satisfy this wait. It listens on the window in the capture
    // phase, ahead of handlers deeper in the page that might stop the event.
    return keys(QStringLiteral("F9")) && QTest::qWaitFor([window] {
               return windowtest::pageRun(window, QStringLiteral("window.__keysIn===true")).toBool();
           }, timeoutMs);
}

bool selectByClicks(ostrel::tessan::TessanMainWindow *window, const QStringList &ids,
                    const std::function<QPoint(const QString &)> &where, int timeoutMs)
{
    using ostrel::tessan::TessanBridge;
    // There is no first component to click, so an empty list is a failure and not an empty
    // selection.
    if (ids.isEmpty())
        return false;
    // The spies exist before the first key is sent, so a report that comes back quickly is not
    // missed.
    QSignalSpy cleared(window->bridge(), &TessanBridge::componentDeselected);
    QSignalSpy single(window->bridge(), &TessanBridge::componentSelectionChanged);
    QSignalSpy multi(window->bridge(), &TessanBridge::multiSelectionChanged);
    // The Escape is the page's (a field elsewhere holding the keys would take it), and with the
    // page's selection known empty the click on the first is reported whatever was selected.
    if (!canvasTakesTheKeys(window, timeoutMs) || !keys(QStringLiteral("Escape"))
        || !QTest::qWaitFor([&] { return !cleared.isEmpty(); }, timeoutMs)
        || !clickAt(where(ids.first())) || !QTest::qWaitFor([&] {
               // Both have to agree: the signal shows that the page reported this click, and the
               // window's own id shows that it has taken the report over. The id alone might still
               // be the one from an earlier selection.
               return !single.isEmpty() && single.last().at(0).toString() == ids.first()
                      && window->selectedComponentId() == ids.first();
           }, timeoutMs))
        return false;
    for (qsizetype i = 1; i < ids.size(); ++i) {
        if (!xdo({QStringLiteral("keydown"), QStringLiteral("shift")}))
            return false;
        // The result is kept instead of returned at once, so that Shift is released even when the
        // click failed. A Shift left down would change the keys and clicks that follow.
        const bool clicked = clickAt(where(ids.at(i)));
        if (!xdo({QStringLiteral("keyup"), QStringLiteral("shift")}) || !clicked)
            return false;
    }
    // One id is already confirmed by the wait on the first click. For more, the last report must
    // list as many components as were asked for: with three ids, a report of two after the second
    // click does not end the wait. The count is compared, not the ids themselves.
    return ids.size() < 2
           || QTest::qWaitFor([&] { return !multi.isEmpty() && multi.last().at(0).toList().size() == ids.size(); }, timeoutMs);
}

void keepScreenshot(const QString &path)
{
    const QString folder = qEnvironmentVariable("OSTREL_SHOTS_DIR");
    if (folder.isEmpty() || !QFileInfo::exists(path))
        return;
    QDir().mkpath(folder);
    const QString target = folder + QLatin1Char('/') + QFileInfo(path).fileName();
    // QFile::copy does not overwrite, so a picture of the same name from an earlier run has to go
    // first.
    QFile::remove(target);
    QFile::copy(path, target);
}

void keepWindowsShot(const QString &name)
{
    // repaint() draws at once, where update() would only queue the drawing and the screenshot
    // could show an older state.
    for (QWidget *top : QApplication::topLevelWidgets())
        if (top->isVisible())
            top->repaint();
    keepScreenshot(windowtest::screenshot(name));
}

QPoint pointOfElement(ostrel::tessan::TessanMainWindow *window, const QString &selector, double fx, double fy)
{
    // The selector is set between single quotes in the script, so it may hold double quotes but no
    // single ones. The box is relative to the page's viewport: a left edge of 100, a width of 200
    // and fx 0.5 give x 200, which the canvas view then maps to the screen.
    const QVariantList at = windowtest::pageRun(window, QStringLiteral("(function(){var e=document.querySelector('%1');"
                                                                       "if(!e)return null;var b=e.getBoundingClientRect();"
                                                                       "return [b.left+b.width*%2,b.top+b.height*%3];})()")
                                                            .arg(selector)
                                                            .arg(fx)
                                                            .arg(fy))
                                .toList();
    // An element that is not found makes the script return null, which becomes an empty list here
    // and a null point for the caller. A null QPoint is (0,0), so check it before clicking.
    if (at.size() != 2)
        return {};
    return window->canvasView()->mapToGlobal(QPoint(qRound(at[0].toDouble()), qRound(at[1].toDouble())));
}

QPoint pointOf(ostrel::tessan::TessanMainWindow *window, const QString &id, double fx, double fy, const QString &scope)
{
    // The scope is put directly before the attribute, so its trailing blank matters: "#stage "
    // finds descendants of the stage, while "#stage" would ask for the stage itself to carry the
    // id.
    return pointOfElement(window, QStringLiteral("%1[data-id=\"%2\"]").arg(scope, id), fx, fy);
}

QVariantList drawnBox(ostrel::tessan::TessanMainWindow *window, const QString &selector)
{
    // Taking off the stage's own corner makes the result independent of where the stage lies in
    // the page: an element at 150 with the stage at 50 gives 100. The numbers are rounded, so they
    // can be compared with whole pixels.
    return windowtest::pageRun(window, QStringLiteral("(function(){var e=document.querySelector('%1');if(!e)return [];"
                                                      "var s=document.getElementById('stage').getBoundingClientRect(),b=e.getBoundingClientRect();"
                                                      "return [Math.round(b.left-s.left),Math.round(b.top-s.top),Math.round(b.width),Math.round(b.height)];})()")
                                           .arg(selector))
        .toList();
}

QString shownText(ostrel::tessan::TessanMainWindow *window, const QString &id)
{
    return windowtest::pageRun(window, QStringLiteral("(function(){var e=document.querySelector('[data-id=\"%1\"] .osr-text');"
                                                      "return e?e.textContent:'';})()")
                                           .arg(id))
        .toString();
}

QVariantList childrenOf(ostrel::tessan::TessanMainWindow *window, const QString &view)
{
    // Only direct children of the view's root are returned, not those nested deeper. An unknown
    // view and a view without components both give an empty list.
    for (const QVariant &s : window->bridge()->listScreens())
        if (s.toMap().value(QStringLiteral("name")).toString() == view)
            return s.toMap().value(QStringLiteral("root")).toMap().value(QStringLiteral("children")).toList();
    return {};
}

QVariantMap storedOn(ostrel::tessan::TessanMainWindow *window, const QString &view, const QString &id)
{
    for (const QVariant &c : childrenOf(window, view))
        if (c.toMap().value(QStringLiteral("id")).toString() == id)
            return c.toMap();
    return {};
}

bool canvasTakesTheKeys(ostrel::tessan::TessanMainWindow *window, int timeoutMs)
{
    QWidget *view = window->canvasView();
    view->setFocus(Qt::OtherFocusReason);
    // Focus may rest on a widget inside the web view instead of on the view itself, so both count.
    return QTest::qWaitFor([view] { return view->hasFocus() || view->isAncestorOf(QApplication::focusWidget()); }, timeoutMs);
}

bool screensSaved(ostrel::tessan::TessanMainWindow *window)
{
    // True means that the signal came, since its arguments are not looked at. wait() counts only a
    // signal that arrives after it has begun, so this relies on the bridge answering from the
    // event loop and not within the call.
    QSignalSpy done(window->bridge(), &ostrel::tessan::TessanBridge::projectScreensSaved);
    window->bridge()->saveProjectScreens();
    // Past the transfer time-out and the look for a save that got no answer, on a loaded host.
    return done.wait(60000);
}

} // namespace canvastest
