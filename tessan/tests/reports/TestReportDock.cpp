// The layout property dock: which section a selection shows and what it emits, the
// shape forms with their swatches and bind buttons, and the picture chooser that
// copies into the assets folder or refuses without one.
#include "ShownAsText.h"
#include "TessanTestRegistry.h"

#include "HeldThreadPool.h"
#include "ModalDriver.h"
#include "ReportTestSupport.h"

#include "bindings/BindingPickerDialog.h"
#include "reports/ReportBandItem.h"
#include "reports/ReportEditorWidget.h"
#include "reports/ReportLayoutCanvas.h"
#include "reports/ReportLayoutPropertyDock.h"
#include "reports/ReportPageItem.h"
#include "reports/ReportShapeItem.h"
#include "reports/ReportShapeKinds.h"

#include "ostrel/theme/OstrelTheme.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QColorDialog>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemWatcher>
#include <QFutureWatcher>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUndoStack>

#include <cstdio>
#include <memory>

namespace reportdock {

using namespace ostrel::tessan;
using namespace reporttest;
using windowtest::ModalDriver;

namespace {

struct DockUnderTest {
    QUndoStack stack;
    std::unique_ptr<ReportEditorWidget> editor = std::make_unique<ReportEditorWidget>();
    ReportLayoutPropertyDock *dock = editor->propertyDock();

    explicit DockUnderTest(const ReportData &report)
    {
        editor->setUndoStack(&stack);
        editor->resize(1000, 800);
        editor->show();
        dock->setParent(nullptr);
        dock->show();
        editor->setModule(moduleOf({report}));
    }
    ~DockUnderTest() { dock->setParent(editor.get()); }
    QList<QGraphicsItem *> items() const { return editor->layoutCanvas()->scene()->items(); }
    ReportShapeItem *shape(const QString &id) const
    {
        for (QGraphicsItem *item : items())
            if (auto *s = dynamic_cast<ReportShapeItem *>(item); s && s->shapeId() == id)
                return s;
        return nullptr;
    }
    ReportBandItem *band(int index) const { return editor->layoutCanvas()->pageItem()->bandItems().at(index); }
    void select(const QList<QGraphicsItem *> &chosen) const
    {
        editor->layoutCanvas()->scene()->clearSelection();
        for (QGraphicsItem *item : chosen)
            item->setSelected(true);
        // The canvas forwards the selection in the scene's order; the tests name their own.
        dock->setSelected(chosen);
    }
    template <typename T>
    T *field(const char *name) const
    {
        return child<T>(dock, name);
    }
    void finish(QWidget *widget) const
    {
        widget->setFocus();
        QTest::keyClick(widget, Qt::Key_Return);
    }
};

ReportData dockReport()
{
    ReportData report = namedReport(QStringLiteral("dock"), QStringLiteral("r"));
    report.pageSize = QStringLiteral("a4");
    report.orientation = QStringLiteral("Landscape");
    ReportShape label = shapeOf(QStringLiteral("lab"), QStringLiteral("label"), 40, 5);
    label.properties = jsonObject(R"({"text":"Hi","color":"nonsense"})");
    ReportShape box = shapeOf(QStringLiteral("box"), QStringLiteral("rectangle"), 200, 10, 80, 40);
    box.bindings = jsonObject(R"({"stroke":"{param.colour}"})");
    ReportShape chart = shapeOf(QStringLiteral("pie"), QStringLiteral("pieChart"), 300, 50, 240, 144);
    chart.bindings = jsonObject(R"({"dataSource":"history"})");
    ReportShape sheet = shapeOf(QStringLiteral("sheet"), QStringLiteral("labels"), 40, 100, 216, 144);
    ReportShape picture = shapeOf(QStringLiteral("pic"), QStringLiteral("image"), 40, 260, 80, 80);
    ReportShape line = shapeOf(QStringLiteral("ln"), QStringLiteral("line"), 40, 360, 100, 1);
    line.properties = jsonObject(R"({"direction":"bltr"})");
    report.layout.bands[1].shapes = {label, box, chart, sheet, picture, line};
    report.layout.bands.append(ReportBand());
    report.layout.bands.last().id = QStringLiteral("gh");
    report.layout.bands.last().type = QStringLiteral("group-header");
    ReportParameter colour;
    colour.name = QStringLiteral("colour");
    colour.defaultValue = QStringLiteral("#ff0000");
    report.parameters = {colour};
    ReportDataSource history;
    history.name = QStringLiteral("history");
    history.type = QStringLiteral("tagHistory");
    ReportDataSource speed;
    speed.name = QStringLiteral("speed");
    speed.type = QStringLiteral("tag");
    report.dataSources = {history, speed};
    return report;
}

} // namespace

class TestReportDock : public QObject
{
    Q_OBJECT
private slots:
    void sectionsBySelection()
    {
        DockUnderTest t(dockReport());
        QCOMPARE(t.dock->currentSection(), QStringLiteral("empty"));
        t.select({t.editor->layoutCanvas()->pageItem()});
        QCOMPARE(t.dock->currentSection(), QStringLiteral("page"));
        QCOMPARE(t.field<QLabel>("pageSizeLabel")->text(), QStringLiteral("A4 (210×297mm)"));
        QCOMPARE(t.field<QLabel>("pageOrientationLabel")->text(), QStringLiteral("Portrait"));

        // Filling emits nothing, though check boxes and text fields change.
        QSignalSpy heights(t.dock, &ReportLayoutPropertyDock::bandHeightChanged);
        QSignalSpy visibility(t.dock, &ReportLayoutPropertyDock::bandVisibilityChanged);
        QSignalSpy properties(t.dock, &ReportLayoutPropertyDock::shapePropertyChanged);
        t.select({t.band(1)});
        QCOMPARE(t.field<QLabel>("bandTypeLabel")->text(), QStringLiteral("Detail"));
        QVERIFY(!t.field<QLineEdit>("bandGroupBy")->isVisible());
        QVERIFY(!t.field<QCheckBox>("bandRepeat")->isVisible());
        t.select({t.band(3)});
        QVERIFY(t.field<QLineEdit>("bandGroupBy")->isVisible());
        QVERIFY(t.field<QCheckBox>("bandRepeat")->isVisible() && t.field<QCheckBox>("bandRepeat")->isEnabled());
        t.select({t.shape(QStringLiteral("lab"))});
        t.select({t.shape(QStringLiteral("box"))});
        QCOMPARE(heights.count() + visibility.count() + properties.count(), 0);

        // The band's height goes out on Return, with the band's id.
        t.select({t.band(1)});
        auto *height = t.field<QDoubleSpinBox>("bandHeight");
        height->setFocus();
        height->setValue(300);
        QCOMPARE(heights.count(), 0);
        QTest::keyClick(height, Qt::Key_Return);
        QCOMPARE(heights.count(), 1);
        QCOMPARE(heights.at(0).at(0).toString(), QStringLiteral("band-detail"));
        QCOMPARE(heights.at(0).at(1).toDouble(), 300.0);

        // X of one shape sends all four values.
        QSignalSpy rects(t.dock, &ReportLayoutPropertyDock::shapeRectChanged);
        t.select({t.shape(QStringLiteral("box"))});
        t.field<QDoubleSpinBox>("shapeX")->setValue(210);
        t.finish(t.field<QDoubleSpinBox>("shapeX"));
        QCOMPARE(rects.count(), 1);
        QCOMPARE(rects.at(0).at(1).toRectF(), QRectF(210, 10, 80, 40));

        // Two shapes and a band: the first shape's geometry; Delete names the shapes only.
        QSignalSpy deletes(t.dock, &ReportLayoutPropertyDock::shapesDeleteRequested);
        QSignalSpy multi(t.dock, &ReportLayoutPropertyDock::multiShapeFieldChanged);
        t.select({t.shape(QStringLiteral("box")), t.band(0), t.shape(QStringLiteral("lab"))});
        QCOMPARE(t.dock->currentSection(), QStringLiteral("multi"));
        QCOMPARE(t.field<QDoubleSpinBox>("multiX")->value(), 210.0);
        t.field<QDoubleSpinBox>("multiWidth")->setValue(55);
        t.finish(t.field<QDoubleSpinBox>("multiWidth"));
        QCOMPARE(multi.count(), 1);
        QCOMPARE(multi.at(0).at(1).toString(), QStringLiteral("width"));
        t.field<QPushButton>("multiDelete")->click();
        QCOMPARE(deletes.at(0).at(0).toStringList(), (QStringList{"box", "lab"}));
        // Two bands: the section, but nothing to send.
        t.select({t.band(0), t.band(1)});
        t.field<QPushButton>("multiDelete")->click();
        QCOMPARE(deletes.count(), 1);
    }

