// The report designer in the running designer, on a real X server against the real
// gateway with its historized tag A: a report made from the Reports menu (parameter,
// tag-history and live tag sources, schedule, every shape kind with a label bound to
// the heartbeat) stored as the gateway keeps it; the texts for a duplicate name, an
// invalid cron and a data-source loop; renders to PDF and Excel through the menu's
// keys, the preview's page count, the run history and its download; both themes.
#include "CanvasRoad.h"
#include "DockEditKeys.h"
#include "ModalDriver.h"
#include "TessanTestRegistry.h"
#include "TestSupport.h"
#include "WindowFixture.h"
#include "support/BuildPaths.h"

#include "app/DesignerSettings.h"
#include "app/TessanMainWindow.h"
#include "bridge/TessanBridge.h"
#include "browser/ProjectBrowserPanel.h"
#include "clients/ReportAssetClient.h"
#include "clients/TagProject.h"
#include "model/OffThread.h"
#include "reports/RenderPreviewDialog.h"
#include "reports/RenderReportDialog.h"
#include "reports/ReportDataSourceEditor.h"
#include "reports/ReportEditorWidget.h"
#include "reports/ReportLayoutCanvas.h"
#include "reports/ReportLayoutPropertyDock.h"
#include "reports/ReportShapeItem.h"

#include "ostrel/theme/OstrelTheme.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QGraphicsScene>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <memory>
#include <stdexcept>

namespace reportsroad {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;
using namespace canvastest;
using windowtest::ModalDriver;

namespace {

// Upper bound in milliseconds for the polling waits. The QTRY macros go on as soon as their
// condition holds, so a generous limit costs a passing run nothing and just delays the report of a
// failure.
constexpr int kReportsWaitMs = 60000;
// The name ties the tests together: the first one makes a report with it and the later ones find
// it by this exact spelling, in the stored project and in the editor's model.
const QString kReport = QStringLiteral("Daily energy");

QJsonObject reportsRoadProject()
{
    return servingWebDist(historizedTagProject());
}

// A theme switch reaches the widgets through posted events: a picture taken at once shows
// the window half in the old theme.
bool showsTheme(const QList<QWidget *> &widgets)
{
    // One widget still on the old palette makes the answer false, so this is meant to be polled
    // until the posted events have reached the whole list. An empty list counts as themed.
    for (const QWidget *widget : widgets)
        if (widget->palette().color(QPalette::Window) != tokenColor(ColorToken::bg))
            return false;
    return true;
}

// Looks the report up in the project as the gateway has it at the moment of the call. Without a
// match the result is an empty object, and Qt's JSON lookups on missing keys or indexes give empty
// values, so callers can poll long chains of value() and at() before the report is stored.
QJsonObject storedRoadReport(const GatewayFixture &gateway)
{
    const QJsonArray reports =
        projectOf(gateway, QStringLiteral("Plant")).value(QStringLiteral("reporting")).toObject().value(QStringLiteral("reports")).toArray();
    for (const QJsonValue &report : reports)
        if (report.toObject().value(QStringLiteral("name")).toString() == kReport)
            return report.toObject();
    return {};
}

// Page count as pdfinfo prints it, or -1 when the program does not start, does not finish within
// 30 seconds, or prints no such line. A line "Pages:   2" gives 2.
int reportPdfPages(const QString &path)
{
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {path});
    if (!info.waitForFinished(30000))
        return -1;
    // The count is not on the first line of the output, so the multiline option is needed to let ^
    // match at each line start.
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^Pages:\\s+(\\d+)"), QRegularExpression::MultilineOption)
            .match(QString::fromUtf8(info.readAllStandardOutput()));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and these build on one another:
// the report, its two data sources, its shapes and its schedule come from the first test and are
// used by the later ones. Moving or dropping a test changes what the next ones find, down to the
// row numbers they use.
class TestReportsRoad : public QObject
{
    Q_OBJECT

    GatewayFixture gw{reportsRoadProject()};
    // Holds the assets root, the rendered files and the downloaded run, and is removed with its
    // contents when the test object goes.
    QTemporaryDir scratch;
    // Created in initTestCase and released in cleanupTestCase, so one window with its undo steps
    // and open tabs is carried through all the tests.
    std::unique_ptr<TessanMainWindow> window;

    // Finds the action by object name on each call; an unknown name gives null, which most callers
    // do not expect.
    QAction *action(const char *name) const { return window->findChild<QAction *>(QString::fromLatin1(name)); }
    // Looked up afresh on each call instead of being held, so the tests keep no pointer to the
    // editor itself.
    ReportEditorWidget *editor() const { return window->findChild<ReportEditorWidget *>(); }
    template <typename T>
    T *inEditor(const char *name) const
    {
        return editor()->findChild<T *>(QString::fromLatin1(name));
    }
    // Chooses the tab by its title, so the order of the tabs does not matter. A title that matches
    // none leaves the current tab in front.
    void showTab(const QString &title) const
    {
        auto *tabs = inEditor<QTabWidget>("reportTabs");
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->tabText(i) == title)
                tabs->setCurrentIndex(i);
    }
    // In each row column 0 is a plain item with the source's name, column 1 a combo box with its
    // type and column 2 the editor of its definition. The last two are cell widgets, which is why
    // the helpers below cast cellWidget() and do not read an item.
    QTableWidget *sources() const { return inEditor<QTableWidget>("dataSourcesTable"); }
    ReportDataSourceEditor *source(int row) const { return qobject_cast<ReportDataSourceEditor *>(sources()->cellWidget(row, 2)); }
    QComboBox *kindOf(int row) const { return qobject_cast<QComboBox *>(sources()->cellWidget(row, 1)); }

    // A palette entry dropped on the detail band, as the palette's drag delivers it.
    void drop(const QString &kind, const QPointF &scene) const
    {
        ReportLayoutCanvas *canvas = editor()->layoutCanvas();
        QMimeData mime;
        // The payload is just the shape's kind as UTF-8, for example "barChart"; the place comes
        // from the event's position.
        mime.setData(QStringLiteral("application/x-ostrel-report-shape"), kind.toUtf8());
        // Events sent to the viewport carry viewport coordinates, so the scene point is mapped
        // first and the drop lands on it whatever the scroll or zoom.
        const QPoint at = canvas->mapFromScene(scene);
        // The enter event has to come before the drop, since Qt hands a drop to a widget that has
        // accepted the drag. sendEvent returns after the handling, so the mime data on the stack
        // outlives both events.
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(canvas->viewport(), &enter);
        QDropEvent dropEvent(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(canvas->viewport(), &dropEvent);
    }
    // First shape of the kind in the scene's item order, whichever band it is in, or null. The
    // items of a scene are of several classes, hence the cast, and a shape without data is passed
    // over.
    ReportShapeItem *shapeOfKind(const QString &kind) const
    {
        for (QGraphicsItem *item : editor()->layoutCanvas()->scene()->items())
            if (auto *shape = dynamic_cast<ReportShapeItem *>(item); shape && shape->shapeData() && shape->shapeData()->type == kind)
                return shape;
        return nullptr;
    }
    // A picture of the viewport where the shape lies, so it shows what is really painted there,
    // including anything drawn over the shape. Comparing two of them tells whether the painting
    // changed.
    QImage grabOf(ReportShapeItem *shape) const
    {
        ReportLayoutCanvas *canvas = editor()->layoutCanvas();
        const QRect area = canvas->mapFromScene(shape->sceneBoundingRect()).boundingRect();
        return canvas->viewport()->grab(area).toImage();
    }

    // Keys go to the window once no dialog of an earlier step is left.
    void focusWindow() const
    {
        // The dialogs are looked for as children of the window, so one that has closed but is not
        // deleted yet still holds this up. A render dialog left over here would also be mistaken
        // for the next one by findChild.
        QTRY_VERIFY_WITH_TIMEOUT(!window->findChild<RenderReportDialog *>() && !window->findChild<RenderPreviewDialog *>(),
                                 kReportsWaitMs);
        window->activateWindow();
        // Key presses from the X server go to the active window, and a modal dialog would swallow
        // them, so both conditions are waited for before any test sends keys.
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeWindow() == window.get() && !QApplication::activeModalWidget(),
                                 kReportsWaitMs);
    }

