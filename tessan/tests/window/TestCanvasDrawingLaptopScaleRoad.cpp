// Drawing on the designer's canvas page on a 1366x768 laptop screen at 1.5x, with real mouse
// events against the real gateway: placing, selecting, moving, sizing and the rubber band, and
// embedded views drawn as pictures of the views they name, cycles included.
#include "CanvasRoad.h"
#include "TessanTestRegistry.h"
#include "TestSupport.h"
#include "WebPageSupport.h"
#include "WindowFixture.h"

#include "app/TessanMainWindow.h"
#include "bridge/TessanBridge.h"
#include "model/ComponentCatalogue.h"
#include "tags/TagBrowserPanel.h"
#include "tags/UdtMembers.h"

#include <QApplication>
#include <QJsonArray>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QUndoStack>
#include <QWebEngineView>

#include <memory>

namespace canvasdrawinglaptopscaleroad {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;
using namespace canvastest;

namespace {
// How long the page, the window manager and the gateway may take to answer a step on a loaded
// host; a deadline, never a pause.
constexpr int kWaitMs = 30000;

QJsonObject box(const QString &id, const QString &type, int x, int y, int w, int h, const QJsonObject &props = {})
{
    return QJsonObject{{"id", id}, {"type", type}, {"x", x}, {"y", y}, {"width", w}, {"height", h}, {"props", props}};
}

QJsonObject embed(const QString &id, const QString &view, int x, int y, int w, int h)
{
    return box(id, QStringLiteral("embedded-view"), x, y, w, h, QJsonObject{{"viewName", view}, {"params", QJsonObject{}}});
}

QJsonObject view(const QString &name, int w, int h, const QJsonArray &children)
{
    QJsonObject root = box(QStringLiteral("root-") + name.toLower(), QStringLiteral("coordinate"), 0, 0, w, h);
    root.insert(QStringLiteral("children"), children);
    return QJsonObject{{"name", name}, {"root", root}};
}

// Main holds two components, an embed of Gauge at half its size, an embed of itself and one of a
// view that is not there; Gauge embeds Loop, which embeds Gauge again.
QJsonObject drawingProject()
{
    const QJsonArray main{box(QStringLiteral("label-1"), QStringLiteral("label"), 40, 40, 160, 40, QJsonObject{{"text", "Speed"}}),
                          box(QStringLiteral("button-1"), QStringLiteral("button"), 40, 120, 120, 40, QJsonObject{{"text", "Go"}}),
                          embed(QStringLiteral("embed-gauge"), QStringLiteral("Gauge"), 300, 40, 200, 100),
                          embed(QStringLiteral("embed-self"), QStringLiteral("Main"), 300, 200, 200, 100),
                          embed(QStringLiteral("embed-none"), QStringLiteral("Nowhere"), 540, 200, 200, 100)};
    const QJsonArray gauge{box(QStringLiteral("gauge-label"), QStringLiteral("label"), 20, 20, 160, 40, QJsonObject{{"text", "Level"}}),
                           embed(QStringLiteral("embed-loop"), QStringLiteral("Loop"), 200, 100, 180, 80)};
    const QJsonArray loop{embed(QStringLiteral("embed-back"), QStringLiteral("Gauge"), 0, 0, 200, 100)};
    return QJsonObject{{"name", "Plant"},
                       {"screens", QJsonArray{view(QStringLiteral("Main"), 800, 500, main), view(QStringLiteral("Gauge"), 400, 200, gauge),
                                              view(QStringLiteral("Loop"), 200, 100, loop)}}};
}
} // namespace

class TestCanvasDrawingLaptopScaleRoad : public QObject
{
    Q_OBJECT

    GatewayFixture gw{plantTags()};
    std::unique_ptr<windowtest::LogCapture> log;
    std::unique_ptr<TessanMainWindow> window;