    // The report file's page size, band and shape ids and types and bindings are shown as
    // written, in the labels and in the tips of bound fields.
    void storedTextsAreShownAsWritten()
    {
        const QString marked = QStringLiteral("<b>x</b><img src=\"/no/such/picture.png\">");
        ReportData report = dockReport();
        report.pageSize = marked;
        report.layout.bands[1].id = marked + QStringLiteral("band");
        report.layout.bands[3].type = marked;
        ReportShape odd = shapeOf(marked + QStringLiteral("odd"), marked, 40, 420);
        ReportShape box = shapeOf(QStringLiteral("bx"), QStringLiteral("rectangle"), 200, 420, 80, 40);
        box.bindings = QJsonObject{{"stroke", marked + "{param.colour}"}, {"strokeWidth", marked + "{param.w}"}};
        ReportShape pie = shapeOf(QStringLiteral("pi"), QStringLiteral("pieChart"), 300, 420, 240, 144);
        pie.bindings = QJsonObject{{"dataSource", marked + "history"}};
        report.layout.bands[1].shapes << odd << box << pie;
        DockUnderTest t(report);
        t.select({t.editor->layoutCanvas()->pageItem()});
        QCOMPARE(test::shownText(t.field<QLabel>("pageSizeLabel")), marked);
        t.select({t.band(1)});
        QCOMPARE(test::shownText(t.field<QLabel>("bandIdLabel")), report.layout.bands[1].id);
        t.select({t.band(3)});
        QCOMPARE(test::shownText(t.field<QLabel>("bandTypeLabel")), marked);
        t.select({t.shape(odd.id)});
        QCOMPARE(test::shownText(t.field<QLabel>("shapeIdLabel")), odd.id);
        QCOMPARE(test::shownText(t.field<QLabel>("shapeTypeLabel")), marked);
        t.select({t.shape(QStringLiteral("bx"))});
        QCOMPARE(test::shownText(t.field<QPushButton>("styleFormStroke")->toolTip()), "bound to " + marked + "{param.colour}");
        QCOMPARE(test::shownText(t.field<QWidget>("styleFormStrokeWidth")->toolTip()), "bound to " + marked + "{param.w}");
        t.select({t.shape(QStringLiteral("pi"))});
        QCOMPARE(test::shownText(t.field<QLineEdit>("dataFormDataSource")->toolTip()), "bound to " + marked + "history");
    }

