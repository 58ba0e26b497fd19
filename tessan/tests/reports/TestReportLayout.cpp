// The Layout tab on the report editor's undo stack: palette drops, paste, nudges,
// band drags, grouping levels and the property dock's edits, each one undo step;
// snapping, resizing and moving shapes; the page, its bands and rulers; and zoom.
#include "OpenedMenu.h"
#include "TessanTestRegistry.h"
#include "WorkerStepHold.h"

#include "ModalDriver.h"
#include "ReportTestSupport.h"

#include "reports/ReportBandItem.h"
#include "reports/ReportEditorWidget.h"
#include "reports/ReportLayoutCanvas.h"
#include "reports/ReportLayoutPropertyDock.h"
#include "reports/ReportPageItem.h"
#include "reports/ReportRulers.h"
#include "reports/ReportShapeItem.h"
#include "reports/ReportShapePalette.h"
#include "reports/WrappingRowLayout.h"

#include "model/ReportDefinition.h"

#include "ostrel/theme/OstrelTheme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDoubleSpinBox>
#include <QJsonDocument>
#include <QDropEvent>
#include <QFontComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPicture>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QStyleOptionGraphicsItem>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtTest/qtestwheel.h>
#include <QUndoStack>

#include <functional>
#include <memory>
#include <optional>

namespace reportlayout {

using namespace ostrel::tessan;
using namespace reporttest;
using namespace ostrel::tessan::test;
using windowtest::ModalDriver;

namespace {

struct LayoutUnderTest {
    QUndoStack stack;
    std::unique_ptr<ReportEditorWidget> editor = std::make_unique<ReportEditorWidget>();
    ReportLayoutCanvas *canvas = editor->layoutCanvas();
    QSignalSpy changes{editor.get(), &ReportEditorWidget::moduleChanged};

    explicit LayoutUnderTest(const ReportData &report, bool withStack = true)
    {
        editor->resize(1100, 900);
        if (withStack)
            editor->setUndoStack(&stack);
        editor->show();
        editor->setModule(moduleOf({report}));
        QVERIFY(QTest::qWaitForWindowExposed(editor.get(), 30000));
    }
    ReportLayout layout() const { return editor->module().reports.at(0).layout; }
    QStringList bandTypes() const
    {
        QStringList types;
        for (const ReportBand &band : layout().bands)
            types << band.type;
        return types;
    }
    ReportBandItem *bandItem(int index) const { return canvas->pageItem()->bandItems().at(index); }
    ReportShapeItem *shapeItem(const QString &id) const
    {
        for (QGraphicsItem *item : canvas->scene()->items())
            if (auto *shape = dynamic_cast<ReportShapeItem *>(item); shape && shape->shapeId() == id)
                return shape;
        return nullptr;
    }
    QPoint viewPoint(const QPointF &scene) const { return canvas->mapFromScene(scene); }
    void drop(const QString &kind, const QPointF &scene)
    {
        QMimeData mime;
        mime.setData(QStringLiteral("application/x-ostrel-report-shape"), kind.toUtf8());
        const QPointF at = viewPoint(scene);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(canvas->viewport(), &enter);
        QDropEvent dropEvent(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(canvas->viewport(), &dropEvent);
    }
    void click(const char *name) { child<QPushButton>(editor.get(), name)->click(); }
};

// Opens a shape's context menu on the canvas: the event that opens it leaves it up.
QMenu *openShapeMenu(ReportLayoutCanvas *canvas, ReportShapeItem *item)
{
    return menuLeftUpBy(
        [canvas, item] {
            const QPoint at = canvas->mapFromScene(item->sceneBoundingRect().center());
            QContextMenuEvent event(QContextMenuEvent::Mouse, at, canvas->viewport()->mapToGlobal(at));
            QApplication::sendEvent(canvas->viewport(), &event);
        },
        QStringLiteral("reportShapeMenu"));
}

// Opens a shape's menu and picks the entry with that text. False when no such entry showed.
bool pickFromShapeMenu(ReportLayoutCanvas *canvas, ReportShapeItem *item, const QString &entry)
{
    QMenu *menu = openShapeMenu(canvas, item);
    return menu && pickMenuEntry(menu, entry);
}

ReportData layoutReport()
{
    ReportData report = namedReport(QStringLiteral("layout"), QStringLiteral("r1"));
    report.layout.bands[1].shapes = {shapeOf(QStringLiteral("s1"), QStringLiteral("label"), 36, 10),
                                     shapeOf(QStringLiteral("s2"), QStringLiteral("rectangle"), 200, 40, 60, 30)};
    return report;
}

// The layout report with its first text shape in the given font.
ReportData reportInFont(const QString &family)
{
    ReportData report = layoutReport();
    report.layout.bands[1].shapes[0].properties.insert(QStringLiteral("fontFamily"), family);
    return report;
}

// The font the first text shape holds.
QString storedFont(const LayoutUnderTest &t)
{
    return t.layout().bands.at(1).shapes.at(0).properties.value(QStringLiteral("fontFamily")).toString();
}

// Picks the first text shape and brings the editor with its property dock to the front.
bool showTextForm(LayoutUnderTest &t)
{
    t.shapeItem(QStringLiteral("s1"))->setSelected(true);
    t.editor->propertyDock()->show();
    t.editor->activateWindow();
    return QTest::qWaitForWindowActive(t.editor.get(), 30000);
}

} // namespace

class TestReportLayout : public QObject
{
    Q_OBJECT
private slots:
    void paletteDropsOneStepEach()
    {
        ReportShapePalette palette;
        QCOMPARE(palette.count(), 20);
        QCOMPARE(palette.item(0)->text(), QStringLiteral("Components"));
        QVERIFY(!(palette.item(0)->flags() & Qt::ItemIsSelectable));
        palette.setCurrentRow(0);
        QVERIFY(!palette.dragData());
        palette.setCurrentRow(14); // "Text"
        std::unique_ptr<QMimeData> text(palette.dragData());
        QCOMPARE(text->data(QStringLiteral("application/x-ostrel-report-shape")), QByteArray("label"));
        QCOMPARE(palette.item(8)->toolTip(), QStringLiteral("Drag onto a band to add a Bar chart shape"));
        QCOMPARE(shapeKindGlyph(QStringLiteral("textField")), QStringLiteral("data_object"));
        QCOMPARE(shapeKindGlyph(QString()), QStringLiteral("category"));

        LayoutUnderTest t(layoutReport());
        // Onto the detail band, over its label: the band takes it; snapped to the 12-pt grid.
        const QPointF onLabel = t.bandItem(1)->mapToScene(QPointF(41, 13));
        t.drop(QStringLiteral("pieChart"), onLabel);
        QCOMPARE(t.stack.count(), 1);
        QCOMPARE(t.stack.undoText(), QStringLiteral("Add shape"));
        const ReportShape pie = t.layout().bands.at(1).shapes.last();
        QCOMPARE(pie.type, QStringLiteral("pieChart"));
        QCOMPARE(QSizeF(pie.width, pie.height), QSizeF(240, 144));
        QCOMPARE(QPointF(pie.x, pie.y), QPointF(36, 12));
        QCOMPARE(pie.properties.value(QStringLiteral("accent")).toString(), tokenHexOfAccent());
        QVERIFY(t.shapeItem(pie.id));
        QCOMPARE(t.changes.count(), 1);
        // Outside every band nothing is made.
        t.drop(QStringLiteral("line"), QPointF(-30, -30));
        QCOMPARE(t.stack.count(), 1);
        t.drop(QStringLiteral("line"), t.bandItem(0)->mapToScene(QPointF(100, 30)));
        QCOMPARE(t.layout().bands.at(0).shapes.last().height, 1.0);
        t.stack.undo();
        t.stack.undo();
        QCOMPARE(t.layout().bands.at(1).shapes.size(), 2);
        QVERIFY(!t.shapeItem(pie.id));
    }