    // The window's render command by its keys, its dialogs answered in order; the file written.
    void renderByKeys(const QString &keysText, const QString &fileName, QString *written)
    {
        // The checks below return from this helper alone when they fail, not from the test. The
        // output string is therefore set at the very end, and callers test it for emptiness to
        // learn whether the render got through.
        const QString target = scratch.filePath(fileName);
        ModalDriver modal;
        // Builds an answer that clicks the first button whose object name or label matches. The
        // ampersand that marks a label's mnemonic is taken out first, so "&Render" is found as
        // "Render". The name is kept as a bare pointer, so it has to be a string literal.
        const auto press = [](const char *button) {
            return [button](QWidget *dialog) {
                for (QPushButton *b : dialog->findChildren<QPushButton *>())
                    if (b->objectName() == QLatin1String(button) || b->text().remove(QLatin1Char('&')) == QLatin1String(button)) {
                        b->click();
                        return;
                    }
                // The dialog stays open in this case; the warning puts the missing button's name
                // in the log beside the timeout that follows.
                qWarning("no button %s", button);
            };
        };
        // Answers are used up in the order the dialogs appear: first the render dialog, then the
        // file picker, which gets the target path. Both are queued before the keys are sent, so
        // the first dialog finds its answer waiting.
        modal.then(press("renderReportButton")).then(ModalDriver::pick(target));
        focusWindow();
        QVERIFY(keys(keysText));
        QTRY_VERIFY_WITH_TIMEOUT(modal.drained(), kReportsWaitMs);
        // The file is written after the dialogs are gone, so answered dialogs do not mean a
        // finished render. QFile gives size 0 for a file that does not exist yet, which lets one
        // condition cover both states.
        QTRY_VERIFY_WITH_TIMEOUT(QFile(target).size() > 0, kReportsWaitMs);
        *written = target;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(scratch.isValid());
        // Set before the window exists, so the root is in place by the time a report editor is
        // made.
        setReportAssetsRoot(scratch.filePath(QStringLiteral("assets-root")));
        QVERIFY(startPlantGateway(gw));
        // Gives the history of A some values for the tag-history source to read; in one bucket 5,
        // 6 and 7 average to 6.
        for (int value : {5, 6, 7})
            QVERIFY(writeTag(gw, QStringLiteral("[DEFAULT]A"), value));
        window = windowtest::openPlantWindow(gw);
        QVERIFY(window);
    }

    void cleanupTestCase()
    {
        // The theme belongs to the whole application. A test that stopped between its Night and
        // Daylight switches would otherwise leave the dark theme for whatever runs next in this
        // process.
        setTheme(OstrelTheme::Daylight);
        // The window goes while the gateway fixture, a member of this object, is still there.
        window.reset();
        // An environment variable outlives the window, so it is taken out for the tests that
        // follow in the same process.
        qunsetenv("OSTREL_TESSAN_DESIGNER_URL");
    }

