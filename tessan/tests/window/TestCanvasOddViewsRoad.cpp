// Views the designer did not draw itself, on the canvas with real keys against the real gateway:
// components whose size is stored as no number are lined up and spread without garbage, and a
// view of thousands of components is selected whole, nudged and put back, the gateway's copy too.
#include "CanvasRoad.h"
#include "ModalDriver.h"
#include "TessanTestRegistry.h"
#include "TestSupport.h"
#include "WebPageSupport.h"
#include "WindowFixture.h"

#include "app/TessanMainWindow.h"
#include "bridge/TessanBridge.h"

#include <QAction>
#include <QInputDialog>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>
#include <QUndoStack>

#include <memory>

namespace canvasoddviewsroad {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;
using namespace canvastest;

namespace {
// How long the page, the window manager and the gateway may take to answer a step on a loaded
// host; a deadline, never a pause.
constexpr int kWaitMs = 30000;

QJsonObject label(const char *id, int x, int y, const char *group = nullptr)
{
    QJsonObject c{{"id", id}, {"type", "label"}, {"x", x}, {"y", y}, {"width", 60}, {"height", 20}};
    if (group)
        c.insert(QStringLiteral("props"), QJsonObject{{"meta", QJsonObject{{"groupId", group}}}});
    return c;
}

QJsonObject viewOf(const QString &name, const QString &rootId, const QJsonArray &children)
{
    return QJsonObject{{"name", name},
                       {"root", QJsonObject{{"id", rootId}, {"type", "coordinate"}, {"x", 0}, {"y", 0}, {"width", 800},
                                            {"height", 600}, {"children", children}}}};
}

// Two views holding one id twice, as a file written elsewhere may: the designer takes such a view
// from the gateway, though it would make none itself.
bool twinViewsOnTheGateway(const GatewayFixture &gw)
{
    QJsonObject plant = projectOf(gw, QStringLiteral("Plant"));
    QJsonArray screens = plant.value(QStringLiteral("screens")).toArray();
    screens.append(viewOf(QStringLiteral("Twins"), QStringLiteral("root-twins"),
                          {label("twin", 20, 20, "g"), label("partner", 120, 20, "g"), label("twin", 300, 20)}));
    const QJsonObject box{{"id", "box"}, {"type", "coordinate"}, {"x", 40}, {"y", 40}, {"width", 300}, {"height", 150},
                          {"children", QJsonArray{label("twin", 10, 10, "g"), label("partner", 100, 10, "g")}}};
    screens.append(viewOf(QStringLiteral("Twins nested"), QStringLiteral("root-nested"), {box, label("twin", 400, 300)}));
    plant.insert(QStringLiteral("screens"), screens);
    return gw.call(QStringLiteral("POST"), QStringLiteral("/api/projects/Plant"), plant).status / 100 == 2;
}
} // namespace

class TestCanvasOddViewsRoad : public QObject
{
    Q_OBJECT

    GatewayFixture gw{plantTags()};
    std::unique_ptr<windowtest::LogCapture> log;
    std::unique_ptr<TessanMainWindow> window;

    QPoint centreOf(const QString &id) { return canvastest::centreOf(window.get(), id, QStringLiteral("#stage ")); }
    QAction *action(const QString &name) { return window->findChild<QAction *>(name); }
    QUndoStack *stack() { return window->findChild<QUndoStack *>(); }