    // An expression written into the report may be longer than a line edit takes when its text is
    // set (32767 characters): its field shows it whole, and an edit of it writes it back whole. A
    // picture written in is only shown, by its start.
    void longTextsAreShownWhole()
    {
        const QString expression = QStringLiteral("=") + QStringLiteral("1+").repeated(20000) + QStringLiteral("1");
        const QString picture = QStringLiteral("data:image/png;base64,") + QString(40000, u'A');
        ReportData report = dockReport();
        ReportShape sheet = shapeOf(QStringLiteral("long"), QStringLiteral("labels"), 40, 420, 216, 144);
        sheet.properties = QJsonObject{{"value", expression}};
        ReportShape image = shapeOf(QStringLiteral("longPic"), QStringLiteral("image"), 300, 420, 80, 80);
        image.properties = QJsonObject{{"src", picture}};
        report.layout.bands[1].shapes << sheet << image;
        DockUnderTest t(report);
        t.select({t.shape(QStringLiteral("longPic"))});
        // Only shown, never written back: an embedded picture is shown by its start.
        const QString source = t.field<QLineEdit>("imageFormSource")->text();
        QCOMPARE_LE(source.size(), 256);
        QVERIFY2(source.startsWith(QStringLiteral("data:image/png;base64,AAAA")) && source.endsWith(u'…'),
                 qPrintable(source.left(40)));
        t.select({t.shape(QStringLiteral("long"))});
        auto *value = t.field<QLineEdit>("dataFormValue");
        QCOMPARE(value->text(), expression);
        QSignalSpy properties(t.dock, &ReportLayoutPropertyDock::shapePropertyChanged);
        value->setFocus();
        value->end(false);
        QTest::keyClicks(value, QStringLiteral("+2"));
        t.finish(value);
        QCOMPARE(properties.size(), 1);
        QCOMPARE(properties.first().at(1).toString(), QStringLiteral("value"));
        QCOMPARE(properties.first().at(2).toJsonValue().toString(), expression + QStringLiteral("+2"));
    }

    // Margins that meet or cross would leave the bands no width: the one edited is held so that
    // 72 pt of the page stay, and the margins stored crossing (a smaller page chosen since) still
    // leave the canvas a band a shape can be dropped into.
    void marginsThatWouldCrossAreHeld()
    {
        ReportData report = dockReport();
        report.pageSize = QStringLiteral("letter");
        report.orientation = QStringLiteral("Portrait");
        DockUnderTest t(report);
        ReportPageItem *page = t.editor->layoutCanvas()->pageItem();
        t.select({page});
        QSignalSpy margins(t.dock, &ReportLayoutPropertyDock::pageMarginsChanged);
        for (const char *name : {"pageMarginLeft", "pageMarginRight"}) {
            auto *spin = t.field<QDoubleSpinBox>(name);
            spin->setValue(400);
            t.finish(spin);
        }
        QCOMPARE(margins.count(), 2);
        QCOMPARE(margins.last().at(3).toDouble(), 400.0);
        QCOMPARE(margins.last().at(1).toDouble(), 612.0 - 72 - 400);
        QCOMPARE(t.field<QDoubleSpinBox>("pageMarginRight")->value(), 612.0 - 72 - 400);
        QCOMPARE(page->contentRect(), QRectF(400, 36, 72, 792 - 72));

        ReportData crossed = report;
        crossed.layout.marginLeft = 400;
        crossed.layout.marginRight = 400;
        t.editor->setModule(moduleOf({crossed}));
        page = t.editor->layoutCanvas()->pageItem();
        QCOMPARE(page->contentRect(), QRectF(400, 36, 1, 792 - 72));
        QCOMPARE(t.band(1)->rect().width(), 1.0);
    }

    // A shape nudged past the X box's range: editing its width leaves X where the nudges put it.
    void aBoxEditChangesOnlyItsOwnField()
    {
        ReportData report = dockReport();
        report.layout.bands[1].shapes[1].x = 2500.25;
        DockUnderTest t(report);
        QSignalSpy rects(t.dock, &ReportLayoutPropertyDock::shapeRectChanged);
        t.select({t.shape(QStringLiteral("box"))});
        QCOMPARE(t.field<QDoubleSpinBox>("shapeX")->value(), 2000.0);
        t.field<QDoubleSpinBox>("shapeWidth")->setValue(90);
        t.finish(t.field<QDoubleSpinBox>("shapeWidth"));
        QCOMPARE(rects.count(), 1);
        QCOMPARE(rects.at(0).at(1).toRectF(), QRectF(2500.25, 10, 90, 40));
        QCOMPARE(t.editor->module().reports.at(0).layout.bands.at(1).shapes.at(1).x, 2500.25);
        // Leaving a box with nothing typed sends nothing: X would go in as the 2000 it shows.
        t.finish(t.field<QDoubleSpinBox>("shapeX"));
        QCOMPARE(rects.count(), 1);
    }