    void reportMadeInTheDesigner()
    {
        QVERIFY(editor());
        {
            // New report from the Reports menu; the same name in other letters is refused.
            ModalDriver modal;
            // Three answers serve two uses of the menu: the first name is accepted, the second
            // opens the name dialog again with the other spelling, and the third dismisses the box
            // that refuses it.
            modal.then(ModalDriver::type(kReport)).then(ModalDriver::type(QStringLiteral("daily ENERGY"))).then(ModalDriver::press());
            action("actionNewReport")->trigger();
            // The first report has to be stored before the second is asked for, so that the
            // refusal is about an existing report.
            QTRY_VERIFY_WITH_TIMEOUT(!storedRoadReport(gw).isEmpty(), kReportsWaitMs);
            QVERIFY(editor()->isVisible());
            action("actionNewReport")->trigger();
            QTRY_VERIFY_WITH_TIMEOUT(modal.drained(), kReportsWaitMs);
            // The driver keeps each box as its title, a colon and its text, so this pins the
            // wording as well as the fact that exactly one box came up.
            QCOMPARE(modal.boxes, QStringList{QStringLiteral("Duplicate name: A report named \"daily ENERGY\" already exists.")});
            QCOMPARE(editor()->module().reports.size(), 1);
            // The project browser lists it, and the page model (what the problems and the recovery read) holds it.
            QVERIFY(window->projectBrowser()->findLeaf(ProjectBrowserPanel::Report, kReport));
            // Read from the bridge and not from the editor, so the list handed on to other parts
            // of the window is checked on its own.
            QCOMPARE(window->bridge()->latestProjectScreens().value(QStringLiteral("reporting")).toMap()
                         .value(QStringLiteral("reports")).toList().size(), 1);
        }

        // A parameter with its default.
        showTab(QStringLiteral("Parameters"));
        inEditor<QPushButton>("reportParametersAdd")->click();
        auto *parameters = inEditor<QTableWidget>("reportParametersTable");
        // Column 0 becomes the stored "name" and column 2 the stored "defaultValue", both compared
        // further down.
        parameters->item(0, 0)->setText(QStringLiteral("site"));
        parameters->item(0, 2)->setText(QStringLiteral("Quayside"));

        // A tag-history source of A in 5-minute buckets, and the heartbeat as a live tag.
        showTab(QStringLiteral("Data sources"));
        inEditor<QPushButton>("reportDataSourcesAdd")->click();
        kindOf(0)->setCurrentText(QStringLiteral("tagHistory"));
        auto *path = source(0)->findChild<QLineEdit *>(QStringLiteral("dsTagHistoryPath"));
        // The path is typed key by key and ended with Return, as a user would enter it, so the
        // field's own handling of typing is exercised.
        path->setFocus();
        QTest::keyClicks(path, QStringLiteral("[DEFAULT]A"));
        QTest::keyClick(path, Qt::Key_Return);
        auto *interval = source(0)->findChild<QLineEdit *>(QStringLiteral("dsTagHistoryInterval"));
        interval->setFocus();
        // The field's present text has to be replaced and not added to, as the stored definition
        // is compared with exactly "5m".
        interval->selectAll();
        QTest::keyClicks(interval, QStringLiteral("5m"));
        sources()->item(0, 0)->setText(QStringLiteral("energy"));
        inEditor<QPushButton>("reportDataSourcesAdd")->click();
        // This name is what the label's text refers to as ds.hb further down; renaming the source
        // here means changing that text too.
        sources()->item(1, 0)->setText(QStringLiteral("hb"));
        source(1)->definitionEdit()->setText(QStringLiteral("[SYSTEM]Heartbeat"));

        // A schedule: an invalid cron says why and the gateway refuses it; a valid one is kept.
        showTab(QStringLiteral("Schedule"));
        inEditor<QPushButton>("reportScheduleAdd")->click();
        inEditor<QComboBox>("reportScheduleMode")->setCurrentIndex(1);
        {
            ModalDriver modal;
            // Queued before the text is set, since setting it is what leads to the save and so to
            // the gateway's box.
            modal.then(ModalDriver::press());
            // Hour 24 is one past the last allowed value, 23, so the expression has the right
            // shape of five fields and fails on range alone.
            inEditor<QLineEdit>("reportScheduleCron")->setText(QStringLiteral("0 24 * * *"));
            // The editor judges the expression itself, so its text is compared without waiting,
            // while the gateway's refusal comes back with the answer to the save and has to be
            // waited for.
            QCOMPARE(inEditor<QLabel>("reportScheduleCronStatus")->text(),
                     QStringLiteral("Invalid — a field is out of range (min 0-59, hour 0-23, day 1-31, month 1-12, weekday 0-7)"));
            QTRY_VERIFY_WITH_TIMEOUT(modal.drained(), kReportsWaitMs);
            // value(0) gives an empty string if no box was recorded, so that case fails with a
            // message instead of reading past the list.
            QVERIFY2(modal.boxes.value(0).contains(QStringLiteral("invalid cron '0 24 * * *'")), qPrintable(modal.boxes.value(0)));
        }
        // Six o'clock every day. This is the expression the stored schedule is compared with
        // below, which shows that the refused one did not stay.
        inEditor<QLineEdit>("reportScheduleCron")->setText(QStringLiteral("0 6 * * *"));
        QCOMPARE(inEditor<QLabel>("reportScheduleCronStatus")->text(), QStringLiteral("Valid"));
        inEditor<QCheckBox>("reportScheduleEnabled")->setChecked(true);

        // Every shape kind on the detail band, the first label bound to the heartbeat.
        showTab(QStringLiteral("Layout"));
        // These are the type names the shapes carry in the data, as shapeOfKind compares them.
        // There are 17, and the check of the stored shapes below repeats that number, so a new
        // kind has to be counted there too.
        const QStringList kinds{"label",   "line",     "rectangle", "ellipse",  "star",      "polygon",
                                "image",   "table",    "crossTab",  "simpleTable", "labels", "barcode",
                                "barChart", "pieChart", "radarChart", "timeseriesChart", "xyChart"};
        // Comes to 128 in scene units. The shapes go four to a row, 130 apart across and 80 down:
        // the sixth, at index 5, lands at (180, 208) and the last, at index 16, at (50, 448). All
        // of these have to fall in the second band, where the next check counts them.
        const double top = 36 + 72 + 20;
        for (qsizetype i = 0; i < kinds.size(); ++i)
            drop(kinds.at(i), QPointF(50 + (i % 4) * 130, top + (i / 4) * 80));
        QTRY_COMPARE_WITH_TIMEOUT(editor()->module().reports.at(0).layout.bands.at(1).shapes.size(), kinds.size(), kReportsWaitMs);
        ReportShapeItem *label = shapeOfKind(QStringLiteral("label"));
        QVERIFY(label);
        // The property dock shows the form for what is selected, so the label has to be the sole
        // selection for its text field to appear.
        editor()->layoutCanvas()->scene()->clearSelection();
        label->setSelected(true);
        auto *text = editor()->propertyDock()->findChild<QPlainTextEdit *>(QStringLiteral("textFormText"));
        QVERIFY(text && text->isVisible());
        // The word before the braces is fixed text, which the test of the PDF looks for; the part
        // in braces is replaced by the live value of the source named hb.
        text->setPlainText(QStringLiteral("Beat {ds.hb.value}"));

        // All of it on the gateway as stored.
        QTRY_VERIFY_WITH_TIMEOUT(storedRoadReport(gw).value("schedules").toArray().first().toObject().value("enabled").toBool(),
                                 kReportsWaitMs);
        // The lambda is called inside the macro's condition, so each poll reads the project from
        // the gateway again. It wants the bound text and the full count in the same answer, as the
        // edits may be stored by more than one save.
        QTRY_VERIFY_WITH_TIMEOUT(
            [this] {
                const QJsonArray shapes = storedRoadReport(gw).value("layout").toObject().value("bands").toArray().at(1).toObject().value("shapes").toArray();
                for (const QJsonValue &s : shapes)
                    if (s.toObject().value("properties").toObject().value("text").toString() == QLatin1String("Beat {ds.hb.value}"))
                        return shapes.size() == 17;
                return false;
            }(),
            kReportsWaitMs);
        // One reading serves all the comparisons that follow, so they describe a single stored
        // state.
        const QJsonObject stored = storedRoadReport(gw);
        QCOMPARE(stored.value("parameters").toArray().first().toObject().value("name").toString(), QStringLiteral("site"));
        QCOMPARE(stored.value("parameters").toArray().first().toObject().value("defaultValue").toString(), QStringLiteral("Quayside"));
        const QJsonObject energy = stored.value("dataSources").toArray().at(0).toObject();
        QCOMPARE(energy.value("type").toString(), QStringLiteral("tagHistory"));
        // The definition is stored as JSON text and compared letter by letter: compact, with the
        // keys in alphabetical order. The test never sets the aggregate, so "avg" is what the
        // editor puts there by itself.
        QCOMPARE(energy.value("definition").toString(), QStringLiteral(R"({"aggregate":"avg","interval":"5m","tags":["[DEFAULT]A"]})"));
        QCOMPARE(stored.value("dataSources").toArray().at(1).toObject().value("definition").toString(), QStringLiteral("[SYSTEM]Heartbeat"));
        QCOMPARE(stored.value("schedules").toArray().first().toObject().value("cronExpression").toString(), QStringLiteral("0 6 * * *"));

        // The bound label follows the heartbeat on the canvas, between two pictures of the tab.
        editor()->layoutCanvas()->scene()->clearSelection();
        // A null picture would differ from any later one and let the comparison below pass without
        // a heartbeat, so a real one is made sure of first.
        QTRY_VERIFY_WITH_TIMEOUT(!grabOf(label).isNull(), kReportsWaitMs);
        const QImage before = grabOf(label);
        keepWindowsShot(QStringLiteral("report-layout-daylight.png"));
        // Nothing on the canvas is touched in between, and the selection was cleared beforehand,
        // so the difference has to come from the label being painted anew.
        QTRY_VERIFY_WITH_TIMEOUT(grabOf(label) != before, kReportsWaitMs);
        keepWindowsShot(QStringLiteral("report-layout-daylight-later.png"));
        setTheme(OstrelTheme::Night);
        // Window, status bar and editor are all waited for, so the picture is not taken with parts
        // of it in the old colours.
        QTRY_VERIFY_WITH_TIMEOUT(showsTheme({window.get(), window->statusBar(), editor()}), kReportsWaitMs);
        keepWindowsShot(QStringLiteral("report-layout-night.png"));
        setTheme(OstrelTheme::Daylight);
    }