    QVariant page(const QString &script) { return windowtest::pageRun(window.get(), script); }
    // xdotool works in the screen's pixels, the window in its own at 1.5 of them.
    QPoint onScreen(const QPoint &global) { return global * window->devicePixelRatio(); }
    QPoint centreOf(const QString &id) { return canvastest::centreOf(window.get(), id, QStringLiteral("#stage ")); }
    QPoint pointOf(const QString &id, double fx, double fy)
    {
        return canvastest::pointOf(window.get(), id, fx, fy, QStringLiteral("#stage "));
    }
    bool click(const QPoint &global) { return !global.isNull() && clickAt(onScreen(global)); }
    bool drag(const QPoint &global, const QPoint &delta)
    {
        return !global.isNull() && dragBy(onScreen(global), delta * window->devicePixelRatio());
    }
    QPoint handleAt(const QString &which)
    {
        return pointOfElement(window.get(), QStringLiteral("#overlay .handle[data-h=\"%1\"]").arg(which));
    }
    // Where the page draws an element, in the view's own pixels: left, top, width, height.
    QVariantList drawnBox(const QString &selector) { return canvastest::drawnBox(window.get(), selector); }
    // The middle of a component drawn inside an embed, on the screen.
    QPoint pictureOf(const QString &id)
    {
        return pointOfElement(window.get(), QStringLiteral("#stage [data-embedded-id=\"%1\"]").arg(id));
    }
    // A point of the open view, in its own pixels, on the screen.
    QPoint viewPoint(const QPoint &at)
    {
        const QVariantList stage = page(QStringLiteral("(function(){var s=document.getElementById('stage').getBoundingClientRect();"
                                                       "return [s.left,s.top];})()"))
                                       .toList();
        if (stage.size() != 2)
            return {};
        return window->canvasView()->mapToGlobal(QPoint(qRound(stage[0].toDouble()), qRound(stage[1].toDouble())) + at);
    }
    // The tag paths bound anywhere under a component.
    static QStringList boundPaths(const QVariantMap &c)
    {
        QStringList out;
        const QVariantMap bindings = c.value(QStringLiteral("bindings")).toMap();
        for (const QVariant &b : bindings)
            out << b.toMap().value(QStringLiteral("path")).toString();
        for (const QVariant &child : c.value(QStringLiteral("children")).toList())
            out << boundPaths(child.toMap());
        return out;
    }
    QString textOf(const QString &selector)
    {
        return page(QStringLiteral("(function(){var e=document.querySelector('%1');return e?e.textContent:'';})()").arg(selector))
            .toString();
    }
    QVariantMap stored(const QString &view, const QString &id) { return storedOn(window.get(), view, id); }
    QVariantList geometry(const QString &id)
    {
        const QVariantMap c = stored(QStringLiteral("Main"), id);
        return QVariantList{c.value(QStringLiteral("x")).toInt(), c.value(QStringLiteral("y")).toInt(),
                            c.value(QStringLiteral("width")).toInt(), c.value(QStringLiteral("height")).toInt()};
    }
    bool showsMain()
    {
        window->openScreen(QStringLiteral("Main"));
        return QTest::qWaitFor([&] { return !centreOf(QStringLiteral("label-1")).isNull(); }, kWaitMs);
    }
    bool selectOnly(const QString &id)
    {
        return selectByClicks(window.get(), {id}, [this](const QString &c) { return onScreen(centreOf(c)); }, kWaitMs);
    }
    // Takes back every step made since `index`.
    bool undoTo(int index)
    {
        auto *stack = window->findChild<QUndoStack *>();
        for (int i = 0; i < 16 && stack->index() > index; ++i)
            stack->undo();
        return stack->index() == index;
    }

private slots:
    void initTestCase()
    {
        QCOMPARE(qApp->primaryScreen()->devicePixelRatio(), 1.5);
        log = std::make_unique<windowtest::LogCapture>();
        QVERIFY(gw.start());
        const HttpAnswer saved = gw.call(QStringLiteral("POST"), QStringLiteral("/api/projects/Plant"), drawingProject());
        QVERIFY2(saved.status / 100 == 2, saved.body.constData());
        // A UDT with an instance, known to the tag browser from the start.
        const HttpAnswer type = gw.call(QStringLiteral("POST"), QStringLiteral("/api/udts"),
                                        QJsonObject{{"name", "Motor"},
                                                    {"members", QJsonArray{QJsonObject{{"name", "Speed"}, {"type", "float"}},
                                                                           QJsonObject{{"name", "Running"}, {"type", "bool"}}}}});
        QVERIFY2(type.status / 100 == 2, type.body.constData());
        const HttpAnswer instance = gw.call(QStringLiteral("POST"), QStringLiteral("/api/udts/instances"),
                                            QJsonObject{{"path", "[DEFAULT]Area/Motor1"}, {"udtType", "Motor"}});
        QVERIFY2(instance.status / 100 == 2, instance.body.constData());
        window = windowtest::openPlantWindow(gw);
        QVERIFY(window);
        QVERIFY(showsMain());
    }