    // The same for the margins: one edited, the others go back as stored, not as the boxes show them.
    void aMarginEditChangesOnlyThatMargin()
    {
        ReportData report = dockReport();
        report.layout.marginTop = 10.25;
        report.layout.marginBottom = -5;
        DockUnderTest t(report);
        t.select({t.editor->layoutCanvas()->pageItem()});
        QSignalSpy margins(t.dock, &ReportLayoutPropertyDock::pageMarginsChanged);
        t.finish(t.field<QDoubleSpinBox>("pageMarginTop"));
        QCOMPARE(margins.count(), 0);
        auto *left = t.field<QDoubleSpinBox>("pageMarginLeft");
        left->setValue(50);
        t.finish(left);
        QCOMPARE(margins.count(), 1);
        QCOMPARE(margins.at(0).at(0).toDouble(), 10.25);
        QCOMPARE(margins.at(0).at(2).toDouble(), -5.0);
        QCOMPARE(margins.at(0).at(3).toDouble(), 50.0);
    }

    void shapeForms()
    {
        DockUnderTest t(dockReport());
        // A label whose colour is no colour shows black; typing sends every keystroke.
        QSignalSpy properties(t.dock, &ReportLayoutPropertyDock::shapePropertyChanged);
        t.select({t.shape(QStringLiteral("lab"))});
        QCOMPARE(t.field<QPushButton>("textFormColor")->property("color").value<QColor>(), QColor(Qt::black));
        auto *text = t.field<QPlainTextEdit>("textFormText");
        text->setFocus();
        text->moveCursor(QTextCursor::End);
        QTest::keyClicks(text, QStringLiteral("!?"));
        QCOMPARE(properties.count(), 2);
        QCOMPARE(properties.last().at(2).toString(), QStringLiteral("Hi!?"));

        // A bound stroke: a 2-px accent border and its binding as tool tip; the fill unbound and clear.
        t.select({t.shape(QStringLiteral("box"))});
        auto *stroke = t.field<QPushButton>("styleFormStroke");
        QVERIFY(stroke->styleSheet().contains(QStringLiteral("border: 2px solid %1").arg(tokenHex(ColorToken::accent))));
        QCOMPARE(stroke->toolTip(), QStringLiteral("bound to {param.colour}"));
        auto *fill = t.field<QPushButton>("styleFormFill");
        QCOMPARE(fill->property("color").value<QColor>().alpha(), 0);
        QVERIFY(fill->styleSheet().contains(QStringLiteral("border: 1px solid %1").arg(tokenHex(ColorToken::border))));
        // Choosing a half-transparent fill sends the eight-digit form, alpha first.
        ModalDriver modal;
        modal.then([](QWidget *w) {
            auto *dialog = qobject_cast<QColorDialog *>(w);
            dialog->setCurrentColor(QColor(255, 0, 0, 128));
            dialog->accept();
        });
        const int before = int(properties.count());
        fill->click();
        QTRY_COMPARE_WITH_TIMEOUT(properties.count(), before + 1, 30000);
        QCOMPARE(properties.last().at(1).toString(), QStringLiteral("fill"));
        QCOMPARE(properties.last().at(2).toString(), QStringLiteral("#80ff0000"));
        modal.then([](QWidget *w) {
            auto *dialog = qobject_cast<QColorDialog *>(w);
            dialog->setCurrentColor(QColor(0, 128, 0));
            dialog->accept();
        });
        fill->click();
        QTRY_COMPARE_WITH_TIMEOUT(properties.count(), before + 2, 30000);
        QCOMPARE(properties.last().at(2).toString(), QStringLiteral("#008000"));

        // A data component shows its binding in place of the property, with the chart placeholders.
        t.select({t.shape(QStringLiteral("pie"))});
        auto *source = t.field<QLineEdit>("dataFormDataSource");
        QCOMPARE(source->text(), QStringLiteral("history"));
        QCOMPARE(source->toolTip(), QStringLiteral("bound to history"));
        QCOMPARE(t.field<QLineEdit>("dataFormFields")->placeholderText(), QStringLiteral("x,y or category,value"));
        QVERIFY(!t.field<QWidget>("dataFormGridRow")->isVisible());
        t.select({t.shape(QStringLiteral("sheet"))});
        QVERIFY(t.field<QWidget>("dataFormGridRow")->isVisible());
        t.field<QSpinBox>("dataFormColumns")->setValue(5);
        QCOMPARE(properties.last().at(2).toInt(), 5);
        // The renderer's "bltr" reads as the second direction.
        t.select({t.shape(QStringLiteral("ln"))});
        QCOMPARE(t.field<QComboBox>("lineFormDirection")->currentIndex(), 1);

        // The data source's bind button: only sources that return rows, by name alone.
        QSignalSpy bindings(t.dock, &ReportLayoutPropertyDock::shapeBindingPropertyChanged);
        t.select({t.shape(QStringLiteral("pie"))});
        modal.then([](QWidget *w) {
            auto *picker = qobject_cast<BindingPickerDialog *>(w);
            QCOMPARE(picker->windowTitle(), QStringLiteral("Choose data source"));
            auto *sources = child<QListWidget>(picker, "bindingPickerSources");
            QVERIFY(!(sources->item(1)->flags() & Qt::ItemIsEnabled)); // "speed", a tag
            sources->setCurrentRow(0);
            child<QPushButton>(picker, "bindingPickerAccept")->click();
        });
        t.field<QPushButton>("dataFormDataSourceBind")->click();
        QTRY_VERIFY_WITH_TIMEOUT(modal.drained(), 30000);
        QCOMPARE(bindings.count(), 1);
        QCOMPARE(bindings.at(0).at(1).toString(), QStringLiteral("dataSource"));
        QCOMPARE(bindings.at(0).at(2).toString(), QStringLiteral("history"));
    }