    // A view of the project holding `children` at the top, opened on the canvas.
    bool openView(const QString &name, const QVariantList &children, const QString &lastId)
    {
        if (!window->bridge()->createScreen(name))
            return false;
        QVariantMap view = viewNamed(name);
        QVariantMap root = view.value(QStringLiteral("root")).toMap();
        root.insert(QStringLiteral("children"), children);
        view.insert(QStringLiteral("root"), root);
        if (!window->bridge()->upsertScreen(view))
            return false;
        window->openScreen(name);
        return QTest::qWaitFor([&] { return !centreOf(lastId).isNull(); }, 60000);
    }
    // A view the project already holds, opened on the canvas.
    bool openStored(const QString &name, const QString &lastId)
    {
        window->openScreen(name);
        return QTest::qWaitFor([&] { return !centreOf(lastId).isNull(); }, 60000);
    }
    QVariantMap viewNamed(const QString &name)
    {
        for (const QVariant &s : window->bridge()->listScreens())
            if (s.toMap().value(QStringLiteral("name")).toString() == name)
                return s.toMap();
        return {};
    }
    QVariantList childrenOf(const QString &view)
    {
        return viewNamed(view).value(QStringLiteral("root")).toMap().value(QStringLiteral("children")).toList();
    }
    QJsonArray childrenOnTheGateway(const QString &view)
    {
        for (const QJsonValue &s : projectOf(gw, QStringLiteral("Plant")).value(QStringLiteral("screens")).toArray())
            if (s.toObject().value(QStringLiteral("name")).toString() == view)
                return s.toObject().value(QStringLiteral("root")).toObject().value(QStringLiteral("children")).toArray();
        return {};
    }
    // Ctrl+A on the canvas, answered by the page's report of that many selected.
    bool selectAllByKey(int count)
    {
        if (!canvasTakesTheKeys(window.get(), kWaitMs))
            return false;
        QSignalSpy multi(window->bridge(), &TessanBridge::multiSelectionChanged);
        if (!keys(QStringLiteral("ctrl+a")))
            return false;
        return QTest::qWaitFor([&] { return !multi.isEmpty() && multi.last().at(0).toList().size() == count; }, kWaitMs);
    }

private slots:
    void initTestCase()
    {
        log = std::make_unique<windowtest::LogCapture>();
        QVERIFY(startPlantGateway(gw));
        QVERIFY(twinViewsOnTheGateway(gw));
        // The designer's own page, as the bundle lookup finds it in a checkout.
        qputenv("OSTREL_TESSAN_DESIGNER_URL",
                QByteArray::fromStdString(ostrel::test::sourceDir()) + "/web/designer/dist/index.html");
        window = std::make_unique<TessanMainWindow>(gw.token(), windowtest::connectionFor(gw.baseUrl(), QStringLiteral("Plant")),
                                                    QStringLiteral("Plant"), QString());
        QSignalSpy complete(window.get(), &TessanMainWindow::loadingComplete);
        window->showMaximized();
        QVERIFY(QTest::qWaitForWindowActive(window.get(), 30000));
        QVERIFY(complete.wait(90000));
    }

    void cleanupTestCase()
    {
        window.reset();
        qunsetenv("OSTREL_TESSAN_DESIGNER_URL");
        // The page wrote nothing to the console: no error, no warning.
        QCOMPARE(log->count(QStringLiteral("[DesignerJS]")), 0);
        log.reset();
    }