    void aTitleTypedThroughAnotherDesignersSave_data()
    {
        QTest::addColumn<QString>("picture"); // one they added with their save, or none
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("theirs"); // the description they save
        // The rows share one report, so each uses texts of its own. If the second repeated the
        // first one's description or title, the waits for them would be met by what the first row
        // had left behind.
        QTest::newRow("their save") << QString() << QStringLiteral("Shift tot") << QStringLiteral("Theirs");
        // The picture comes down after the reload, and the layout is filled again for it.
        QTest::newRow("their save with a picture") << QStringLiteral("their logo.png") << QStringLiteral("Night tot")
                                                   << QStringLiteral("Theirs, with a logo");
    }

    // Another designer saves the project while the engineer types a table's title in the pane:
    // the reload leaves the table picked and the typing in its field, and Return stores it
    // beside their change.
    void aTitleTypedThroughAnotherDesignersSave()
    {
        QFETCH(QString, picture);
        QFETCH(QString, typed);
        QFETCH(QString, theirs);
        // The designer's own edits have to be on the gateway first: the other save is built from
        // the stored project, and anything not yet in it would be missing from the copy sent back.
        QTRY_VERIFY_WITH_TIMEOUT(!window->bridge()->dirty(), kReportsWaitMs);
        showTab(QStringLiteral("Layout"));
        ReportShapeItem *table = shapeOfKind(QStringLiteral("table"));
        QVERIFY(table);
        // Kept as an id because the reload may replace the items in the scene; after it the test
        // no longer touches the item pointer and finds the table by this id.
        const QString tableId = table->shapeId();
        editor()->layoutCanvas()->scene()->clearSelection();
        table->setSelected(true);
        // hasFocus() is true just in the active window, so the window is activated before the
        // field is given the focus.
        focusWindow();
        auto *title = editor()->propertyDock()->findChild<QLineEdit *>(QStringLiteral("dataFormTitle"));
        QVERIFY(title && title->isVisible());
        title->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(title->hasFocus(), kReportsWaitMs);
        title->selectAll();
        // No Return follows, so the title is still an unfinished entry when the other save
        // arrives.
        QTest::keyClicks(title, typed);

        const int made = gw.call(QStringLiteral("POST"), QStringLiteral("/api/config/users"),
                                 {{"username", "ada"}, {"password", "correct horse"}, {"role", "Developer"}})
                             .status;
        // The second data row finds the user made by the first, which the gateway answers with
        // 409.
        QVERIFY(made == 200 || made == 409);
        // The save below is sent with this user's own token and from outside the designer, so the
        // window meets it as somebody else's change and not as the answer to its own.
        const QString theirToken =
            httpCall(QStringLiteral("POST"), gw.baseUrl() + QStringLiteral("/api/auth/login"),
                     QJsonDocument(QJsonObject{{"username", "ada"}, {"password", "correct horse"}}).toJson())
                .json()
                .value(QStringLiteral("token"))
                .toString();
        QVERIFY(!theirToken.isEmpty());
        ReportAssetClient *assets = editor()->assetClient();
        QVERIFY(assets);
        // Begins listening before the picture and the save are sent, so a sync that ends quickly
        // is counted too.
        QSignalSpy synced(assets, &ReportAssetClient::assetsSynced);
        if (!picture.isEmpty()) {
            QImage logo(8, 8, QImage::Format_RGB32);
            logo.fill(Qt::darkGreen);
            QByteArray png;
            QBuffer buffer(&png);
            QVERIFY(buffer.open(QIODevice::WriteOnly) && logo.save(&buffer, "PNG"));
            // The picture is put on the gateway before the save, so it is already there when the
            // designer reloads. Its name contains a space and goes into the address as
            // "their%20logo.png".
            QCOMPARE(httpCall(QStringLiteral("PUT"),
                              gw.baseUrl() + QStringLiteral("/api/projects/Plant/assets/")
                                  + QString::fromLatin1(QUrl::toPercentEncoding(picture)),
                              png, theirToken)
                         .status,
                     200);
        }
        // Takes the whole stored project, changes one description and sends everything back, so
        // nothing else differs. Qt's JSON values are copies: the changed report has to be put into
        // the array, the array into the reporting object and that into the project, or the edit
        // would be lost.
        QJsonObject project = projectOf(gw, QStringLiteral("Plant"));
        QJsonObject reporting = project.value(QStringLiteral("reporting")).toObject();
        QJsonArray reports = reporting.value(QStringLiteral("reports")).toArray();
        for (qsizetype i = 0; i < reports.size(); ++i)
            if (reports.at(i).toObject().value(QStringLiteral("name")).toString() == kReport) {
                QJsonObject report = reports.at(i).toObject();
                report.insert(QStringLiteral("description"), theirs);
                reports.replace(i, report);
            }
        reporting.insert(QStringLiteral("reports"), reports);
        project.insert(QStringLiteral("reporting"), reporting);
        QCOMPARE(httpCall(QStringLiteral("POST"), gw.baseUrl() + QStringLiteral("/api/projects/Plant"),
                          QJsonDocument(project).toJson(QJsonDocument::Compact), theirToken)
                     .status,
                 200);
        // The new description in the editor's model is the sign that the reload has happened; the
        // checks of the focus and the typing would prove nothing before it.
        QTRY_COMPARE_WITH_TIMEOUT(editor()->currentReport().description, theirs, kReportsWaitMs);
        if (!picture.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(!synced.isEmpty(), kReportsWaitMs);

        // The title pointer was fetched before the reload, so these checks ask for the very same
        // field, still in front, still focused and with its unfinished text.
        QCOMPARE(editor()->propertyDock()->currentSection(), QStringLiteral("shape"));
        QVERIFY(title->isVisible() && title->hasFocus());
        QCOMPARE(title->text(), typed);
        // Typing simply goes on: "Shift tot" becomes "Shift total". Had the reload moved the
        // cursor or selected the text, the two letters would end up elsewhere or replace the rest.
        QTest::keyClicks(title, QStringLiteral("al"));
        QTest::keyClick(title, Qt::Key_Return);
        // Finds the table by id in the stored second band and gives an empty string when it is not
        // there, so the poll can run while the save is on its way.
        const auto storedTitle = [this, &tableId] {
            const QJsonArray shapes =
                storedRoadReport(gw).value("layout").toObject().value("bands").toArray().at(1).toObject().value("shapes").toArray();
            for (const QJsonValue &shape : shapes)
                if (shape.toObject().value("id").toString() == tableId)
                    return shape.toObject().value("properties").toObject().value("title").toString();
            return QString();
        };
        QTRY_COMPARE_WITH_TIMEOUT(storedTitle(), typed + QStringLiteral("al"), kReportsWaitMs);
        // The title's save must carry the other designer's description along; a save built on the
        // state before the reload would have put the old one back.
        QCOMPARE(storedRoadReport(gw).value("description").toString(), theirs);
    }

    void shapeOrderFromTheEditMenu_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QKeySequence>("keys");
        QTest::addColumn<bool>("toFront");
        QTest::newRow("bring to front") << "actionArrange_front" << QKeySequence(QStringLiteral("Ctrl+Shift+]")) << true;
        QTest::newRow("send to back") << "actionArrange_back" << QKeySequence(QStringLiteral("Ctrl+Shift+[")) << false;
    }
    // A shape's drawing order, which its right-click menu changes, from Edit > Arrange and its keys:
    // on the one shape selected on the layout, off with none or several, and levels and groups stay off.
    void shapeOrderFromTheEditMenu()
    {
        QFETCH(QString, command);
        QFETCH(QKeySequence, keys);
        QFETCH(bool, toFront);
        showTab(QStringLiteral("Layout"));
        ReportLayoutCanvas *canvas = editor()->layoutCanvas();
        // The order of the shapes in the band's list is their drawing order, with the last one in
        // front. It is read from the model and not from the scene.
        const auto order = [this] {
            QStringList ids;
            for (const ReportShape &shape : editor()->module().reports.at(0).layout.bands.at(1).shapes)
                ids << shape.id;
            return ids;
        };
        const QStringList before = order();
        // With two or more shapes the first and the last are different ones, which the selection
        // of several and both moves depend on.
        QVERIFY(before.size() >= 2);
        // Looks the item up by id at each use, so no item pointer is held across a change of order
        // or an undo.
        const auto itemOf = [canvas](const QString &id) -> ReportShapeItem * {
            for (QGraphicsItem *item : canvas->scene()->items())
                if (auto *shape = dynamic_cast<ReportShapeItem *>(item); shape && shape->shapeId() == id)
                    return shape;
            return nullptr;
        };
        focusWindow();
        canvas->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(canvas->hasFocus(), kReportsWaitMs);
        // The temporary byte array lives until the end of this statement, and action() makes its
        // own string from it within that time.
        QAction *entry = action(command.toLatin1().constData());
        QVERIFY(entry);
        // The entries are brought up to date when the menu is about to show, so sending that
        // signal stands in for opening it. Without it the checks would see the state of an earlier
        // selection.
        const auto opened = [this] { emit window->findChild<QMenu *>(QStringLiteral("menuEdit"))->aboutToShow(); };

        canvas->scene()->clearSelection();
        opened();
        QVERIFY(!entry->isEnabled());
        itemOf(before.first())->setSelected(true);
        itemOf(before.last())->setSelected(true);
        opened();
        QVERIFY(!entry->isEnabled());
        // The one that is not where the entry puts it.
        const QString moved = toFront ? before.first() : before.last();
        canvas->scene()->clearSelection();
        itemOf(moved)->setSelected(true);
        opened();
        QVERIFY(entry->isEnabled());
        for (const char *off : {"actionArrange_forward", "actionArrange_backward", "actionGroup", "actionUngroup"})
            QVERIFY2(!action(off)->isEnabled(), off);

        // Sent to the widget with the focus, the canvas, so the shortcut is met the way it is
        // while working on the layout.
        QTest::keySequence(QApplication::focusWidget(), keys);
        QStringList expected = before;
        expected.removeOne(moved);
        toFront ? expected.append(moved) : expected.prepend(moved);
        QTRY_COMPARE_WITH_TIMEOUT(order(), expected, kReportsWaitMs);
        QCOMPARE(action("actionUndo")->text(), QStringLiteral("Undo ") + entry->text());
        // A single undo has to bring the full order back, so the move is one step. It also hands
        // the next data row the order this one started with.
        action("actionUndo")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(order(), before, kReportsWaitMs);
        canvas->scene()->clearSelection();
    }