    void pictureChooser()
    {
        QTemporaryDir scratch;
        const QString picture = scratch.filePath(QStringLiteral("logo plant.png"));
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::red);
        QVERIFY(image.save(picture));
        DockUnderTest t(dockReport());
        QSignalSpy chosen(t.dock, &ReportLayoutPropertyDock::imageAssetChosen);
        QSignalSpy properties(t.dock, &ReportLayoutPropertyDock::shapePropertyChanged);
        t.select({t.shape(QStringLiteral("pic"))});
        ModalDriver modal;
        // Without an assets folder a local path never goes into the report.
        modal.then(ModalDriver::pick(picture)).then(ModalDriver::press());
        t.field<QPushButton>("imageFormBrowse")->click();
        QTRY_VERIFY_WITH_TIMEOUT(modal.drained(), 30000);
        QVERIFY(modal.boxes.last().startsWith(QStringLiteral("Select image: This project has no assets folder")));
        QCOMPARE(chosen.count(), 0);
        QCOMPARE(properties.count(), 0);

        // With one: copied in under its own name, then the name alone is stored.
        const QString assets = scratch.filePath(QStringLiteral("Plant/assets"));
        t.editor->setAssetsRoot(assets);
        modal.then(ModalDriver::pick(picture));
        t.field<QPushButton>("imageFormBrowse")->click();
        QTRY_COMPARE_WITH_TIMEOUT(chosen.count(), 1, 30000);
        QCOMPARE(chosen.at(0).at(0).toString(), QStringLiteral("logo plant.png"));
        QVERIFY(QFile::exists(QDir(assets).filePath(QStringLiteral("logo plant.png"))));
        QCOMPARE(properties.last().at(1).toString(), QStringLiteral("src"));
        QCOMPARE(properties.last().at(2).toString(), QStringLiteral("logo plant.png"));
        QCOMPARE(t.editor->module().reports.at(0).layout.bands.at(1).shapes.at(4).properties.value(QStringLiteral("src")).toString(),
                 QStringLiteral("logo plant.png"));
        QCOMPARE(t.field<QLineEdit>("imageFormSource")->text(), QStringLiteral("logo plant.png"));
        // One already in the folder is not copied again, and is still announced.
        modal.then(ModalDriver::pick(QDir(assets).filePath(QStringLiteral("logo plant.png"))));
        t.field<QPushButton>("imageFormBrowse")->click();
        QTRY_COMPARE_WITH_TIMEOUT(chosen.count(), 2, 30000);
        // The canvas reads the copied picture off the GUI thread, once per source.
        auto *item = dynamic_cast<ImageShapeItem *>(t.shape(QStringLiteral("pic")));
        QVERIFY(item);
        t.editor->layoutCanvas()->viewport()->grab();
        QTRY_VERIFY_WITH_TIMEOUT(item->pictureSettled(), 30000);
        QCOMPARE(item->pictureSource(), QStringLiteral("logo plant.png"));
        QCOMPARE(item->picture().size(), QSize(8, 8));
    }

    // A pull or another program rewrites a picture under the same name: the canvas shows the new
    // one, however the file was replaced, and reads nothing again on a mere repaint.
    void aPictureRewrittenUnderItsNameIsShownAnew_data()
    {
        QTest::addColumn<int>("how");
        QTest::newRow("written over in place") << 0;
        QTest::newRow("replaced by a renamed file") << 1;
        QTest::newRow("removed, then written again") << 2;
        QTest::newRow("read while empty, then written") << 3;
    }
    void aPictureRewrittenUnderItsNameIsShownAnew()
    {
        QFETCH(int, how);
        QTemporaryDir scratch;
        const QString assets = scratch.filePath(QStringLiteral("Plant/assets"));
        QVERIFY(QDir().mkpath(assets));
        const QString file = QDir(assets).filePath(QStringLiteral("logo.png"));
        const auto pngOf = [](const QColor &colour) {
            QImage image(8, 8, QImage::Format_RGB32);
            image.fill(colour);
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            return bytes;
        };
        const auto write = [](const QString &path, const QByteArray &bytes) {
            QFile out(path);
            return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(bytes) == bytes.size();
        };
        QVERIFY(write(file, pngOf(Qt::red)));
        ReportData report = dockReport();
        report.layout.bands[1].shapes[4].properties.insert(QStringLiteral("src"), QStringLiteral("logo.png"));
        DockUnderTest t(report);
        t.editor->setAssetsRoot(assets);
        // Items made with the folder known, as on opening a project.
        t.editor->setModule(moduleOf({report}));
        auto *item = dynamic_cast<ImageShapeItem *>(t.shape(QStringLiteral("pic")));
        QVERIFY(item);
        QWidget *viewport = t.editor->layoutCanvas()->viewport();
        const auto shown = [&] {
            viewport->grab();
            return item->pictureSettled() && !item->picture().isNull() ? item->picture().toImage().pixelColor(0, 0)
                                                                       : QColor();
        };
        QTRY_COMPARE_WITH_TIMEOUT(shown(), QColor(Qt::red), 30000);
        viewport->grab();
        QVERIFY(item->pictureSettled());

        const QByteArray blue = pngOf(Qt::blue);
        if (how == 3) {
            // Caught between the truncation and the write: the picture shown stays.
            ReportLayoutCanvas *canvas = t.editor->layoutCanvas();
            const quint64 before = canvas->pictureStamp(file);
            QVERIFY(write(file, QByteArray()));
            QTRY_VERIFY_WITH_TIMEOUT(canvas->pictureStamp(file) != before, 30000);
            viewport->grab();
            QTRY_VERIFY_WITH_TIMEOUT(item->pictureSettled(), 30000);
            QVERIFY(!item->picture().isNull());
            QCOMPARE(item->picture().toImage().pixelColor(0, 0), QColor(Qt::red));
        }
        if (how == 0 || how == 3) {
            QVERIFY(write(file, blue));
        } else if (how == 1) {
            const QString aside = scratch.filePath(QStringLiteral("Plant/assets/.logo.png.part"));
            QVERIFY(write(aside, blue));
            QVERIFY(std::rename(QFile::encodeName(aside).constData(), QFile::encodeName(file).constData()) == 0);
        } else {
            QVERIFY(QFile::remove(file));
            QVERIFY(write(file, blue));
        }
        QTRY_COMPARE_WITH_TIMEOUT(shown(), QColor(Qt::blue), 30000);
        QCOMPARE(item->pictureSource(), QStringLiteral("logo.png"));
    }