    // One pasted without a size (Paste JSON takes that), some from a file whose sizes are texts,
    // "1e999" and "Infinity" among them: each counts as the renderer draws it, 0 wide or high,
    // and every place stored is a number.
    void sizesThatAreNoNumberLineUp()
    {
        const QVariantList children{
            QVariantMap{{"id", "sized"}, {"type", "label"}, {"x", 10}, {"y", 10}, {"width", 100}, {"height", 20}},
            QVariantMap{{"id", "sizeless"}, {"type", "label"}, {"x", 300}, {"y", 200}},
            QVariantMap{{"id", "texted"}, {"type", "label"}, {"x", 500}, {"y", 400}, {"width", "80"}, {"height", "1e999"}},
            QVariantMap{{"id", "endless"}, {"type", "label"}, {"x", 400}, {"y", 100}, {"width", "Infinity"}, {"height", 40}}};
        QVERIFY(openView(QStringLiteral("Sizes"), children, QStringLiteral("sized")));
        const auto places = [this](const QString &key) {
            QMap<QString, QVariant> out;
            for (const QVariant &c : childrenOf(QStringLiteral("Sizes")))
                out.insert(c.toMap().value(QStringLiteral("id")).toString(), c.toMap().value(key));
            return out;
        };
        // Empty when each place is the number wanted, else the first that is not.
        const auto misplaced = [&](const QString &key, const QMap<QString, double> &want) {
            const QMap<QString, QVariant> got = places(key);
            for (auto it = want.cbegin(); it != want.cend(); ++it) {
                const QVariant v = got.value(it.key());
                if (v.typeId() != QMetaType::Double && v.typeId() != QMetaType::Int && v.typeId() != QMetaType::LongLong)
                    return key + " of " + it.key() + " is no number: " + v.toString();
                if (v.toDouble() != it.value())
                    return key + " of " + it.key() + ": " + v.toString();
            }
            return QString();
        };
        const int start = stack()->index();
        QVERIFY(selectAllByKey(4));
        QTRY_VERIFY_WITH_TIMEOUT(action(QStringLiteral("actionAlign_distributeH"))->isEnabled(), kWaitMs);

        // From the left one on, each 10 past the one before; the text-sized ones are 0 wide.
        windowtest::ModalDriver driver;
        driver.then([](QWidget *widget) {
            auto *input = qobject_cast<QInputDialog *>(widget);
            QVERIFY2(input, widget->metaObject()->className());
            input->setIntValue(10);
            input->accept();
        });
        action(QStringLiteral("actionAlign_distributeH"))->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(stack()->index(), start + 1, kWaitMs);
        QCOMPARE(misplaced(QStringLiteral("x"), {{"sized", 10}, {"sizeless", 120}, {"endless", 130}, {"texted", 140}}), QString());
        // Nothing was made up for what the view did not say.
        const QVariantMap sizeless = childrenOf(QStringLiteral("Sizes")).at(1).toMap();
        QVERIFY(!sizeless.contains(QStringLiteral("width")) && !sizeless.contains(QStringLiteral("height")));

        // The right edge of the four is the last drawn one's: 140 + 0.
        action(QStringLiteral("actionAlign_right"))->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(stack()->index(), start + 2, kWaitMs);
        QCOMPARE(misplaced(QStringLiteral("x"), {{"sized", 40}, {"sizeless", 140}, {"endless", 140}, {"texted", 140}}), QString());

        // The bottom edge is the text-high one's, drawn 0 high at 400.
        action(QStringLiteral("actionAlign_bottom"))->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(stack()->index(), start + 3, kWaitMs);
        QCOMPARE(misplaced(QStringLiteral("y"), {{"sized", 380}, {"sizeless", 400}, {"endless", 360}, {"texted", 400}}), QString());

        QVERIFY(screensSaved(window.get()));
        const QJsonArray stored = childrenOnTheGateway(QStringLiteral("Sizes"));
        QCOMPARE(stored.size(), 4);
        for (const QJsonValue &c : stored)
            QVERIFY2(c.toObject().value(QStringLiteral("x")).isDouble() && c.toObject().value(QStringLiteral("y")).isDouble(),
                     qPrintable(c.toObject().value(QStringLiteral("id")).toString()));
        QCOMPARE(stored.at(1).toObject().value(QStringLiteral("x")), QJsonValue(140));
        QCOMPARE(stored.at(2).toObject().value(QStringLiteral("width")), QJsonValue(QStringLiteral("80")));
        QCOMPARE(stored.at(3).toObject().value(QStringLiteral("width")), QJsonValue(QStringLiteral("Infinity")));
    }