    void aLoopIsRefusedAndNotStored()
    {
        showTab(QStringLiteral("Data sources"));
        // Becomes row 2, after the two sources of the first test.
        inEditor<QPushButton>("reportDataSourcesAdd")->click();
        kindOf(2)->setCurrentText(QStringLiteral("expression"));
        // The type has to be stored before the snapshot is taken, or the comparison at the end
        // would see that earlier, allowed edit as a difference.
        QTRY_COMPARE_WITH_TIMEOUT(storedRoadReport(gw).value("dataSources").toArray().at(2).toObject().value("type").toString(),
                                  QStringLiteral("expression"), kReportsWaitMs);
        const QJsonObject before = storedRoadReport(gw);
        ModalDriver modal;
        modal.then(ModalDriver::press());
        // The new source carries the name source3, as the message below shows, so the expression
        // reads from itself, the shortest loop there is.
        source(2)->definitionEdit()->setText(QStringLiteral("{ds.source3.v}"));
        QTRY_VERIFY_WITH_TIMEOUT(modal.drained(), kReportsWaitMs);
        QVERIFY2(modal.boxes.value(0).startsWith(QStringLiteral("Data source loop: Data source \"source3\" refers to itself")),
                 qPrintable(modal.boxes.value(0)));
        // The field goes back to the empty definition it had before the edit, so editor and
        // gateway agree again.
        QCOMPARE(source(2)->definitionEdit()->text(), QString());
        // A later edit elsewhere saves, and the stored source is still the one before.
        QSignalSpy saved(window->bridge(), &TessanBridge::projectScreensSaved);
        action("actionSaveProject")->trigger();
        QVERIFY(saved.wait(kReportsWaitMs));
        QCOMPARE(storedRoadReport(gw).value("dataSources"), before.value("dataSources"));
    }

