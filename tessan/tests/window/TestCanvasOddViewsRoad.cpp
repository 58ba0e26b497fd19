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

    // One pasted without a size (Paste JSON takes that), one from a file whose width is a text:
    // both count as drawn, sizeless, and every place stored is a number.
    void sizesThatAreNoNumberLineUp()
    {
        const QVariantList children{
            QVariantMap{{"id", "sized"}, {"type", "label"}, {"x", 10}, {"y", 10}, {"width", 100}, {"height", 20}},
            QVariantMap{{"id", "sizeless"}, {"type", "label"}, {"x", 300}, {"y", 200}},
            QVariantMap{{"id", "texted"}, {"type", "label"}, {"x", 500}, {"y", 400}, {"width", "80"}, {"height", 30}}};
        QVERIFY(openView(QStringLiteral("Sizes"), children, QStringLiteral("sized")));
        const auto xs = [this] {
            QMap<QString, QVariant> out;
            for (const QVariant &c : childrenOf(QStringLiteral("Sizes")))
                out.insert(c.toMap().value(QStringLiteral("id")).toString(), c.toMap().value(QStringLiteral("x")));
            return out;
        };
        const int start = stack()->index();
        QVERIFY(selectAllByKey(3));
        QTRY_VERIFY_WITH_TIMEOUT(action(QStringLiteral("actionAlign_right"))->isEnabled(), kWaitMs);

        // The right edge of the three is the text-sized one's: 500 + 80.
        action(QStringLiteral("actionAlign_right"))->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(stack()->index(), start + 1, kWaitMs);
        QCOMPARE(xs().value(QStringLiteral("sizeless")).toDouble(), 580.0);
        QCOMPARE(xs().value(QStringLiteral("sized")).toDouble(), 480.0);
        QCOMPARE(xs().value(QStringLiteral("texted")).toDouble(), 500.0);

        // From the left one on, each 10 past the one before: 480, 480 + 100 + 10, then + 80 + 10.
        windowtest::ModalDriver driver;
        driver.then([](QWidget *widget) {
            auto *input = qobject_cast<QInputDialog *>(widget);
            QVERIFY2(input, widget->metaObject()->className());
            input->setIntValue(10);
            input->accept();
        });
        action(QStringLiteral("actionAlign_distributeH"))->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(stack()->index(), start + 2, kWaitMs);
        const QMap<QString, QVariant> spread = xs();
        QCOMPARE(spread.value(QStringLiteral("sized")).toDouble(), 480.0);
        QCOMPARE(spread.value(QStringLiteral("texted")).toDouble(), 590.0);
        QCOMPARE(spread.value(QStringLiteral("sizeless")).toDouble(), 680.0);
        // Nothing was made up for what the view did not say.
        const QVariantMap sizeless = childrenOf(QStringLiteral("Sizes")).at(1).toMap();
        QVERIFY(!sizeless.contains(QStringLiteral("width")) && !sizeless.contains(QStringLiteral("height")));

        QVERIFY(screensSaved(window.get()));
        const QJsonArray stored = childrenOnTheGateway(QStringLiteral("Sizes"));
        QCOMPARE(stored.size(), 3);
        QCOMPARE(stored.at(1).toObject().value(QStringLiteral("x")), QJsonValue(680));
        QCOMPARE(stored.at(2).toObject().value(QStringLiteral("width")), QJsonValue(QStringLiteral("80")));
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