    // Two components of one id: the id stands for its first copy in the tree, the one drawn, and
    // that copy's group goes with it.
    void twinIdsMeanTheFirstCopy()
    {
        const auto xOf = [this](const QString &view, int at) {
            return childrenOf(view).at(at).toMap().value(QStringLiteral("x")).toInt();
        };

        // Select all and a nudge move the first copy and its partner; the second stays.
        QVERIFY(openStored(QStringLiteral("Twins"), QStringLiteral("partner")));
        const int start = stack()->index();
        QVERIFY(selectAllByKey(2));
        QVERIFY(keys(QStringLiteral("shift+Right")));
        QTRY_COMPARE_WITH_TIMEOUT(stack()->index(), start + 1, kWaitMs);
        QCOMPARE(xOf(QStringLiteral("Twins"), 0), 30);
        QCOMPARE(xOf(QStringLiteral("Twins"), 1), 130);
        QCOMPARE(xOf(QStringLiteral("Twins"), 2), 300);
        QVERIFY(screensSaved(window.get()));
        QCOMPARE(childrenOnTheGateway(QStringLiteral("Twins")).at(0).toObject().value(QStringLiteral("x")), QJsonValue(30));

        // The first copy sits in a box with its partner, the second at the top. A band over the
        // drawn one takes the box, it and its partner, as a click on it takes the group.
        QVERIFY(openStored(QStringLiteral("Twins nested"), QStringLiteral("box")));
        QVERIFY(canvasTakesTheKeys(window.get(), kWaitMs));
        QVERIFY(keys(QStringLiteral("Escape")));
        QVERIFY(pageHadTheKeys(window.get(), kWaitMs));
        QSignalSpy multi(window->bridge(), &TessanBridge::multiSelectionChanged);
        const QPoint corner = pointOf(window.get(), QStringLiteral("box"), 0, 0, QStringLiteral("#stage ")) - QPoint(15, 15);
        QVERIFY(dragBy(corner, centreOf(QStringLiteral("twin")) - corner));
        // The band's report, not one of a step before it that came late.
        QTRY_VERIFY_WITH_TIMEOUT(!multi.isEmpty() && multi.last().at(0).toList().size() == 3, kWaitMs);
        QStringList ids;
        for (const QVariant &c : multi.last().at(0).toList())
            ids << c.toMap().value(QStringLiteral("id")).toString();
        QCOMPARE(ids, (QStringList{"box", "twin", "partner"}));

        // A nudge of those moves the box, and the two in it with it; the second copy stays.
        const int before = stack()->index();
        QVERIFY(keys(QStringLiteral("shift+Right")));
        QTRY_COMPARE_WITH_TIMEOUT(stack()->index(), before + 1, kWaitMs);
        const QVariantList top = childrenOf(QStringLiteral("Twins nested"));
        QCOMPARE(top.at(0).toMap().value(QStringLiteral("x")).toInt(), 50);
        const QVariantList inBox = top.at(0).toMap().value(QStringLiteral("children")).toList();
        QCOMPARE(inBox.at(0).toMap().value(QStringLiteral("x")).toInt(), 10);
        QCOMPARE(inBox.at(1).toMap().value(QStringLiteral("x")).toInt(), 100);
        QCOMPARE(top.at(1).toMap().value(QStringLiteral("x")).toInt(), 400);
    }

    // Ids that are names of the page's own object machinery, as a file written elsewhere may
    // hold: they are selected, moved, drawn and saved as any other.
    void idsNamedAsObjectMembers()
    {
        const QVariantMap box{{"id", "toString"}, {"type", "coordinate"}, {"x", 20}, {"y", 20}, {"width", 300}, {"height", 150},
                              {"children", QVariantList{QVariantMap{{"id", "constructor"}, {"type", "label"}, {"x", 10}, {"y", 10},
                                                                    {"width", 60}, {"height", 20}}}}};
        const QVariantList children{
            box, QVariantMap{{"id", "__proto__"}, {"type", "label"}, {"x", 400}, {"y", 20}, {"width", 60}, {"height", 20}},
            QVariantMap{{"id", "valueOf"}, {"type", "label"}, {"x", 400}, {"y", 100}, {"width", 60}, {"height", 20}}};
        QVERIFY(openView(QStringLiteral("Odd ids"), children, QStringLiteral("valueOf")));
        const auto xOf = [this](const QString &id) {
            for (const QVariant &c : childrenOf(QStringLiteral("Odd ids"))) {
                const QVariantMap m = c.toMap();
                if (m.value(QStringLiteral("id")).toString() == id)
                    return m.value(QStringLiteral("x")).toInt();
                for (const QVariant &inner : m.value(QStringLiteral("children")).toList())
                    if (inner.toMap().value(QStringLiteral("id")).toString() == id)
                        return inner.toMap().value(QStringLiteral("x")).toInt();
            }
            return -1;
        };

        // Select all takes the three at the top, and a nudge moves them, the box's child with it.
        const int start = stack()->index();
        QVERIFY(selectAllByKey(3));
        QVERIFY(keys(QStringLiteral("shift+Right")));
        QTRY_COMPARE_WITH_TIMEOUT(stack()->index(), start + 1, kWaitMs);
        QCOMPARE(xOf(QStringLiteral("toString")), 30);
        QCOMPARE(xOf(QStringLiteral("__proto__")), 410);
        QCOMPARE(xOf(QStringLiteral("valueOf")), 410);
        QCOMPARE(xOf(QStringLiteral("constructor")), 10);

        // A click takes the one in the box; its box is drawn round it and a nudge moves it alone.
        QVERIFY(keys(QStringLiteral("Escape")));
        QVERIFY(clickAt(centreOf(QStringLiteral("constructor"))));
        QTRY_COMPARE_WITH_TIMEOUT(window->selectedComponentId(), QStringLiteral("constructor"), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!pointOfElement(window.get(), QStringLiteral("#overlay .sel")).isNull(), kWaitMs);
        QVERIFY(keys(QStringLiteral("shift+Right")));
        QTRY_COMPARE_WITH_TIMEOUT(stack()->index(), start + 2, kWaitMs);
        QCOMPARE(xOf(QStringLiteral("constructor")), 20);
        QCOMPARE(xOf(QStringLiteral("toString")), 30);

        QVERIFY(screensSaved(window.get()));
        const QJsonArray stored = childrenOnTheGateway(QStringLiteral("Odd ids"));
        QCOMPARE(stored.size(), 3);
        QCOMPARE(stored.at(0).toObject().value(QStringLiteral("x")), QJsonValue(30));
        QCOMPARE(stored.at(0).toObject().value(QStringLiteral("children")).toArray().at(0).toObject().value(QStringLiteral("x")),
                 QJsonValue(20));
        QCOMPARE(stored.at(1).toObject().value(QStringLiteral("id")), QJsonValue(QStringLiteral("__proto__")));
        QCOMPARE(stored.at(1).toObject().value(QStringLiteral("x")), QJsonValue(410));
    }