    void rendersPreviewsAndRuns()
    {
        // Render to PDF by the Reports menu's keys: pdfinfo and pdftotext read it.
        QString pdf;
        // The format has not been touched up to here, so this render shows what a new report gives
        // by default.
        renderByKeys(QStringLiteral("ctrl+shift+r"), QStringLiteral("daily.pdf"), &pdf);
        QVERIFY(!pdf.isEmpty());
        const int pages = reportPdfPages(pdf);
        // Also turns down the -1 that stands for output pdfinfo could not make sense of.
        QVERIFY(pages >= 1);
        QProcess text;
        // The dash sends the text to standard output, so no second file is needed. The fixed word
        // of the label is looked for, not the value after it, which changes with the heartbeat.
        text.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
        QVERIFY(text.waitForFinished(30000));
        QVERIFY(text.readAllStandardOutput().contains("Beat"));

        // The preview of the same report counts the same pages.
        {
            ModalDriver modal;
            modal.then([](QWidget *dialog) {
                if (auto *buttons = dialog->findChild<QDialogButtonBox *>())
                    buttons->button(QDialogButtonBox::Ok)->click();
            });
            focusWindow();
            QVERIFY(keys(QStringLiteral("ctrl+shift+p")));
            QTRY_VERIFY_WITH_TIMEOUT(modal.drained(), kReportsWaitMs);
            // The parameters were asked where the test runs, not in a loop of their own.
            QCOMPARE(modal.loopLevels, QList<int>{QThread::currentThread()->loopLevel()});
        }
        RenderPreviewDialog *preview = nullptr;
        // The assignment sits inside the condition, so each poll looks for the dialog again, and
        // the page is asked for once there is one.
        QTRY_VERIFY_WITH_TIMEOUT((preview = window->findChild<RenderPreviewDialog *>()) && preview->currentPage() == 1, kReportsWaitMs);
        // For a report of two pages the label reads "Page 1 / 2"; the total is compared with what
        // pdfinfo counted in the file.
        QCOMPARE(preview->pageLabelText(), QStringLiteral("Page 1 / %1").arg(pages));
        keepWindowsShot(QStringLiteral("report-preview.png"));
        // The next render waits until no preview is left under the window, so it would time out if
        // this one stayed open.
        preview->close();

        // Excel from the General tab's format: openpyxl opens it.
        showTab(QStringLiteral("General"));
        inEditor<QComboBox>("reportFormatCombo")->setCurrentIndex(3);
        QString xlsx;
        renderByKeys(QStringLiteral("ctrl+shift+r"), QStringLiteral("daily.xlsx"), &xlsx);
        QVERIFY(!xlsx.isEmpty());
        QProcess python;
        // The path is handed over as an argument and not written into the script, so it needs no
        // quoting. A workbook that cannot be opened ends Python with an exception and so with a
        // non-zero exit code.
        python.start(QStringLiteral("python3"),
                     {QStringLiteral("-c"), QStringLiteral("import openpyxl,sys; print(len(openpyxl.load_workbook(sys.argv[1]).sheetnames))"), xlsx});
        QVERIFY(python.waitForFinished(60000));
        QCOMPARE(python.exitCode(), 0);

        // The run history lists the renders; Download writes one run's artefact.
        showTab(QStringLiteral("Run history"));
        auto *runs = inEditor<QTableWidget>("reportRunHistoryTable");
        inEditor<QPushButton>("reportRunHistoryRefresh")->click();
        // The PDF, the preview and the workbook make three runs.
        QTRY_VERIFY_WITH_TIMEOUT(runs->rowCount() >= 3, kReportsWaitMs);
        runs->selectRow(0);
        const QString artefact = scratch.filePath(QStringLiteral("run.bin"));
        ModalDriver modal;
        modal.then(ModalDriver::pick(artefact));
        inEditor<QPushButton>("reportRunHistoryDownload")->click();
        QTRY_VERIFY_WITH_TIMEOUT(QFile(artefact).size() > 0, kReportsWaitMs);
        QFile file(artefact);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // A PDF starts with "%PDF" and a workbook, being a zip archive, with "PK". Both are
        // accepted, so the check does not depend on which run the table puts first.
        const QByteArray head = file.read(4);
        QVERIFY2(head.startsWith("%PDF") || head.startsWith("PK"), head.constData());
        keepWindowsShot(QStringLiteral("report-run-history.png"));
    }

    // The boxes before a render come from the answer to the save or the uploads: each is answered
    // where the test runs, not in a loop of its own, and its answer still decides.
    void boxesBeforeARenderAreAnsweredWithoutALoopOfTheirOwn()
    {
        // A folder scan that failed is held as a refused upload until a scan gets through.
        ReportAssetClient *assets = editor()->assetClient();
        QVERIFY(assets);
        QSignalSpy settled(assets, &ReportAssetClient::uploadsFinished);
        // The fault is tied to one job by its description; other work off the main thread goes on
        // as usual.
        setOffThreadFaultForTests([](const char *what) {
            if (qstrcmp(what, "looking through the assets folder") == 0)
                throw std::runtime_error("share gone");
        });
        // A failed check leaves the test early, and the fault would then stay in place for the
        // tests after it. The guard clears it on each way out; clearing it twice does no harm.
        auto noFault = qScopeGuard([] { setOffThreadFaultForTests({}); });
        editor()->syncAssets();
        QVERIFY(settled.wait(kReportsWaitMs));
        // Cleared as soon as the failed scan is in, so the rows below meet the refusal it left
        // behind and no new fault.
        setOffThreadFaultForTests({});
        QVERIFY(!editor()->refusedAssetUploads().isEmpty());

        // The boxes are compared by how they begin, as the text after this can go on with details.
        const QString refused = QStringLiteral("Render report: These pictures could not be uploaded to the gateway");
        const QString unsaved = QStringLiteral("Render report: Could not save the report before rendering:\nsave refused");
        // One way of reaching a box before a render: how it comes about, the button that answers
        // it, how its text begins and whether a render dialog is to follow.
        struct Row {
            const char *name;
            bool saveFails;
            QString button;
            QString box;
            bool renders;
        };
        const QList<Row> rows{{"refused, cancelled", false, QStringLiteral("Cancel"), refused, false},
                              {"refused, rendered anyway", false, QStringLiteral("Render anyway"), refused, true},
                              {"not saved", true, QStringLiteral("OK"), unsaved, false}};
        // Counts calls of the function handed over with the save. The counter is shared because
        // that function may still be held by the window after this test has returned.
        const auto renders = std::make_shared<int>(0);
        for (const Row &row : rows) {
            // Also makes sure that the previous row's render dialog is gone, so the search for one
            // below cannot find the old one.
            focusWindow();
            ModalDriver modal;
            modal.then(ModalDriver::press(row.button));
            if (row.saveFails) {
                // The window's own box for a failed save comes up beneath the render's, and closes
                // itself as the save sent here goes through.
                window->saveReportingThen([renders] { ++*renders; });
                // The failure is announced by hand while the save is still on its way, so the
                // gateway need not be broken for it. The message given here is the last line of
                // the expected box.
                emit window->bridge()->projectScreensSaveFailed(QStringLiteral("save refused"), 500, QString());
            } else {
                window->renderActiveReportToFile();
            }
            QTRY_VERIFY_WITH_TIMEOUT(modal.drained(), kReportsWaitMs);
            QVERIFY2(modal.boxes.value(0).startsWith(row.box), qPrintable(QStringLiteral("%1: %2").arg(row.name, modal.boxes.join('|'))));
            // A box run by exec() would show up here as a deeper level than the one the test
            // itself is running at.
            QVERIFY2(modal.loopLevels.value(0) == QThread::currentThread()->loopLevel(), row.name);
            if (row.renders) {
                RenderReportDialog *dialog = nullptr;
                QTRY_VERIFY_WITH_TIMEOUT((dialog = window->findChild<RenderReportDialog *>()) && dialog->isVisible(),
                                         kReportsWaitMs);
                // Rejected without rendering: the row is about whether the dialog comes up, and
                // the next row needs it out of the way.
                dialog->reject();
            } else {
                // Waits until the boxes are gone before looking, since a render dialog would
                // follow the answer and not stand beside it.
                QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), kReportsWaitMs);
                QVERIFY2(!window->findChild<RenderReportDialog *>(), row.name);
            }
        }