    // Only stored names of files in the assets folder are watched, and only while an item shows
    // them: live values, a name reaching out of the folder and the files of a former source or
    // folder take no watch.
    void onlyShownPicturesOfTheAssetsFolderAreWatched()
    {
        QTemporaryDir scratch;
        const QString assets = QDir::cleanPath(scratch.filePath(QStringLiteral("Plant/assets")));
        const QString moved = QDir::cleanPath(scratch.filePath(QStringLiteral("Moved/assets")));
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::red);
        for (const QString &folder : {assets, moved}) {
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(image.save(QDir(folder).filePath(QStringLiteral("logo.png"))));
            QVERIFY(image.save(QDir(folder).filePath(QStringLiteral("other.png"))));
        }
        QVERIFY(image.save(scratch.filePath(QStringLiteral("outside.png"))));
        ReportData report = dockReport();
        QList<ReportShape> &shapes = report.layout.bands[1].shapes;
        shapes[4].properties.insert(QStringLiteral("src"), QStringLiteral("logo.png"));
        ReportShape far = shapeOf(QStringLiteral("far"), QStringLiteral("image"), 140, 260, 80, 80);
        far.properties.insert(QStringLiteral("src"), QStringLiteral("../../outside.png"));
        ReportShape live = shapeOf(QStringLiteral("live"), QStringLiteral("image"), 240, 260, 80, 80);
        live.bindings = jsonObject(R"({"src":"{ds.speed.value}"})");
        shapes << far << live;
        report.dataSources[1].definition = QStringLiteral("Line/Speed");
        DockUnderTest t(report);
        t.editor->setAssetsRoot(assets);
        t.editor->setModule(moduleOf({report}));
        ReportLayoutCanvas *canvas = t.editor->layoutCanvas();
        auto *watcher = canvas->findChild<QFileSystemWatcher *>();
        QVERIFY(watcher);
        canvas->bindingEngine()->setLiveValue(QStringLiteral("Line/Speed"), QStringLiteral("other.png"));
        QWidget *viewport = canvas->viewport();
        const auto settled = [&] {
            viewport->grab();
            for (const char *id : {"pic", "far", "live"}) {
                const auto *item = dynamic_cast<ImageShapeItem *>(t.shape(QString::fromLatin1(id)));
                if (!item || !item->pictureSettled() || item->picture().isNull())
                    return false;
            }
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 30000);
        QCOMPARE(dynamic_cast<ImageShapeItem *>(t.shape(QStringLiteral("live")))->pictureSource(), QStringLiteral("other.png"));
        QCOMPARE(watcher->files(), QStringList{assets + QStringLiteral("/logo.png")});
        QCOMPARE(watcher->directories(), QStringList{assets});