    void cleanupTestCase()
    {
        window.reset();
        qunsetenv("OSTREL_TESSAN_DESIGNER_URL");
        // The page wrote nothing to the console: no error, no warning.
        QCOMPARE(log->count(QStringLiteral("[DesignerJS]")), 0);
        log.reset();
    }

    // An embed shows the components of its view, scaled into its box; they are a picture: no id
    // of the open view's, and a click on them selects the embed.
    void anEmbedShowsItsViewScaledAndReadOnly()
    {
        QVERIFY(showsMain());
        QTRY_COMPARE_WITH_TIMEOUT(drawnBox(QStringLiteral("#stage [data-id=\"embed-gauge\"] [data-embedded-id=\"gauge-label\"]")),
                                  (QVariantList{300 + 10, 40 + 10, 80, 20}), kWaitMs);
        QCOMPARE(textOf(QStringLiteral("[data-embedded-id=\"gauge-label\"] .osr-text")), QStringLiteral("Level"));
        QCOMPARE(page(QStringLiteral("document.querySelectorAll('[data-id=\"gauge-label\"]').length")).toInt(), 0);
        QSignalSpy selected(window->bridge(), &TessanBridge::componentSelectionChanged);
        QVERIFY(click(pictureOf(QStringLiteral("gauge-label"))));
        QTRY_VERIFY_WITH_TIMEOUT(!selected.isEmpty(), kWaitMs);
        QCOMPARE(selected.last().at(0).toString(), QStringLiteral("embed-gauge"));
        QTRY_COMPARE_WITH_TIMEOUT(window->selectedComponentId(), QStringLiteral("embed-gauge"), kWaitMs);
    }

    // A view that embeds itself, directly or through another, is drawn once at each level and
    // says so where it would come round again; a view that is not there says that.
    void embedsThatComeRoundAgainStop_data()
    {
        QTest::addColumn<QString>("embed");
        QTest::addColumn<QString>("said");
        QTest::addColumn<int>("pictures");
        QTest::newRow("itself") << QStringLiteral("embed-self") << QStringLiteral("“Main” embeds itself") << 0;
        QTest::newRow("through another") << QStringLiteral("embed-gauge") << QStringLiteral("“Gauge” embeds itself") << 2;
        QTest::newRow("missing") << QStringLiteral("embed-none") << QStringLiteral("“Nowhere” is not a view of this project") << 0;
    }
    void embedsThatComeRoundAgainStop()
    {
        QFETCH(QString, embed);
        QFETCH(QString, said);
        QFETCH(int, pictures);
        QVERIFY(showsMain());
        const QString at = QStringLiteral("#stage [data-id=\"%1\"]").arg(embed);
        QTRY_COMPARE_WITH_TIMEOUT(textOf(at + QStringLiteral(" .osr-embed-note")), said, kWaitMs);
        QCOMPARE(page(QStringLiteral("document.querySelectorAll('%1 .osr-embed-content').length").arg(at)).toInt(), pictures);
    }

    // A change of the embedded view shows in the open view's embed.
    void anEmbedFollowsItsView()
    {
        QVERIFY(showsMain());
        auto *stack = window->findChild<QUndoStack *>();
        const int steps = stack->index();
        QVariantMap gauge;
        for (const QVariant &s : window->bridge()->listScreens())
            if (s.toMap().value(QStringLiteral("name")).toString() == QLatin1String("Gauge"))
                gauge = s.toMap();
        QVariantMap root = gauge.value(QStringLiteral("root")).toMap();
        QVariantList children = root.value(QStringLiteral("children")).toList();
        QVariantMap label = children.at(0).toMap();
        QVariantMap props = label.value(QStringLiteral("props")).toMap();
        props.insert(QStringLiteral("text"), QStringLiteral("Changed"));
        label.insert(QStringLiteral("props"), props);
        children[0] = label;
        root.insert(QStringLiteral("children"), children);
        gauge.insert(QStringLiteral("root"), root);
        QVERIFY(window->bridge()->upsertScreen(gauge));
        QTRY_COMPARE_WITH_TIMEOUT(textOf(QStringLiteral("#stage [data-id=\"embed-gauge\"] [data-embedded-id=\"gauge-label\"] .osr-text")),
                                  QStringLiteral("Changed"), kWaitMs);
        QVERIFY(undoTo(steps));
        QTRY_COMPARE_WITH_TIMEOUT(textOf(QStringLiteral("#stage [data-id=\"embed-gauge\"] [data-embedded-id=\"gauge-label\"] .osr-text")),
                                  QStringLiteral("Level"), kWaitMs);
    }