        // The function was handed over with the save that was reported as failed, so it must not
        // have run, although the save itself goes through later.
        QCOMPARE(*renders, 0);

        // A scan that gets through takes the refusal back, for whatever renders next.
        editor()->syncAssets();
        // wait() asks for a new signal after the call, so the one from the failed scan does not
        // satisfy it.
        QVERIFY(settled.wait(kReportsWaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(editor()->refusedAssetUploads().isEmpty(), kReportsWaitMs);
    }

    // A rename from the project browser keeps to the gateway's rule for report files: a name it
    // would store as another report's file or folder is refused, says so and makes no step; a
    // folder's only report may take the folder to another case.
    void aBrowserRenameOntoAnotherReportsFileIsRefused()
    {
        // Names in stored order, read from the gateway on each call. The same order is expected of
        // the editor's model below.
        const auto storedNames = [this] {
            QStringList out;
            for (const QJsonValue &report : projectOf(gw, QStringLiteral("Plant"))
                                                .value(QStringLiteral("reporting")).toObject()
                                                .value(QStringLiteral("reports")).toArray())
                out << report.toObject().value(QStringLiteral("name")).toString();
            return out;
        };
        // The slash puts the report in a folder, which is what the folder cases below need.
        const QString weekly = QStringLiteral("Area/Weekly");
        {
            ModalDriver modal;
            modal.then(ModalDriver::type(weekly));
            action("actionNewReport")->trigger();
            QTRY_VERIFY_WITH_TIMEOUT(modal.drained(), kReportsWaitMs);
        }
        QTRY_VERIFY_WITH_TIMEOUT(storedNames().contains(weekly), kReportsWaitMs);
        const QStringList before = storedNames();
        // The text names the newest undo step, so a refused rename that had made one would show up
        // as a different text.
        const QString undoBefore = action("actionUndo")->text();
        // Keeps the status messages from here on, so one that is soon replaced by another can
        // still be found.
        windowtest::StatusRecorder status(window.get());
        // The first name would need a folder "area" beside the existing "Area", and the second is
        // "Daily energy" in capitals. Both differ from what is stored by case alone.
        const QList<std::pair<QString, QString>> refused{{kReport, QStringLiteral("area/Daily")},
                                                         {weekly, QStringLiteral("DAILY ENERGY")}};
        for (const auto &[from, to] : refused) {
            emit window->projectBrowser()->reportRenameRequested(from, to);
            // Looked for without waiting: the refusal is decided in the window as the request is
            // handled, before any save.
            QVERIFY2(status.seen(QStringLiteral("Could not rename \"%1\": the name \"%2\" is taken.").arg(from, to)),
                     qPrintable(status.messages.join('\n')));
        }
        QStringList held;
        for (const ReportData &report : editor()->module().reports)
            held << report.name;
        QCOMPARE(held, before);
        QCOMPARE(action("actionUndo")->text(), undoBefore);

        // The folder and the name both change case here, yet the sole report in that folder is the
        // one being renamed, so there is no other it could collide with.
        emit window->projectBrowser()->reportRenameRequested(weekly, QStringLiteral("AREA/weekly"));
        QTRY_VERIFY_WITH_TIMEOUT(storedNames().contains(QStringLiteral("AREA/weekly")), kReportsWaitMs);
        // The count is unchanged, so the report was renamed and not stored a second time beside
        // the old one.
        QCOMPARE(storedNames().size(), before.size());
    }

    // Reports > Add schedule chosen with the mouse while an override's value is being typed: the
    // value goes with the schedule it was typed in, and the new schedule starts with none.
    void anOverrideBeingTypedIsKeptWhenAScheduleIsAddedFromTheMenu()
    {
        // The tests before this one may have left another report open, and the helpers below look
        // at whatever the editor shows.
        window->openReport(kReport);
        focusWindow();
        showTab(QStringLiteral("Schedule"));
        // Gives a copy of the report as the model has it at that moment, so it is called again for
        // each check. If the name is missing, the result is an empty report without schedules,
        // which the next check turns down.
        const auto report = [this] {
            for (const ReportData &r : editor()->module().reports)
                if (r.name == kReport)
                    return r;
            return ReportData();
        };
        const qsizetype schedules = report().schedules.size();
        QVERIFY(schedules >= 1);
        inEditor<QListWidget>("reportScheduleList")->setCurrentRow(0);
        inEditor<QPushButton>("reportScheduleOverrideAdd")->click();
        auto *overrides = inEditor<QTableWidget>("reportScheduleOverrides");
        const int row = overrides->rowCount() - 1;
        QVERIFY(row >= 0);
        overrides->item(row, 0)->setText(QStringLiteral("line"));
        // The override's name has to be in the model before the value is typed, so that the value
        // alone is still open when the menu is used.
        QTRY_VERIFY_WITH_TIMEOUT(report().schedules.at(0).parameters.contains(QStringLiteral("line")), kReportsWaitMs);

        // On a laptop's screen the table sits below the tab's fold.
        for (QWidget *holder = overrides; holder; holder = holder->parentWidget())
            if (auto *area = qobject_cast<QScrollArea *>(holder))
                area->ensureWidgetVisible(overrides, 0, 0);
        overrides->scrollToItem(overrides->item(row, 1));
        // Worked out anew on each call, because the cell's place on the screen changes while the
        // scrolling and the layout settle.
        const auto cellOnScreen = [overrides, row] {
            return overrides->viewport()->mapToGlobal(overrides->visualItemRect(overrides->item(row, 1)).center());
        };
        // A real click goes to whatever lies at that point, so the wait is for the table itself to
        // be there, neither covered nor scrolled out of sight.
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::widgetAt(cellOnScreen()) == overrides->viewport(), kReportsWaitMs);
        const QPoint cell = cellOnScreen();
        QVERIFY(clickAt(cell));
        QTRY_VERIFY_WITH_TIMEOUT(overrides->currentRow() == row && overrides->currentColumn() == 1, kReportsWaitMs);
        QVERIFY(keys(QStringLiteral("F2")));
        // F2 opens the cell's editor, a line edit inside the table. The focus has to be in it
        // before typing, or the text would go elsewhere.
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QLineEdit *>(QApplication::focusWidget())
                                     && overrides->isAncestorOf(QApplication::focusWidget()),
                                 kReportsWaitMs);
        auto *typing = qobject_cast<QLineEdit *>(QApplication::focusWidget());
        QVERIFY(keys(QStringLiteral("ctrl+a")));
        // Typed through the X server and without a Return, so the value is still in the cell's
        // editor and not yet committed. The keys arrive through the event loop, which is why the
        // text is polled for afterwards.
        QVERIFY(xdo({"type", "--delay", "20", "South"}));
        QTRY_COMPARE_WITH_TIMEOUT(typing->text(), QStringLiteral("South"), kReportsWaitMs);