        // Another source: the former file's watch goes with the edit.
        emit t.dock->shapePropertyChanged(QStringLiteral("pic"), QStringLiteral("src"), QStringLiteral("other.png"));
        QVERIFY(watcher->files().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT((viewport->grab(), watcher->files()), QStringList{assets + QStringLiteral("/other.png")}, 30000);

        // Another assets folder: nothing of the former one stays watched.
        t.editor->setAssetsRoot(moved);
        QVERIFY(watcher->files().isEmpty() && watcher->directories().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT((viewport->grab(), watcher->files()), QStringList{moved + QStringLiteral("/other.png")}, 30000);
        QCOMPARE(watcher->directories(), QStringList{moved});
    }

    // Past the cap, a load whose scan of the items freed no watch does not scan again until an
    // edit: a report of many pictures would otherwise scan every item for each one painted.
    void aFullSetOfShownPicturesIsScannedOncePerEdit()
    {
        QTemporaryDir scratch;
        const QString assets = QDir::cleanPath(scratch.filePath(QStringLiteral("Plant/assets")));
        QVERIFY(QDir().mkpath(assets));
        const auto fileOf = [&assets](const QString &name) { return assets + QLatin1Char('/') + name; };
        ReportData report = dockReport();
        QList<ReportShape> &shapes = report.layout.bands[1].shapes;
        for (qsizetype i = 0; i < ReportLayoutCanvas::kMaxWatchedPictures; ++i) {
            ReportShape picture = shapeOf(QStringLiteral("p%1").arg(i), QStringLiteral("image"), 600, 10, 4, 4);
            picture.properties.insert(QStringLiteral("src"), QStringLiteral("p%1.png").arg(i));
            shapes << picture;
        }
        DockUnderTest t(report);
        t.editor->setAssetsRoot(assets);
        t.editor->setModule(moduleOf({report}));
        ReportLayoutCanvas *canvas = t.editor->layoutCanvas();
        for (qsizetype i = 0; i < ReportLayoutCanvas::kMaxWatchedPictures; ++i)
            canvas->watchPicture(fileOf(QStringLiteral("p%1.png").arg(i)));
        QVERIFY(canvas->pictureStamp(fileOf(QStringLiteral("p0.png"))) != 0);
        // Every watched picture is shown: nothing is freed for another.
        canvas->watchPicture(fileOf(QStringLiteral("extra1.png")));
        QCOMPARE(canvas->pictureStamp(fileOf(QStringLiteral("extra1.png"))), quint64(0));

        // Changed behind the canvas's back, so only a scan would see it: the next load does not scan.
        auto *first = dynamic_cast<ImageShapeItem *>(t.shape(QStringLiteral("p0")));
        QVERIFY(first);
        first->shapeData()->properties.remove(QStringLiteral("src"));
        canvas->watchPicture(fileOf(QStringLiteral("extra2.png")));
        QCOMPARE(canvas->pictureStamp(fileOf(QStringLiteral("extra2.png"))), quint64(0));
        QVERIFY(canvas->pictureStamp(fileOf(QStringLiteral("p0.png"))) != 0);

        // An edit scans again and frees the picture no item shows.
        emit canvas->layoutEdited();
        QCOMPARE(canvas->pictureStamp(fileOf(QStringLiteral("p0.png"))), quint64(0));
        canvas->watchPicture(fileOf(QStringLiteral("extra2.png")));
        QVERIFY(canvas->pictureStamp(fileOf(QStringLiteral("extra2.png"))) != 0);
    }

    // Other reports may name the picture already in the folder: a different picture of that name
    // goes in under the first free numbered name, the same bytes reuse the name, and neither
    // overwrites what is there.
    void aPictureOfATakenNameKeepsTheOneInTheFolder_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QColor>("picked");
        QTest::addColumn<QString>("stored");
        QTest::newRow("a different picture") << "logo" << QColor(Qt::blue) << "logo-3.png";
        QTest::newRow("the same picture") << "logo" << QColor(Qt::green) << "logo-2.png";
        QTest::newRow("a name holding %1") << "logo%1" << QColor(Qt::blue) << "logo%1-3.png";
    }
    void aPictureOfATakenNameKeepsTheOneInTheFolder()
    {
        QFETCH(QString, base);
        QFETCH(QColor, picked);
        QFETCH(QString, stored);
        const QString first = base + QStringLiteral(".png"), second = base + QStringLiteral("-2.png");
        QTemporaryDir scratch;
        const QString assets = scratch.filePath(QStringLiteral("Plant/assets"));
        QVERIFY(QDir().mkpath(assets));
        QVERIFY(QDir().mkpath(scratch.filePath(QStringLiteral("elsewhere"))));
        const auto save = [](const QString &path, const QColor &colour) {
            QImage image(8, 8, QImage::Format_RGB32);
            image.fill(colour);
            return image.save(path);
        };
        QVERIFY(save(QDir(assets).filePath(first), Qt::red));
        QVERIFY(save(QDir(assets).filePath(second), Qt::green));
        const QString source = scratch.filePath(QStringLiteral("elsewhere/") + first);
        QVERIFY(save(source, picked));
        DockUnderTest t(dockReport());
        t.editor->setAssetsRoot(assets);
        t.select({t.shape(QStringLiteral("pic"))});
        QSignalSpy chosen(t.dock, &ReportLayoutPropertyDock::imageAssetChosen);
        const auto pixel = [&assets](const QString &name) { return QImage(QDir(assets).filePath(name)).pixelColor(0, 0); };
        ModalDriver modal;
        modal.then(ModalDriver::pick(source));
        t.field<QPushButton>("imageFormBrowse")->click();
        QTRY_COMPARE_WITH_TIMEOUT(chosen.count(), 1, 30000);
        QCOMPARE(chosen.last().at(0).toString(), stored);
        QCOMPARE(t.editor->module().reports.at(0).layout.bands.at(1).shapes.at(4).properties.value(QStringLiteral("src")).toString(),
                 stored);
        QCOMPARE(pixel(first), QColor(Qt::red));
        QCOMPARE(pixel(second), QColor(Qt::green));
        QCOMPARE(pixel(stored), picked);
        QCOMPARE(QDir(assets).entryList(QDir::Files).size(), stored.endsWith(QLatin1String("-3.png")) ? 3 : 2);
    }