    void pasteNudgeAndDelete()
    {
        LayoutUnderTest t(layoutReport());
        t.shapeItem(QStringLiteral("s1"))->setSelected(true);
        t.canvas->copySelectedShapes();
        t.canvas->pasteShapes();
        t.canvas->pasteShapes();
        QTRY_COMPARE_WITH_TIMEOUT(t.stack.count(), 2, 20000);
        const QList<ReportShape> shapes = t.layout().bands.at(1).shapes;
        QCOMPARE(shapes.size(), 4);
        QCOMPARE(QPointF(shapes.at(2).x, shapes.at(2).y), QPointF(48, 22));
        QCOMPARE(QPointF(shapes.at(3).x, shapes.at(3).y), QPointF(48, 22));
        QVERIFY(shapes.at(2).id != shapes.at(3).id && shapes.at(2).id != QLatin1String("s1"));
        QCOMPARE(t.canvas->scene()->selectedItems().size(), 1); // the second paste's copy
        // A clipboard entry whose band is gone lands on the first visible band.
        QMimeData *mime = new QMimeData;
        mime->setData(QStringLiteral("application/x-ostrel-report-shapes"),
                      R"([{"bandId":"nope","shape":{"id":"x","type":"label","x":1,"y":2}}])");
        QApplication::clipboard()->setMimeData(mime);
        t.canvas->pasteShapes();
        QTRY_COMPARE_WITH_TIMEOUT(t.layout().bands.at(0).shapes.size(), 1, 20000);

        // Keys: Right nudges 1 pt, Shift+Right a grid step, Up stops at the band's top.
        t.canvas->scene()->clearSelection();
        t.shapeItem(QStringLiteral("s1"))->setSelected(true);
        t.canvas->setFocus();
        const int before = t.stack.count();
        QTest::keyClick(t.canvas, Qt::Key_Right);
        t.canvas->setGridStep(6);
        QTest::keyClick(t.canvas, Qt::Key_Right, Qt::ShiftModifier);
        for (int i = 0; i < 12; ++i)
            QTest::keyClick(t.canvas, Qt::Key_Up);
        const ReportShape moved = t.layout().bands.at(1).shapes.at(0);
        QCOMPARE(QPointF(moved.x, moved.y), QPointF(43, 0));
        QCOMPARE(t.stack.count(), before + 1);
        QCOMPARE(t.stack.undoText(), QStringLiteral("Move shape"));

        // Ctrl+A, then Delete: one "Delete shapes" step for all of them.
        QTest::keyClick(t.canvas, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(t.canvas, Qt::Key_Delete);
        QCOMPARE(t.stack.undoText(), QStringLiteral("Delete shapes"));
        QVERIFY(t.layout().bands.at(1).shapes.isEmpty());
        t.stack.undo();
        QCOMPARE(t.layout().bands.at(1).shapes.size(), 4);
    }

    void manyAddedShapesArePickedInOneChange_data()
    {
        QTest::addColumn<bool>("paste");
        QTest::newRow("duplicate") << false;
        QTest::newRow("paste") << true;
    }

    // A notice per added shape refilled the pane and ordered the pick list once each: a
    // duplicate of 5000 shapes held the window for 20 s.
    void manyAddedShapesArePickedInOneChange()
    {
        QFETCH(bool, paste);
        ReportData report = layoutReport();
        QList<ReportShape> &shapes = report.layout.bands[1].shapes;
        for (int i = 0; i < 40; ++i)
            shapes.append(shapeOf(QStringLiteral("many%1").arg(i), QStringLiteral("label"), 36 + (i % 8) * 40, 80 + (i / 8) * 24));
        LayoutUnderTest t(report);
        t.canvas->setFocus();
        QTest::keyClick(t.canvas, Qt::Key_A, Qt::ControlModifier);
        QSignalSpy picks(t.canvas, &ReportLayoutCanvas::selectionChanged);
        if (paste) {
            QTest::keyClick(t.canvas, Qt::Key_C, Qt::ControlModifier);
            QTest::keyClick(t.canvas, Qt::Key_V, Qt::ControlModifier);
            QTRY_COMPARE_WITH_TIMEOUT(t.layout().bands.at(1).shapes.size(), 84, 20000);
        } else {
            QTest::keyClick(t.canvas, Qt::Key_D, Qt::ControlModifier);
            QCOMPARE(t.layout().bands.at(1).shapes.size(), 84);
        }
        QCOMPARE(t.stack.undoText(), QStringLiteral("Paste shapes"));
        QCOMPARE(picks.count(), 1);
        const auto picked = picks.last().at(0).value<QList<QGraphicsItem *>>();
        QCOMPARE(picked.size(), 42);
        QSet<QString> ids;
        for (QGraphicsItem *item : picked)
            ids.insert(dynamic_cast<ReportShapeItem *>(item)->shapeId());
        QCOMPARE(ids.size(), 42);
        for (const ReportShape &loaded : std::as_const(shapes))
            QVERIFY(!ids.contains(loaded.id));
        QCOMPARE(t.canvas->scene()->selectedItems().size(), 42);
    }

    // The clipboard may come from any program: it is read on a worker, in the order the pastes
    // were asked for, a paste lands only on the report it was asked on, and one larger than any
    // copy of shapes adds nothing.
    void aPasteIsReadOffTheGuiThread()
    {
        WorkerStepHold hold("reading pasted report shapes");
        LayoutUnderTest t(layoutReport());
        t.editor->setModule(moduleOf({layoutReport(), namedReport(QStringLiteral("second"), QStringLiteral("r2"))}));
        const auto onClipboard = [](const QByteArray &shapes) {
            auto *mime = new QMimeData;
            mime->setData(QStringLiteral("application/x-ostrel-report-shapes"), shapes);
            QApplication::clipboard()->setMimeData(mime);
        };
        const QByteArray one = R"([{"bandId":"band-detail","shape":{"id":"x","type":"label","x":1,"y":2}}])";
        const auto shapesOf = [&t](int report) { return t.editor->module().reports.at(report).layout.bands.at(1).shapes.size(); };
        onClipboard(one);
        t.canvas->pasteShapes();
        QCOMPARE(t.stack.count(), 0);
        hold.letGo();
        QTRY_COMPARE_WITH_TIMEOUT(t.stack.count(), 1, 20000);
        QCOMPARE(shapesOf(0), qsizetype(3));

        // Asked on the first report, read once the second is shown: it lands nowhere, and the
        // paste asked next, on the second, lands after it.
        const QByteArray two = QByteArray(R"([{"bandId":"band-detail","shape":{"type":"label"}},)") + one.mid(1);
        t.canvas->pasteShapes();
        t.editor->setCurrentReportIndex(1);
        onClipboard(two);
        t.canvas->pasteShapes();
        hold.letGo(2);
        const auto twoLanded = [&t](int steps) {
            return QTest::qWaitFor([&] { return t.stack.count() >= steps && t.stack.undoText() == QLatin1String("Paste shapes"); },
                                   20000);
        };
        QVERIFY(twoLanded(2));
        QCOMPARE(t.stack.count(), 2);
        QCOMPARE(shapesOf(1), qsizetype(2));
        QCOMPARE(shapesOf(0), qsizetype(3));

        hold.setHolding(false);
        QByteArray many = "[";
        for (int i = 0; i < 1001; ++i)
            many += QByteArray(i ? "," : "") + R"({"bandId":"band-detail","shape":{"type":"label"}})";
        many += "]";
        const QByteArray huge = QByteArray("[") + QByteArray(16 * 1024 * 1024, ' ') + one.mid(1);
        for (const QByteArray &refused : {many, huge}) {
            const int steps = t.stack.count();
            const qsizetype shapes = shapesOf(1);
            onClipboard(refused);
            t.canvas->pasteShapes();
            onClipboard(two);
            t.canvas->pasteShapes();
            QVERIFY(twoLanded(steps + 1));
            QCOMPARE(t.stack.count(), steps + 1);
            QCOMPARE(shapesOf(1), shapes + 2);
        }
    }

    // Geometry from a file, the clipboard or a drop may be anything: the record keeps what came,
    // the canvas draws it held to a range it can paint, a paste is held to its band, and a drop
    // takes only a kind of the palette.
    void geometryFromOutsideIsHeld()
    {
        ReportData report = layoutReport();
        report.layout.bands[1].height = 1e300;
        report.layout.bands[1].shapes[1].width = 1e300;
        report.layout.bands[1].shapes[1].x = -1e300;
        LayoutUnderTest t(report);
        ReportShapeItem *wide = t.shapeItem(QStringLiteral("s2"));
        QVERIFY(wide);
        QVERIFY(wide->boundingRect().width() <= 100010);
        QCOMPARE(wide->pos().x(), -100000.0);
        QCOMPARE(t.bandItem(1)->rect().height(), 100000.0);
        QCOMPARE(t.layout().bands.at(1).shapes.at(1).width, 1e300);
        QVERIFY(!t.canvas->viewport()->grab().isNull());

        auto *mime = new QMimeData;
        mime->setData(QStringLiteral("application/x-ostrel-report-shapes"),
                      R"([{"bandId":"band-header","shape":{"type":"star","x":1e300,"y":-1e300,"width":1e300,"height":1e300}}])");
        QApplication::clipboard()->setMimeData(mime);
        t.canvas->pasteShapes();
        QTRY_COMPARE_WITH_TIMEOUT(t.layout().bands.at(0).shapes.size(), 1, 20000);
        const ReportShape star = t.layout().bands.at(0).shapes.at(0);
        const QRectF band = t.bandItem(0)->rect();
        QCOMPARE(QSizeF(star.width, star.height), QSizeF(2000, 2000));
        QCOMPARE(QPointF(star.x, star.y), QPointF(band.right(), band.top()));
        QVERIFY(!t.canvas->viewport()->grab().isNull());

        const int steps = t.stack.count();
        const QPointF inBand = t.bandItem(0)->mapToScene(QPointF(100, 30));
        t.drop(QStringLiteral("noSuchKind"), inBand);
        t.drop(QString(100000, QLatin1Char('x')), inBand);
        QCOMPARE(t.stack.count(), steps);
        t.drop(QStringLiteral("ellipse"), inBand);
        QCOMPARE(t.stack.count(), steps + 1);
    }

    // Text from a file may be of any length: what a shape or a band's label draws on each repaint
    // is held to what it could show, so a text of megabytes does not hold the canvas up each time.
    void aLongTextDrawsOnlyWhatAShapeCanShow()
    {
        const QString longText = QString(2'000'000, QLatin1Char('w'));
        ReportData report = layoutReport();
        QList<ReportShape> &shapes = report.layout.bands[1].shapes;
        shapes[0].properties.insert(QStringLiteral("text"), longText);
        ReportShape field = shapeOf(QStringLiteral("f"), QStringLiteral("textField"), 36, 40);
        field.binding = longText;
        ReportShape code = shapeOf(QStringLiteral("b"), QStringLiteral("barcode"), 36, 80, 160, 48);
        code.properties.insert(QStringLiteral("value"), longText);
        ReportShape table = shapeOf(QStringLiteral("t"), QStringLiteral("table"), 36, 140, 240, 96);
        table.properties.insert(QStringLiteral("title"), longText);
        table.properties.insert(QStringLiteral("value"), longText);
        ReportShape chart = shapeOf(QStringLiteral("c"), QStringLiteral("barChart"), 300, 140, 240, 144);
        chart.properties.insert(QStringLiteral("dataSource"), longText);
        shapes << field << code << table << chart;
        report.layout.bands[0].type = QStringLiteral("group-header");
        report.layout.bands[0].groupBy = longText;
        LayoutUnderTest t(report);
        for (const QString &id : {QStringLiteral("s1"), QStringLiteral("f"), QStringLiteral("b"), QStringLiteral("t"),
                                  QStringLiteral("c")}) {
            ReportShapeItem *item = t.shapeItem(id);
            QVERIFY(item);
            // The picture records every text drawn, as given to the painter.
            QPicture drawn;
            QPainter painter(&drawn);
            QStyleOptionGraphicsItem option;
            item->paint(&painter, &option, nullptr);
            painter.end();
            QVERIFY2(drawn.size() < 200'000, qPrintable(QStringLiteral("%1 drew %2 bytes").arg(id).arg(drawn.size())));
        }
        // A band's label likewise.
        QPicture label;
        QPainter painter(&label);
        QStyleOptionGraphicsItem option;
        option.exposedRect = t.bandItem(0)->boundingRect();
        t.bandItem(0)->paint(&painter, &option, nullptr);
        painter.end();
        QVERIFY2(label.size() < 200'000, qPrintable(QStringLiteral("the band drew %1 bytes").arg(label.size())));
        // The record keeps the whole text.
        QCOMPARE(t.layout().bands.at(1).shapes.at(0).properties.value(QStringLiteral("text")).toString().size(),
                 longText.size());
    }

    // Each notice of a selection change lists and orders the whole selection for the pane: a delete
    // of many picked shapes (Ctrl+A, Delete on a report of ten thousand held the designer a
    // minute) tells of the change once, not once per shape gone.
    void deletingManyPickedShapesTellsTheSelectionOnce()
    {
        constexpr int kShapes = 200;
        ReportData report = layoutReport();
        for (int i = 0; i < kShapes; ++i)
            report.layout.bands[1].shapes.append(
                shapeOf(QStringLiteral("many%1").arg(i), QStringLiteral("rectangle"), 40 + (i % 20) * 20, (i / 20) * 20, 10, 10));
        LayoutUnderTest t(report);
        t.canvas->setFocus();
        t.canvas->selectAllShapes();
        QCOMPARE(t.canvas->scene()->selectedItems().size(), kShapes + 2);
        QSignalSpy told(t.canvas, &ReportLayoutCanvas::selectionChanged);
        QTest::keyClick(t.canvas, Qt::Key_Delete);
        QCOMPARE(t.layout().bands.at(1).shapes.size(), 0);
        QCOMPARE(told.count(), 1);
        QVERIFY(told.first().first().value<QList<QGraphicsItem *>>().isEmpty());
        QCOMPARE(t.editor->propertyDock()->currentSection(), QStringLiteral("empty"));
        t.stack.undo();
        QCOMPARE(t.layout().bands.at(1).shapes.size(), kShapes + 2);
    }

    // Picked shapes of two bands, namesakes included, move as one step, and each item follows
    // its own record there and back.
    void nudgingPickedShapesOfTwoBandsMovesEachItem()
    {
        ReportData report = layoutReport();
        report.layout.bands[0].shapes = {shapeOf(QStringLiteral("s1"), QStringLiteral("label"), 40, 4)};
        LayoutUnderTest t(report);
        t.canvas->setFocus();
        t.canvas->selectAllShapes();
        const auto places = [&t] {
            QList<QPointF> out;
            for (int band : {0, 1})
                for (QGraphicsItem *child : t.bandItem(band)->childItems())
                    if (auto *item = dynamic_cast<ReportShapeItem *>(child)) {
                        const ReportShape *record = item->shapeData();
                        out << item->pos() << (record ? QPointF(record->x, record->y) : QPointF(-1, -1));
                    }
            return out;
        };
        const QList<QPointF> before = places();
        QCOMPARE(before.size(), 6);
        QTest::keyClick(t.canvas, Qt::Key_Right, Qt::ShiftModifier);
        const QList<QPointF> after = places();
        for (qsizetype i = 0; i < before.size(); ++i)
            QCOMPARE(after.at(i), before.at(i) + QPointF(12, 0));
        t.stack.undo();
        QCOMPARE(places(), before);
    }

    // A step over many shapes (a paste, a delete, a drag or a pane edit of the picked ones) commits
    // the module once when made, once when undone and once when redone: each commit writes out
    // the whole module, so one per shape made a large paste take seconds.
    void aStepOverManyShapesCommitsTheModuleOnce()
    {
        constexpr int kShapes = 40;
        ReportData report = layoutReport();
        QStringList many;
        for (int i = 0; i < kShapes; ++i) {
            many << QStringLiteral("m%1").arg(i);
            report.layout.bands[i % 2].shapes << shapeOf(many.last(), QStringLiteral("rectangle"), 300 + i, 5, 40, 20);
        }
        const auto pick = [&many](LayoutUnderTest &t) {
            for (const QString &id : std::as_const(many))
                t.shapeItem(id)->setSelected(true);
        };
        const auto shapeCount = [](const ReportLayout &layout) {
            return layout.bands.at(0).shapes.size() + layout.bands.at(1).shapes.size();
        };
        const auto xOf = [](const ReportLayout &layout, const QString &id) {
            for (const ReportBand &band : layout.bands)
                for (const ReportShape &shape : band.shapes)
                    if (shape.id == id)
                        return shape.x;
            return -1.0;
        };
        struct Case {
            const char *name;
            std::function<void(LayoutUnderTest &)> act;
            const char *step;
            std::function<bool(const ReportLayout &)> made;
        };
        const QList<Case> cases{
            {"paste",
             [&](LayoutUnderTest &t) {
                 pick(t);
                 t.canvas->copySelectedShapes();
                 t.canvas->pasteShapes();
             },
             "Paste shapes", [&](const ReportLayout &l) { return shapeCount(l) == 2 * kShapes + 2; }},
            {"duplicate",
             [&](LayoutUnderTest &t) {
                 pick(t);
                 t.canvas->duplicateSelectedShapes();
             },
             "Paste shapes", [&](const ReportLayout &l) { return shapeCount(l) == 2 * kShapes + 2; }},
            {"delete",
             [&](LayoutUnderTest &t) {
                 pick(t);
                 t.canvas->setFocus();
                 QTest::keyClick(t.canvas, Qt::Key_Delete);
             },
             "Delete shapes", [&](const ReportLayout &l) { return shapeCount(l) == 2; }},
            {"delete from the pane",
             [&](LayoutUnderTest &t) { emit t.editor->propertyDock()->shapesDeleteRequested(many); },
             "Delete shapes", [&](const ReportLayout &l) { return shapeCount(l) == 2; }},
            {"drag",
             [&](LayoutUnderTest &t) {
                 t.canvas->setSnapEnabled(false);
                 pick(t);
                 const QPointF grip = t.shapeItem(many.last())->mapToScene(QPointF(20, 10));
                 const QPoint from = t.viewPoint(grip);
                 const QPoint to = t.viewPoint(grip + QPointF(30, 0));
                 QTest::mousePress(t.canvas->viewport(), Qt::LeftButton, {}, from);
                 QTest::mouseMove(t.canvas->viewport(), (from + to) / 2);
                 QTest::mouseMove(t.canvas->viewport(), to);
                 QTest::mouseRelease(t.canvas->viewport(), Qt::LeftButton, {}, to);
             },
             "Move shapes", [&](const ReportLayout &l) { return qAbs(xOf(l, many.first()) - 330) < 0.51; }},
            {"edit of the pane",
             [&](LayoutUnderTest &t) {
                 emit t.editor->propertyDock()->multiShapeFieldChanged(many, QStringLiteral("x"), 100);
             },
             "Resize Shapes", [&](const ReportLayout &l) { return xOf(l, many.first()) == 100 && xOf(l, many.last()) == 100; }},
        };
        // The canvas follows each way: one item per shape, where the layout has it.
        const auto followed = [](LayoutUnderTest &t) {
            qsizetype items = 0;
            for (QGraphicsItem *item : t.canvas->scene()->items())
                if (auto *shape = dynamic_cast<ReportShapeItem *>(item); shape && shape->shapeData()) {
                    ++items;
                    if (shape->pos() != QPointF(shape->shapeData()->x, shape->shapeData()->y))
                        return false;
                }
            return items == t.layout().bands.at(0).shapes.size() + t.layout().bands.at(1).shapes.size();
        };
        for (const Case &c : cases) {
            LayoutUnderTest t(report);
            const QJsonObject before = reportLayoutToJson(t.layout());
            const qsizetype commits = t.changes.count();
            c.act(t);
            QVERIFY2(QTest::qWaitFor([&t] { return t.stack.count() > 0; }, 20000), c.name);
            QVERIFY2(t.stack.count() == 1 && t.stack.undoText() == QLatin1String(c.step), qPrintable(QStringLiteral("%1: %2 steps, %3").arg(c.name).arg(t.stack.count()).arg(t.stack.undoText())));
            QVERIFY2(c.made(t.layout()), c.name);
            QVERIFY2(followed(t), c.name);
            QVERIFY2(t.changes.count() == commits + 1, qPrintable(QStringLiteral("%1: %2 commits").arg(c.name).arg(t.changes.count() - commits)));
            const QJsonObject after = reportLayoutToJson(t.layout());
            t.stack.undo();
            QVERIFY2(t.changes.count() == commits + 2, c.name);
            QVERIFY2(reportLayoutToJson(t.layout()) == before, c.name);
            QVERIFY2(followed(t), c.name);
            t.stack.redo();
            QVERIFY2(t.changes.count() == commits + 3, c.name);
            QVERIFY2(reportLayoutToJson(t.layout()) == after, c.name);
            QVERIFY2(followed(t), c.name);
        }
    }

    // Tab walks band by band, each band before its shapes in their stacking order. Arrow
    // presses on one selection are one step; a new selection starts another, a run back to
    // where it began leaves none, and the property pane follows every move and its undo.
    void keysWalkAndNudgeInRuns()
    {
        ReportData report = layoutReport();
        report.layout.bands[0].shapes = {shapeOf(QStringLiteral("h1"), QStringLiteral("label"), 0, 0)};
        report.layout.bands[2].shapes = {shapeOf(QStringLiteral("f1"), QStringLiteral("label"), 10, 10)};
        LayoutUnderTest t(report);
        t.canvas->setFocus();
        const auto picked = [&] {
            const QList<QGraphicsItem *> items = t.canvas->scene()->selectedItems();
            if (items.size() != 1)
                return QStringLiteral("%1 items").arg(items.size());
            if (auto *shape = dynamic_cast<ReportShapeItem *>(items.first()))
                return shape->shapeId();
            auto *band = dynamic_cast<ReportBandItem *>(items.first());
            return band ? band->bandId() : QStringLiteral("other");
        };
        QSignalSpy shown(t.canvas, &ReportLayoutCanvas::selectionChanged);
        QStringList walk;
        for (int i = 0; i < 8; ++i) {
            QTest::keyClick(t.canvas, Qt::Key_Tab);
            walk << picked();
        }
        QCOMPARE(walk, QStringList({"band-page-header", "h1", "band-detail", "s1", "s2", "band-page-footer", "f1", "f1"}));
        QCOMPARE(shown.count(), 7); // one notice per step of the walk, none past its end
        QTest::keyClick(t.canvas, Qt::Key_Backtab);
        QTest::keyClick(t.canvas, Qt::Key_Backtab);
        QCOMPARE(picked(), QStringLiteral("s2"));
        QCOMPARE(t.editor->propertyDock()->currentSection(), QStringLiteral("shape"));
        auto *dockX = child<QDoubleSpinBox>(t.editor->propertyDock(), "shapeX");

        const int before = t.stack.count();
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(t.canvas, Qt::Key_Right);
        QCOMPARE(t.layout().bands.at(1).shapes.at(1).x, 203.0);
        QCOMPARE(dockX->value(), 203.0);
        QCOMPARE(t.stack.count(), before + 1);
        QTest::keyClick(t.canvas, Qt::Key_Tab);
        QTest::keyClick(t.canvas, Qt::Key_Backtab);
        QTest::keyClick(t.canvas, Qt::Key_Right);
        QCOMPARE(t.stack.count(), before + 2);
        QTest::keyClick(t.canvas, Qt::Key_Left);
        QCOMPARE(t.stack.count(), before + 1);
        QCOMPARE(t.layout().bands.at(1).shapes.at(1).x, 203.0);
        t.stack.undo();
        QCOMPARE(dockX->value(), 200.0);

        // Several shapes: one "Nudge shapes" step for the run, undone as one.
        QTest::keyClick(t.canvas, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(t.canvas, Qt::Key_Down);
        QTest::keyClick(t.canvas, Qt::Key_Down, Qt::ShiftModifier);
        QCOMPARE(t.stack.count(), before + 1);
        QCOMPARE(t.stack.undoText(), QStringLiteral("Nudge shapes"));
        QCOMPARE(t.layout().bands.at(1).shapes.at(0).y, 23.0);
        QCOMPARE(t.layout().bands.at(2).shapes.at(0).y, 23.0);
        t.stack.undo();
        QCOMPARE(t.layout().bands.at(1).shapes.at(0).y, 10.0);
        QCOMPARE(t.layout().bands.at(1).shapes.at(1).y, 40.0);
        QCOMPARE(t.layout().bands.at(2).shapes.at(0).y, 10.0);
        QTest::keyClick(t.canvas, Qt::Key_Escape);
        QCOMPARE(picked(), QStringLiteral("0 items"));
    }

    void keysResizeFromTheTopLeft_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<QRectF>("start");
        QTest::addColumn<QStringList>("presses");
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<QString>("step"); // the undo text, empty for no step
        // The detail band spans x 36-576 and y 0-432 pt; the grid step is 12 pt.
        QTest::newRow("wider by a point, by a grid step with Shift")
            << "s2" << QRectF(200, 40, 60, 30) << QStringList{"Ctrl+Right", "Ctrl+Shift+Right"} << QSizeF(73, 30)
            << "Resize shape";
        QTest::newRow("taller, then shorter")
            << "s2" << QRectF(200, 40, 60, 30) << QStringList{"Ctrl+Down", "Ctrl+Down", "Ctrl+Shift+Down", "Ctrl+Up"}
            << QSizeF(60, 43) << "Resize shape";
        QTest::newRow("never under the least size")
            << "s2" << QRectF(200, 40, 6, 5) << QStringList{"Ctrl+Left", "Ctrl+Left", "Ctrl+Left", "Ctrl+Shift+Up"}
            << QSizeF(4, 4) << "Resize shape";
        QTest::newRow("a line thinner than that stays so") << "s2" << QRectF(200, 40, 100, 1) << QStringList{"Ctrl+Up"}
                                                           << QSizeF(100, 1) << "";
        QTest::newRow("up to the band's right and bottom edges")
            << "s2" << QRectF(566, 420, 4, 6) << QStringList{"Ctrl+Shift+Right", "Ctrl+Shift+Down", "Ctrl+Right"}
            << QSizeF(10, 12) << "Resize shape";
        QTest::newRow("a run back to its size leaves no step")
            << "s2" << QRectF(200, 40, 60, 30) << QStringList{"Ctrl+Right", "Ctrl+Shift+Down", "Ctrl+Left", "Ctrl+Shift+Up"}
            << QSizeF(60, 30) << "";
        QTest::newRow("several shapes, one step") << "" << QRectF(200, 40, 60, 30) << QStringList{"Ctrl+A", "Ctrl+Right"}
                                                  << QSizeF(61, 30) << "Resize shapes";
    }

    // Ctrl+arrow grows or shrinks the picked shape from its top-left corner, a grid step with
    // Shift: a run of presses is one step, undone as one, and the property pane follows it.
    void keysResizeFromTheTopLeft()
    {
        QFETCH(QString, shape);
        QFETCH(QRectF, start);
        QFETCH(QStringList, presses);
        QFETCH(QSizeF, size);
        QFETCH(QString, step);
        ReportData report = layoutReport();
        ReportShape &s2 = report.layout.bands[1].shapes[1];
        s2.x = start.x();
        s2.y = start.y();
        s2.width = start.width();
        s2.height = start.height();
        LayoutUnderTest t(report);
        const auto rectOf = [&t](int index) {
            const ReportShape record = t.layout().bands.at(1).shapes.at(index);
            return QRectF(record.x, record.y, record.width, record.height);
        };
        const QRectF s1 = rectOf(0);
        if (!shape.isEmpty())
            t.shapeItem(shape)->setSelected(true);
        t.canvas->setFocus();
        for (const QString &press : presses)
            QTest::keySequence(t.canvas, QKeySequence(press));
        QCOMPARE(rectOf(1), QRectF(start.topLeft(), size));
        QCOMPARE(t.stack.count(), step.isEmpty() ? 0 : 1);
        if (step.isEmpty())
            return;
        QCOMPARE(t.stack.undoText(), step);
        if (shape.isEmpty()) {
            QCOMPARE(rectOf(0).size(), s1.size() + QSizeF(1, 0));
        } else {
            auto *dockWidth = child<QDoubleSpinBox>(t.editor->propertyDock(), "shapeWidth");
            auto *dockHeight = child<QDoubleSpinBox>(t.editor->propertyDock(), "shapeHeight");
            QCOMPARE(QSizeF(dockWidth->value(), dockHeight->value()), size);
            QCOMPARE(t.shapeItem(shape)->shape().boundingRect(), QRectF(QPointF(0, 0), size));
        }
        // A move after the run is a step of its own; undone, both leave the shape as it was.
        QTest::keyClick(t.canvas, Qt::Key_Right);
        QCOMPARE(t.stack.count(), 2);
        QCOMPARE(rectOf(1), QRectF(start.topLeft() + QPointF(1, 0), size));
        t.stack.undo();
        t.stack.undo();
        QCOMPARE(rectOf(1), start);
        QCOMPARE(rectOf(0), s1);
    }

    // Dragged by its border, or edited in the pane and undone, a picked band's height in the
    // property pane follows what the band now is.
    void thePaneFollowsTheBandHeight()
    {
        LayoutUnderTest t(layoutReport());
        ReportBandItem *header = t.bandItem(0);
        header->setSelected(true);
        ReportLayoutPropertyDock *dock = t.editor->propertyDock();
        QCOMPARE(dock->currentSection(), QStringLiteral("band"));
        auto *height = child<QDoubleSpinBox>(dock, "bandHeight");
        QCOMPARE(height->value(), 72.0);
        const QPointF bottom = header->mapToScene(QPointF(100, header->rect().bottom() - 3));
        QTest::mousePress(t.canvas->viewport(), Qt::LeftButton, {}, t.viewPoint(bottom));
        QTest::mouseMove(t.canvas->viewport(), t.viewPoint(bottom + QPointF(0, 28)));
        QTest::mouseRelease(t.canvas->viewport(), Qt::LeftButton, {}, t.viewPoint(bottom + QPointF(0, 28)));
        QCOMPARE(t.stack.undoText(), QStringLiteral("Resize band"));
        QVERIFY(header->isSelected());
        QCOMPARE(height->value(), 100.0);
        t.stack.undo();
        QCOMPARE(height->value(), 72.0);
        t.stack.redo();
        QCOMPARE(height->value(), 100.0);
        // Edited in the pane, then undone: the pane shows the height before.
        height->setValue(150);
        emit height->editingFinished();
        QCOMPARE(t.layout().bands.at(0).height, 150.0);
        t.stack.undo();
        QCOMPARE(t.layout().bands.at(0).height, 100.0);
        QCOMPARE(height->value(), 100.0);
        // Hidden and shown again by undo, the box follows too.
        child<QCheckBox>(dock, "bandVisible")->click();
        QVERIFY(!t.layout().bands.at(0).visible);
        t.stack.undo();
        QVERIFY(child<QCheckBox>(dock, "bandVisible")->isChecked());
    }

    // Edited in the pane (or on the canvas), then undone and redone, the page, one shape's form and
    // several shapes' boxes show what the layout now is, so the next edit there keeps it.
    void thePaneFollowsEverySectionThroughUndo()
    {
        // The shape a box shows, by id: several picked show the first the canvas names.
        const auto shapeIn = [](const ReportLayout &l, const QString &id) {
            for (const ReportShape &shape : l.bands.at(1).shapes)
                if (shape.id == id)
                    return shape;
            return ReportShape();
        };
        struct Case {
            const char *name;
            QStringList picked; // shape ids; none for the page
            const char *box;
            double after;
            std::function<double(const ReportLayout &, const QString &shown)> stored;
        };
        const QList<Case> cases{
            {"page margin", {}, "pageMarginTop", 50, [](const ReportLayout &l, const QString &) { return l.marginTop; }},
            {"shape's place", {"s2"}, "shapeX", 220, [&](const ReportLayout &l, const QString &id) { return shapeIn(l, id).x; }},
            {"shape's form", {"s1"}, "textFormSize", 18,
             [&](const ReportLayout &l, const QString &id) { return shapeIn(l, id).properties.value("fontSize").toDouble(10); }},
            {"several shapes", {"s1", "s2"}, "multiWidth", 80,
             [&](const ReportLayout &l, const QString &id) { return shapeIn(l, id).width; }},
        };
        for (const Case &c : cases) {
            LayoutUnderTest t(layoutReport());
            if (c.picked.isEmpty())
                t.canvas->pageItem()->setSelected(true);
            for (const QString &id : c.picked)
                t.shapeItem(id)->setSelected(true);
            ReportLayoutPropertyDock *dock = t.editor->propertyDock();
            QCOMPARE(dock->currentSection(), c.picked.isEmpty() ? QStringLiteral("page")
                                             : c.picked.size() == 1 ? QStringLiteral("shape")
                                                                    : QStringLiteral("multi"));
            const QString shown = c.picked.size() > 1 ? dock->multiSelectionIds().value(0) : c.picked.value(0);
            const double before = c.stored(t.layout(), shown);
            auto *box = child<QDoubleSpinBox>(dock, c.box);
            QCOMPARE(box->value(), before);
            QVERIFY(before != c.after);
            box->setValue(c.after);
            emit box->editingFinished();
            QCOMPARE(c.stored(t.layout(), shown), c.after);
            t.stack.undo();
            QVERIFY2(c.stored(t.layout(), shown) == before && box->value() == before, c.name);
            t.stack.redo();
            QVERIFY2(c.stored(t.layout(), shown) == c.after && box->value() == c.after, c.name);
            t.stack.undo();
            QVERIFY2(box->value() == before, c.name);
        }
        // Moved on the canvas, the shown one of several picked shapes shows where it went.
        LayoutUnderTest t(layoutReport());
        t.shapeItem("s1")->setSelected(true);
        t.shapeItem("s2")->setSelected(true);
        const QString shown = t.editor->propertyDock()->multiSelectionIds().value(0);
        const double x = shapeIn(t.layout(), shown).x;
        auto *box = child<QDoubleSpinBox>(t.editor->propertyDock(), "multiX");
        QCOMPARE(box->value(), x);
        t.canvas->setFocus();
        QTest::keyClick(t.canvas, Qt::Key_Right);
        QCOMPARE(shapeIn(t.layout(), shown).x, x + 1);
        QCOMPARE(box->value(), x + 1);
        t.stack.undo();
        QCOMPARE(box->value(), x);
    }

    // With several shapes picked, the pane shows the one picked last, by clicks with Ctrl held, and
    // it stays that one through an edit; picked all at once, the first in reading order.
    void severalPickedShowTheOnePickedLast()
    {
        ReportData report = layoutReport();
        report.layout.bands[1].shapes << shapeOf(QStringLiteral("s3"), QStringLiteral("ellipse"), 120, 70, 40, 24);
        struct Case {
            const char *name;
            QStringList clicks; // Ctrl+clicks in this order; "-id" lets that one go again; "all": Ctrl+A
            QString shown;
        };
        const QList<Case> cases{
            {"s1 then s2", {"s1", "s2"}, "s2"},
            {"s2 then s1", {"s2", "s1"}, "s1"},
            {"s3, s1, s2", {"s3", "s1", "s2"}, "s2"},
            {"s2, s3, s1, then s1 let go", {"s2", "s3", "s1", "-s1"}, "s3"},
            {"all at once", {"all"}, "s1"},
        };
        // One canvas for all: its items name themselves in one fixed order, whatever the picking.
        LayoutUnderTest t(report);
        for (const Case &c : cases) {
            t.canvas->scene()->clearSelection();
            t.canvas->setFocus();
            for (const QString &click : c.clicks) {
                if (click == QLatin1String("all")) {
                    QTest::keyClick(t.canvas, Qt::Key_A, Qt::ControlModifier);
                    continue;
                }
                ReportShapeItem *item = t.shapeItem(click.startsWith(QLatin1Char('-')) ? click.mid(1) : click);
                const QPoint at = t.viewPoint(item->mapToScene(item->boundingRect().center()));
                QTest::mouseClick(t.canvas->viewport(), Qt::LeftButton, Qt::ControlModifier, at);
            }
            ReportLayoutPropertyDock *dock = t.editor->propertyDock();
            QVERIFY2(dock->currentSection() == QLatin1String("multi"), c.name);
            const auto shownIs = [&](const QString &id) {
                const ReportShape *shape = t.shapeItem(id)->shapeData();
                return child<QDoubleSpinBox>(dock, "multiX")->value() == shape->x &&
                       child<QDoubleSpinBox>(dock, "multiY")->value() == shape->y &&
                       child<QDoubleSpinBox>(dock, "multiWidth")->value() == shape->width;
            };
            QVERIFY2(shownIs(c.shown), c.name);
            // An edit of all of them and its undo: still the same one.
            auto *height = child<QDoubleSpinBox>(dock, "multiHeight");
            height->setValue(50);
            emit height->editingFinished();
            QVERIFY2(shownIs(c.shown) && height->value() == 50, c.name);
            t.stack.undo();
            QVERIFY2(shownIs(c.shown), c.name);
        }
    }

    // While the mouse drags a band's border, a shape's handle or picked shapes, the pane's number
    // follows each move, and no step is made until the button is let go; then the drag is one step.
    void thePaneFollowsADragWhileItGoes()
    {
        struct Case {
            const char *name;
            QStringList picked; // shape ids; none for the page header band
            const char *box;
            std::function<QPointF(LayoutUnderTest &)> grip; // in the scene
            QPointF by;
            double moved; // how far the box's number goes
            const char *step;
        };
        const auto shapeAt = [](const char *id, QPointF local) {
            return [id, local](LayoutUnderTest &t) { return t.shapeItem(QString::fromLatin1(id))->mapToScene(local); };
        };
        const QList<Case> cases{
            {"band border", {}, "bandHeight",
             [](LayoutUnderTest &t) {
                 return t.bandItem(0)->mapToScene(QPointF(100, t.bandItem(0)->rect().bottom() - 3));
             },
             {0, 28}, 28, "Resize band"},
            {"shape handle", {"s2"}, "shapeWidth", shapeAt("s2", {60, 15}), {24, 0}, 24, "Resize shape"},
            {"shape moved", {"s2"}, "shapeY", shapeAt("s2", {30, 15}), {0, 18}, 18, "Move shape"},
            {"shapes moved", {"s1", "s2"}, "multiX", shapeAt("s2", {30, 15}), {30, 0}, 30, "Move shapes"},
        };
        for (const Case &c : cases) {
            LayoutUnderTest t(layoutReport());
            t.canvas->setSnapEnabled(false);
            if (c.picked.isEmpty())
                t.bandItem(0)->setSelected(true);
            for (const QString &id : c.picked)
                t.shapeItem(id)->setSelected(true);
            auto *box = child<QDoubleSpinBox>(t.editor->propertyDock(), c.box);
            const double before = box->value();
            const QPoint from = t.viewPoint(c.grip(t));
            const QPoint to = t.viewPoint(c.grip(t) + c.by);
            QTest::mousePress(t.canvas->viewport(), Qt::LeftButton, {}, from);
            QTest::mouseMove(t.canvas->viewport(), (from + to) / 2);
            QTest::mouseMove(t.canvas->viewport(), to);
            QVERIFY2(qAbs(box->value() - (before + c.moved)) < 0.051, c.name);
            QVERIFY2(t.stack.count() == 0, c.name);
            QTest::mouseRelease(t.canvas->viewport(), Qt::LeftButton, {}, to);
            QVERIFY2(t.stack.count() == 1 && t.stack.undoText() == QLatin1String(c.step), qPrintable(QStringLiteral("%1: %2 steps, %3").arg(c.name).arg(t.stack.count()).arg(t.stack.undoText())));
            QVERIFY2(qAbs(box->value() - (before + c.moved)) < 0.051, c.name);
            t.stack.undo();
            QVERIFY2(box->value() == before, c.name);
        }
    }

    // A number (or text) typed in a box of the pane and not yet committed stays as typed when the
    // pane follows another edit, here one taken back from the Edit menu, which leaves the focus in
    // the box; a box nobody types in follows. Leaving the box then commits what was typed.
    void aRefillLeavesTheFieldBeingTyped()
    {
        ReportData report = layoutReport();
        report.layout.bands[1].shapes << shapeOf(QStringLiteral("s3"), QStringLiteral("table"), 36, 80, 200, 40);
        report.layout.bands[1].shapes[0].properties.insert(QStringLiteral("fontFamily"), QStringLiteral("DejaVu Sans"));
        const auto shapeIn = [](const ReportLayout &l, const QString &id) {
            for (const ReportShape &shape : l.bands.at(1).shapes)
                if (shape.id == id)
                    return shape;
            return ReportShape();
        };
        struct Case {
            const char *name;
            QStringList picked; // shape ids; none: the page header band; "page": the page
            const char *field;  // typed in
            const char *other;  // edited before, then undone
            QString typed;      // "Up": stepped once with the arrow key
            std::function<QString(const ReportLayout &)> stored; // the field's value in the layout
        };
        const QList<Case> cases{
            {"shape's form", {"s1"}, "textFormSize", "shapeX", "17",
             [&](const ReportLayout &l) { return QString::number(shapeIn(l, "s1").properties.value("fontSize").toDouble(10)); }},
            {"shape's form, stepped", {"s1"}, "textFormSize", "shapeY", "Up",
             [&](const ReportLayout &l) { return QString::number(shapeIn(l, "s1").properties.value("fontSize").toDouble(10)); }},
            {"shape's size", {"s2"}, "shapeWidth", "shapeX", "77",
             [&](const ReportLayout &l) { return QString::number(shapeIn(l, "s2").width); }},
            {"shape's font", {"s1"}, "textFormFont", "shapeX", "DejaVu Serif",
             [&](const ReportLayout &l) { return shapeIn(l, "s1").properties.value("fontFamily").toString(); }},
            {"shape's text", {"s3"}, "dataFormTitle", "shapeY", "Totals",
             [&](const ReportLayout &l) { return shapeIn(l, "s3").properties.value("title").toString(); }},
            {"band", {}, "bandHeight", "bandVisible", "55",
             [](const ReportLayout &l) { return QString::number(l.bands.at(0).height); }},
            {"page", {"page"}, "pageMarginTop", "pageMarginLeft", "44",
             [](const ReportLayout &l) { return QString::number(l.marginTop); }},
            {"several shapes", {"s1", "s2"}, "multiHeight", "multiX", "33",
             [&](const ReportLayout &l) { return QString::number(shapeIn(l, "s2").height); }},
        };
        for (const Case &c : cases) {
            LayoutUnderTest t(report);
            if (c.picked == QStringList{"page"})
                t.canvas->pageItem()->setSelected(true);
            else if (c.picked.isEmpty())
                t.bandItem(0)->setSelected(true);
            else
                for (const QString &id : c.picked)
                    t.shapeItem(id)->setSelected(true);
            ReportLayoutPropertyDock *dock = t.editor->propertyDock();
            dock->show();
            t.editor->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(t.editor.get(), 30000));
            auto *field = child<QWidget>(dock, c.field);
            auto *other = child<QWidget>(dock, c.other);
            auto *spin = qobject_cast<QDoubleSpinBox *>(field);
            auto *combo = qobject_cast<QComboBox *>(field);
            QLineEdit *edit = combo ? combo->lineEdit() : qobject_cast<QLineEdit *>(field);
            const auto shown = [edit, spin] { return spin ? spin->cleanText() : edit->text(); };
            const auto shownValue = [edit, spin] { return spin ? QString::number(spin->value()) : edit->text(); };
            // Another edit of the section, one step.
            const auto otherValue = [other] {
                auto *spin = qobject_cast<QDoubleSpinBox *>(other);
                return spin ? spin->value() : double(qobject_cast<QCheckBox *>(other)->isChecked());
            };
            const double otherBefore = otherValue();
            if (auto *spin = qobject_cast<QDoubleSpinBox *>(other)) {
                spin->setValue(spin->value() + 12);
                emit spin->editingFinished();
            } else {
                qobject_cast<QCheckBox *>(other)->click();
            }
            QVERIFY2(t.stack.count() == 1, c.name);
            const QString before = c.stored(t.layout());
            field->setFocus(Qt::TabFocusReason);
            QTRY_VERIFY_WITH_TIMEOUT(field->hasFocus(), 30000);
            const bool stepped = c.typed == QLatin1String("Up");
            const QString typed = stepped ? spin->textFromValue(spin->value() + spin->singleStep()) : c.typed;
            const QString committed = stepped ? QString::number(spin->value() + spin->singleStep()) : c.typed;
            if (stepped) {
                QTest::keyClick(field, Qt::Key_Up);
            } else {
                QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
                QTest::keyClicks(field, c.typed);
            }
            QVERIFY2(shown() == typed && c.stored(t.layout()) == before, qPrintable(QStringLiteral("%1: %2 / %3").arg(c.name, shown(), c.stored(t.layout()))));
            t.stack.undo();
            QVERIFY2(otherValue() == otherBefore, c.name);
            QVERIFY2(shown() == typed, qPrintable(QStringLiteral("%1: %2").arg(c.name, shown())));
            // Leaving the box commits it.
            other->setFocus(Qt::TabFocusReason);
            QTRY_VERIFY_WITH_TIMEOUT(!field->hasFocus(), 30000);
            QVERIFY2(c.stored(t.layout()) == committed, qPrintable(QStringLiteral("%1: %2").arg(c.name, c.stored(t.layout()))));
            QVERIFY2(t.stack.count() == 1 && t.stack.canUndo(), c.name);
            t.stack.undo();
            QVERIFY2(c.stored(t.layout()) == before && shownValue() == before, c.name);
        }
    }

    // The font box writes the shape's font once the name is finished (Return, or leaving the
    // box), as one step, and only a font it lists; a name half typed is never written, and the
    // refill after a write does not reset what is being typed.
    void aFontNameTypedOverAnotherIsStoredAsTyped()
    {
        QStringList families;
        {
            QFontComboBox probe;
            for (int i = 0; i < probe.count(); ++i)
                families << probe.itemText(i);
        }
        const QString from = families.contains(QStringLiteral("DejaVu Sans")) ? QStringLiteral("DejaVu Sans") : families.first();
        const QString to = families.contains(QStringLiteral("URW Gothic")) ? QStringLiteral("URW Gothic") : families.last();
        QVERIFY(from != to);
        struct Case {
            const char *name;
            QString typed;
            Qt::Key finish; // Qt::Key_Tab: leaving the box
            QString stored; // empty: no step, the font stays
        };
        const QList<Case> cases{
            {"left by Tab", to, Qt::Key_Tab, to},
            {"Return", to, Qt::Key_Return, to},
            {"another case", to.toLower(), Qt::Key_Tab, to},
            {"made-up name", QStringLiteral("No Such Font Here"), Qt::Key_Tab, {}},
            {"the same name", from, Qt::Key_Return, {}},
        };
        for (const Case &c : cases) {
            LayoutUnderTest t(reportInFont(from));
            QVERIFY(showTextForm(t));
            ReportLayoutPropertyDock *dock = t.editor->propertyDock();
            auto *box = child<QFontComboBox>(dock, "textFormFont");
            const auto stored = [&t] { return storedFont(t); };
            QVERIFY2(box->currentText() == from, c.name);
            box->setFocus(Qt::TabFocusReason);
            QTRY_VERIFY_WITH_TIMEOUT(box->lineEdit()->hasFocus(), 30000);
            QTest::keyClick(box->lineEdit(), Qt::Key_A, Qt::ControlModifier);
            for (const QChar ch : c.typed) {
                QTest::keyClicks(box->lineEdit(), QString(ch));
                QVERIFY2(t.stack.count() == 0 && stored() == from,
                         qPrintable(QStringLiteral("%1: %2 at %3").arg(c.name, stored(), box->lineEdit()->text())));
            }
            QVERIFY2(box->lineEdit()->text().startsWith(c.typed, Qt::CaseInsensitive), qPrintable(QStringLiteral("%1: %2").arg(c.name, box->lineEdit()->text())));
            if (c.finish == Qt::Key_Tab) {
                child<QWidget>(dock, "textFormSize")->setFocus(Qt::TabFocusReason);
                QTRY_VERIFY_WITH_TIMEOUT(!box->lineEdit()->hasFocus(), 30000);
            } else {
                QTest::keyClick(box->lineEdit(), c.finish);
            }
            const QString want = c.stored.isEmpty() ? from : c.stored;
            QVERIFY2(stored() == want && box->currentText() == want && box->lineEdit()->text() == want,
                     qPrintable(QStringLiteral("%1: %2 / %3").arg(c.name, stored(), box->lineEdit()->text())));
            QVERIFY2(t.stack.count() == (c.stored.isEmpty() ? 0 : 1), c.name);
            if (c.stored.isEmpty())
                continue;
            t.stack.undo();
            QVERIFY2(stored() == from && box->lineEdit()->text() == from, c.name);
        }
        // Picked from the list: one step.
        LayoutUnderTest t(reportInFont(from));
        t.shapeItem(QStringLiteral("s1"))->setSelected(true);
        auto *box = child<QFontComboBox>(t.editor->propertyDock(), "textFormFont");
        box->showPopup();
        QTRY_VERIFY_WITH_TIMEOUT(box->view()->isVisible(), 30000);
        box->view()->setCurrentIndex(box->model()->index(box->findText(to), 0));
        QTest::keyClick(box->view(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!box->view()->isVisible(), 30000);
        QCOMPARE(storedFont(t), to);
        QCOMPARE(t.stack.count(), 1);
    }

    // The arrow keys step through the font box's list as typing would: each step only shows the
    // next name; Return or leaving the box writes the one shown, as one step.
    void aFontSteppedWithTheArrowsIsWrittenOnce()
    {
        QStringList families;
        {
            QFontComboBox probe;
            for (int i = 0; i < probe.count(); ++i)
                families << probe.itemText(i);
        }
        QVERIFY(families.size() >= 4);
        const QString from = families.at(1);
        struct Case {
            const char *name;
            QList<Qt::Key> steps;
            Qt::Key finish; // Qt::Key_Tab: leaving the box
            int moved;      // rows from `from`; 0: no step, the font stays
        };
        const QList<Case> cases{
            {"three down, Return", {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down}, Qt::Key_Return, 3},
            {"down and up, left by Tab", {Qt::Key_Down, Qt::Key_Down, Qt::Key_Up}, Qt::Key_Tab, 1},
            {"back where it was", {Qt::Key_Down, Qt::Key_Up}, Qt::Key_Return, 0},
        };
        for (const Case &c : cases) {
            LayoutUnderTest t(reportInFont(from));
            QVERIFY(showTextForm(t));
            ReportLayoutPropertyDock *dock = t.editor->propertyDock();
            auto *box = child<QFontComboBox>(dock, "textFormFont");
            const auto stored = [&t] { return storedFont(t); };
            QVERIFY2(box->currentText() == from, c.name);
            box->setFocus(Qt::TabFocusReason);
            QTRY_VERIFY_WITH_TIMEOUT(box->hasFocus(), 30000);
            int at = families.indexOf(from);
            for (const Qt::Key key : c.steps) {
                QTest::keyClick(box, key);
                at += key == Qt::Key_Down ? 1 : -1;
                QVERIFY2(box->lineEdit()->text() == families.at(at) && t.stack.count() == 0 && stored() == from,
                         qPrintable(QStringLiteral("%1: %2 / %3").arg(c.name, box->lineEdit()->text(), stored())));
            }
            if (c.finish == Qt::Key_Tab) {
                child<QWidget>(dock, "textFormSize")->setFocus(Qt::TabFocusReason);
                QTRY_VERIFY_WITH_TIMEOUT(!box->hasFocus(), 30000);
            } else {
                QTest::keyClick(box, c.finish);
            }
            const QString want = families.at(families.indexOf(from) + c.moved);
            QVERIFY2(stored() == want && box->lineEdit()->text() == want,
                     qPrintable(QStringLiteral("%1: %2 / %3").arg(c.name, stored(), box->lineEdit()->text())));
            QVERIFY2(t.stack.count() == (c.moved == 0 ? 0 : 1), c.name);
            if (c.moved == 0)
                continue;
            t.stack.undo();
            QVERIFY2(stored() == from && box->lineEdit()->text() == from, c.name);
        }
    }

    // The wheel over the font box steps through its list as the arrows do: each turn only shows
    // the next name; the pause after the turns, Return or leaving the box writes the one shown, as
    // one step. Another shape picked before the pause: the name goes to the shape it was turned for.
    void aFontTurnedWithTheWheelIsWrittenOnce()
    {
        QStringList families;
        {
            QFontComboBox probe;
            for (int i = 0; i < probe.count(); ++i)
                families << probe.itemText(i);
        }
        QVERIFY(families.size() >= 4);
        const QString from = families.at(1);
        enum class Finish { Pause, Return, Leave, PickAnother };
        struct Case {
            const char *name;
            QList<int> turns; // angle deltas: negative turns down the list
            Finish finish;
            int moved; // rows from `from`; 0: back where it was, the font stays
            const char *picked = nullptr; // for PickAnother: the shape picked before the pause
        };
        const QList<Case> cases{
            {"three down, then the pause", {-120, -120, -120}, Finish::Pause, 3},
            {"down and up, then Return", {-120, -120, 120}, Finish::Return, 1},
            {"two down, then leaving", {-120, -120}, Finish::Leave, 2},
            {"back where it was, then the pause", {-120, 120}, Finish::Pause, 0},
            {"three down, then a rectangle picked", {-120, -120, -120}, Finish::PickAnother, 3, "s2"},
            {"two down, then another text picked", {-120, -120}, Finish::PickAnother, 2, "s3"},
        };
        for (const Case &c : cases) {
            ReportData report = layoutReport();
            report.layout.bands[1].shapes[0].properties.insert(QStringLiteral("fontFamily"), from);
            report.layout.bands[1].shapes.append(shapeOf(QStringLiteral("s3"), QStringLiteral("label"), 36, 120));
            report.layout.bands[1].shapes.last().properties.insert(QStringLiteral("fontFamily"), families.at(0));
            LayoutUnderTest t(report);
            const auto fontOf = [&t](const char *id) {
                for (const ReportShape &shape : t.layout().bands.at(1).shapes)
                    if (shape.id == QLatin1String(id))
                        return shape.properties.value(QStringLiteral("fontFamily"));
                return QJsonValue(QJsonValue::Undefined);
            };
            t.shapeItem(QStringLiteral("s1"))->setSelected(true);
            ReportLayoutPropertyDock *dock = t.editor->propertyDock();
            // Room for the dock over the canvas, as the main window's dock would give it.
            dock->setGeometry(0, 0, 420, t.editor->height());
            dock->show();
            dock->raise();
            auto *box = child<QFontComboBox>(dock, "textFormFont");
            QWidget *top = box->window();
            top->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(top, 30000));
            const auto stored = [&t] {
                return t.layout().bands.at(1).shapes.at(0).properties.value(QStringLiteral("fontFamily")).toString();
            };
            QVERIFY2(box->currentText() == from, c.name);
            QTimer *pause = box->findChild<QTimer *>(QStringLiteral("fontWheelPause"));
            std::optional<QSignalSpy> paused;
            if (pause)
                paused.emplace(pause, &QTimer::timeout);
            QTRY_VERIFY_WITH_TIMEOUT(box->height() > 0 && top->childAt(box->mapTo(top, box->rect().center())) == box->lineEdit(),
                                     30000);
            const QPoint over = box->mapTo(top, box->rect().center());
            int at = families.indexOf(from);
            for (const int turn : c.turns) {
                QTest::wheelEvent(top->windowHandle(), over, QPoint(0, turn));
                at += turn < 0 ? 1 : -1;
                QVERIFY2(box->lineEdit()->text() == families.at(at) && t.stack.count() == 0 && stored() == from,
                         qPrintable(QStringLiteral("%1: %2 / %3").arg(c.name, box->lineEdit()->text(), stored())));
            }
            switch (c.finish) {
            case Finish::Pause:
                QVERIFY2(paused, c.name);
                QTRY_VERIFY_WITH_TIMEOUT(paused->count() == 1, 30000);
                break;
            case Finish::Return:
                QTRY_VERIFY_WITH_TIMEOUT(box->hasFocus(), 30000);
                QTest::keyClick(box, Qt::Key_Return);
                break;
            case Finish::Leave:
                child<QWidget>(dock, "textFormSize")->setFocus(Qt::TabFocusReason);
                QTRY_VERIFY_WITH_TIMEOUT(!box->hasFocus(), 30000);
                break;
            case Finish::PickAnother: {
                const QJsonValue pickedFont = fontOf(c.picked);
                t.canvas->scene()->clearSelection();
                t.shapeItem(QLatin1String(c.picked))->setSelected(true);
                QVERIFY2(fontOf(c.picked) == pickedFont, c.name);
                // The pause had it still to write: it ends, and nothing changes.
                if (pause && pause->isActive())
                    QTRY_VERIFY_WITH_TIMEOUT(paused->count() == 1, 30000);
                QVERIFY2(fontOf(c.picked) == pickedFont, c.name);
                t.canvas->scene()->clearSelection();
                t.shapeItem(QStringLiteral("s1"))->setSelected(true);
                break;
            }
            }
            const QString want = families.at(families.indexOf(from) + c.moved);
            QVERIFY2(stored() == want && box->lineEdit()->text() == want,
                     qPrintable(QStringLiteral("%1: %2 / %3").arg(c.name, stored(), box->lineEdit()->text())));
            QVERIFY2(t.stack.count() == (c.moved == 0 ? 0 : 1), c.name);
            // Written already: the pause has nothing left to write.
            QVERIFY2(pause && !pause->isActive(), c.name);
            if (c.moved == 0)
                continue;
            t.stack.undo();
            QVERIFY2(stored() == from && box->lineEdit()->text() == from, c.name);
        }
    }

    void bandDragAndHiddenBands()
    {
        ReportData report = layoutReport();
        report.layout.bands.append(ReportBand());
        report.layout.bands.last().id = QStringLiteral("summary");
        report.layout.bands.last().type = QStringLiteral("summary");
        report.layout.bands.last().height = 200;
        report.layout.bands.last().visible = false;
        LayoutUnderTest t(report);
        QCOMPARE(t.bandItem(3)->label(), QStringLiteral("summary"));
        QCOMPARE(t.bandItem(3)->rect().height(), 12.0);
        // Page header 72 pt: dragging its lower border down to 100 is one "Resize band" step.
        ReportBandItem *header = t.bandItem(0);
        const QPointF bottom = header->mapToScene(QPointF(100, header->rect().bottom() - 3));
        QTest::mousePress(t.canvas->viewport(), Qt::LeftButton, {}, t.viewPoint(bottom));
        QTest::mouseMove(t.canvas->viewport(), t.viewPoint(bottom + QPointF(0, 28)));
        QCOMPARE(t.layout().bands.at(0).height, 100.0); // live while dragging
        QCOMPARE(t.stack.count(), 0);
        QTest::mouseRelease(t.canvas->viewport(), Qt::LeftButton, {}, t.viewPoint(bottom + QPointF(0, 28)));
        QCOMPARE(t.stack.count(), 1);
        QCOMPARE(t.stack.undoText(), QStringLiteral("Resize band"));
        QCOMPARE(t.layout().bands.at(0).height, 100.0);
        QCOMPARE(t.bandItem(1)->pos().y(), 36.0 + 100);
        t.stack.undo();
        QCOMPARE(t.layout().bands.at(0).height, 72.0);
        QCOMPARE(t.bandItem(1)->pos().y(), 36.0 + 72);
        // Past its top it stops at 12 pt.
        QTest::mousePress(t.canvas->viewport(), Qt::LeftButton, {}, t.viewPoint(bottom));
        QTest::mouseMove(t.canvas->viewport(), t.viewPoint(bottom - QPointF(0, 200)));
        QTest::mouseRelease(t.canvas->viewport(), Qt::LeftButton, {}, t.viewPoint(bottom - QPointF(0, 200)));
        QCOMPARE(t.layout().bands.at(0).height, 12.0);
        // A press on a hidden band's bottom selects it instead.
        ReportBandItem *hidden = t.bandItem(3);
        QTest::mouseClick(t.canvas->viewport(), Qt::LeftButton, {},
                          t.viewPoint(hidden->mapToScene(QPointF(100, hidden->rect().bottom() - 2))));
        QVERIFY(hidden->isSelected());
        QCOMPARE(t.editor->propertyDock()->currentSection(), QStringLiteral("band"));
        // Overflow: 72 + 432 + 72 = 576 fits the 720-pt content; a taller detail band does not.
        QVERIFY(!t.canvas->pageItem()->overflows());
        ReportData *live = t.editor->reportById(QStringLiteral("r1"));
        live->layout.bands[1].height = 700;
        QVERIFY(t.canvas->pageItem()->overflows());
    }

    // A hidden band is a 12-pt strip: its shapes stood over the bands below it, where a click
    // on one picked the band under it and Tab walked onto them.
    void aHiddenBandsShapesAreNotShown_data()
    {
        QTest::addColumn<bool>("storedHidden");
        QTest::newRow("hidden in the pane") << false;
        QTest::newRow("stored hidden") << true;
    }
    void aHiddenBandsShapesAreNotShown()
    {
        QFETCH(bool, storedHidden);
        ReportData report = layoutReport();
        report.layout.bands[1].visible = !storedHidden;
        LayoutUnderTest t(report);
        ReportShapeItem *rect = t.shapeItem(QStringLiteral("s2"));
        QVERIFY(rect);
        if (!storedHidden) {
            QVERIFY(rect->isVisible());
            rect->setSelected(true);
            t.shapeItem(QStringLiteral("s1"))->setSelected(true);
            // The picked shapes let go as one change of the selection, not one per shape.
            QSignalSpy picks(t.canvas->scene(), &QGraphicsScene::selectionChanged);
            emit t.editor->propertyDock()->bandVisibilityChanged(QStringLiteral("band-detail"), false);
            QCOMPARE(t.stack.undoText(), QStringLiteral("Hide band"));
            QCOMPARE(picks.count(), 1);
        }
        QVERIFY(!t.layout().bands.at(1).visible);
        QVERIFY(!rect->isVisible() && !rect->isSelected());
        QVERIFY(!t.shapeItem(QStringLiteral("s1"))->isVisible());
        // Where it stood now lies the page footer: a click there picks the footer.
        ReportBandItem *footer = t.bandItem(2);
        const QPointF where = rect->sceneBoundingRect().center();
        QVERIFY(footer->sceneBoundingRect().contains(where));
        QTest::mouseClick(t.canvas->viewport(), Qt::LeftButton, {}, t.viewPoint(where));
        QCOMPARE(t.canvas->scene()->selectedItems(), QList<QGraphicsItem *>{footer});
        // Neither select all nor the keyboard walk reaches them.
        t.canvas->setFocus();
        QTest::keyClick(t.canvas, Qt::Key_A, Qt::ControlModifier);
        QVERIFY(!rect->isSelected());
        t.canvas->scene()->clearSelection();
        QList<QGraphicsItem *> walked;
        for (int i = 0; i < 3; ++i) {
            QTest::keyClick(t.canvas, Qt::Key_Tab);
            walked << t.canvas->scene()->selectedItems();
        }
        QCOMPARE(walked, (QList<QGraphicsItem *>{t.bandItem(0), t.bandItem(1), t.bandItem(2)}));
        // Shown again, they are back, the same items.
        if (storedHidden)
            emit t.editor->propertyDock()->bandVisibilityChanged(QStringLiteral("band-detail"), true);
        else
            t.stack.undo();
        QVERIFY(t.layout().bands.at(1).visible);
        QCOMPARE(t.shapeItem(QStringLiteral("s2")), rect);
        QVERIFY(rect->isVisible());
        t.canvas->scene()->clearSelection();
        QTest::mouseClick(t.canvas->viewport(), Qt::LeftButton, {}, t.viewPoint(rect->sceneBoundingRect().center()));
        QCOMPARE(t.canvas->scene()->selectedItems(), QList<QGraphicsItem *>{rect});
    }

    void groupLevels()
    {
        LayoutUnderTest t(layoutReport());
        auto *add = child<QPushButton>(t.editor.get(), "reportAddGroup");
        auto *remove = child<QPushButton>(t.editor.get(), "reportRemoveGroup");
        QVERIFY(add->isEnabled() && !remove->isEnabled());
        add->click();
        add->click();
        QCOMPARE(t.bandTypes(), (QStringList{"pageHeader", "group-header", "group-header", "detail", "group-footer",
                                             "group-footer", "pageFooter"}));
        const QString outer = t.layout().bands.at(1).id;
        QVERIFY(remove->isEnabled());
        QCOMPARE(t.stack.count(), 2);
        remove->click();
        QCOMPARE(t.bandTypes(), (QStringList{"pageHeader", "group-header", "detail", "group-footer", "pageFooter"}));
        QCOMPARE(t.layout().bands.at(1).id, outer);

        // Shapes on the level: No keeps it, Yes removes it, and one undo brings both bands back with the shape.
        ReportData *live = t.editor->reportById(QStringLiteral("r1"));
        live->layout.bands[1].shapes = {shapeOf(QStringLiteral("g1"), QStringLiteral("label"), 40, 2)};
        ModalDriver modal;
        modal.then(ModalDriver::press(QStringLiteral("No")));
        remove->click();
        QTRY_VERIFY_WITH_TIMEOUT(modal.drained(), 30000);
        QCOMPARE(t.bandTypes().size(), 5);
        modal.then(ModalDriver::press(QStringLiteral("Yes")));
        remove->click();
        QTRY_VERIFY_WITH_TIMEOUT(modal.drained(), 30000);
        QCOMPARE(t.bandTypes(), (QStringList{"pageHeader", "detail", "pageFooter"}));
        QVERIFY(!remove->isEnabled());
        t.stack.undo();
        QCOMPARE(t.bandTypes().size(), 5);
        QCOMPARE(t.layout().bands.at(1).shapes.size(), 1);

        // A header with no footer after the detail band: the order warning, nothing changes.
        live = t.editor->reportById(QStringLiteral("r1"));
        live->layout.bands[3].type = QStringLiteral("footer");
        modal.then(ModalDriver::press());
        remove->click();
        QTRY_VERIFY_WITH_TIMEOUT(modal.drained(), 30000);
        QCOMPARE(modal.boxes.last(), QStringLiteral("Remove group level: The innermost group-header has no matching "
                                                    "group-footer after the detail band. Fix the band order before "
                                                    "removing a level."));
        QCOMPARE(t.bandTypes().size(), 5);
        // Without a detail band both buttons are off.
        ReportData none = namedReport(QStringLiteral("none"));
        none.layout.bands.removeAt(1);
        t.editor->setModule(moduleOf({none}));
        QVERIFY(!add->isEnabled() && !remove->isEnabled());
    }

    void dockEdits()
    {
        LayoutUnderTest t(layoutReport());
        ReportLayoutPropertyDock *dock = t.editor->propertyDock();
        const QString detail = QStringLiteral("band-detail");
        // The same height again: no step, but the module is committed.
        const int changes = int(t.changes.count());
        emit dock->bandHeightChanged(detail, 432);
        QCOMPARE(t.stack.count(), 0);
        QCOMPARE(t.changes.count(), changes + 1);
        emit dock->bandHeightChanged(detail, 300);
        QCOMPARE(t.stack.undoText(), QStringLiteral("Resize band"));
        // Several shapes, one field: only the shape that changes, one "Resize Shapes" step.
        ReportData *live = t.editor->reportById(QStringLiteral("r1"));
        live->layout.bands[1].shapes[1].x = 30;
        live->layout.bands[1].shapes[0].x = 10;
        const int steps = t.stack.count();
        emit dock->multiShapeFieldChanged({QStringLiteral("s1"), QStringLiteral("s2")}, QStringLiteral("x"), 10);
        QCOMPARE(t.stack.count(), steps + 1);
        QCOMPARE(t.stack.undoText(), QStringLiteral("Resize Shapes"));
        QCOMPARE(t.layout().bands.at(1).shapes.at(1).x, 10.0);
        QCOMPARE(t.layout().bands.at(1).shapes.at(1).width, 60.0);
        // A multi-shape edit that changes nothing leaves no step.
        emit dock->multiShapeFieldChanged({QStringLiteral("s1"), QStringLiteral("s2")}, QStringLiteral("x"), 10);
        QCOMPARE(t.stack.count(), steps + 1);
        // One existing id and one unknown: a single "Remove shape", not a macro.
        emit dock->shapesDeleteRequested({QStringLiteral("s2"), QStringLiteral("nope")});
        QCOMPARE(t.stack.undoText(), QStringLiteral("Remove shape"));
        t.stack.undo();
        // A binding emptied removes the entry; undo puts it back.
        live = t.editor->reportById(QStringLiteral("r1"));
        live->layout.bands[1].shapes[1].bindings.insert(QStringLiteral("fill"), QStringLiteral("{param.colour}"));
        emit dock->shapeBindingPropertyChanged(QStringLiteral("s2"), QStringLiteral("fill"), QString());
        QVERIFY(!t.layout().bands.at(1).shapes.at(1).bindings.contains(QStringLiteral("fill")));
        t.stack.undo();
        QCOMPARE(t.layout().bands.at(1).shapes.at(1).bindings.value(QStringLiteral("fill")).toString(),
                 QStringLiteral("{param.colour}"));
        emit dock->pageMarginsChanged(10, 20, 30, 40);
        QCOMPARE(t.layout().marginLeft, 40.0);
        QCOMPARE(t.canvas->pageItem()->marginGuides()->rect(), QRectF(40, 10, 612 - 60, 792 - 40));
        emit dock->shapePropertyChanged(QStringLiteral("s1"), QStringLiteral("text"), QStringLiteral("Shift"));
        QCOMPARE(t.layout().bands.at(1).shapes.at(0).properties.value(QStringLiteral("text")).toString(), QStringLiteral("Shift"));
        emit dock->bandGroupByChanged(detail, QStringLiteral("area"));
        QCOMPARE(t.layout().bands.at(1).groupBy, QStringLiteral("area"));
    }

    // A shape id may repeat in another band (the file keeps ids per band): the pane's edits go to
    // the shape picked, in its own band, never to its namesake above it.
    void thePaneEditsThePickedShapeOfARepeatedId()
    {
        ReportData report = layoutReport();
        report.layout.bands[0].shapes = {shapeOf(QStringLiteral("s1"), QStringLiteral("label"), 40, 4),
                                         shapeOf(QStringLiteral("s2"), QStringLiteral("rectangle"), 300, 4, 60, 30)};
        LayoutUnderTest t(report);
        const auto itemIn = [&t](int band, const QString &id) -> ReportShapeItem * {
            for (QGraphicsItem *child : t.bandItem(band)->childItems())
                if (auto *shape = dynamic_cast<ReportShapeItem *>(child); shape && shape->shapeId() == id)
                    return shape;
            return nullptr;
        };
        const auto shapeAt = [&t](int band, int index) { return t.layout().bands.at(band).shapes.at(index); };
        ReportLayoutPropertyDock *dock = t.editor->propertyDock();
        QVERIFY(itemIn(1, QStringLiteral("s1")));
        itemIn(1, QStringLiteral("s1"))->setSelected(true);
        QCOMPARE(dock->currentSection(), QStringLiteral("shape"));

        auto *x = child<QDoubleSpinBox>(dock, "shapeX");
        x->setValue(250);
        emit x->editingFinished();
        QCOMPARE(shapeAt(1, 0).x, 250.0);
        QCOMPARE(shapeAt(0, 0).x, 40.0);
        child<QPlainTextEdit>(dock, "textFormText")->setPlainText(QStringLiteral("Detail text"));
        QCOMPARE(shapeAt(1, 0).properties.value(QStringLiteral("text")).toString(), QStringLiteral("Detail text"));
        QVERIFY(!shapeAt(0, 0).properties.contains(QStringLiteral("text")));

        // Both detail shapes picked: the pane's fields and "Delete selected" act on those two.
        itemIn(1, QStringLiteral("s2"))->setSelected(true);
        QCOMPARE(dock->currentSection(), QStringLiteral("multi"));
        auto *width = child<QDoubleSpinBox>(dock, "multiWidth");
        width->setValue(44);
        emit width->editingFinished();
        QCOMPARE(shapeAt(1, 0).width, 44.0);
        QCOMPARE(shapeAt(1, 1).width, 44.0);
        QCOMPARE(shapeAt(0, 0).width, 100.0);
        QCOMPARE(shapeAt(0, 1).width, 60.0);
        child<QPushButton>(dock, "multiDelete")->click();
        QCOMPARE(t.layout().bands.at(1).shapes.size(), 0);
        QCOMPARE(t.layout().bands.at(0).shapes.size(), 2);
        t.stack.undo();
        QCOMPARE(t.layout().bands.at(1).shapes.size(), 2);
    }

    // Each edit moves and repaints only its own item: the item has to follow its record
    // through the dock's edits, their undo and redo, and bands and shapes shifting in the lists.
    void itemsFollowTheirRecords()
    {
        LayoutUnderTest t(layoutReport());
        ReportLayoutPropertyDock *dock = t.editor->propertyDock();
        const QString s2 = QStringLiteral("s2");
        const auto follows = [&] {
            const ReportShapeItem *item = t.shapeItem(s2);
            const ReportShape *record = item ? item->shapeData() : nullptr;
            return record && record->id == s2 && item->pos() == QPointF(record->x, record->y)
                   && item->shape().boundingRect() == QRectF(0, 0, record->width, record->height)
                   && item->boundingRect().contains(item->shape().boundingRect());
        };
        QVERIFY(follows());
        emit dock->shapeRectChanged(s2, QRectF(10, 20, 80, 50));
        QCOMPARE(t.shapeItem(s2)->pos(), QPointF(10, 20));
        QVERIFY(follows());
        t.stack.undo();
        QCOMPARE(t.shapeItem(s2)->pos(), QPointF(200, 40));
        QVERIFY(follows());
        t.stack.redo();
        QVERIFY(follows());
        // A thicker stroke paints further out: the item's extent grows with it, and shrinks back on undo.
        const QRectF thin = t.shapeItem(s2)->boundingRect();
        emit dock->shapePropertyChanged(s2, QStringLiteral("strokeWidth"), 12);
        QVERIFY(t.shapeItem(s2)->boundingRect().contains(QRectF(-8, -8, 96, 66)));
        t.stack.undo();
        QCOMPARE(t.shapeItem(s2)->boundingRect(), thin);
        // A group level shifts the detail band down the list, a deletion shifts s2 in its band.
        t.click("reportAddGroup");
        QCOMPARE(t.layout().bands.at(2).id, QStringLiteral("band-detail"));
        QVERIFY(follows());
        emit dock->shapesDeleteRequested({QStringLiteral("s1")});
        QVERIFY(!t.shapeItem(QStringLiteral("s1")));
        QVERIFY(follows());
        t.shapeItem(s2)->setSelected(true);
        t.canvas->nudgeSelectedShapes(5, 0);
        QCOMPARE(t.shapeItem(s2)->pos(), QPointF(15, 20));
        QVERIFY(follows());
        t.stack.undo();
        t.stack.undo();
        QVERIFY(t.shapeItem(QStringLiteral("s1")));
        QCOMPARE(t.shapeItem(s2)->pos(), QPointF(10, 20));
        QVERIFY(follows());
        t.stack.undo();
        QCOMPARE(t.layout().bands.at(1).id, QStringLiteral("band-detail"));
        QVERIFY(follows());
    }

    // Return on a kind adds it where a drop at the band's top left would, selected: into the
    // selected band, else the detail band; a heading adds nothing.
    void paletteReturnAddsTheKind()
    {
        LayoutUnderTest t(layoutReport());
        ReportShapePalette *palette = t.editor->shapePalette();
        palette->show();
        palette->setCurrentRow(14); // "Text"
        QTest::keyClick(palette, Qt::Key_Return);
        QCOMPARE(t.stack.count(), 1);
        QCOMPARE(t.stack.undoText(), QStringLiteral("Add shape"));
        const ReportShape text = t.layout().bands.at(1).shapes.last();
        QCOMPARE(text.type, QStringLiteral("label"));
        QCOMPARE(QPointF(text.x, text.y), QPointF(36, 0));
        QVERIFY(t.shapeItem(text.id) && t.shapeItem(text.id)->isSelected());
        QCOMPARE(t.changes.count(), 1);

        t.canvas->scene()->clearSelection();
        t.bandItem(0)->setSelected(true);
        palette->setCurrentRow(15); // "Line"
        QTest::keyClick(palette, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(t.layout().bands.at(0).shapes.size(), 1);
        QCOMPARE(t.layout().bands.at(0).shapes.at(0).type, QStringLiteral("line"));
        palette->setCurrentRow(0); // "Components"
        QTest::keyClick(palette, Qt::Key_Return);
        QCOMPARE(t.stack.count(), 2);
        t.stack.undo();
        t.stack.undo();
        QCOMPARE(t.layout().bands.at(1).shapes.size(), 2);
        QVERIFY(t.layout().bands.at(0).shapes.isEmpty());
    }

    // Every edit outside the layout commands is one step of the same stack: undo brings back
    // the module before it (and shows its report), redo the one after; typing folds.
    void formEditsAreStepsOfTheSharedStack()
    {
        LayoutUnderTest t(layoutReport());
        t.editor->setModule(moduleOf({layoutReport(), namedReport(QStringLiteral("second"), QStringLiteral("r2"))}));
        const auto json = [&t] { return QJsonDocument(reportingConfigToJson(t.editor->module())).toJson(); };
        const QByteArray loaded = json();
        auto *description = child<QPlainTextEdit>(t.editor.get(), "reportDescription");
        ModalDriver modal;
        struct Edit {
            const char *what;
            std::function<void()> make;
            QString step;
        };
        const QList<Edit> edits{
            {"typing folds", [&] { QTest::keyClicks(description, QStringLiteral("Shift")); }, QStringLiteral("Edit report \"layout\"")},
            {"format", [&] { child<QComboBox>(t.editor.get(), "reportFormatCombo")->setCurrentIndex(2); },
             QStringLiteral("Edit report \"layout\"")},
            {"parameter", [&] { t.click("reportParametersAdd"); }, QStringLiteral("Edit report \"layout\"")},
            {"band grouping",
             [&] { emit t.editor->propertyDock()->bandGroupByChanged(QStringLiteral("band-detail"), QStringLiteral("area")); },
             QStringLiteral("Edit report \"layout\"")},
            {"rename",
             [&] {
                 modal.then(ModalDriver::type(QStringLiteral("Daily")));
                 t.click("reportRenameButton");
             },
             QStringLiteral("Rename report \"Daily\"")},
            {"other report",
             [&] {
                 t.editor->setCurrentReportIndex(1);
                 QTest::keyClicks(description, QStringLiteral("x"));
             },
             QStringLiteral("Edit report \"second\"")},
            {"new",
             [&] {
                 modal.then(ModalDriver::type(QStringLiteral("third")));
                 t.click("reportAddButton");
             },
             QStringLiteral("New report \"third\"")},
            {"delete",
             [&] {
                 modal.then(ModalDriver::press(QStringLiteral("Yes")));
                 t.click("reportDeleteButton");
             },
             QStringLiteral("Delete report \"third\"")},
        };
        QList<QByteArray> states{loaded};
        for (const Edit &edit : edits) {
            const int steps = t.stack.count();
            edit.make();
            QVERIFY2(QTest::qWaitFor([&modal] { return modal.drained(); }, 30000), edit.what);
            QVERIFY2(t.stack.count() == steps + 1, edit.what);
            QCOMPARE(t.stack.undoText(), edit.step);
            states << json();
            QVERIFY2(states.last() != states.at(states.size() - 2), edit.what);
        }
        QCOMPARE(t.stack.count(), int(edits.size()));
        QCOMPARE(t.editor->module().reports.at(0).description, QStringLiteral("Shift"));
        // A layout edit stays one step of its own command.
        t.editor->setCurrentReportIndex(0);
        t.drop(QStringLiteral("line"), t.bandItem(1)->mapToScene(QPointF(100, 100)));
        QCOMPARE(t.stack.count(), int(edits.size()) + 1);
        QCOMPARE(t.stack.undoText(), QStringLiteral("Add shape"));
        t.stack.undo();
        QCOMPARE(json(), states.last());
        const int saves = int(t.changes.count());
        for (qsizetype i = edits.size(); i > 0; --i) {
            t.stack.undo();
            QVERIFY2(json() == states.at(i - 1), edits.at(i - 1).what);
            if (edits.at(i - 1).step == QLatin1String("Edit report \"second\""))
                QCOMPARE(t.editor->currentReport().id, QStringLiteral("r2"));
        }
        QVERIFY(t.changes.count() >= saves + edits.size());
        QCOMPARE(json(), loaded);
        // Redo of the edit on the second report shows that report again.
        for (int i = 0; i < 6; ++i)
            t.stack.redo();
        QCOMPARE(json(), states.at(6));
        QCOMPARE(t.editor->currentReport().id, QStringLiteral("r2"));
        QCOMPARE(description->toPlainText(), QStringLiteral("x"));
        QCOMPARE(t.stack.count(), int(edits.size()) + 1);
    }

    // What reached another report since a step (another designer's save, loaded as the window
    // does) stays when the step is taken back and done again: only its own report changes.
    void aStepLeavesOtherReportsAsLoaded()
    {
        LayoutUnderTest t(layoutReport());
        t.editor->setModule(moduleOf({layoutReport(), namedReport(QStringLiteral("second"), QStringLiteral("r2"))}));
        QTest::keyClicks(child<QPlainTextEdit>(t.editor.get(), "reportDescription"), QStringLiteral("Mine"));
        QCOMPARE(t.stack.count(), 1);
        ReportConfig reloaded = t.editor->module();
        reloaded.reports[1].description = QStringLiteral("Theirs");
        t.editor->setModule(reloaded);
        const auto descriptions = [&t] {
            QStringList out;
            for (const ReportData &report : t.editor->module().reports)
                out << report.name + QLatin1Char('=') + report.description;
            return out;
        };
        t.stack.undo();
        QCOMPARE(descriptions(), (QStringList{QStringLiteral("layout="), QStringLiteral("second=Theirs")}));
        t.stack.redo();
        QCOMPARE(descriptions(), (QStringList{QStringLiteral("layout=Mine"), QStringLiteral("second=Theirs")}));
        // A deleted report comes back in its place.
        ModalDriver modal;
        modal.then(ModalDriver::press(QStringLiteral("Yes")));
        t.click("reportDeleteButton");
        QTRY_VERIFY_WITH_TIMEOUT(modal.drained(), 30000);
        QCOMPARE(descriptions(), QStringList{QStringLiteral("second=Theirs")});
        t.stack.undo();
        QCOMPARE(descriptions(), (QStringList{QStringLiteral("layout=Mine"), QStringLiteral("second=Theirs")}));
        QCOMPARE(t.editor->currentReport().id, QStringLiteral("r1"));
    }

    void anEditAfterAReloadIsAStepOfItsOwn()
    {
        LayoutUnderTest t(layoutReport());
        auto *description = child<QPlainTextEdit>(t.editor.get(), "reportDescription");
        QTest::keyClicks(description, QStringLiteral("Mine"));
        QCOMPARE(t.stack.count(), 1);
        // Another designer saved the same report; the window loads their copy.
        ReportConfig reloaded = t.editor->module();
        reloaded.reports[0].orientation = QStringLiteral("landscape");
        t.editor->setModule(reloaded);
        description->moveCursor(QTextCursor::End);
        QTest::keyClicks(description, QStringLiteral(" more"));
        t.stack.undo();
        const ReportData report = t.editor->module().reports.at(0);
        QCOMPARE(report.orientation, QStringLiteral("landscape"));
        QCOMPARE(report.description, QStringLiteral("Mine"));
        QCOMPARE(t.stack.count(), 2);
        t.stack.redo();
        QCOMPARE(t.editor->module().reports.at(0).description, QStringLiteral("Mine more"));
    }

    void typingInThePaneOutlivesAReload_data()
    {
        QTest::addColumn<int>("shown");        // the report's place in the list
        QTest::addColumn<QString>("picked");   // a shape id, or a band id
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("after"); // "", "gone" (their save deleted the shape), "other" (another report shown)
        QTest::newRow("a table's title") << 0 << "t1" << "dataFormTitle" << "Shift tot" << "";
        QTest::newRow("a table's title, second report") << 1 << "t1" << "dataFormTitle" << "Shift tot" << "";
        QTest::newRow("a band's height") << 0 << "band-detail" << "bandHeight" << "30" << "";
        // Only focused: the field shows their value, and leaving it sends nothing.
        QTest::newRow("a band's height, nothing typed") << 0 << "band-detail" << "bandHeight" << "" << "";
        // The font box types into a line edit of its own; a whole-number box sends each value.
        QTest::newRow("a label's font name") << 0 << "s1" << "textFormFont" << "Zqxw" << "";
        QTest::newRow("a label sheet's columns") << 0 << "g1" << "dataFormColumns" << "5" << "";
        // Typing kept for a shape they deleted, or for a report no longer shown, goes nowhere.
        QTest::newRow("a title of a table they deleted") << 0 << "t1" << "dataFormTitle" << "Shift tot" << "gone";
        QTest::newRow("a title, another report shown") << 1 << "t1" << "dataFormTitle" << "Shift tot" << "other";
        // Another project opened, with a report of the same ids (a copied project).
        QTest::newRow("a title, another project opened") << 0 << "t1" << "dataFormTitle" << "Shift tot" << "project";
    }

    // Another designer's save reloads the reports while the engineer types in the pane: the
    // pane went empty, the picked shape or band was let go, and what was typed was lost.
    void typingInThePaneOutlivesAReload()
    {
        QFETCH(int, shown);
        QFETCH(QString, picked);
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QString, after);
        ReportData report = layoutReport();
        report.layout.bands[1].shapes.append(shapeOf(QStringLiteral("g1"), QStringLiteral("labels"), 320, 100, 120, 96));
        report.layout.bands[1].shapes.append(shapeOf(QStringLiteral("t1"), QStringLiteral("table"), 60, 100, 240, 96));
        report.layout.bands[1].shapes.last().properties.insert(QStringLiteral("title"), QStringLiteral("Old"));
        LayoutUnderTest t(report);
        QList<ReportData> reports{namedReport(QStringLiteral("first"), QStringLiteral("r0")), report};
        if (shown == 0)
            std::swap(reports[0], reports[1]);
        // The project is opened as the window opens one: its assets folder first.
        QTemporaryDir projects;
        t.editor->setAssetsRoot(projects.filePath(QStringLiteral("Plant/assets")));
        t.editor->setModule(moduleOf(reports));
        t.editor->setCurrentReportIndex(shown);
        const int reportAt = shown;
        const auto liveReport = [&t, reportAt] { return t.editor->module().reports.at(reportAt); };
        const bool aShape = !picked.startsWith(QLatin1String("band-"));
        QGraphicsItem *item = aShape ? static_cast<QGraphicsItem *>(t.shapeItem(picked))
                                     : t.canvas->pageItem()->bandItemById(picked);
        QVERIFY(item);
        item->setSelected(true);
        t.editor->propertyDock()->show();
        t.editor->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(t.editor.get(), 30000));
        auto *box = t.editor->propertyDock()->findChild<QWidget *>(field);
        QVERIFY(box && box->isVisible());
        auto *edit = qobject_cast<QLineEdit *>(box) ? qobject_cast<QLineEdit *>(box) : box->findChild<QLineEdit *>();
        box->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(edit->hasFocus(), 20000);
        edit->selectAll();
        QTest::keyClicks(edit, typed);
        const QString inField = typed.isEmpty() ? QStringLiteral("200.0 pt") : edit->text();
        const int steps = t.stack.count();
        // Their save: the other report changed (and, for a field left as filled, that band too).
        ReportConfig theirs = t.editor->module();
        theirs.reports[1 - shown].description = QStringLiteral("Theirs");
        if (typed.isEmpty())
            theirs.reports[shown].layout.bands[1].height = 200;
        if (after == QLatin1String("gone"))
            theirs.reports[shown].layout.bands[1].shapes.removeLast();
        if (after == QLatin1String("project"))
            t.editor->setAssetsRoot(projects.filePath(QStringLiteral("Copy/assets")));
        {
            const QString current = t.editor->currentReport().id;
            t.editor->setModule(theirs);
            for (qsizetype i = 0; i < t.editor->module().reports.size(); ++i)
                if ((t.editor->module().reports.at(i).id == current) != (after == QLatin1String("other")))
                    t.editor->setCurrentReportIndex(int(i));
        }
        if (!after.isEmpty()) {
            QVERIFY(t.canvas->scene()->selectedItems().isEmpty());
            QVERIFY(t.editor->propertyDock()->currentSection() != QStringLiteral("shape"));
            QVERIFY(!box->isVisible());
            QCOMPARE(t.stack.count(), steps);
            return;
        }
        QCOMPARE(t.editor->currentReport().id, QStringLiteral("r1"));
        QCOMPARE(t.canvas->scene()->selectedItems().size(), 1);
        QCOMPARE(t.editor->propertyDock()->currentSection(), aShape ? QStringLiteral("shape") : QStringLiteral("band"));
        QVERIFY(box->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(edit->hasFocus(), 20000);
        QCOMPARE(edit->text(), inField);
        // The font name waits for Return or a pick; a whole number was sent as typed.
        if (field == QLatin1String("textFormFont") || field == QLatin1String("dataFormColumns"))
            return;
        if (typed.isEmpty()) {
            QTest::keyClick(edit, Qt::Key_Return);
            QCOMPARE(t.stack.count(), steps);
            QCOMPARE(liveReport().layout.bands.at(1).height, 200.0);
            return;
        }
        // Typing goes on, and Return sends it all, to the shape or band picked before.
        QTest::keyClicks(edit, typed.front().isDigit() ? QStringLiteral("0") : QStringLiteral("al"));
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(t.stack.count(), steps + 1);
        if (aShape) {
            QCOMPARE(liveReport().layout.bands.at(1).shapes.last().properties.value(QStringLiteral("title")).toString(),
                     QStringLiteral("Shift total"));
        } else {
            QCOMPARE(liveReport().layout.bands.at(1).height, 300.0);
        }
        QCOMPARE(t.editor->module().reports.at(1 - shown).description, QStringLiteral("Theirs"));
    }

    void restackingIsAStepOfItsOwn_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("to the front") << QStringLiteral("s1") << QStringLiteral("Bring to front")
                                      << QStringList{QStringLiteral("s2"), QStringLiteral("s1")};
        QTest::newRow("to the back") << QStringLiteral("s2") << QStringLiteral("Send to back")
                                     << QStringList{QStringLiteral("s2"), QStringLiteral("s1")};
        QTest::newRow("already in front") << QStringLiteral("s2") << QStringLiteral("Bring to front")
                                          << QStringList{QStringLiteral("s1"), QStringLiteral("s2")};
    }

    // Unrecorded, a new order was put back by the undo of an earlier step of the report, and
    // its redo never brought it again.
    void restackingIsAStepOfItsOwn()
    {
        QFETCH(QString, shape);
        QFETCH(QString, entry);
        QFETCH(QStringList, order);
        LayoutUnderTest t(layoutReport());
        const auto shapes = [&t] {
            QStringList ids;
            for (const ReportShape &s : t.layout().bands.at(1).shapes)
                ids << s.id;
            return ids;
        };
        const QStringList loaded = shapes();
        auto *description = child<QPlainTextEdit>(t.editor.get(), "reportDescription");
        QTest::keyClicks(description, QStringLiteral("Mine"));
        QCOMPARE(t.stack.count(), 1);
        QVERIFY(t.shapeItem(shape));
        QVERIFY(pickFromShapeMenu(t.canvas, t.shapeItem(shape), entry));
        QCOMPARE(shapes(), order);
        if (order == loaded) {
            QCOMPARE(t.stack.count(), 1);
            return;
        }
        QCOMPARE(t.stack.count(), 2);
        QCOMPARE(t.stack.undoText(), entry);
        t.stack.undo();
        QCOMPARE(shapes(), loaded);
        t.stack.undo();
        QCOMPARE(description->toPlainText(), QString());
        t.stack.redo();
        t.stack.redo();
        QCOMPARE(shapes(), order);
        QCOMPARE(description->toPlainText(), QStringLiteral("Mine"));
        // The items are stacked as the list is: the one in front is drawn over the other.
        QVERIFY(t.shapeItem(order.last())->zValue() > t.shapeItem(order.first())->zValue());
    }

    // A shape's menu waits for nothing: while it is up the report may be loaded again (another
    // designer's save), another report shown or the editor closed. Its Delete removes the shape it
    // was opened on, found again by its id, and nothing once that shape or report is no longer shown.
    void aShapeMenuActsOnTheShapeItWasOpenedOn_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<QStringList>("left"); // the detail band's shapes once Delete is picked
        QTest::newRow("nothing") << "" << QStringList{QStringLiteral("s1")};
        QTest::newRow("report loaded again") << "reloaded" << QStringList{QStringLiteral("s1")};
        QTest::newRow("shape gone in the reload") << "shape gone" << QStringList{QStringLiteral("s1")};
        QTest::newRow("another report shown") << "other report" << QStringList{QStringLiteral("s1"), QStringLiteral("s2")};
        QTest::newRow("editor gone") << "editor gone" << QStringList();
    }
    void aShapeMenuActsOnTheShapeItWasOpenedOn()
    {
        QFETCH(QString, meanwhile);
        QFETCH(QStringList, left);
        LayoutUnderTest t(layoutReport());
        t.editor->setModule(moduleOf({layoutReport(), namedReport(QStringLiteral("second"), QStringLiteral("r2"))}));
        QVERIFY(t.shapeItem(QStringLiteral("s2")));
        const QPointer<QMenu> menu = openShapeMenu(t.canvas, t.shapeItem(QStringLiteral("s2")));
        QVERIFY(menu);
        ReportConfig reloaded = t.editor->module();
        if (meanwhile == QLatin1String("reloaded")) {
            t.editor->setModule(reloaded);
        } else if (meanwhile == QLatin1String("shape gone")) {
            reloaded.reports[0].layout.bands[1].shapes.removeLast();
            t.editor->setModule(reloaded);
        } else if (meanwhile == QLatin1String("other report")) {
            t.editor->setCurrentReportIndex(1);
            QCOMPARE(t.editor->currentReport().id, QStringLiteral("r2"));
        } else if (meanwhile == QLatin1String("editor gone")) {
            t.editor.reset();
            QVERIFY(!menu);
            return;
        }
        QVERIFY(menu && menu->isVisible());
        const int steps = t.stack.count();
        QVERIFY(pickMenuEntry(menu, QStringLiteral("Delete")));
        QStringList ids;
        for (const ReportShape &shape : t.editor->module().reports.at(0).layout.bands.at(1).shapes)
            ids << shape.id;
        QCOMPARE(ids, left);
        const bool removed = meanwhile.isEmpty() || meanwhile == QLatin1String("reloaded");
        QCOMPARE(t.stack.count(), steps + (removed ? 1 : 0));
        const auto shapeCounts = [](const ReportData &report) {
            QList<qsizetype> counts;
            for (const ReportBand &band : report.layout.bands)
                counts << band.shapes.size();
            return counts;
        };
        QCOMPARE(shapeCounts(t.editor->module().reports.at(1)),
                 shapeCounts(namedReport(QStringLiteral("second"), QStringLiteral("r2"))));
    }