    // "Use as Template on Canvas…" asks where: the click there places a box for the instance
    // whose value displays are bound to the tags it holds, not to the instance, which is no tag.
    // Escape drops the template.
    void aUdtTemplateGoesWhereClickedBoundToItsTags()
    {
        QVERIFY(showsMain());
        auto *stack = window->findChild<QUndoStack *>();
        const int steps = stack->index();
        const QString instance = QStringLiteral("[DEFAULT]Area/Motor1");
        QTRY_VERIFY_WITH_TIMEOUT(
            !udtMemberTags(window->tagBrowserPanel()->udtDefinitions(), QStringLiteral("Motor")).isEmpty(), kWaitMs);
        const int before = childrenOf(window.get(), QStringLiteral("Main")).size();
        const QString placing = QStringLiteral("document.getElementById('viewport').classList.contains('placing')");

        // On the laptop screen the canvas shows only the top of the view.
        QVERIFY(window->canvasView()->rect().contains(window->canvasView()->mapFromGlobal(viewPoint(QPoint(210, 170)))));
        window->requestUdtTemplate(QStringLiteral("Motor"), instance);
        QTRY_VERIFY_WITH_TIMEOUT(page(placing).toBool(), kWaitMs);
        QVERIFY(canvasTakesTheKeys(window.get(), kWaitMs));
        QVERIFY(keys(QStringLiteral("Escape")));
        QTRY_VERIFY_WITH_TIMEOUT(!page(placing).toBool(), kWaitMs);
        // The click is an empty canvas's again: it clears the selection and places nothing.
        QSignalSpy cleared(window->bridge(), &TessanBridge::componentDeselected);
        QVERIFY(click(viewPoint(QPoint(210, 170))));
        QTRY_VERIFY_WITH_TIMEOUT(!cleared.isEmpty(), kWaitMs);
        QCOMPARE(childrenOf(window.get(), QStringLiteral("Main")).size(), before);

        window->requestUdtTemplate(QStringLiteral("Motor"), instance);
        QTRY_VERIFY_WITH_TIMEOUT(page(placing).toBool(), kWaitMs);
        QCOMPARE(childrenOf(window.get(), QStringLiteral("Main")).size(), before);
        QVERIFY(click(viewPoint(QPoint(210, 170))));
        QTRY_COMPARE_WITH_TIMEOUT(childrenOf(window.get(), QStringLiteral("Main")).size(), before + 1, kWaitMs);
        const QVariantMap box = childrenOf(window.get(), QStringLiteral("Main")).last().toMap();
        QCOMPARE(box.value(QStringLiteral("x")).toInt(), 210);
        QCOMPARE(box.value(QStringLiteral("y")).toInt(), 170);
        QStringList paths = boundPaths(box);
        paths.sort();
        QCOMPARE(paths, (QStringList{instance + QStringLiteral("/Running"), instance + QStringLiteral("/Speed")}));
        QTRY_COMPARE_WITH_TIMEOUT(window->selectedComponentId(), box.value(QStringLiteral("id")).toString(), kWaitMs);
        QVERIFY(!page(placing).toBool());
        QVERIFY(undoTo(steps));
    }