    // Select all takes every one of thousands at once; a nudge moves them all as one step, and
    // its undo puts them back on the gateway too; a delete of them all is one step as well.
    void thousandsAreSelectedNudgedAndPutBack()
    {
        constexpr int kCount = 3000;
        QVariantList many;
        for (int i = 0; i < kCount; ++i)
            many << QVariantMap{{"id", QStringLiteral("m-%1").arg(i)}, {"type", "label"}, {"x", (i % 50) * 16},
                                {"y", (i / 50) * 10}, {"width", 14}, {"height", 8}};
        QVERIFY(openView(QStringLiteral("Many"), many, QStringLiteral("m-%1").arg(kCount - 1)));
        const QVariantList before = childrenOf(QStringLiteral("Many"));
        const int start = stack()->index();
        QVERIFY(selectAllByKey(kCount));

        QVERIFY(keys(QStringLiteral("shift+Right")));
        QTRY_COMPARE_WITH_TIMEOUT(stack()->index(), start + 1, kWaitMs);
        const QVariantList moved = childrenOf(QStringLiteral("Many"));
        QCOMPARE(moved.size(), kCount);
        for (int i = 0; i < kCount; i += 499)
            QCOMPARE(moved.at(i).toMap().value(QStringLiteral("x")).toInt(), (i % 50) * 16 + 10);
        QCOMPARE(moved.last().toMap().value(QStringLiteral("x")).toInt(), ((kCount - 1) % 50) * 16 + 10);
        QVERIFY(screensSaved(window.get()));
        QCOMPARE(childrenOnTheGateway(QStringLiteral("Many")).last().toObject().value(QStringLiteral("x")).toInt(),
                 ((kCount - 1) % 50) * 16 + 10);

        QVERIFY(keys(QStringLiteral("ctrl+z")));
        QTRY_COMPARE_WITH_TIMEOUT(childrenOf(QStringLiteral("Many")), before, kWaitMs);
        QVERIFY(screensSaved(window.get()));
        QCOMPARE(childrenOnTheGateway(QStringLiteral("Many")), QJsonArray::fromVariantList(before));

        // Delete takes them all in one step, without a question per component.
        QVERIFY(selectAllByKey(kCount));
        QVERIFY(keys(QStringLiteral("Delete")));
        QTRY_VERIFY_WITH_TIMEOUT(childrenOf(QStringLiteral("Many")).isEmpty(), kWaitMs);
        QCOMPARE(stack()->index(), start + 1);
        QVERIFY(keys(QStringLiteral("ctrl+z")));
        QTRY_COMPARE_WITH_TIMEOUT(childrenOf(QStringLiteral("Many")), before, kWaitMs);
    }
};

TESSAN_TEST(TestCanvasOddViewsRoad)

} // namespace canvasoddviewsroad
#include "TestCanvasOddViewsRoad.moc"