    void withoutAnUndoStack()
    {
        LayoutUnderTest t(layoutReport(), false);
        t.drop(QStringLiteral("rectangle"), t.bandItem(1)->mapToScene(QPointF(300, 100)));
        QCOMPARE(t.layout().bands.at(1).shapes.size(), 3);
        t.click("reportAddGroup");
        QCOMPARE(t.bandTypes().size(), 5);
        emit t.editor->propertyDock()->bandHeightChanged(QStringLiteral("band-detail"), 100);
        QCOMPARE(t.layout().bands.at(2).height, 100.0);
    }

    void snappingMovingAndResizing()
    {
        ReportData report = layoutReport();
        report.layout.bands[1].shapes = {shapeOf(QStringLiteral("a"), QStringLiteral("rectangle"), 100, 50, 40, 20),
                                         shapeOf(QStringLiteral("b"), QStringLiteral("rectangle"), 301, 201, 40, 20)};
        LayoutUnderTest t(report);
        ReportShapeItem *a = t.shapeItem(QStringLiteral("a"));
        ReportShapeItem *b = t.shapeItem(QStringLiteral("b"));
        // Reach is 4 screen pixels: 2 points at zoom 2, 8 at 0.5.
        t.canvas->setGridStep(1000); // the grid out of reach: only shapes and borders count
        QCOMPARE(b->snapPoint(QPointF(118.5, 205)).x(), 120.0); // a's centre
        t.canvas->zoomIn();
        t.canvas->zoomIn();
        t.canvas->zoomIn(); // 1.953
        QCOMPARE(b->snapPoint(QPointF(117, 205)).x(), 117.0);
        t.canvas->zoom100();
        QList<QLineF> guides;
        b->snapPoint(QPointF(118.5, 205), &guides);
        QCOMPARE(guides.size(), 1);
        QCOMPARE(guides.first().length(), t.bandItem(1)->rect().height());
        // The band's left border is the left margin, not 0.
        QCOMPARE(b->snapPoint(QPointF(38, 205)).x(), 36.0);
        t.canvas->setSnapEnabled(false);
        QCOMPARE(b->snapPoint(QPointF(118.5, 205)).x(), 118.5);
        t.canvas->setSnapEnabled(true);
        t.canvas->setGridStep(12);

        // Dragging b: one "Move shape" step; a drag that ends where it started records nothing.
        const QPointF grip = b->mapToScene(QPointF(20, 10));
        QTest::mousePress(t.canvas->viewport(), Qt::LeftButton, {}, t.viewPoint(grip));
        QTest::mouseMove(t.canvas->viewport(), t.viewPoint(grip + QPointF(40, 0)));
        QTest::mouseMove(t.canvas->viewport(), t.viewPoint(grip + QPointF(60, 0)));
        QTest::mouseRelease(t.canvas->viewport(), Qt::LeftButton, {}, t.viewPoint(grip + QPointF(60, 0)));
        QCOMPARE(t.stack.count(), 1);
        QCOMPARE(t.stack.undoText(), QStringLiteral("Move shape"));
        const ReportShape moved = t.layout().bands.at(1).shapes.at(1);
        QCOMPARE(QPointF(moved.x, moved.y), QPointF(360, 204)); // snapped to the grid
        QVERIFY(t.canvas->alignGuides().isEmpty());
        // Dragging the right-hand handle past the left side flips the shape, never under 4 pt wide.
        b->setSelected(true);
        const QPointF handle = b->mapToScene(QPointF(40, 10));
        QTest::mousePress(t.canvas->viewport(), Qt::LeftButton, {}, t.viewPoint(handle));
        QTest::mouseMove(t.canvas->viewport(), t.viewPoint(handle - QPointF(39, 0)));
        QTest::mouseRelease(t.canvas->viewport(), Qt::LeftButton, {}, t.viewPoint(handle - QPointF(39, 0)));
        QCOMPARE(t.stack.undoText(), QStringLiteral("Resize shape"));
        QVERIFY(t.layout().bands.at(1).shapes.at(1).width >= 4);
        t.stack.undo();
        QCOMPARE(t.layout().bands.at(1).shapes.at(1).width, 40.0);
        // Without its record an item draws nothing and has no extent.
        ReportData *live = t.editor->reportById(QStringLiteral("r1"));
        live->layout.bands[1].shapes.removeAt(0);
        QVERIFY(a->boundingRect().isEmpty());
    }