        // The menu is opened and chosen with the real pointer, because triggering the action
        // directly would leave out what the mouse does to the focus of the open cell editor.
        QVERIFY(windowtest::chooseWithMouse(window.get(), QStringLiteral("menuReports"),
                                            QStringLiteral("actionAddReportSchedule")));
        QTRY_COMPARE_WITH_TIMEOUT(report().schedules.size(), schedules + 1, kReportsWaitMs);
        // The first schedule is the one that was being edited. The value must not be lost, nor end
        // up in the new schedule, which has become the current one.
        QCOMPARE(report().schedules.at(0).parameters.value(QStringLiteral("line")), QStringLiteral("South"));
        // The brackets around the empty map are needed, as the comma between its type arguments
        // would otherwise split the macro's argument.
        QCOMPARE(report().schedules.last().parameters, (QMap<QString, QString>{}));
        QTRY_COMPARE_WITH_TIMEOUT(storedRoadReport(gw).value("schedules").toArray().first().toObject().value("parameters")
                                      .toObject().value("line").toString(),
                                  QStringLiteral("South"), kReportsWaitMs);
    }

    // Last, as its presses leave rows behind: the report and notification editors' buttons
    // from the menus. Each entry presses its button, with the tab it sits on shown; what the
    // press asks is cancelled.
    void editorButtonsFromTheMenus_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("button");
        // Pairs the object name of a menu action with that of the button it stands for. Rows run
        // in this order, and in each group adding comes before removing.
        const QList<std::pair<const char *, const char *>> rows{
            {"actionAddReportParameter", "reportParametersAdd"},
            {"actionRemoveReportParameter", "reportParametersRemove"},
            {"actionAddReportDataSource", "reportDataSourcesAdd"},
            {"actionRemoveReportDataSource", "reportDataSourcesRemove"},
            {"actionAddReportSchedule", "reportScheduleAdd"},
            {"actionRemoveReportSchedule", "reportScheduleRemove"},
            {"actionAddScheduleOverride", "reportScheduleOverrideAdd"},
            {"actionRemoveScheduleOverride", "reportScheduleOverrideRemove"},
            {"actionAddReportRecipient", "reportEmailAdd"},
            {"actionRemoveReportRecipient", "reportEmailRemove"},
            // Before the refresh, whose answer would take the chosen run away under it.
            {"actionDownloadReportRun", "reportRunHistoryDownload"},
            {"actionRefreshReportRuns", "reportRunHistoryRefresh"},
            {"actionAddNotificationContact", "notifyContacts_add"},
            {"actionEditNotificationContact", "notifyContacts_edit"},
            {"actionRemoveNotificationContact", "notifyContacts_remove"},
            {"actionAddNotificationRoster", "notifyRosters_add"},
            {"actionEditNotificationRoster", "notifyRosters_edit"},
            {"actionRemoveNotificationRoster", "notifyRosters_remove"},
            {"actionAddEscalationPolicy", "notifyPolicies_add"},
            {"actionEditEscalationPolicy", "notifyPolicies_edit"},
            {"actionRemoveEscalationPolicy", "notifyPolicies_remove"}};
        for (const auto &[command, button] : rows)
            QTest::newRow(command) << QString::fromLatin1(command) << QString::fromLatin1(button);
    }
    void editorButtonsFromTheMenus()
    {
        QFETCH(QString, command);
        QFETCH(QString, button);
        QPushButton *pressed = nullptr;
        // The loop ends with the last button of that name in the window, should there be more than
        // one.
        for (QPushButton *candidate : window->findChildren<QPushButton *>(button))
            pressed = candidate;
        QVERIFY(pressed);
        // The buttons of the report editor act on the open report, so the right one is opened
        // first; the notification buttons need none.
        if (editor()->isAncestorOf(pressed))
            window->openReport(kReport);
        // There is nothing to download until a run is chosen, and the history may still be loading
        // when the report has just been opened.
        if (button == QLatin1String("reportRunHistoryDownload")) {
            auto *runs = inEditor<QTableWidget>("reportRunHistoryTable");
            QTRY_VERIFY_WITH_TIMEOUT(runs->rowCount() > 0, kReportsWaitMs);
            runs->selectRow(0);
        }
        // Another page and other tabs in front: the entry brings the button's own.
        window->activateWorkspace(QStringLiteral("hallix"));
        // Walks up from the button and turns each tab widget on the way to the tab after the one
        // that holds it. With three tabs and the button on the last, (2 + 1) % 3 brings up the
        // first.
        for (QWidget *holder = pressed; holder; holder = holder->parentWidget())
            if (auto *tabs = qobject_cast<QTabWidget *>(holder))
                for (int i = 0; i < tabs->count(); ++i)
                    if (tabs->widget(i)->isAncestorOf(pressed))
                        tabs->setCurrentIndex((i + 1) % tabs->count());
        // Shows that the button really is out of sight, so that finding it visible at the end is
        // the entry's doing.
        QVERIFY(!pressed->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(pressed->isEnabled(), kReportsWaitMs);
        QAction *entry = action(qPrintable(command));
        QVERIFY(entry);
        // The entry's state is refreshed when a menu that holds it is about to show, so this is
        // sent to each such menu before the state is read.
        for (QObject *holder : entry->associatedObjects())
            if (auto *menu = qobject_cast<QMenu *>(holder))
                emit menu->aboutToShow();
        QVERIFY(entry->isEnabled());
        QSignalSpy clicks(pressed, &QPushButton::clicked);
        // Whatever the press opens (a record's form, a question, a file to save to) is cancelled.
        QTimer cancel;
        // The timer has to run before the entry is triggered: a press that opens a dialog with
        // exec() does not return until it is closed, and the timer still fires inside that
        // dialog's loop. It repeats, so a second dialog after the first is cancelled too.
        cancel.setInterval(10);
        connect(&cancel, &QTimer::timeout, this, [] {
            if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
                dialog->reject();
        });
        cancel.start();
        entry->trigger();
        // Compared right after the trigger, so the entry has to press the button directly, and
        // exactly once.
        QCOMPARE(clicks.count(), 1);
        // Whatever the press opened must be gone before the next row, as a dialog left open would
        // block it.
        QTRY_VERIFY_WITH_TIMEOUT(pressed->isVisible() && !QApplication::activeModalWidget(), kReportsWaitMs);
    }
};

TESSAN_TEST(TestReportsRoad)

} // namespace reportsroad
#include "TestReportsRoad.moc"