    // The copy runs on a worker: when another project opens meanwhile, with its own assets folder
    // and a report holding a shape of the same id, the picture goes neither into it nor to its gateway.
    void aPictureCopiedForAProjectLeftIsNotUsed()
    {
        QTemporaryDir scratch;
        const QString picture = scratch.filePath(QStringLiteral("late.png"));
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::blue);
        QVERIFY(image.save(picture));
        DockUnderTest t(dockReport());
        t.editor->setAssetsRoot(scratch.filePath(QStringLiteral("Plant/assets")));
        t.select({t.shape(QStringLiteral("pic"))});
        QSignalSpy chosen(t.dock, &ReportLayoutPropertyDock::imageAssetChosen);
        QSignalSpy properties(t.dock, &ReportLayoutPropertyDock::shapePropertyChanged);
        const QString before = t.editor->module().reports.at(0).layout.bands.at(1).shapes.at(4).properties.value(QStringLiteral("src")).toString();
        ModalDriver modal;
        std::unique_ptr<QSignalSpy> copied;
        {
            PoolHold pool;
            modal.then([&pool, picture](QWidget *dialog) {
                pool.hold();
                ModalDriver::pick(picture)(dialog);
            });
            t.field<QPushButton>("imageFormBrowse")->click();
            QTRY_VERIFY_WITH_TIMEOUT(modal.drained(), 30000);
            // The pick is taken once the file dialog has closed.
            QTRY_VERIFY_WITH_TIMEOUT(t.dock->findChild<QFutureWatcherBase *>(), 30000);
            auto *watcher = t.dock->findChild<QFutureWatcherBase *>();
            copied = std::make_unique<QSignalSpy>(watcher, &QFutureWatcherBase::finished);
            t.editor->setAssetsRoot(scratch.filePath(QStringLiteral("Child/assets")));
            t.editor->setModule(moduleOf({dockReport()}));
            t.select({t.shape(QStringLiteral("pic"))});
        }
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("Picture dropped: another project opened while it was copied")));
        // The dock's own handler of the notice runs before the spy's.
        QVERIFY(copied->wait(20000));
        QCOMPARE(chosen.count(), 0);
        QCOMPARE(properties.count(), 0);
        QCOMPARE(t.editor->module().reports.at(0).layout.bands.at(1).shapes.at(4).properties.value(QStringLiteral("src")).toString(),
                 before);
    }

    // The pickers open without waiting: one answered after the dock moved on (another shape
    // selected, the shape gone in a reload, another project's assets) changes nothing. A reload
    // that keeps the shape keeps it picked, and the answer is for it.
    void aPickAnsweredElsewhereIsDropped_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<int>("landed");
        QTest::newRow("colour, another shape selected") << "box" << "styleFormFill" << "select" << 0;
        QTest::newRow("colour, the report loaded again") << "box" << "styleFormFill" << "reload" << 1;
        QTest::newRow("colour, the shape gone in a reload") << "box" << "styleFormFill" << "gone" << 0;
        QTest::newRow("data source, another shape selected") << "pie" << "dataFormDataSourceBind" << "select" << 0;
        QTest::newRow("picture, another project") << "pic" << "imageFormBrowse" << "project" << 0;
    }
    void aPickAnsweredElsewhereIsDropped()
    {
        QFETCH(QString, shape);
        QFETCH(QString, button);
        QFETCH(QString, meanwhile);
        QFETCH(int, landed);
        QTemporaryDir scratch;
        const QString picture = scratch.filePath(QStringLiteral("late.png"));
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::green);
        QVERIFY(image.save(picture));
        DockUnderTest t(dockReport());
        t.editor->setAssetsRoot(scratch.filePath(QStringLiteral("Plant/assets")));
        t.select({t.shape(shape)});
        QSignalSpy properties(t.dock, &ReportLayoutPropertyDock::shapePropertyChanged);
        QSignalSpy bindings(t.dock, &ReportLayoutPropertyDock::shapeBindingPropertyChanged);
        QSignalSpy chosen(t.dock, &ReportLayoutPropertyDock::imageAssetChosen);
        const int level = QThread::currentThread()->loopLevel();
        int clickedAt = -1;
        QTimer::singleShot(0, t.dock, [&clickedAt] { clickedAt = QThread::currentThread()->loopLevel(); });
        t.field<QPushButton>(qPrintable(button))->click();
        // The click came back with the picker up, before the test's loop ran again.
        QCOMPARE(clickedAt, -1);
        const QPointer<QWidget> asked = QApplication::activeModalWidget();
        QVERIFY(asked);
        if (meanwhile == QLatin1String("select"))
            t.select({t.shape(QStringLiteral("lab"))});
        else if (meanwhile == QLatin1String("reload"))
            t.editor->setModule(moduleOf({dockReport()}));
        else if (meanwhile == QLatin1String("gone")) {
            ReportData without = dockReport();
            without.layout.bands[1].shapes.removeAt(1);
            t.editor->setModule(moduleOf({without}));
        } else
            t.editor->setAssetsRoot(scratch.filePath(QStringLiteral("Child/assets")));
        if (auto *colour = qobject_cast<QColorDialog *>(asked.data())) {
            colour->setCurrentColor(QColor(1, 2, 3));
            colour->accept();
        } else if (auto *picker = qobject_cast<BindingPickerDialog *>(asked.data())) {
            child<QListWidget>(picker, "bindingPickerSources")->setCurrentRow(0);
            child<QPushButton>(picker, "bindingPickerAccept")->click();
        } else {
            ModalDriver::pick(picture)(asked);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!asked, 30000);
        QCOMPARE(properties.count() + bindings.count() + chosen.count(), landed);
        if (landed)
            QCOMPARE(t.editor->module().reports.at(0).layout.bands.at(1).shapes.at(1).properties.value(QStringLiteral("fill")),
                     QJsonValue(QStringLiteral("#010203")));
        QVERIFY(!t.dock->findChild<QFutureWatcherBase *>());
        QVERIFY(!QFile::exists(scratch.filePath(QStringLiteral("Plant/assets/late.png"))));
        QCOMPARE(QThread::currentThread()->loopLevel(), level);
    }
};

TESSAN_TEST(TestReportDock)

} // namespace reportdock
#include "TestReportDock.moc"