    // The layout bar's controls go on as few lines as they fit on: a short one fills the room a
    // wide one left on an earlier line; every control lies inside the bar, none over another.
    void theLayoutBarTakesOnlyTheLinesItNeeds()
    {
        QWidget bar;
        auto *row = new WrappingRowLayout(&bar, 6);
        row->setContentsMargins(0, 0, 0, 0);
        const QList<QSize> sizes{{150, 24}, {240, 22}, {100, 22}, {160, 22}};
        QList<QWidget *> controls;
        for (const QSize &size : sizes) {
            auto *control = new QWidget(&bar);
            control->setFixedSize(size);
            row->addWidget(control);
            controls << control;
        }
        struct Case {
            int width;
            int lines;
            int height;
        };
        const QList<Case> cases{
            {700, 1, 24},
            {500, 2, 24 + 6 + 22},
            {380, 2, 24 + 6 + 22}, // in order it took three
            {300, 3, 24 + 6 + 22 + 6 + 22},
            {200, 4, 24 + 3 * (6 + 22)},
        };
        for (const Case &c : cases) {
            const QString name = QString::number(c.width);
            QCOMPARE(row->heightForWidth(c.width), c.height);
            row->setGeometry(QRect(0, 0, c.width, c.height));
            QSet<int> tops;
            for (QWidget *control : std::as_const(controls)) {
                QVERIFY2(QRect(0, 0, std::max(c.width, 240), c.height).contains(control->geometry()), qPrintable(name));
                for (QWidget *other : std::as_const(controls))
                    QVERIFY2(other == control || !other->geometry().intersects(control->geometry()), qPrintable(name));
                tops << control->geometry().center().y(); // centred on their line
            }
            QVERIFY2(tops.size() == c.lines, qPrintable(name));
        }
        // The least width is still the widest control's, so the window can be as narrow as before.
        QCOMPARE(row->minimumSize(), QSize(240, 24));
    }