    // Place, select, move, size and band-select with the mouse at 1.5x: each lands where the
    // pointer went, in the view's own pixels.
    void drawingWithTheMouse()
    {
        QVERIFY(showsMain());
        auto *stack = window->findChild<QUndoStack *>();
        const int steps = stack->index();

        // Placed in the middle of the view and selected.
        const int before = childrenOf(window.get(), QStringLiteral("Main")).size();
        window->addComponentOfType(ComponentItem::Label);
        QTRY_COMPARE_WITH_TIMEOUT(childrenOf(window.get(), QStringLiteral("Main")).size(), before + 1, kWaitMs);
        const QString added = childrenOf(window.get(), QStringLiteral("Main")).last().toMap().value(QStringLiteral("id")).toString();
        QTRY_COMPARE_WITH_TIMEOUT(window->selectedComponentId(), added, kWaitMs);
        const QVariantList placed = geometry(added);
        QCOMPARE(placed.at(0).toInt(), (800 - placed.at(2).toInt()) / 2);
        QCOMPARE(placed.at(1).toInt(), (500 - placed.at(3).toInt()) / 2);
        QTRY_COMPARE_WITH_TIMEOUT(drawnBox(QStringLiteral("#stage [data-id=\"%1\"]").arg(added)), placed, kWaitMs);

        // Moved by the drag.
        QVERIFY(selectOnly(QStringLiteral("label-1")));
        QVERIFY(drag(centreOf(QStringLiteral("label-1")), QPoint(60, 40)));
        QTRY_COMPARE_WITH_TIMEOUT(geometry(QStringLiteral("label-1")), (QVariantList{100, 80, 160, 40}), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(drawnBox(QStringLiteral("#stage [data-id=\"label-1\"]")), (QVariantList{100, 80, 160, 40}), kWaitMs);

        // Sized by its corner handle, the opposite corner kept.
        QTRY_VERIFY_WITH_TIMEOUT(!handleAt(QStringLiteral("se")).isNull(), kWaitMs);
        QVERIFY(drag(handleAt(QStringLiteral("se")), QPoint(30, 20)));
        QTRY_COMPARE_WITH_TIMEOUT(geometry(QStringLiteral("label-1")), (QVariantList{100, 80, 190, 60}), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!handleAt(QStringLiteral("nw")).isNull(), kWaitMs);
        QVERIFY(drag(handleAt(QStringLiteral("nw")), QPoint(-20, -10)));
        QTRY_COMPARE_WITH_TIMEOUT(geometry(QStringLiteral("label-1")), (QVariantList{80, 70, 210, 70}), kWaitMs);

        // A band from the empty canvas over the label and the button takes those two, not the embeds.
        QSignalSpy multi(window->bridge(), &TessanBridge::multiSelectionChanged);
        const QPoint corner = window->canvasView()->mapToGlobal(QPoint(0, 0));
        const QVariantList stage = page(QStringLiteral("(function(){var s=document.getElementById('stage').getBoundingClientRect();"
                                                       "return [s.left,s.top];})()"))
                                       .toList();
        QCOMPARE(stage.size(), 2);
        const QPoint origin = corner + QPoint(qRound(stage[0].toDouble()), qRound(stage[1].toDouble()));
        QVERIFY(drag(origin + QPoint(20, 20), QPoint(200, 160)));
        QTRY_VERIFY_WITH_TIMEOUT(!multi.isEmpty(), kWaitMs);
        QStringList ids;
        for (const QVariant &c : multi.last().at(0).toList())
            ids << c.toMap().value(QStringLiteral("id")).toString();
        ids.sort();
        QCOMPARE(ids, (QStringList{QStringLiteral("button-1"), QStringLiteral("label-1")}));

        // An embed moves as a whole, grabbed by its picture.
        QVERIFY(selectOnly(QStringLiteral("embed-gauge")));
        QVERIFY(drag(pictureOf(QStringLiteral("gauge-label")),
                     QPoint(-40, 30)));
        QTRY_COMPARE_WITH_TIMEOUT(geometry(QStringLiteral("embed-gauge")), (QVariantList{260, 70, 200, 100}), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(drawnBox(QStringLiteral("#stage [data-id=\"embed-gauge\"] [data-embedded-id=\"gauge-label\"]")),
                                  (QVariantList{260 + 10, 70 + 10, 80, 20}), kWaitMs);
        keepWindowsShot(QStringLiteral("canvas-drawing-laptop-1.5x"));
        QVERIFY(undoTo(steps));
    }
};

TESSAN_TEST(TestCanvasDrawingLaptopScaleRoad)

} // namespace canvasdrawinglaptopscaleroad

#include "TestCanvasDrawingLaptopScaleRoad.moc"