    // Tab goes the way the bar reads, line by line and left to right, also where a later cluster
    // moved up a line, and follows when the bar is laid out again at another width.
    void tabInTheLayoutBarGoesTheWayItReads()
    {
        QWidget window;
        window.resize(800, 200);
        auto *bar = new QWidget(&window);
        auto *row = new WrappingRowLayout(bar, 6);
        row->setContentsMargins(0, 0, 0, 0);
        QList<QPushButton *> buttons; // in the order they were added
        for (const int width : {150, 240, 100, 160}) {
            auto *cluster = new QWidget(bar);
            cluster->setFixedSize(width, 24);
            auto *inside = new QHBoxLayout(cluster);
            inside->setContentsMargins(0, 0, 0, 0);
            for (int i = 0; i < 2; ++i) {
                auto *button = new QPushButton(QStringLiteral("%1.%2").arg(buttons.size() / 2).arg(i), cluster);
                inside->addWidget(button);
                buttons << button;
            }
            row->addWidget(cluster);
        }
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window, 30000));
        const auto names = [](const QList<QPushButton *> &list) {
            QStringList out;
            for (QPushButton *button : list)
                out << button->text();
            return out.join(QLatin1Char(' '));
        };
        struct Case {
            int width;
            const char *reading; // line by line, left to right
        };
        const QList<Case> cases{
            {380, "0.0 0.1 3.0 3.1 1.0 1.1 2.0 2.1"}, // the last cluster moved up beside the first
            {700, "0.0 0.1 1.0 1.1 2.0 2.1 3.0 3.1"},
            {300, "0.0 0.1 2.0 2.1 1.0 1.1 3.0 3.1"},
            {200, "0.0 0.1 1.0 1.1 2.0 2.1 3.0 3.1"},
        };
        for (const Case &c : cases) {
            bar->setGeometry(0, 0, c.width, row->heightForWidth(c.width));
            QTRY_VERIFY_WITH_TIMEOUT(row->geometry().width() == c.width, 30000);
            QList<QPushButton *> onScreen = buttons;
            std::stable_sort(onScreen.begin(), onScreen.end(), [](QPushButton *a, QPushButton *b) {
                const QPoint pa = a->mapTo(a->window(), QPoint(0, 0));
                const QPoint pb = b->mapTo(b->window(), QPoint(0, 0));
                return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
            });
            const QString label = QString::number(c.width);
            QVERIFY2(names(onScreen) == QLatin1String(c.reading), qPrintable(label + QLatin1String(": ") + names(onScreen)));
            onScreen.first()->setFocus(Qt::TabFocusReason);
            QTRY_VERIFY_WITH_TIMEOUT(onScreen.first()->hasFocus(), 30000);
            QList<QPushButton *> tabbed{onScreen.first()};
            for (qsizetype i = 1; i < buttons.size(); ++i) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                tabbed << qobject_cast<QPushButton *>(QApplication::focusWidget());
            }
            QVERIFY2(tabbed == onScreen, qPrintable(label + QLatin1String(": ") + names(tabbed)));
            // Shift+Tab goes back the same way.
            for (qsizetype i = buttons.size() - 2; i >= 0; --i) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
                QVERIFY2(QApplication::focusWidget() == onScreen.at(i), qPrintable(label));
            }
        }
    }

    void zoomAndRulers()
    {
        ReportData report = layoutReport();
        LayoutUnderTest t(report);
        auto *label = child<QLabel>(t.editor.get(), "reportZoomLabel");
        QStringList seen;
        for (int i = 0; i < 14; ++i) {
            t.click("reportZoomIn");
            seen << label->text();
        }
        QCOMPARE(seen.mid(0, 3), (QStringList{"125%", "156%", "195%"}));
        QCOMPARE(seen.at(12), QStringLiteral("1819%"));
        QCOMPARE(seen.at(13), QStringLiteral("1819%"));
        t.click("reportZoom100");
        seen.clear();
        for (int i = 0; i < 14; ++i) {
            t.click("reportZoomOut");
            seen << label->text();
        }
        QCOMPARE(seen.mid(0, 3), (QStringList{"80%", "64%", "51%"}));
        QCOMPARE(seen.at(12), QStringLiteral("5%"));
        QCOMPARE(seen.at(13), QStringLiteral("5%"));
        t.click("reportZoom100");

        // Grid step 6 at zoom 2: minor ticks 12 px apart, inch ticks 144 px apart, labelled 1", 2", …
        t.canvas->setGridStep(6);
        t.canvas->scale(2, 2);
        auto *ruler = child<ReportRulerHorizontal>(t.editor.get(), "reportRulerHorizontal");
        ruler->setZoom(2);
        QList<double> minor;
        QStringList labels;
        for (const ReportRulerBase::Tick &tick : ruler->ticks(true))
            tick.label.isEmpty() ? minor.append(tick.pixel) : labels.append(tick.label);
        QVERIFY(minor.size() > 3);
        QCOMPARE(minor.at(1) - minor.at(0), 12.0);
        QVERIFY(labels.contains(QStringLiteral("1\"")) && labels.contains(QStringLiteral("2\"")));
        ruler->setZoom(0);
        QCOMPARE(ruler->zoom(), 1.0);
        // A4 paper counts centimetres; "A4" in capitals does not.
        QVERIFY(!ruler->usesMetric());
        ReportData a4 = layoutReport();
        a4.pageSize = QStringLiteral("a4");
        t.editor->setModule(moduleOf({a4}));
        QVERIFY(ruler->usesMetric());
        a4.pageSize = QStringLiteral("A4");
        t.editor->setModule(moduleOf({a4}));
        QVERIFY(!ruler->usesMetric());
        QCOMPARE(t.canvas->pageItem()->rect(), QRectF(0, 0, 612, 792));
        // Unticking Rulers hides both rulers and the corner.
        t.click("reportRulersToggle");
        QVERIFY(!ruler->isVisible());
        QVERIFY(!child<QWidget>(t.editor.get(), "reportRulerCorner")->isVisible());
    }

private:
    static QString tokenHexOfAccent();
};

QString TestReportLayout::tokenHexOfAccent()
{
    return tokenHex(ColorToken::accent);
}

TESSAN_TEST(TestReportLayout)

} // namespace reportlayout
#include "TestReportLayout.moc"
