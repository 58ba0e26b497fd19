// The report editor without a gateway: the report list and its commands, the General
// tab, the commit path, the Parameters and Data sources tabs with the loop guard, the
// Schedule and Distribution tabs, and the answers to its questions when the project
// reloads under them, driven by object names.
#include "TessanTestRegistry.h"

#include "ModalDriver.h"
#include "ReportTestSupport.h"

#include "reports/ReportBindingEngine.h"
#include "reports/ReportDataSourceEditor.h"
#include "reports/ReportEditorWidget.h"
#include "reports/ReportLayoutCanvas.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QInputDialog>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QSet>
#include <QTest>
#include <QThread>
#include <QTimeEdit>
#include <QUndoStack>

#include <functional>
#include <memory>
#include <tuple>

namespace reporteditor {

using namespace ostrel::tessan;
using namespace reporttest;
using windowtest::ModalDriver;

namespace {

// Holds one shown editor and a spy on its change signal for the length of a test. The members are
// built in this order and destroyed in reverse, so the spy attaches to a finished editor and is
// gone before the editor is. The helpers find controls by object name, which makes those names
// part of what the tests depend on.
struct EditorUnderTest {
    std::unique_ptr<ReportEditorWidget> editor = std::make_unique<ReportEditorWidget>();
    // Attached before the constructor loads the module, so a moduleChanged sent by the loading
    // itself would be counted. Tests that compare the count with 0 or 1 right after construction
    // rely on this.
    QSignalSpy changes{editor.get(), &ReportEditorWidget::moduleChanged};

    // With no argument the editor starts on an empty module. Tests that need an undo stack or
    // named queries in place before the first load use that form, set them, and call setModule
    // themselves.
    explicit EditorUnderTest(const ReportConfig &module = {})
    {
        // The fixed size settles how many table rows fit on screen, and showing the editor is what
        // lets isVisible and hasFocus be true for its children. Both come before the module is
        // loaded.
        editor->resize(1000, 700);
        editor->show();
        editor->setModule(module);
    }
    // Asks the editor for its module anew at each call, so the result is the state after the
    // latest commit and not a live view. An index past the end gives a default ReportData instead
    // of an assertion, so a comparison fails cleanly.
    ReportData stored(int index = 0) const { return editor->module().reports.value(index); }
    QTableWidget *table(const char *name) const { return child<QTableWidget>(editor.get(), name); }
    // QPushButton::click does nothing on a disabled button and does not move the keyboard focus. A
    // test about focus has to press keys instead, and a cell editor that is open stays open
    // through such a click.
    void click(const char *name) const { child<QPushButton>(editor.get(), name)->click(); }
    // The tab is found by its visible title, compared exactly. A title that matches no tab leaves
    // the current one open, without a failure here, so a renamed tab shows up later as a wait or
    // focus check that fails.
    void showTab(const QString &title) const
    {
        auto *tabs = child<QTabWidget>(editor.get(), "reportTabs");
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->tabText(i) == title)
                tabs->setCurrentIndex(i);
    }
    // The definition editor sits in column 2 of the sources table. Ask for it again after
    // scrolling, a reload or an undo instead of keeping the pointer: a row's editor may be taken
    // away or rebuilt, and for a row without one the result is null.
    ReportDataSourceEditor *source(int row) const { return cell<ReportDataSourceEditor>(table("dataSourcesTable"), row, 2); }
};

// The id comes last although the struct is filled with it first; all four arguments are strings,
// so a swapped pair would compile.
ReportDataSource sourceOf(const QString &name, const QString &type, const QString &definition, const QString &id)
{
    ReportDataSource source;
    source.id = id;
    source.name = name;
    source.type = type;
    source.definition = definition;
    return source;
}

// A report with these parameters, data sources (named as their ids) and, when given, these bands.
ReportData reportOf(const QString &name, const QStringList &parameters = {}, const QStringList &sources = {},
                    const QStringList &bands = {})
{
    // The id is derived from the name, so reportOf("b") has the id "id-b" however often it is
    // built. That makes a report in a reloaded module the same report as the one loaded before,
    // which the reload tables count on.
    ReportData report = namedReport(name, QStringLiteral("id-") + name);
    for (const QString &parameterName : parameters) {
        ReportParameter parameter;
        parameter.name = parameterName;
        report.parameters << parameter;
    }
    // Name and id are the same text here, the kind is tag and the definition is empty. An outline
    // can therefore be read as a list of ids too.
    for (const QString &source : sources)
        report.dataSources << sourceOf(source, QStringLiteral("tag"), QString(), source);
    // Without a list of bands the layout that namedReport gives stays; with one, it is replaced as
    // a whole and not added to.
    if (!bands.isEmpty())
        report.layout.bands.clear();
    // "type:id"; a band whose id ends in "*" has a shape on it.
    for (QString band : bands) {
        ReportBand made;
        // The star has to be looked for before it is removed below. For "group-header:h1*" this
        // gives shaped true, then the type "group-header", the id "h1" and one label shape with
        // the id "h1-s"; "detail:d" gives a band with no shape.
        const bool shaped = band.endsWith(QLatin1Char('*'));
        band.remove(QLatin1Char('*'));
        made.type = band.section(QLatin1Char(':'), 0, 0);
        made.id = band.section(QLatin1Char(':'), 1);
        if (shaped)
            made.shapes = {shapeOf(made.id + QStringLiteral("-s"), QStringLiteral("label"), 10, 2)};
        report.layout.bands << made;
    }
    return report;
}

// Each report with its parameters, data sources and group bands, to compare in one line.
QString outline(const ReportConfig &module)
{
    // One report with the parameter weight comes out as "a[p:weight]", a second one without
    // anything adds "; b[]", and a module without reports gives an empty string. The prefixes p, s
    // and g keep a parameter, a source and a group band of the same name apart.
    QStringList reports;
    for (const ReportData &report : module.reports) {
        QStringList parts;
        for (const ReportParameter &parameter : report.parameters)
            parts << QStringLiteral("p:") + parameter.name;
        for (const ReportDataSource &source : report.dataSources)
            parts << QStringLiteral("s:") + source.name;
        // Page header, detail and page footer are left out, so a report with just those reads
        // "a[]". A removed group level shows as both its header and its footer id gone, in the
        // order of the bands.
        for (const ReportBand &band : report.layout.bands)
            if (band.type.startsWith(QLatin1String("group-")))
                parts << QStringLiteral("g:") + band.id;
        reports << report.name + QStringLiteral("[") + parts.join(QLatin1Char(' ')) + QStringLiteral("]");
    }
    return reports.join(QStringLiteral("; "));
}

// What the window does when the project reloads: the new module, and the report shown before
// shown again while it is still there.
void reload(ReportEditorWidget *editor, const ReportConfig &module)
{
    // The id is read before setModule, which replaces the reports and with them what is current.
    // It is empty when no report is shown, and then the loop below does not run.
    const QString shown = editor->hasCurrentReport() ? editor->currentReport().id : QString();
    editor->setModule(module);
    const QList<ReportData> loaded = editor->module().reports;
    // The search starts at 1: a report found at index 0 is left to whatever setModule shows by
    // itself. When the id is no longer in the module nothing is selected, which is how the cases
    // with a report gone behave.
    for (qsizetype i = 1; i < loaded.size() && !shown.isEmpty(); ++i)
        if (loaded.at(i).id == shown)
            editor->setCurrentReportIndex(int(i));
}

// A question up while the project reloads: the report and row it asks about, the button that
// asks it, the answer, the module loaded meanwhile, and the module and status line afterwards.
struct ReloadCase {
    // Becomes the name of the data row, and so what a failure prints.
    const char *name;
    QList<ReportData> before;
    // Index of the report made current before the button is pressed.
    int report;
    // Row made current in the table before the press; -1 is for questions about a whole report or
    // a group level, where no row is chosen.
    int row;
    // The object name also decides where the test looks: a name with "Parameters" opens that tab,
    // one with "DataSources" or starting with "ds" opens the Data sources tab, and one starting
    // with "ds" is looked up inside the row's own editor.
    const char *button;
    // Run after the reload, and not at all if the reload took the question away.
    ModalDriver::Handler answer;
    QList<ReportData> reloaded;
    // The expected module in the form that outline gives.
    QString after;
    // An empty text means that no status message at all may be sent, not that an empty one is
    // expected.
    QString status;
};

// Built anew at each call. The data table of the test carries just an index into this list, so its
// order has to be the same in both calls, and a new case can be added anywhere.
QList<ReloadCase> reloadCases()
{
    // The three layouts differ in their group levels. In grouped the level is h1 with f1; in
    // regrouped h2 with f2 stands at the same place; in nested h1 with f1 is still there but
    // inside a new level h0 with f0. The first pair shows that the place is not enough to go by,
    // the second that a changed place does not matter.
    const QStringList grouped{"pageHeader:ph", "group-header:h1*", "detail:d", "group-footer:f1", "pageFooter:pf"};
    const QStringList regrouped{"pageHeader:ph", "group-header:h2", "detail:d", "group-footer:f2", "pageFooter:pf"};
    const QStringList nested{"pageHeader:ph", "group-header:h0", "group-header:h1*", "detail:d",
                             "group-footer:f1", "group-footer:f0", "pageFooter:pf"};
    const ModalDriver::Handler yes = ModalDriver::press(QStringLiteral("Yes"));
    const ModalDriver::Handler remove = ModalDriver::press(QStringLiteral("Remove"));
    // In the cases with "another above it" the answer has to follow the item and not the row:
    // weight is asked about at row 0, the reload puts extra there, and the expected result still
    // has extra and has lost weight at row 1. When the item is gone, the neighbour that moved into
    // its row stays and a status line says so.
    return {
        {"delete, the report gone", {reportOf("a"), reportOf("b")}, 1, -1, "reportDeleteButton", yes,
         {reportOf("a")}, "a[]", "Report \"b\" is no longer open: it was not deleted."},
        {"delete, no report left", {reportOf("a")}, 0, -1, "reportDeleteButton", yes, {}, "",
         "Report \"a\" is no longer open: it was not deleted."},
        {"rename, the report gone", {reportOf("a"), reportOf("b")}, 1, -1, "reportRenameButton",
         ModalDriver::type(QStringLiteral("c")), {reportOf("a")}, "a[]",
         "Report \"b\" is no longer open: it was not renamed."},
        {"group level, another level in its place", {reportOf("g", {}, {}, grouped)}, 0, -1, "reportRemoveGroup", yes,
         {reportOf("g", {}, {}, regrouped)}, "g[g:h2 g:f2]",
         "The group level of report \"g\" is no longer there: it was not removed."},
        {"group level, an outer level added", {reportOf("g", {}, {}, grouped)}, 0, -1, "reportRemoveGroup", yes,
         {reportOf("g", {}, {}, nested)}, "g[g:h0 g:f0]", ""},
        {"parameter, gone", {reportOf("p", {"weight", "other"})}, 0, 0, "reportParametersRemove", remove,
         {reportOf("p", {"other"})}, "p[p:other]",
         "Parameter \"weight\" is no longer in report \"p\": it was not removed."},
        {"parameter, another above it", {reportOf("p", {"weight", "other"})}, 0, 0, "reportParametersRemove", remove,
         {reportOf("p", {"extra", "weight", "other"})}, "p[p:extra p:other]", ""},
        {"parameter, its report gone", {reportOf("a", {"x"}), reportOf("b", {"weight"})}, 1, 0,
         "reportParametersRemove", remove, {reportOf("a", {"x"})}, "a[p:x]",
         "Parameter \"weight\" is no longer in report \"b\": it was not removed."},
        {"data source, gone", {reportOf("s", {}, {"q1", "q2"})}, 0, 0, "reportDataSourcesRemove", remove,
         {reportOf("s", {}, {"q2"})}, "s[s:q2]",
         "Data source \"q1\" is no longer in report \"s\": it was not removed."},
        {"data source, another above it", {reportOf("s", {}, {"q1", "q2"})}, 0, 0, "reportDataSourcesRemove", remove,
         {reportOf("s", {}, {"q0", "q1", "q2"})}, "s[s:q0 s:q2]", ""},
        {"tag browser, its row rebuilt", {reportOf("s", {}, {"q1", "q2"})}, 0, 0, "dsBrowseTags", ModalDriver::reject(),
         {reportOf("s", {}, {"q1", "q2"})}, "s[s:q1 s:q2]", ""},
    };
}

// A question left up while the editor moves on (another report shown, another project opened):
// the report and button that ask, the answer, what happens meanwhile, and the module and status
// line afterwards.
struct ElsewhereCase {
    const char *name;
    QList<ReportData> before;
    // Index of the report shown when the button is pressed; the first row of the parameters table
    // is chosen when the button is one of that tab.
    int report;
    const char *button;
    ModalDriver::Handler answer;
    // Called with the question on screen. The test expects the question to be still there
    // afterwards, so a case must not close it.
    std::function<void(ReportEditorWidget *)> meanwhile;
    QString after;
    // As in the reload cases, an empty text stands for no message at all.
    QString status;
};

// The list is rebuilt for each data row and looked up by index, as the reload cases are. Unlike
// those, the reports keep their ids throughout, so a lookup by id alone would find its target here
// and carry out an answer that is expected to be refused.
QList<ElsewhereCase> elsewhereCases()
{
    // With the two reports used below, index 1 is b. The cases that use it ask about a, which
    // stays in the module but is no longer the one shown.
    const auto showSecond = [](ReportEditorWidget *editor) { editor->setCurrentReportIndex(1); };
    // The same reports, ids and all, in another project (a copy of the first).
    const auto otherProject = [](ReportEditorWidget *editor) {
        // The copy is taken before the context changes, so what is loaded into the other project
        // is what the first one held, ids included. Just the project name then tells the two
        // apart: "Plant", set by the test, becomes "Copy".
        const ReportConfig same = editor->module();
        editor->setKestorContext(QStringLiteral("http://127.0.0.1:9"), QString(), QStringLiteral("Copy"));
        editor->setModule(same);
    };
    // Goes through the same loading as a change of project but leaves the context alone. The new
    // report c is expected to be added in this case and to be dropped in the one before it, so it
    // is the project that decides and not the loading.
    const auto sameProject = [](ReportEditorWidget *editor) { reload(editor, editor->module()); };
    const QList<ReportData> two{reportOf("a", {"weight"}), reportOf("b")};
    // A refused rename, delete or parameter removal leaves "a[p:weight]; b[]" and one status line
    // that names what was asked about. A new report dropped because of another project leaves the
    // same module but sends no message, as nothing existing was concerned.
    return {
        {"rename, another report shown", two, 0, "reportRenameButton", ModalDriver::type(QStringLiteral("c")), showSecond,
         "a[p:weight]; b[]", "Report \"a\" is no longer open: it was not renamed."},
        {"delete, another report shown", two, 0, "reportDeleteButton", ModalDriver::press(QStringLiteral("Yes")), showSecond,
         "a[p:weight]; b[]", "Report \"a\" is no longer open: it was not deleted."},
        {"parameter, another report shown", two, 0, "reportParametersRemove", ModalDriver::press(QStringLiteral("Remove")),
         showSecond, "a[p:weight]; b[]", "Parameter \"weight\" is no longer in report \"a\": it was not removed."},
        {"rename, another project opened", two, 1, "reportRenameButton", ModalDriver::type(QStringLiteral("c")), otherProject,
         "a[p:weight]; b[]", "Report \"b\" is no longer open: it was not renamed."},
        {"parameter, another project opened", two, 0, "reportParametersRemove", ModalDriver::press(QStringLiteral("Remove")),
         otherProject, "a[p:weight]; b[]", "Parameter \"weight\" is no longer in report \"a\": it was not removed."},
        {"new report, another project opened", two, 0, "reportAddButton", ModalDriver::type(QStringLiteral("c")), otherProject,
         "a[p:weight]; b[]", ""},
        {"new report, the project reloaded", two, 0, "reportAddButton", ModalDriver::type(QStringLiteral("c")), sameProject,
         "a[p:weight]; b[]; c[]", ""},
    };
}

} // namespace

// Each private slot is a test of its own and builds its own editor, so no state passes from one to
// the next. Qt Test calls a slot whose name ends in _data first and then runs the slot of the same
// name once for each row it added. As the class has Q_OBJECT and is defined in a source file, the
// moc output is included at the end of that file.
class TestReportEditor : public QObject
{
    Q_OBJECT
private slots:
    void reportListCommands()
    {
        // The first report is named without an id and the second with one. After loading, the
        // first has an id of 36 characters, checked by length because its value is not known
        // beforehand, and the second still has "id-b".
        EditorUnderTest t(moduleOf({namedReport(QStringLiteral("sales")), namedReport(QStringLiteral("b"), QStringLiteral("id-b"))}));
        // Loading fills every control and gives ids, and says nothing.
        QCOMPARE(t.changes.count(), 0);
        const ReportConfig loaded = t.editor->module();
        QCOMPARE(loaded.reports.at(0).id.size(), 36);
        QCOMPARE(loaded.reports.at(1).id, QStringLiteral("id-b"));

        // Takes one answer for each window that is expected, in order, and is drained when they
        // have all been used. Its boxes list holds the message boxes as title and text; the name
        // prompt is not among them, which is why one entry is expected after two answers.
        ModalDriver modal;
        // The stored name is "sales", so "Sales" is refused as a duplicate in another letter case.
        // The first answer fills the prompt and the second closes the refusal.
        modal.then(ModalDriver::type(QStringLiteral("Sales"))).then(ModalDriver::press());
        t.click("reportAddButton");
        // The question is not answered inside the click, so the test has to let events run until
        // all answers are used. The 30 seconds are an upper limit for a slow machine; the wait
        // ends as soon as the condition holds.
        QTRY_VERIFY_WITH_TIMEOUT(modal.drained(), 30000);
        QCOMPARE(modal.boxes, QStringList{QStringLiteral("Duplicate name: A report named \"Sales\" already exists.")});
        QCOMPARE(t.editor->module().reports.size(), 2);

        // A new report in a folder of the project browser: the folder is proposed.
        QString proposed;
        // The proposed text has to be read before it is overwritten, and accept comes last because
        // it closes the dialog. The blanks around the typed name are there to be trimmed: the
        // stored name is expected to be "Shift/Daily".
        modal.then([&proposed](QWidget *w) {
            auto *input = qobject_cast<QInputDialog *>(w);
            proposed = input->textValue();
            input->setTextValue(QStringLiteral("  Shift/Daily  "));
            input->accept();
        });
        t.editor->onAddReport(QStringLiteral("Shift"));
        QTRY_VERIFY_WITH_TIMEOUT(modal.drained(), 30000);
        QCOMPARE(proposed, QStringLiteral("Shift/New report"));
        // Counted since construction, so this also says that the refused duplicate above committed
        // nothing. The accepted name is one commit, and the new report, appended at index 2,
        // becomes the current one.
        QCOMPARE(t.changes.count(), 1);
        QCOMPARE(t.editor->currentReportIndex(), 2);
        const ReportData created = t.stored(2);
        QCOMPARE(created.name, QStringLiteral("Shift/Daily"));
        QCOMPARE(created.format, QStringLiteral("pdf"));
        QCOMPARE(created.layout.bands.size(), 3);
        QCOMPARE(created.layout.bands.at(1).id, QStringLiteral("band-detail"));

        // Renaming a report to its own name in another letter case is a rename.
        t.editor->setCurrentReportIndex(0);
        // The check for a taken name has to leave out the report being renamed, or "sales" to
        // "Sales" would collide with itself. The id stays the same, and the selector shows the new
        // name without a reload.
        modal.then(ModalDriver::type(QStringLiteral("Sales")));
        t.click("reportRenameButton");
        QTRY_VERIFY_WITH_TIMEOUT(modal.drained(), 30000);
        QCOMPARE(t.stored(0).name, QStringLiteral("Sales"));
        QCOMPARE(t.stored(0).id, loaded.reports.at(0).id);
        QCOMPARE(child<QComboBox>(t.editor.get(), "reportSelectorCombo")->itemText(0), QStringLiteral("Sales"));

        // Deleting asks; No keeps everything, Yes removes the current report and shows the first.
        t.editor->setCurrentReportIndex(1);
        // The same click is answered twice. After No there are still three reports; after Yes
        // there are two, the one at index 1 is gone, and both the editor and the selector stand on
        // index 0.
        modal.then(ModalDriver::press(QStringLiteral("No")));
        t.click("reportDeleteButton");
        QTRY_VERIFY_WITH_TIMEOUT(modal.drained(), 30000);
        QCOMPARE(t.editor->module().reports.size(), 3);
        modal.then(ModalDriver::press(QStringLiteral("Yes")));
        t.click("reportDeleteButton");
        QTRY_VERIFY_WITH_TIMEOUT(modal.drained(), 30000);
        QCOMPARE(t.editor->module().reports.size(), 2);
        QCOMPARE(t.editor->currentReportIndex(), 0);
        QCOMPARE(child<QComboBox>(t.editor.get(), "reportSelectorCombo")->currentIndex(), 0);
        QVERIFY(modal.drained());

        // The last one gone: the empty state, and a module that keeps its enabled flag.
        ReportConfig off = moduleOf({namedReport(QStringLiteral("only"))});
        // Set before loading, so that the check at the end can tell a module whose reports were
        // emptied from one that was replaced by a new module.
        off.enabled = false;
        t.editor->setModule(off);
        modal.then(ModalDriver::press(QStringLiteral("Yes")));
        t.click("reportDeleteButton");
        QTRY_VERIFY_WITH_TIMEOUT(modal.drained(), 30000);
        QVERIFY(!t.editor->hasCurrentReport());
        QVERIFY(child<QWidget>(t.editor.get(), "reportEmptyState")->isVisible());
        QVERIFY(t.editor->module().reports.isEmpty());
        QVERIFY(!t.editor->module().enabled);
    }

    // A description stored with another system's line ends is written back as stored when only
    // another field is edited.
    void aDescriptionsLineEndsStayWhenAnotherFieldIsEdited()
    {
        // The text holds a carriage return and a line feed, while QPlainTextEdit gives its text
        // back with line feeds alone. A commit started by the orientation combo must therefore not
        // take the unedited description from the field, or the stored text would lose its carriage
        // returns.
        ReportData report = namedReport(QStringLiteral("Shift"));
        report.description = QStringLiteral("Line one\r\nLine two");
        EditorUnderTest t(moduleOf({report}));
        child<QComboBox>(t.editor.get(), "reportOrientationCombo")->setCurrentIndex(1);
        QCOMPARE(t.stored().orientation, QStringLiteral("landscape"));
        QCOMPARE(t.stored().description, QStringLiteral("Line one\r\nLine two"));
        // Typed into, it is what the field holds.
        QTest::keyClicks(child<QPlainTextEdit>(t.editor.get(), "reportDescription"), QStringLiteral("!"));
        // Where the key lands depends on the cursor, so just its presence is checked. From this
        // edit on the field's own text is stored, and the carriage return is gone for that reason.
        QVERIFY(t.stored().description.contains(QLatin1Char('!')));
        QVERIFY(!t.stored().description.contains(QLatin1Char('\r')));
    }

    void generalTabAndRenderButtons()
    {
        // Three values the controls do not offer in this spelling. The unknown format shows as
        // PDF, "Landscape" with a capital shows as Portrait, and the page size in small letters is
        // recognised.
        ReportData odd = namedReport(QStringLiteral("odd"));
        odd.format = QStringLiteral("xlsx");
        odd.orientation = QStringLiteral("Landscape");
        odd.pageSize = QStringLiteral("a4");
        EditorUnderTest t(moduleOf({odd}));
        QCOMPARE(child<QComboBox>(t.editor.get(), "reportFormatCombo")->currentText(), QStringLiteral("PDF"));
        QCOMPARE(child<QComboBox>(t.editor.get(), "reportOrientationCombo")->currentText(), QStringLiteral("Portrait"));
        child<QPlainTextEdit>(t.editor.get(), "reportDescription")->setPlainText(QStringLiteral("Shift totals "));
        // Loading the odd values committed nothing, so the typed description is the first change.
        // It writes what the combos show for format and orientation, "pdf" and "portrait", while
        // the page size keeps its spelling "a4". The trailing blank of the description is kept.
        QCOMPARE(t.changes.count(), 1);
        QCOMPARE(t.stored().description, QStringLiteral("Shift totals "));
        QCOMPARE(t.stored().format, QStringLiteral("pdf"));
        QCOMPARE(t.stored().orientation, QStringLiteral("portrait"));
        QCOMPARE(t.stored().pageSize, QStringLiteral("a4"));
        // Landscape turns the canvas's page.
        child<QComboBox>(t.editor.get(), "reportOrientationCombo")->setCurrentIndex(1);
        // The page turned on its side is 841.89 wide and 595.27 high, and the scene adds 40 on
        // each side. It therefore starts at -40, -40 and measures 921.89 by 675.27.
        QCOMPARE(t.editor->layoutCanvas()->sceneRect(), QRectF(-40, -40, 841.89 + 80, 595.27 + 80));

        auto *preview = child<QPushButton>(t.editor.get(), "reportPreviewButton");
        QVERIFY(!preview->isEnabled());
        QVERIFY(preview->toolTip().endsWith(QStringLiteral("\nConnect Tessan to a running Kestor instance to enable rendering.")));
        // An address of nothing but blanks counts as none, so the button stays disabled. With a
        // real one the tooltip loses its second line, which gave the reason.
        t.editor->setKestorContext(QStringLiteral("   "), QString(), QStringLiteral("P"));
        QVERIFY(!preview->isEnabled());
        t.editor->setKestorContext(QStringLiteral("http://127.0.0.1:9"), QString(), QStringLiteral("P"));
        QVERIFY(preview->isEnabled());
        QCOMPARE(preview->toolTip(), QStringLiteral("Render and preview this report as a PDF"));
        // The editor just asks for a preview by signal; a click is checked by that signal and
        // nothing is rendered in this test.
        QSignalSpy previews(t.editor.get(), &ReportEditorWidget::previewRequested);
        preview->click();
        QCOMPARE(previews.count(), 1);
    }

    void copiesHandedOutStayApart()
    {
        EditorUnderTest t(moduleOf({namedReport(QStringLiteral("a"), QStringLiteral("ra"))}));
        // Taken before the edit below. The lists in it share their data with the editor until one
        // side writes, so this copy is where a write that failed to detach would show.
        const ReportConfig before = t.editor->module();
        // An edit made through the canvas's lookup lands in the working module only.
        ReportData *live = t.editor->reportById(QStringLiteral("ra"));
        QVERIFY(live);
        // Writing through the non-const index operator detaches the list. The earlier copy keeps
        // the height 72, while a module or a current report asked for afterwards has 99.
        live->layout.bands[0].height = 99;
        QCOMPARE(before.reports.at(0).layout.bands.at(0).height, 72.0);
        QCOMPARE(t.editor->module().reports.at(0).layout.bands.at(0).height, 99.0);
        QCOMPARE(t.editor->currentReport().layout.bands.at(0).height, 99.0);
        // Switching reports keeps the open tab.
        t.editor->setModule(moduleOf({namedReport(QStringLiteral("a")), namedReport(QStringLiteral("b"))}));
        t.showTab(QStringLiteral("Schedule"));
        t.editor->setCurrentReportIndex(1);
        QCOMPARE(child<QTabWidget>(t.editor.get(), "reportTabs")->tabText(child<QTabWidget>(t.editor.get(), "reportTabs")->currentIndex()),
                 QStringLiteral("Schedule"));
    }

    void parameterRows()
    {
        ReportData report = namedReport(QStringLiteral("p"));
        // A parameter as if read from a file: raw is the JSON as it came, and asRead is what the
        // reader understood of it. The key unit is in raw alone, so it can be written back just by
        // going through raw.
        ReportParameter odd;
        odd.name = QStringLiteral("weight");
        odd.type = QStringLiteral("number");
        odd.source.raw = jsonObject(R"({"name":"weight","type":"number","unit":"kg"})");
        odd.source.asRead = jsonObject(R"({"name":"weight","type":"number","defaultValue":"","description":""})");
        report.parameters = {odd};
        EditorUnderTest t(moduleOf({report}));
        QTableWidget *table = t.table("reportParametersTable");
        // A type outside the offered six shows as one more entry and goes back unchanged.
        QCOMPARE(cell<QComboBox>(table, 0, 1)->currentText(), QStringLiteral("number"));
        // The six offered types and the extra entry "number" make seven.
        QCOMPARE(cell<QComboBox>(table, 0, 1)->count(), 7);
        // Adding a row commits the whole table, row 0 included. This is where the odd type and its
        // unit could be lost, so both are checked right after, along with the new row's proposed
        // name "param2" for the second row and its type "string".
        t.click("reportParametersAdd");
        QCOMPARE(t.changes.count(), 1);
        QCOMPARE(t.stored().parameters.size(), 2);
        QCOMPARE(t.stored().parameters.at(0).type, QStringLiteral("number"));
        QCOMPARE(reportParameterToJson(t.stored().parameters.at(0)).value(QStringLiteral("unit")).toString(), QStringLiteral("kg"));
        QCOMPARE(t.stored().parameters.at(1).name, QStringLiteral("param2"));
        QCOMPARE(t.stored().parameters.at(1).type, QStringLiteral("string"));
        // A row whose name is emptied leaves the stored report, not the table.
        table->item(1, 0)->setText(QString());
        QCOMPARE(t.stored().parameters.size(), 1);
        QCOMPARE(table->rowCount(), 2);

        // Remove asks; Cancel keeps the row; only the current row goes.
        ModalDriver modal;
        // Both questions below are about this row. Rows and stored parameters have to be counted
        // apart here: after the removal one row is left, the one without a name, and the stored
        // list is empty.
        table->setCurrentCell(0, 0);
        modal.then(ModalDriver::press(QStringLiteral("Cancel")));
        t.click("reportParametersRemove");
        QTRY_VERIFY_WITH_TIMEOUT(modal.drained(), 30000);
        QCOMPARE(table->rowCount(), 2);
        modal.then(ModalDriver::press(QStringLiteral("Remove")));
        t.click("reportParametersRemove");
        QTRY_VERIFY_WITH_TIMEOUT(modal.drained(), 30000);
        QCOMPARE(modal.boxes.last(), QStringLiteral("Remove parameter: Remove parameter \"weight\"?"));
        QCOMPARE(table->rowCount(), 1);
        QVERIFY(t.stored().parameters.isEmpty());
    }

    void tagHistoryForm()
    {
        ReportData report = namedReport(QStringLiteral("h"));
        ReportParameter from;
        from.name = QStringLiteral("from");
        report.parameters = {from};
        // Four definitions for one form: a bare tag path, JSON that breaks off, JSON with an
        // interval of zero and a start parameter that does not exist, and an aggregate in
        // capitals. Each is looked at through its own row, and none may be rewritten before its
        // own form is changed.
        report.dataSources = {sourceOf(QStringLiteral("plain"), QStringLiteral("tagHistory"), QStringLiteral("[DEFAULT]Tank/Level"), QStringLiteral("s1")),
                              sourceOf(QStringLiteral("broken"), QStringLiteral("tagHistory"), QStringLiteral("{\"tags\":"), QStringLiteral("s2")),
                              sourceOf(QStringLiteral("zero"), QStringLiteral("tagHistory"), QStringLiteral(R"({"interval":"0s","startParam":"gone"})"), QStringLiteral("s3")),
                              sourceOf(QStringLiteral("capitals"), QStringLiteral("tagHistory"), QStringLiteral(R"({"aggregate":"MAX","tags":["[DEFAULT]Tank/Level"]})"), QStringLiteral("s4"))};
        EditorUnderTest t(moduleOf({report}));
        ReportDataSourceEditor *plain = t.source(0);
        QVERIFY(plain->historyFormVisible());
        auto *tags = child<QListWidget>(plain, "dsTagHistoryTags");
        QCOMPARE(tags->count(), 1);
        QCOMPARE(tags->item(0)->text(), QStringLiteral("[DEFAULT]Tank/Level"));
        // The first change rewrites the definition as JSON.
        child<QComboBox>(plain, "dsTagHistoryAggregate")->setCurrentText(QStringLiteral("max"));
        QCOMPARE(t.stored().dataSources.at(0).definition,
                 QStringLiteral(R"({"aggregate":"max","interval":"1h","tags":["[DEFAULT]Tank/Level"]})"));
        // Adding a path: trimmed, once.
        auto *path = child<QLineEdit>(plain, "dsTagHistoryPath");
        // Enabled while the path field holds text. The first path is added without its blanks; the
        // same path entered again with Return leaves the list at two and still clears the field.
        auto *add = child<QPushButton>(plain, "dsTagHistoryAdd");
        QVERIFY(!add->isEnabled());
        path->setText(QStringLiteral("  [DEFAULT]Pump/Speed "));
        QVERIFY(add->isEnabled());
        add->click();
        path->setText(QStringLiteral("[DEFAULT]Pump/Speed"));
        QTest::keyClick(path, Qt::Key_Return);
        QCOMPARE(tags->count(), 2);
        QVERIFY(path->text().isEmpty());

        ReportDataSourceEditor *broken = t.source(1);
        QVERIFY(child<QLabel>(broken, "dsTagHistoryUnreadable")->isVisibleTo(broken));
        // Loading leaves text that cannot be read as it is. The first choice in the form replaces
        // it with a whole new definition, with an empty tags list because no path could be taken
        // from the old text, and the notice goes away.
        QCOMPARE(t.stored().dataSources.at(1).definition, QStringLiteral("{\"tags\":"));
        child<QComboBox>(broken, "dsTagHistoryAggregate")->setCurrentText(QStringLiteral("sum"));
        QVERIFY(!child<QLabel>(broken, "dsTagHistoryUnreadable")->isVisibleTo(broken));
        QCOMPARE(t.stored().dataSources.at(1).definition, QStringLiteral(R"({"aggregate":"sum","interval":"1h","tags":[]})"));

        ReportDataSourceEditor *zero = t.source(2);
        auto *interval = child<QLineEdit>(zero, "dsTagHistoryInterval");
        auto *hint = child<QLabel>(zero, "dsTagHistoryIntervalHint");
        // The form shows the stored zero and explains it, without changing it. The hint differs
        // from the one for "5" below: here the form of the text is right and the value is not.
        QCOMPARE(interval->text(), QStringLiteral("0s"));
        QCOMPARE(hint->text(), QStringLiteral("Not a valid interval -- use 30s, 5m, 1h or 1d."));
        // A start parameter that is no parameter stays chosen as an extra entry.
        auto *start = child<QComboBox>(zero, "dsTagHistoryStart");
        QCOMPARE(start->currentText(), QStringLiteral("gone"));
        // The three entries are the one for no parameter at index 0, the report's own "from", and
        // the extra "gone".
        QCOMPARE(start->count(), 3);
        // An invalid text is refused by the pattern; an invalid value is never stored.
        interval->setText(QStringLiteral("5"));
        QCOMPARE(hint->text(), QStringLiteral("Use a whole number plus s, m, h or d (30s, 5m, 1h, 1d)."));
        QCOMPARE(t.stored().dataSources.at(2).definition, QStringLiteral(R"({"interval":"0s","startParam":"gone"})"));
        // This commits another field while the interval still holds "5". The interval goes back to
        // "1h" and is stored so, the average becomes the aggregate as none was given, and
        // startParam disappears because index 0 means no parameter.
        start->setCurrentIndex(0);
        QCOMPARE(interval->text(), QStringLiteral("1h"));
        QCOMPARE(t.stored().dataSources.at(2).definition, QStringLiteral(R"({"aggregate":"avg","interval":"1h","tags":[]})"));
        // None of these keys gets through the pattern, so the field still reads "1h" after them.
        QTest::keyClicks(interval, QStringLiteral("1234567w"));
        QCOMPARE(interval->text(), QStringLiteral("1h"));

        // The gateway reads the aggregate in any letter case: a hand-written "MAX" shows as max
        // and stays max when the form is next changed.
        ReportDataSourceEditor *capitals = t.source(3);
        QCOMPARE(child<QComboBox>(capitals, "dsTagHistoryAggregate")->currentText(), QStringLiteral("max"));
        // Adding a tag is a change elsewhere in the form, and it writes the aggregate anew from
        // the combo. The combo has to have matched "MAX" to its entry "max" first, or this commit
        // would store another aggregate.
        child<QLineEdit>(capitals, "dsTagHistoryPath")->setText(QStringLiteral("[DEFAULT]Pump/Speed"));
        child<QPushButton>(capitals, "dsTagHistoryAdd")->click();
        QCOMPARE(t.stored().dataSources.at(3).definition,
                 QStringLiteral(R"({"aggregate":"max","interval":"1h","tags":["[DEFAULT]Tank/Level","[DEFAULT]Pump/Speed"]})"));
    }

    // "Add tag" and "Remove" pressed from the keys grey themselves out under the focus: the keys
    // go on to the form's next field, not stay on a button that takes none.
    void tagHistoryButtonsPressedFromTheKeys_data()
    {
        // The form starts with one tag, so adding ends at 2 and removing at 0. In both cases the
        // pressed button has nothing left to work on: the path field is cleared, or the list is
        // empty.
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("tagsAfter");
        QTest::newRow("add") << QStringLiteral("dsTagHistoryAdd") << 2;
        QTest::newRow("remove") << QStringLiteral("dsTagHistoryRemove") << 0;
    }
    void tagHistoryButtonsPressedFromTheKeys()
    {
        QFETCH(QString, button);
        QFETCH(int, tagsAfter);
        ReportData report = namedReport(QStringLiteral("k"));
        report.dataSources = {sourceOf(QStringLiteral("h"), QStringLiteral("tagHistory"), QStringLiteral("[DEFAULT]Tank/Level"),
                                       QStringLiteral("s1"))};
        EditorUnderTest t(moduleOf({report}));
        t.showTab(QStringLiteral("Data sources"));
        // Rows get their editors for being on screen, so the test waits until the opened tab has
        // made this one.
        QTRY_VERIFY_WITH_TIMEOUT(t.source(0) && t.source(0)->isVisible(), 30000);
        // hasFocus is true just in an active window, so each focus check below depends on this
        // wait. Without it the test would fail for reasons that have nothing to do with the form.
        t.editor->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(t.editor.get(), 30000));
        ReportDataSourceEditor *row = t.source(0);
        auto *tags = child<QListWidget>(row, "dsTagHistoryTags");
        auto *path = child<QLineEdit>(row, "dsTagHistoryPath");
        auto *pressed = child<QPushButton>(row, qPrintable(button));
        if (button == QLatin1String("dsTagHistoryAdd")) {
            // The path is typed with keys and then left with Tab, as a user would. Add becomes
            // enabled through the typing and thereby joins the Tab order, after Browse.
            path->setFocus(Qt::TabFocusReason);
            QTRY_VERIFY_WITH_TIMEOUT(path->hasFocus(), 30000);
            QTest::keyClicks(path, QStringLiteral("[DEFAULT]Pump/Speed"));
            QTest::keyClick(path, Qt::Key_Tab);
            QVERIFY(child<QPushButton>(row, "dsTagHistoryBrowse")->hasFocus());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        } else {
            tags->setFocus(Qt::TabFocusReason);
            QTRY_VERIFY_WITH_TIMEOUT(tags->hasFocus(), 30000);
            // Remove needs a chosen tag to be enabled, and a disabled button cannot take the
            // focus.
            tags->setCurrentRow(0);
            QVERIFY(pressed->isEnabled());
            pressed->setFocus(Qt::TabFocusReason);
        }
        QVERIFY(pressed->hasFocus());
        // Space presses the focused button, and the button disables itself while its click is
        // being handled. The checks that follow need no further events: the count, the disabled
        // button and the new place of the focus have to be right at once.
        QTest::keyClick(pressed, Qt::Key_Space);
        QCOMPARE(tags->count(), tagsAfter);
        QVERIFY(!pressed->isEnabled());
        auto *interval = child<QLineEdit>(row, "dsTagHistoryInterval");
        // The message prints the object name of whatever has the focus instead, or nothing when no
        // widget has it.
        QVERIFY2(interval->hasFocus(), qPrintable(QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString()));
        // One more Tab shows that the focus arrived in the normal order and that the chain goes on
        // from there.
        QTest::keyClick(interval, Qt::Key_Tab);
        QVERIFY(child<QComboBox>(row, "dsTagHistoryAggregate")->hasFocus());
    }

    // Delete on the chosen tag takes it away, as Remove tag does.
    void aHistoryTagIsRemovedByDelete()
    {
        ReportData report = namedReport(QStringLiteral("k"));
        report.dataSources = {sourceOf(QStringLiteral("h"), QStringLiteral("tagHistory"),
                                       QStringLiteral(R"({"tags":["[DEFAULT]Tank/Level","[DEFAULT]Pump/Speed"]})"),
                                       QStringLiteral("s1"))};
        EditorUnderTest t(moduleOf({report}));
        t.showTab(QStringLiteral("Data sources"));
        QTRY_VERIFY_WITH_TIMEOUT(t.source(0) && t.source(0)->isVisible(), 30000);
        t.editor->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(t.editor.get(), 30000));
        auto *tags = child<QListWidget>(t.source(0), "dsTagHistoryTags");
        QCOMPARE(tags->count(), 2);
        tags->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(tags->hasFocus(), 30000);
        // Delete acts on the current row, so one has to be chosen first; taking the focus alone is
        // not relied on for that.
        tags->setCurrentRow(0);
        QTest::keyClick(tags, Qt::Key_Delete);
        QCOMPARE(tags->count(), 1);
        QCOMPARE(tags->item(0)->text(), QStringLiteral("[DEFAULT]Pump/Speed"));
        // The stored text had tags alone. The commit made by the removal writes the whole form, so
        // the average and "1h" appear beside the remaining tag.
        QCOMPARE(t.stored().dataSources.at(0).definition,
                 QStringLiteral(R"({"aggregate":"avg","interval":"1h","tags":["[DEFAULT]Pump/Speed"]})"));
    }

    void kindsAndNamedQueries()
    {
        ReportData report = namedReport(QStringLiteral("k"));
        report.dataSources = {sourceOf(QStringLiteral("speed"), QStringLiteral("tag"), QStringLiteral("[DEFAULT]Pump/Speed"), QStringLiteral("a")),
                              sourceOf(QStringLiteral("q"), QStringLiteral("namedQuery"), QStringLiteral("Gone"), QStringLiteral("b")),
                              sourceOf(QStringLiteral("web"), QStringLiteral("rest"), QStringLiteral("http://x"), QStringLiteral("c"))};
        // Starts empty so that the named queries are known before the report is loaded; the rows
        // then fill their lists from them at once.
        EditorUnderTest t;
        t.editor->setNamedQueries({QVariantMap{{QStringLiteral("name"), QStringLiteral("Levels")}},
                                   QVariantMap{{QStringLiteral("name"), QStringLiteral("Counts")}}});
        t.editor->setModule(moduleOf({report}));
        QTableWidget *table = t.table("dataSourcesTable");
        // A named query that is gone keeps its name, as an extra entry.
        auto *missing = child<QComboBox>(t.source(1), "dsDefinitionCombo");
        QCOMPARE(missing->currentText(), QStringLiteral("Gone"));
        // Levels, Counts and the extra entry "Gone".
        QCOMPARE(missing->count(), 3);
        // A kind outside the offered six is kept and edited as text.
        QCOMPARE(cell<QComboBox>(table, 2, 1)->currentText(), QStringLiteral("rest"));
        // Asked relative to the row's editor, since the Data sources tab is not the open one here
        // and isVisible would be false for everything on it.
        QVERIFY(child<QLineEdit>(t.source(2), "dsDefinitionEdit")->isVisibleTo(t.source(2)));
        // Tag to named query stores the first named query.
        cell<QComboBox>(table, 0, 1)->setCurrentText(QStringLiteral("namedQuery"));
        QCOMPARE(t.stored().dataSources.at(0).type, QStringLiteral("namedQuery"));
        // Changing the kind must not carry "[DEFAULT]Pump/Speed" over as the name of a query. The
        // first one in the list, "Levels", is what the combo shows and so what is stored. The row
        // of the unknown kind goes through the same commit with its kind and id unchanged.
        QCOMPARE(t.stored().dataSources.at(0).definition, QStringLiteral("Levels"));
        QCOMPARE(t.stored().dataSources.at(2).type, QStringLiteral("rest"));
        QCOMPARE(t.stored().dataSources.at(2).id, QStringLiteral("c"));
        // New queries keep the choices made, without a commit.
        const int changes = int(t.changes.count());
        t.editor->setNamedQueries({QVariantMap{{QStringLiteral("name"), QStringLiteral("Counts")}}});
        QCOMPARE(t.changes.count(), changes);
        QCOMPARE(missing->currentText(), QStringLiteral("Gone"));
        QCOMPARE(child<QComboBox>(t.source(0), "dsDefinitionCombo")->currentText(), QStringLiteral("Levels"));
        // The new list holds Counts alone. Row 0 still has "Levels" chosen, so it now appears as
        // an extra entry beside it, which makes two.
        QCOMPARE(child<QComboBox>(t.source(0), "dsDefinitionCombo")->count(), 2);
        // The script kind explains itself.
        cell<QComboBox>(table, 2, 1)->setCurrentText(QStringLiteral("script"));
        QCOMPARE(child<QLineEdit>(t.source(2), "dsDefinitionEdit")->placeholderText(), QStringLiteral("projectScriptName"));
    }

    // Four hundred sources: only the rows on screen (and a few beyond) have editors, every row
    // keeps what it holds when its editors go and come back, edits anywhere are steps, and Tab
    // goes on from cell to cell, each row brought on screen with its editors.
    void manySourcesHaveEditorsOnlyWhereShown()
    {
        const QStringList kinds{QStringLiteral("tag"), QStringLiteral("expression"), QStringLiteral("namedQuery"),
                                QStringLiteral("tagHistory")};
        ReportData report = namedReport(QStringLiteral("many"));
        // The kinds repeat every four rows, and named queries alternate between "Gone" and an
        // empty definition. The end of the table is used below: 396 is a tag with "=396", 397 an
        // expression with "=397", 398 a named query with nothing chosen, and 399 a tag history
        // with the tag T399.
        for (int i = 0; i < 400; ++i) {
            const QString kind = kinds.at(i % 4);
            const QString definition = kind == QLatin1String("namedQuery") ? (i % 8 == 2 ? QStringLiteral("Gone") : QString())
                                       : kind == QLatin1String("tagHistory") ? QStringLiteral(R"({"interval":"5m","tags":["[DEFAULT]T%1"]})").arg(i)
                                                                             : QStringLiteral("=%1").arg(i);
            report.dataSources << sourceOf(QStringLiteral("s%1").arg(i), kind, definition, QStringLiteral("id%1").arg(i));
        }
        // Declared before the editor that uses it, so it is destroyed after it. The other tests
        // with a history keep this order too.
        QUndoStack stack;
        EditorUnderTest t;
        // Set before the module, as are the named queries, so that the load already works with
        // both.
        t.editor->setUndoStack(&stack);
        t.editor->setNamedQueries({QVariantMap{{QStringLiteral("name"), QStringLiteral("Levels")}}});
        t.editor->setModule(moduleOf({report}));
        t.showTab(QStringLiteral("Data sources"));
        QTableWidget *table = t.table("dataSourcesTable");
        QTRY_VERIFY_WITH_TIMEOUT(table->viewport()->isVisible() && t.source(0), 30000);
        // Counts the rows that have both a kind choice and a definition editor. A row with one of
        // the two does not count, so the lower limit below also catches half-made rows.
        const auto made = [table] {
            int rows = 0;
            for (int row = 0; row < table->rowCount(); ++row)
                rows += table->cellWidget(row, 2) && table->cellWidget(row, 1) ? 1 : 0;
            return rows;
        };
        // Rows on screen, a partly visible one included: with rows 0 to 11 in view this is 11 - 0
        // + 1 = 12. The table has far more rows than fit, so rowAt finds one at the bottom edge
        // too. Up to eight rows more than this may have editors.
        const int shown = table->rowAt(table->viewport()->height() - 1) - table->rowAt(0) + 1;
        QVERIFY2(made() >= shown && made() <= shown + 8, qPrintable(QStringLiteral("%1 rows made, %2 shown").arg(made()).arg(shown)));
        // At the bottom the last rows have editors and the first have none.
        table->scrollToBottom();
        QVERIFY(t.source(399) && !t.source(0));
        QVERIFY(made() <= shown + 8);
        // A far row edited: stored, one step; undone, the row shows what it held.
        const int steps = stack.count();
        child<QLineEdit>(t.source(397), "dsDefinitionEdit")->setText(QStringLiteral("=far"));
        QCOMPARE(stack.count(), steps + 1);
        // That commit read every row back as it was, with or without editors (an empty named query
        // as the first one, which its choice shows).
        const QList<ReportDataSource> committed = t.stored().dataSources;
        QCOMPARE(committed.size(), 400);
        for (int i = 0; i < 400; ++i) {
            const ReportDataSource &want = report.dataSources.at(i);
            // What each row is expected to hold: the edited row its new text, a named query
            // without a choice the first query "Levels", and everything else what was loaded,
            // "Gone" included. Most of these rows have no widgets at this moment, so their values
            // cannot have been read from one.
            const QString definition = i == 397 ? QStringLiteral("=far")
                                       : want.type == QLatin1String("namedQuery") && want.definition.isEmpty() ? QStringLiteral("Levels")
                                                                                                              : want.definition;
            QCOMPARE(QStringList({committed.at(i).id, committed.at(i).name, committed.at(i).type, committed.at(i).definition}),
                     QStringList({want.id, want.name, want.type, definition}));
        }
        // Another far row made a named query, then scrolled away and back: it still is one.
        cell<QComboBox>(table, 396, 1)->setCurrentText(QStringLiteral("namedQuery"));
        QCOMPARE(t.stored().dataSources.at(396).definition, QStringLiteral("Levels"));
        table->scrollToTop();
        QVERIFY(!t.source(396) && t.source(0));
        table->scrollToBottom();
        QCOMPARE(cell<QComboBox>(table, 396, 1)->currentText(), QStringLiteral("namedQuery"));
        QCOMPARE(child<QComboBox>(t.source(396), "dsDefinitionCombo")->currentText(), QStringLiteral("Levels"));
        QCOMPARE(child<QLineEdit>(t.source(397), "dsDefinitionEdit")->text(), QStringLiteral("=far"));
        QCOMPARE(child<QListWidget>(t.source(399), "dsTagHistoryTags")->item(0)->text(), QStringLiteral("[DEFAULT]T399"));
        // Two steps back: first the kind of row 396, then the text of row 397.
        stack.undo();
        stack.undo();
        QCOMPARE(t.stored().dataSources.at(397).definition, QStringLiteral("=397"));
        QCOMPARE(t.stored().dataSources.at(396).type, QStringLiteral("tag"));
        // Makes sure that row 397 is on screen with an editor, wherever the undo left the table.
        table->scrollToBottom();
        QCOMPARE(child<QLineEdit>(t.source(397), "dsDefinitionEdit")->text(), QStringLiteral("=397"));

        // Tab from the last row on screen goes on from cell to cell as before: each row it reaches
        // comes on screen with its editors, and its type choice takes the keys.
        table->scrollToTop();
        t.editor->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(t.editor.get(), 30000));
        // The last row in view from the top. The twelve rows walked below therefore have to be
        // scrolled in one after the other.
        const int last = table->rowAt(table->viewport()->height() - 1);
        table->setFocus();
        table->setCurrentCell(last, 0);
        QTRY_VERIFY_WITH_TIMEOUT(table->hasFocus(), 30000);
        int choices = 0;
        QSet<int> definitions;
        // Ends when the twelfth row further down is reached. The limit of 200 presses is there so
        // that a focus that goes round in circles fails the check after the loop instead of
        // running forever.
        for (int press = 0; press < 200 && table->currentRow() < last + 12; ++press) {
            // The key goes to whatever has the focus now, since that moves between the table, a
            // combo and the fields of a definition from press to press.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            const int row = table->currentRow();
            QVERIFY2(table->viewport()->rect().intersects(table->visualRect(table->currentIndex())),
                     qPrintable(QStringLiteral("row %1 off screen").arg(row)));
            if (table->currentColumn() == 1) {
                QVERIFY2(cell<QComboBox>(table, row, 1) && cell<QComboBox>(table, row, 1)->hasFocus(), qPrintable(QString::number(row)));
                ++choices;
            }
            // The fields of the row's definition take the keys too, in the row's own cell.
            if (table->currentColumn() == 2) {
                QVERIFY2(t.source(row) && t.source(row)->isAncestorOf(QApplication::focusWidget()), qPrintable(QString::number(row)));
                // A set of rows, because a definition with several fields takes several presses in
                // the same cell and would otherwise be counted more than once.
                definitions << row;
            }
        }
        // The walk ends on the name cell of row last + 12, where the table itself has the focus.
        // Each row from last to last + 11 was passed whole, which gives 12 kind choices and 12
        // definitions. The editors of the rows left behind are gone again, as the last check
        // shows.
        QCOMPARE(table->currentRow(), last + 12);
        QVERIFY(table->hasFocus());
        QCOMPARE(choices, 12);
        QCOMPARE(definitions.size(), 12);
        QVERIFY(made() <= shown + 8);

        // Shift+Tab from the top row on screen: the row above comes on screen with its editors, and
        // the last field of its definition takes the keys; from there its line, typed in, is stored.
        int top = table->rowAt(0) + 1;
        // Moves down to the next row whose sixth row above has a number divisible by four. With
        // top at 19, 13 % 4 is 1, so 3 is added: top is 22 and the target row is 16, a tag. With
        // top at 18 nothing is added.
        top += (4 - (top - 6) % 4) % 4; // the row six above is a tag source
        const int far = top - 6;
        QVERIFY(far >= 0 && report.dataSources.at(far).type == QLatin1String("tag"));
        table->setCurrentCell(top, 0);
        // Puts the row at the upper edge, so the target six rows above is out of view and, as the
        // next check shows, has no editor yet.
        table->scrollTo(table->currentIndex(), QAbstractItemView::PositionAtTop);
        QVERIFY(!t.source(far));
        table->setFocus();
        // One Shift+Tab from a name cell enters the definition of the row above at its last field.
        // The inner loop then goes back through that row until the table has the focus again, on
        // the row's name; its limit of 20 presses keeps a stuck focus from hanging the test. The
        // loop stops one row below the target.
        for (int row = top - 1; row > far; --row) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
            QVERIFY2(t.source(row) && t.source(row)->isAncestorOf(QApplication::focusWidget()), qPrintable(QString::number(row)));
            for (int press = 0; press < 20 && !table->hasFocus(); ++press)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
            QVERIFY(table->hasFocus());
            QCOMPARE(table->currentRow(), row);
        }
        // The press that enters the target row. Its editor has to be made and scrolled in before
        // it can take the focus. For a tag the last field is the Browse button, and the text line
        // comes one press before it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QVERIFY(t.source(far) && table->viewport()->rect().intersects(table->visualRect(table->model()->index(far, 2))));
        QVERIFY(child<QPushButton>(t.source(far), "dsBrowseTags")->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        auto *line = child<QLineEdit>(t.source(far), "dsDefinitionEdit");
        QVERIFY(line->hasFocus());
        // Reached by Shift+Tab, a line edit has its whole text selected. End drops the selection,
        // so that the typed "+1" is added to the definition and does not replace it.
        QTest::keyClick(line, Qt::Key_End);
        QTest::keyClicks(line, QStringLiteral("+1"));
        QCOMPARE(t.stored().dataSources.at(far).definition, report.dataSources.at(far).definition + QStringLiteral("+1"));
        // A name being typed and left with Tab or Shift+Tab: it is stored, and the keys go on from its cell.
        for (const auto &[key, row, reached] : {std::tuple{Qt::Key_Tab, far + 1, "dsKindCombo"},
                                               std::tuple{Qt::Key_Backtab, far, "dsBrowseTags"}}) {
            // Both passes start from the same name cell, one row below the target. Tab goes on to
            // the kind choice of that row; Shift+Tab goes back to the Browse button of the row
            // above.
            table->setCurrentCell(far + 1, 0);
            table->setFocus();
            // F2 opens the cell's own editor, which then has the focus. The check below makes sure
            // it is a widget inside the viewport and not the table, as the keys would otherwise
            // change nothing.
            QTest::keyClick(table, Qt::Key_F2);
            QWidget *name = QApplication::focusWidget();
            QVERIFY(name && name != table && table->viewport()->isAncestorOf(name));
            QTest::keyClick(name, Qt::Key_End);
            QTest::keyClicks(name, QStringLiteral("x"));
            QTest::keyClick(name, key);
            // The object name alone is not enough, as each row has controls of these names. The
            // focus also has to be in the expected row's own cell.
            QVERIFY2(QApplication::focusWidget()->objectName() == QLatin1String(reached)
                         && (table->cellWidget(row, 1) == QApplication::focusWidget()
                             || table->cellWidget(row, 2)->isAncestorOf(QApplication::focusWidget())),
                     reached);
        }
        // Each of the two passes added one x, so both ways of leaving the cell stored what was
        // typed.
        QCOMPARE(t.stored().dataSources.at(far + 1).name, report.dataSources.at(far + 1).name + QStringLiteral("xx"));
        QVERIFY(made() <= shown + 8);
    }

    // A query or a parameter's default may be longer than a line edit takes when its text is set
    // or pasted (32767 characters): a query pasted into the definition field is stored whole, and
    // a parameter's cell edits its default whole, a character typed at its end keeping the rest.
    void longTextsAreEditedWhole()
    {
        // More than 40000 characters, above the limit of 32767 that a line edit starts with. The
        // texts end in END so that a cut at the limit would be noticed at the end and not just by
        // the length.
        const QString query = QStringLiteral("SELECT * FROM t WHERE id IN (%1) --END").arg(QString(40000, u'1'));
        const QString fallback = QString(40000, u'd') + QStringLiteral("END");
        ReportData report = namedReport(QStringLiteral("long"));
        report.dataSources = {sourceOf(QStringLiteral("rows"), QStringLiteral("query"), query, QStringLiteral("a"))};
        ReportParameter parameter;
        parameter.name = QStringLiteral("line");
        parameter.type = QStringLiteral("string");
        parameter.defaultValue = fallback;
        report.parameters = {parameter};
        EditorUnderTest t(moduleOf({report}));

        t.showTab(QStringLiteral("Data sources"));
        QTRY_VERIFY_WITH_TIMEOUT(t.source(0), 30000);
        auto *definition = child<QLineEdit>(t.source(0), "dsDefinitionEdit");
        QCOMPARE(definition->text(), query);
        const QString pasted = query + QStringLiteral(" ORDER BY id");
        // Goes through the real clipboard, since a paste is cut at the field's maximum length.
        // Everything is selected first, so the longer text takes the place of the old one.
        QApplication::clipboard()->setText(pasted);
        definition->selectAll();
        definition->paste();
        QCOMPARE(t.stored().dataSources.at(0).definition, pasted);

        t.showTab(QStringLiteral("Parameters"));
        QTableWidget *table = t.table("reportParametersTable");
        QTRY_VERIFY_WITH_TIMEOUT(table->isVisible(), 30000);
        table->setCurrentCell(0, 2);
        table->editItem(table->item(0, 2));
        // Follows the cell's editor, which the table owns and deletes when the edit ends. The
        // pointer then turns null, and that is what the wait below looks for.
        QPointer<QLineEdit> editor;
        // The table puts a cell's editor straight into its viewport, so the search is limited to
        // direct children.
        for (QLineEdit *line : table->viewport()->findChildren<QLineEdit *>(Qt::FindDirectChildrenOnly))
            editor = line;
        QVERIFY(editor);
        QCOMPARE(editor->text(), fallback);
        // Moves the cursor to the end and drops the selection. With the whole text still selected,
        // the typed character would replace all of it.
        editor->end(false);
        QTest::keyClicks(editor, QStringLiteral("!"));
        QTest::keyClick(editor, Qt::Key_Return);
        // The cell takes the editor's text once it closes.
        QTRY_VERIFY_WITH_TIMEOUT(!editor, 30000);
        QCOMPARE(t.stored().parameters.at(0).defaultValue, fallback + QLatin1Char('!'));
    }

    void dataSourceLoopGuard()
    {
        ReportData report = namedReport(QStringLiteral("loop"));
        // B reads A from the start, which is no loop as A is a constant. It stays that way through
        // the test, so the messages below name just the sources that are on a loop.
        report.dataSources = {sourceOf(QStringLiteral("A"), QStringLiteral("expression"), QStringLiteral("=1"), QStringLiteral("ida")),
                              sourceOf(QStringLiteral("B"), QStringLiteral("expression"), QStringLiteral("=ds(\"A\",\"v\")"), QStringLiteral("idb"))};
        EditorUnderTest t(moduleOf({report}));
        ModalDriver modal;
        modal.then(ModalDriver::press());
        // Typing a reference to itself is undone at once, with the self-reference text.
        child<QLineEdit>(t.source(0), "dsDefinitionEdit")->setText(QStringLiteral("={ds.A.v}"));
        // The text set just before is accepted and becomes the value to go back to; the single box
        // shows that it was not refused. This one counts as A reading itself, so both the field
        // and the stored report return to "={ds.A.v}".
        child<QLineEdit>(t.source(0), "dsDefinitionEdit")->setText(QStringLiteral("{ds.A.v}"));
        QTRY_VERIFY_WITH_TIMEOUT(modal.drained(), 30000);
        QCOMPARE(modal.boxes.size(), 1);
        QCOMPARE(modal.boxes.first(),
                 QStringLiteral("Data source loop: Data source \"A\" refers to itself, so it could never finish evaluating. An "
                                "expression data source may read other sources, but not itself.\n\nThe change was undone."));
        QCOMPARE(child<QLineEdit>(t.source(0), "dsDefinitionEdit")->text(), QStringLiteral("={ds.A.v}"));
        QCOMPARE(t.stored().dataSources.at(0).definition, QStringLiteral("={ds.A.v}"));

        // A new row that closes a loop becomes an empty expression, its name kept.
        t.click("reportDataSourcesAdd");
        QTableWidget *table = t.table("dataSourcesTable");
        const QString addedId = t.stored().dataSources.at(2).id;
        QCOMPARE(addedId.size(), 36);
        cell<QComboBox>(table, 2, 1)->setCurrentText(QStringLiteral("expression"));
        // The new row keeps the id its first commit gave it.
        QCOMPARE(t.stored().dataSources.at(2).id, addedId);
        // A now reads source3, which is still empty, so there is no loop yet. The next edit makes
        // source3 read A and closes it, and it is that edit which is taken back, not this one.
        child<QLineEdit>(t.source(0), "dsDefinitionEdit")->setText(QStringLiteral("=ds(\"source3\",\"v\")"));
        modal.then(ModalDriver::press());
        child<QLineEdit>(t.source(2), "dsDefinitionEdit")->setText(QStringLiteral("=ds(\"A\",\"v\")"));
        QTRY_VERIFY_WITH_TIMEOUT(modal.drained(), 30000);
        QCOMPARE(modal.boxes.size(), 2);
        QVERIFY(modal.boxes.last().contains(QStringLiteral("Data sources A -> source3 -> A refer to each other")));
        QCOMPARE(table->item(2, 0)->text(), QStringLiteral("source3"));
        // The text that closed the loop is cleared while the name in the first column stays. The
        // search for a cycle over what is stored then finds nothing.
        QCOMPARE(child<QLineEdit>(t.source(2), "dsDefinitionEdit")->text(), QString());
        QVERIFY(ReportBindingEngine::findDataSourceCycle(t.stored().dataSources).path.isEmpty());
    }

    void reloadWhileAsking_data()
    {
        // Carries the place in the list of cases instead of the case itself; the test builds the
        // list again and picks the same entry.
        QTest::addColumn<int>("index");
        const QList<ReloadCase> cases = reloadCases();
        for (int i = 0; i < cases.size(); ++i)
            QTest::newRow(cases.at(i).name) << i;
    }

    void reloadWhileAsking()
    {
        // The project reloads (another designer's save, a pull) while a question is up: the answer
        // is for what the question named, looked up again, and for nothing else.
        QFETCH(int, index);
        // Copied out of a temporary list. The handler below keeps a reference to this copy, so it
        // has to live until the question has been answered.
        const ReloadCase c = reloadCases().at(index);
        EditorUnderTest t(moduleOf(c.before));
        // Attached after the first load and before anything is asked, so it collects what the
        // answer leads to.
        QSignalSpy status(t.editor.get(), &ReportEditorWidget::statusMessage);
        t.editor->setCurrentReportIndex(c.report);
        // The tab of the button open, as the engineer has it.
        const bool parameters = QByteArray(c.button).contains("Parameters");
        const bool sources = QByteArray(c.button).contains("DataSources") || QByteArray(c.button).startsWith("ds");
        if (parameters || sources)
            t.showTab(parameters ? QStringLiteral("Parameters") : QStringLiteral("Data sources"));
        if (c.row >= 0)
            t.table(parameters ? "reportParametersTable" : "dataSourcesTable")->setCurrentCell(c.row, 0);
        ModalDriver modal;
        // Runs when the question appears, with the question still open. The reload comes first and
        // the answer after it, so the command has to work on a module that changed since it asked.
        modal.then([&t, &c](QWidget *asked) {
            // The reload may rebuild the row that the window belongs to, as in the tag browser
            // case, and take the window away with it. The guard turns null then, and the answer is
            // left out.
            const QPointer<QWidget> question(asked);
            reload(t.editor.get(), moduleOf(c.reloaded));
            // What the question's own loop does on its next pass: the widgets the reload let go are deleted.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            if (question)
                c.answer(question);
        });
        // A button of a data source's own editor is that row's.
        if (QByteArray(c.button).startsWith("ds"))
            child<QPushButton>(t.source(c.row), c.button)->click();
        else
            t.click(c.button);
        QTRY_VERIFY_WITH_TIMEOUT(modal.drained(), 30000);

        // Checked after the handler has run, so the answer has had its effect. The status messages
        // are compared as a whole list: one message too many fails just as a wrong one does.
        QCOMPARE(outline(t.editor->module()), c.after);
        QStringList said;
        for (const QList<QVariant> &message : std::as_const(status))
            said << message.first().toString();
        QCOMPARE(said, c.status.isEmpty() ? QStringList() : QStringList{c.status});
    }

    void answerElsewhere_data()
    {
        QTest::addColumn<int>("index");
        const QList<ElsewhereCase> cases = elsewhereCases();
        for (int i = 0; i < cases.size(); ++i)
            QTest::newRow(cases.at(i).name) << i;
    }

    // The questions open without waiting, so the editor may move on under one: its answer is for
    // the report it was asked about, in the project it was asked in, and for nothing else.
    void answerElsewhere()
    {
        QFETCH(int, index);
        const ElsewhereCase c = elsewhereCases().at(index);
        EditorUnderTest t(moduleOf(c.before));
        // Gives the project the name "Plant". The cases that open another project change it to
        // "Copy"; the others leave it.
        t.editor->setKestorContext(QStringLiteral("http://127.0.0.1:9"), QString(), QStringLiteral("Plant"));
        QSignalSpy status(t.editor.get(), &ReportEditorWidget::statusMessage);
        t.editor->setCurrentReportIndex(c.report);
        if (QByteArray(c.button).contains("Parameters")) {
            t.showTab(QStringLiteral("Parameters"));
            t.table("reportParametersTable")->setCurrentCell(0, 0);
        }
        t.click(c.button);
        // The click has returned with the question still open, so the test can take the window
        // itself and needs no ModalDriver. A command that waited for its answer would not get this
        // far.
        QPointer<QWidget> question = QApplication::activeModalWidget();
        QVERIFY(question);
        c.meanwhile(t.editor.get());
        // Moving on must leave the question standing, as it is the answer given afterwards that is
        // being tested.
        QVERIFY(question);
        // Nothing is waited for from here on: the outline and the status line have to be right
        // when the answer returns.
        c.answer(question);
        QCOMPARE(outline(t.editor->module()), c.after);
        QStringList said;
        for (const QList<QVariant> &message : std::as_const(status))
            said << message.first().toString();
        QCOMPARE(said, c.status.isEmpty() ? QStringList() : QStringList{c.status});
    }

    // Every question and refusal of the editor is answered where the test runs: none runs an
    // event loop of its own inside its command.
    void theQuestionsWaitForNothing()
    {
        // One report that can bring up each question in turn: a parameter, a group level with a
        // shape on its header, and below it a data source. The second report is there for the
        // taken name and is what remains at the end.
        ReportData report = reportOf("a", {"weight"}, {}, {"pageHeader:ph", "group-header:h1*", "detail:d",
                                                          "group-footer:f1", "pageFooter:pf"});
        report.dataSources = {sourceOf(QStringLiteral("A"), QStringLiteral("expression"), QStringLiteral("=1"), QStringLiteral("ida"))};
        EditorUnderTest t(moduleOf({report, reportOf("b")}));
        // The number of event loops running in this thread before anything is asked. A dialog run
        // with exec would add one, so an answer given at a higher level gives away a command that
        // waits.
        const int level = QThread::currentThread()->loopLevel();
        ModalDriver modal;
        // Queues one more answer and lets events run until the queue is empty and no modal window
        // is left. The second condition matters, as the next command must not start under a window
        // that is still closing.
        const auto answered = [&modal](const ModalDriver::Handler &answer) {
            modal.then(answer);
            return QTest::qWaitFor([&modal] { return modal.drained() && !QApplication::activeModalWidget(); }, 30000);
        };
        // A taken name: the prompt, then its refusal.
        t.click("reportAddButton");
        // Queued after the click, which works because the prompt is not answered before events
        // run. The name "B" collides with the report b, so the refusal needs the second answer.
        modal.then(ModalDriver::type(QStringLiteral("B")));
        QVERIFY(answered(ModalDriver::press()));
        t.click("reportRenameButton");
        QVERIFY(answered(ModalDriver::type(QStringLiteral("Alpha"))));
        t.showTab(QStringLiteral("Parameters"));
        t.table("reportParametersTable")->setCurrentCell(0, 0);
        t.click("reportParametersRemove");
        QVERIFY(answered(ModalDriver::press(QStringLiteral("Remove"))));
        t.showTab(QStringLiteral("Data sources"));
        t.table("dataSourcesTable")->setCurrentCell(0, 0);
        t.click("reportDataSourcesRemove");
        // Cancelled on purpose: source A is still needed for the loop message that comes next.
        QVERIFY(answered(ModalDriver::press(QStringLiteral("Cancel"))));
        child<QLineEdit>(t.source(0), "dsDefinitionEdit")->setText(QStringLiteral("={ds.A.v}"));
        child<QLineEdit>(t.source(0), "dsDefinitionEdit")->setText(QStringLiteral("{ds.A.v}"));
        QVERIFY(answered(ModalDriver::press()));
        t.showTab(QStringLiteral("Layout"));
        t.click("reportRemoveGroup");
        QVERIFY(answered(ModalDriver::press(QStringLiteral("Yes"))));
        child<QLineEdit>(t.editor.get(), "reportEmailEntry")->setText(QStringLiteral("not an address"));
        t.click("reportEmailAdd");
        QVERIFY(answered(ModalDriver::press()));
        t.click("reportDeleteButton");
        QVERIFY(answered(ModalDriver::press(QStringLiteral("Yes"))));
        // The nine answers are the prompt and the refusal for the new report, the rename, the
        // parameter, the data source, the loop message, the group level, the email refusal and the
        // deletion. The two name prompts are not message boxes, which leaves seven boxes.
        QCOMPARE(modal.loopLevels, QList<int>(9, level));
        QCOMPARE(modal.boxes.size(), 7);
        // The first report was renamed to Alpha and then deleted; B was refused and never added.
        QCOMPARE(outline(t.editor->module()), QStringLiteral("b[]"));
    }

    void schedules()
    {
        ReportData report = namedReport(QStringLiteral("s"));
        // Two stored values that no control in this test touches. They are compared again at the
        // end, after all the commits made by the schedule controls.
        report.distribution.ftpUrl = QStringLiteral("sftp://files.example/in");
        report.distribution.ftpCredentialRef = QStringLiteral("report-ftp:main");
        EditorUnderTest t(moduleOf({report}));
        auto *list = child<QListWidget>(t.editor.get(), "reportScheduleList");
        auto *remove = child<QPushButton>(t.editor.get(), "reportScheduleRemove");
        auto *mode = child<QComboBox>(t.editor.get(), "reportScheduleMode");
        auto *frequency = child<QComboBox>(t.editor.get(), "reportScheduleFrequency");
        auto *time = child<QTimeEdit>(t.editor.get(), "reportScheduleTime");
        auto *cron = child<QLineEdit>(t.editor.get(), "reportScheduleCron");
        auto *status = child<QLabel>(t.editor.get(), "reportScheduleCronStatus");
        // Without schedules the controls show a default one that is stored nowhere.
        child<QCheckBox>(t.editor.get(), "reportScheduleEnabled")->setChecked(true);
        QVERIFY(t.stored().schedules.isEmpty());
        QVERIFY(!remove->isEnabled());
        t.click("reportScheduleAdd");
        QCOMPARE(t.stored().schedules.size(), 1);
        // The check box was ticked while there was no schedule. That tick is not taken over: the
        // added schedule starts disabled, which the hollow circle in the list shows as well.
        QVERIFY(!t.stored().schedules.at(0).enabled);
        QCOMPARE(list->item(0)->text(), QStringLiteral("\u25CB  0 8 * * 1"));
        QCOMPARE(mode->currentIndex(), 0);
        // The default expression "0 8 * * 1" is minute 0, hour 8, weekday 1, so the Simple form
        // can show it as weekly on Monday at 08:00.
        QCOMPARE(frequency->currentText(), QStringLiteral("Weekly – Monday"));
        QCOMPARE(time->time(), QTime(8, 0));
        QVERIFY(remove->isEnabled());

        // Daily at 06:30, then Advanced shows the expression the Simple controls give.
        frequency->setCurrentIndex(0);
        time->setTime(QTime(6, 30));
        QCOMPARE(t.stored().schedules.at(0).cronExpression, QStringLiteral("30 6 * * *"));
        mode->setCurrentIndex(1);
        QCOMPARE(cron->text(), QStringLiteral("30 6 * * *"));
        // Hour 24 is one past the allowed 0 to 23. The status says so, but the text is stored all
        // the same, so that what is being typed is not lost.
        cron->setText(QStringLiteral("0 24 * * *"));
        QCOMPARE(status->text(), QStringLiteral("Invalid — a field is out of range (min 0-59, hour 0-23, day 1-31, month 1-12, weekday 0-7)"));
        QCOMPARE(t.stored().schedules.at(0).cronExpression, QStringLiteral("0 24 * * *"));
        cron->setText(QStringLiteral("0 8 * * 1-5"));
        QCOMPARE(status->text(), QStringLiteral("Valid"));

        // Overrides: blank names dropped, the later of two wins, shown sorted on reload.
        auto *overrides = child<QTableWidget>(t.editor.get(), "reportScheduleOverrides");
        // Four rows typed in this order: site North, a blank name, from, and site South. The
        // stored map has two entries, from with "{today}" and site with "South".
        for (const auto &[name, value] : {std::pair{"site", "North"}, std::pair{"", "x"}, std::pair{"from", "{today}"},
                                          std::pair{"site", "South"}}) {
            t.click("reportScheduleOverrideAdd");
            const int row = overrides->rowCount() - 1;
            overrides->item(row, 0)->setText(QString::fromUtf8(name));
            overrides->item(row, 1)->setText(QString::fromUtf8(value));
        }
        const QMap<QString, QString> stored = t.stored().schedules.at(0).parameters;
        QCOMPARE(stored, (QMap<QString, QString>{{"from", "{today}"}, {"site", "South"}}));

        // A zone outside the nine is kept.
        t.click("reportScheduleAdd");
        t.click("reportScheduleAdd");
        QCOMPARE(list->count(), 3);
        ReportConfig module = t.editor->module();
        // Changed in a copy of the module and loaded back, since the zone combo does not offer
        // this entry by itself.
        module.reports[0].schedules[2].timezone = QStringLiteral("Europe/Vienna");
        t.editor->setModule(module);
        list->setCurrentRow(2);
        QCOMPARE(child<QComboBox>(t.editor.get(), "reportScheduleTimezone")->currentText(), QStringLiteral("Europe/Vienna"));
        // An edit of another control of the same schedule. It writes the zone from the combo as
        // well, so the extra entry has to be what is chosen there.
        child<QCheckBox>(t.editor.get(), "reportScheduleEnabled")->setChecked(true);
        QCOMPARE(t.stored().schedules.at(2).timezone, QStringLiteral("Europe/Vienna"));
        // Removing the last of three selects the new last one; the only one left, then none.
        remove->click();
        QCOMPARE(list->currentRow(), 1);
        list->setCurrentRow(0);
        QCOMPARE(overrides->item(0, 0)->text(), QStringLiteral("from"));
        remove->click();
        remove->click();
        QVERIFY(t.stored().schedules.isEmpty());
        QVERIFY(!remove->isEnabled());
        QCOMPARE(t.stored().distribution.ftpUrl, QStringLiteral("sftp://files.example/in"));
        QCOMPARE(t.stored().distribution.ftpCredentialRef, QStringLiteral("report-ftp:main"));
    }

    // A schedule as stored goes back as stored when another field of the report is edited: its
    // Simple form's spelling, an expression's blanks, an override's value and the file path
    // are the engineer's; an edit of the schedule itself writes what its controls show.
    void aStoredScheduleIsWrittenBackAsItCame_data()
    {
        // How the schedule is stored, the control that is then used, what it must be stored as
        // afterwards, and the text typed into an override. With "none" the expression is not
        // edited and so keeps its zeros: "00 08 * * 1" stays, where a new time would give "0 9 * *
        // 1".
        QTest::addColumn<QString>("cron");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("edited");
        QTest::addColumn<QString>("site"); // typed into the override's value
        QTest::newRow("Simple, zero-padded") << "00 08 * * 1" << "time" << "0 9 * * 1" << " South ";
        QTest::newRow("Simple, blanks between fields") << "*/15  * * * *" << "frequency" << "*/15 * * * *" << " South ";
        QTest::newRow("Advanced, blanks around") << " 0 8 * * 1-5 " << "text" << "0 8 * * 1-5" << " South ";
        // Cutting the blanks alone is an edit too.
        QTest::newRow("an override's blanks removed") << "00 08 * * 1" << "none" << "00 08 * * 1" << "North";
    }
    void aStoredScheduleIsWrittenBackAsItCame()
    {
        QFETCH(QString, cron);
        QFETCH(QString, how);
        QFETCH(QString, edited);
        QFETCH(QString, site);
        // The leading blank of the file path, the blanks around North and a zone from outside the
        // list are all things that reading the controls back could change. The expression differs
        // from row to row and is put in below.
        QJsonObject stored = jsonObject(R"({"id":"r1","name":"r","distribution":{"filePath":" daily/r.pdf",
            "emailRecipients":["ops@plant.example"]},"schedules":[{"enabled":true,"timezone":"Europe/Vienna",
            "parameters":{"site":" North ","shift":"{today}"}}]})");
        // Arrays and objects taken out of a JSON value are copies, so each changed piece has to be
        // put back into the one that holds it, from the schedule up to the report.
        QJsonArray schedules = stored.value(QStringLiteral("schedules")).toArray();
        QJsonObject schedule = schedules.at(0).toObject();
        schedule.insert(QStringLiteral("cronExpression"), cron);
        schedules.replace(0, schedule);
        stored.insert(QStringLiteral("schedules"), schedules);
        EditorUnderTest t(moduleOf({reportDefinitionFromJson(stored)}));
        // The edit of another field. It commits the report, and the schedules and the distribution
        // are then compared as whole JSON values, so a changed blank, zero or key anywhere in them
        // fails.
        child<QPlainTextEdit>(t.editor.get(), "reportDescription")->setPlainText(QStringLiteral("Shift totals"));
        const QJsonObject written = reportDefinitionToJson(t.stored());
        QCOMPARE(written.value(QStringLiteral("description")).toString(), QStringLiteral("Shift totals"));
        QCOMPARE(written.value(QStringLiteral("schedules")), stored.value(QStringLiteral("schedules")));
        QCOMPARE(written.value(QStringLiteral("distribution")), stored.value(QStringLiteral("distribution")));

        // Its own edit: the expression its controls give, the overrides trimmed.
        if (how == QLatin1String("time")) {
            child<QTimeEdit>(t.editor.get(), "reportScheduleTime")->setTime(QTime(9, 0));
        } else if (how == QLatin1String("frequency")) {
            auto *frequency = child<QComboBox>(t.editor.get(), "reportScheduleFrequency");
            frequency->setCurrentIndex(0);
            frequency->setCurrentIndex(4);
        } else if (how == QLatin1String("text")) {
            auto *line = child<QLineEdit>(t.editor.get(), "reportScheduleCron");
            // Changes the text by one blank at the end. That is enough to count as an edit, after
            // which the expression is stored without the blanks around it.
            line->setText(line->text() + QLatin1Char(' '));
        }
        auto *overrides = t.table("reportScheduleOverrides");
        // The overrides are shown in the order of their names, so row 0 is shift and row 1 is
        // site. " South " is stored trimmed; "North" in place of " North " differs just by its
        // blanks and is stored too.
        overrides->item(1, 1)->setText(site);
        QCOMPARE(t.stored().schedules.at(0).cronExpression, edited);
        QCOMPARE(t.stored().schedules.at(0).parameters,
                 (QMap<QString, QString>{{"shift", "{today}"}, {"site", site.trimmed()}}));
    }

    // The Reports menu's "Add schedule" presses the button without taking the focus: what is
    // being typed in an override cell is stored in its schedule before the new one is shown.
    void anOverrideBeingTypedIsKeptWhenAScheduleIsAdded()
    {
        ReportData report = namedReport(QStringLiteral("s"), QStringLiteral("id-s"));
        report.schedules = {ReportSchedule{}};
        report.schedules[0].parameters = {{QStringLiteral("site"), QStringLiteral("North")}};
        EditorUnderTest t(moduleOf({report}));
        t.showTab(QStringLiteral("Schedule"));
        QTableWidget *overrides = t.table("reportScheduleOverrides");
        overrides->setFocus();
        overrides->setCurrentCell(0, 1);
        overrides->editItem(overrides->item(0, 1));
        // The cell's editor gets the focus when it opens; the keys below are sent to it and not to
        // the table.
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QLineEdit *>(QApplication::focusWidget()), 10000);
        auto *typing = qobject_cast<QLineEdit *>(QApplication::focusWidget());
        // The old value is replaced as a whole and not added to.
        typing->selectAll();
        QTest::keyClicks(typing, QStringLiteral("South"));
        // The click does not take the focus, so the open cell is not closed by losing it. The
        // command itself has to bring the typed text in while the first schedule is still the
        // current one; otherwise "South" would be lost or end up in the new schedule.
        t.click("reportScheduleAdd");
        QCOMPARE(t.stored().schedules.size(), 2);
        QCOMPARE(t.stored().schedules.at(0).parameters.value(QStringLiteral("site")), QStringLiteral("South"));
        // The new schedule starts without overrides and is the one now shown, hence the empty
        // table.
        QCOMPARE(t.stored().schedules.at(1).parameters, (QMap<QString, QString>{}));
        QCOMPARE(overrides->rowCount(), 0);
    }

    // The gateway keeps each report as a file named after it, folders folded too: a name it would
    // store as another report's file or folder is refused, as is one equal to another in any case.
    void aNameTheGatewayStoresAsAnothersIsTaken_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("taken");
        for (const char *button : {"reportAddButton", "reportRenameButton"}) {
            const QString how = QLatin1String(button) == QLatin1String("reportAddButton") ? "new " : "renamed ";
            QTest::newRow(qPrintable(how + "into a folder in another case")) << button << "area/B" << true;
            QTest::newRow(qPrintable(how + "dotted capital I")) << button << QString::fromUtf8("\u0130") << true;
            QTest::newRow(qPrintable(how + "deeper, in another case")) << button << "AREA/Sub/C" << true;
            QTest::newRow(qPrintable(how + "into the folder as it is")) << button << "Area/B" << false;
            QTest::newRow(qPrintable(how + "a file named as the folder")) << button << "area" << false;
        }
    }
    void aNameTheGatewayStoresAsAnothersIsTaken()
    {
        QFETCH(QString, button);
        QFETCH(QString, typed);
        QFETCH(bool, taken);
        EditorUnderTest t(moduleOf({namedReport(QStringLiteral("Area/A"), QStringLiteral("id-a")),
                                    namedReport(QStringLiteral("i"), QStringLiteral("id-i")),
                                    namedReport(QStringLiteral("b"), QStringLiteral("id-b"))}));
        // The report b, so that a rename has a subject. When adding, the choice makes no
        // difference.
        t.editor->setCurrentReportIndex(2);
        ModalDriver modal;
        modal.then(ModalDriver::type(typed));
        // An answer for the refusal is queued just where one is expected. A surplus answer would
        // never be used, and the wait for an empty queue would run out.
        if (taken)
            modal.then(ModalDriver::press());
        t.click(button.toLatin1().constData());
        QTRY_VERIFY_WITH_TIMEOUT(modal.drained(), 30000);
        QStringList names;
        for (const ReportData &report : t.editor->module().reports)
            names << report.name;
        const bool adding = button == QLatin1String("reportAddButton");
        if (taken) {
            QCOMPARE(modal.boxes, QStringList{QStringLiteral("Duplicate name: A report named \"%1\" already exists.").arg(typed)});
            QCOMPARE(names, (QStringList{"Area/A", "i", "b"}));
        } else {
            QVERIFY(modal.boxes.isEmpty());
            // A new report goes to the end of the list, while a renamed one keeps its place at
            // index 2.
            QCOMPARE(names, (adding ? QStringList{"Area/A", "i", "b", typed} : QStringList{"Area/A", "i", typed}));
        }
    }

    // A long name or address quoted in a refusal is cut on its own, so the words saying what is wrong stay.
    void aLongTypedValueLeavesTheReasonInView_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("reason");
        QTest::newRow("new report") << "reportAddButton" << "already exists.";
        QTest::newRow("renamed report") << "reportRenameButton" << "already exists.";
        QTest::newRow("email") << "reportEmailAdd" << "is not a valid email address.";
    }
    void aLongTypedValueLeavesTheReasonInView()
    {
        QFETCH(QString, button);
        QFETCH(QString, reason);
        // 600 letters. The first report already has this name, which makes it a taken one, and
        // without an @ it is no email address either, so one text serves all three rows.
        const QString typed = QString(600, u'a');
        EditorUnderTest t(moduleOf({namedReport(typed), namedReport(QStringLiteral("b"), QStringLiteral("id-b"))}));
        t.editor->setCurrentReportIndex(1);
        ModalDriver modal;
        // The address is typed into the tab's own field before the press; the names go into the
        // prompt that the press opens. Either way one refusal follows.
        if (button == QLatin1String("reportEmailAdd"))
            child<QLineEdit>(t.editor.get(), "reportEmailEntry")->setText(typed);
        else
            modal.then(ModalDriver::type(typed));
        modal.then(ModalDriver::press());
        t.click(button.toLatin1().constData());
        QTRY_VERIFY_WITH_TIMEOUT(modal.drained(), 30000);
        QCOMPARE(modal.boxes.size(), 1);
        const QString shown = modal.boxes.first();
        // The reason has to stand at the very end, after a blank, so the quoted value is what was
        // shortened. The whole text has to stay under 300 characters, half of what was typed, and
        // on one line.
        QVERIFY2(shown.endsWith(QLatin1Char(' ') + reason), qPrintable(shown));
        QVERIFY2(shown.size() < 300 && !shown.contains(QLatin1Char('\n')), qPrintable(shown));
        QCOMPARE(t.stored(1).name, QStringLiteral("b"));
    }

    // Each kind of edit on the General, Parameters, Data sources, Schedule and Distribution tabs is
    // one step of the shared history: undone, the module is as before and the tab shows it, so the
    // next edit of another field leaves the undone one as it was; redone, the module is as after.
    void eachTabEditIsOneStepThatUndoesExactly_data()
    {
        // Holds the name of the edit to make, not the title of a tab.
        QTest::addColumn<QString>("tab");
        // Each name has to be a key of the table of edits in the test. One that is not there would
        // give an empty function, and calling that throws.
        for (const char *row : {"description", "format", "page size", "orientation", "parameter added", "parameter renamed",
                                "source added", "source definition", "schedule added", "schedule enabled",
                                "schedule frequency", "schedule time", "schedule zone", "override added", "email added",
                                "email removed", "file path"})
            QTest::newRow(row) << QString::fromLatin1(row);
    }
    void eachTabEditIsOneStepThatUndoesExactly()
    {
        QFETCH(QString, tab);
        // One parameter, one source, one schedule and one address, so that the edits which rename,
        // change or remove something have it at row 0.
        ReportData report = reportOf(QStringLiteral("r"), {QStringLiteral("site")}, {QStringLiteral("level")});
        report.schedules = {ReportSchedule{}};
        report.distribution.emailRecipients = {QStringLiteral("ops@plant.example")};
        QUndoStack stack;
        EditorUnderTest t;
        t.editor->setUndoStack(&stack);
        t.editor->setModule(moduleOf({report}));
        const auto combo = [&t](const char *name) { return child<QComboBox>(t.editor.get(), name); };
        const auto line = [&t](const char *name) { return child<QLineEdit>(t.editor.get(), name); };
        // The edits by name; the functions refer to the editor and the helpers above, which
        // outlive the table. Where a combo is changed, the index is picked to differ from the
        // current one: choosing the same entry again would send no signal and make no step.
        const QHash<QString, std::function<void()>> edits{
            {"description", [&] { child<QPlainTextEdit>(t.editor.get(), "reportDescription")->setPlainText("Shift totals"); }},
            {"format", [&] { combo("reportFormatCombo")->setCurrentIndex(combo("reportFormatCombo")->currentIndex() == 0 ? 1 : 0); }},
            {"page size", [&] { combo("reportPageSizeCombo")->setCurrentIndex(combo("reportPageSizeCombo")->currentIndex() == 0 ? 1 : 0); }},
            {"orientation", [&] { combo("reportOrientationCombo")->setCurrentIndex(1 - combo("reportOrientationCombo")->currentIndex()); }},
            {"parameter added", [&] { t.click("reportParametersAdd"); }},
            {"parameter renamed", [&] { t.table("reportParametersTable")->item(0, 0)->setText("area"); }},
            {"source added", [&] { t.click("reportDataSourcesAdd"); }},
            {"source definition", [&] { child<QLineEdit>(t.source(0), "dsDefinitionEdit")->setText("=42"); }},
            {"schedule added", [&] { t.click("reportScheduleAdd"); }},
            {"schedule enabled", [&] { child<QCheckBox>(t.editor.get(), "reportScheduleEnabled")->setChecked(true); }},
            {"schedule frequency", [&] { combo("reportScheduleFrequency")->setCurrentIndex(0); }},
            {"schedule time", [&] { child<QTimeEdit>(t.editor.get(), "reportScheduleTime")->setTime(QTime(6, 30)); }},
            {"schedule zone", [&] { combo("reportScheduleTimezone")->setCurrentIndex(combo("reportScheduleTimezone")->currentIndex() == 0 ? 1 : 0); }},
            {"override added", [&] {
                 // Three actions on one new row, the row itself, its name and its value, that
                 // together have to come out as a single step, as the count below applies to this
                 // edit too.
                 t.click("reportScheduleOverrideAdd");
                 auto *overrides = child<QTableWidget>(t.editor.get(), "reportScheduleOverrides");
                 overrides->item(overrides->rowCount() - 1, 0)->setText("site");
                 overrides->item(overrides->rowCount() - 1, 1)->setText("North");
             }},
            {"email added", [&] {
                 line("reportEmailEntry")->setText("shift@plant.example");
                 t.click("reportEmailAdd");
             }},
            {"email removed", [&] {
                 child<QListWidget>(t.editor.get(), "reportEmailList")->setCurrentRow(0);
                 t.click("reportEmailRemove");
             }},
            {"file path", [&] { line("reportFilePath")->setText("daily/{name}.pdf"); }},
        };
        // The whole module as JSON, so that a side effect of an edit or an undo in some other
        // field shows up as well.
        const auto json = [&t] { return reportingConfigToJson(t.editor->module()); };
        const QJsonObject before = json();
        edits.value(tab)();
        const QJsonObject after = json();
        QVERIFY(after != before);
        QCOMPARE(stack.count(), 1);
        QVERIFY(!stack.undoText().isEmpty());

        // Back, forth and back again: the second undo shows that the redo left the history in
        // order.
        stack.undo();
        QCOMPARE(json(), before);
        stack.redo();
        QCOMPARE(json(), after);
        stack.undo();
        QCOMPARE(json(), before);
        // The tab shows the undone state: an edit of another field changes that field alone.
        const bool pathTouched = tab != QLatin1String("file path");
        // The field edited next is the file path, or the description when the file path was the
        // edit under test. If a control still showed the undone value, this commit would write it
        // into the report again.
        edits.value(pathTouched ? QStringLiteral("file path") : QStringLiteral("description"))();
        // The state before the first edit with just the second one applied. It goes through
        // reading and writing once more, as the module in the editor did not.
        ReportConfig expected = reportingConfigFromJson(before);
        if (pathTouched)
            expected.reports[0].distribution.filePath = QStringLiteral("daily/{name}.pdf");
        else
            expected.reports[0].description = QStringLiteral("Shift totals");
        QCOMPARE(json(), reportingConfigToJson(expected));
        // A new step after an undo drops the undone one from the stack, so the count is 1 again
        // and not 2.
        QCOMPARE(stack.count(), 1);
        stack.undo();
        QCOMPARE(json(), before);
    }

    // Another designer's save reloads the reports, and an undo puts a copy back, while the engineer
    // is at work on the second schedule or in the description: the controls stay on what was being
    // edited, so the next keys change that and nothing else.
    void aReloadOrUndoLeavesTheEditInPlace_data()
    {
        // The first column chooses between an undo and a reload, the second whether the report
        // under test is the only one or comes after another.
        QTest::addColumn<bool>("undo");
        QTest::addColumn<int>("at");
        QTest::newRow("reload") << false << 1;
        QTest::newRow("undo") << true << 1;
        QTest::newRow("first report, reload") << false << 0;
        QTest::newRow("first report, undo") << true << 0;
    }
    void aReloadOrUndoLeavesTheEditInPlace()
    {
        QFETCH(bool, undo);
        QFETCH(int, at);
        ReportData report = reportOf(QStringLiteral("r"));
        report.description = QStringLiteral("Shift totals");
        // The second schedule differs from the default first one in both expression and zone, so a
        // control that jumped back to the first would show it in either.
        ReportSchedule weekdays;
        weekdays.cronExpression = QStringLiteral("0 8 * * 1-5");
        weekdays.timezone = QStringLiteral("Europe/Paris");
        report.schedules = {ReportSchedule{}, weekdays};
        QUndoStack stack;
        EditorUnderTest t;
        t.editor->setUndoStack(&stack);
        t.editor->setModule(at == 1 ? moduleOf({reportOf(QStringLiteral("other")), report}) : moduleOf({report}));
        t.editor->setCurrentReportIndex(at);
        t.showTab(QStringLiteral("Schedule"));
        auto *list = child<QListWidget>(t.editor.get(), "reportScheduleList");
        auto *cron = child<QLineEdit>(t.editor.get(), "reportScheduleCron");
        list->setCurrentRow(1);
        QCOMPARE(cron->text(), QStringLiteral("0 8 * * 1-5"));
        // What happens behind the engineer's back. A reload brings a change made elsewhere, in the
        // other report or, where there is just one report, in the module's enabled flag. An undo
        // takes back the latest step, whatever that was.
        const auto putBack = [&] {
            if (undo) {
                stack.undo();
                return;
            }
            ReportConfig saved = t.editor->module();
            if (at == 1)
                saved.reports[0].description = QStringLiteral("Changed by another designer");
            else
                saved.enabled = !saved.enabled;
            reload(t.editor.get(), saved);
        };
        cron->setText(QStringLiteral("0 9 * * 1-5"));
        putBack();
        // After the undo the expression is the old one with hour 8; after the reload it is the one
        // just typed with hour 9. In both cases the second schedule is still chosen and the field
        // shows what is stored.
        QCOMPARE(t.stored(at).schedules.at(1).cronExpression, undo ? QStringLiteral("0 8 * * 1-5") : QStringLiteral("0 9 * * 1-5"));
        QCOMPARE(list->currentRow(), 1);
        QCOMPARE(cron->text(), t.stored(at).schedules.at(1).cronExpression);
        // The next edit has to go into the second schedule. The first one is checked to still have
        // its default zone and expression, since that is where the edit would land if the
        // selection had been reset.
        child<QComboBox>(t.editor.get(), "reportScheduleTimezone")->setCurrentText(QStringLiteral("Asia/Tokyo"));
        QCOMPARE(t.stored(at).schedules.at(0).timezone, QStringLiteral("UTC"));
        QCOMPARE(t.stored(at).schedules.at(0).cronExpression, QStringLiteral("0 8 * * 1"));
        QCOMPARE(t.stored(at).schedules.at(1).timezone, QStringLiteral("Asia/Tokyo"));

        // Typing on in the description after the reload goes on where the cursor was.
        t.showTab(QStringLiteral("General"));
        auto *description = child<QPlainTextEdit>(t.editor.get(), "reportDescription");
        // The focus and the cursor are set once, here. The keys after putBack are sent without
        // touching either, so they land wherever the reload or undo left the cursor.
        description->setFocus();
        description->moveCursor(QTextCursor::End);
        QTest::keyClicks(description, QStringLiteral(" of"));
        putBack();
        const QString putBackText = t.stored(at).description;
        // The typed " of" is one step, so the undo takes it back whole. The keys that follow are
        // then added to "Shift totals" or to "Shift totals of".
        QCOMPARE(putBackText, undo ? QStringLiteral("Shift totals") : QStringLiteral("Shift totals of"));
        QTest::keyClicks(description, QStringLiteral(" day"));
        QCOMPARE(t.stored(at).description, putBackText + QStringLiteral(" day"));

        // So does a path being typed into, and a cron expression.
        t.showTab(QStringLiteral("Distribution"));
        auto *path = child<QLineEdit>(t.editor.get(), "reportFilePath");
        path->setFocus();
        path->setText(QStringLiteral("daily/.pdf"));
        // Position 6 is just behind "daily/", so the text becomes "daily/shift.pdf" with the
        // cursor before the dot. After a reload "_1" goes in there and gives "daily/shift_1.pdf";
        // a cursor moved to the end would give a path ending in "_1".
        path->setCursorPosition(6);
        QTest::keyClicks(path, QStringLiteral("shift"));
        putBack();
        QTest::keyClicks(path, QStringLiteral("_1"));
        // Undone, the path typed goes as one step, and the cursor stays at the end of what is left.
        QCOMPARE(t.stored(at).distribution.filePath, undo ? QStringLiteral("_1") : QStringLiteral("daily/shift_1.pdf"));
        t.showTab(QStringLiteral("Schedule"));
        cron->setFocus();
        // Position 2 is just before the hour. The undo here takes back the path typed above and
        // not the expression, so the key 1 turns hour 8 into 18, or hour 9 into 19 after a reload.
        cron->setCursorPosition(2);
        putBack();
        QTest::keyClicks(cron, QStringLiteral("1"));
        QCOMPARE(t.stored(at).schedules.at(1).cronExpression, undo ? QStringLiteral("0 18 * * 1-5") : QStringLiteral("0 19 * * 1-5"));
    }

    // An undo that shows another report leaves nothing of the one the engineer was on behind:
    // opened later (from the project browser), that one opens on its first schedule.
    void aReportOpenedAfterAnUndoElsewhereStartsAfresh()
    {
        ReportData second = reportOf(QStringLiteral("second"));
        second.schedules = {ReportSchedule{}, ReportSchedule{}};
        second.schedules[1].cronExpression = QStringLiteral("0 8 * * 1-5");
        QUndoStack stack;
        EditorUnderTest t;
        t.editor->setUndoStack(&stack);
        t.editor->setModule(moduleOf({reportOf(QStringLiteral("first")), second}));
        // The one step in the history, and it belongs to the first report. The undo below has to
        // go back to that report to show what it changed.
        child<QPlainTextEdit>(t.editor.get(), "reportDescription")->setPlainText(QStringLiteral("Shift totals"));
        QCOMPARE(stack.count(), 1);
        child<QComboBox>(t.editor.get(), "reportSelectorCombo")->setCurrentIndex(1);
        t.showTab(QStringLiteral("Schedule"));
        auto *list = child<QListWidget>(t.editor.get(), "reportScheduleList");
        // The selection that must not be remembered. It is made in the second report before the
        // undo leads away from it.
        list->setCurrentRow(1);
        stack.undo();
        QCOMPARE(t.editor->currentReportIndex(), 0);
        QVERIFY(t.stored(0).description.isEmpty());

        t.editor->setCurrentReportIndex(1);
        // The default first schedule is shown, with the expression "0 8 * * 1", although the
        // second one was chosen when the report was left.
        QCOMPARE(list->currentRow(), 0);
        QCOMPARE(child<QLineEdit>(t.editor.get(), "reportScheduleCron")->text(), QStringLiteral("0 8 * * 1"));
    }

    // A field's own history (Ctrl+Z in it) is of what it showed: moved on to another schedule or
    // report that holds the same text, the field starts with none, and Ctrl+Z there changes nothing.
    void aFieldsOwnUndoStaysWithWhatItShowed_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("tab");
        QTest::newRow("cron expression, another schedule") << "reportScheduleCron" << "Schedule";
        QTest::newRow("file path, another report") << "reportFilePath" << "Distribution";
        QTest::newRow("description, another report") << "reportDescription" << "General";
    }
    void aFieldsOwnUndoStaysWithWhatItShowed()
    {
        QFETCH(QString, field);
        QFETCH(QString, tab);
        ReportData report = reportOf(QStringLiteral("first"));
        report.description = QStringLiteral("Shift totals");
        report.distribution.filePath = QStringLiteral("daily/{name}.pdf");
        // Two equal schedules here, and below a second report that differs from this one just in
        // id and name. Whatever the field moves on to has the same text, so comparing texts would
        // not tell that it now shows something else.
        report.schedules = {ReportSchedule{}, ReportSchedule{}};
        ReportData twin = report;
        twin.id = QStringLiteral("twin");
        twin.name = QStringLiteral("second");
        EditorUnderTest t(moduleOf({report, twin}));
        t.showTab(tab);
        QWidget *edit = child<QWidget>(t.editor.get(), field.toLatin1().constData());
        const bool cron = field == QLatin1String("reportScheduleCron");
        // Reads either kind of field, the one-line ones and the description.
        const auto text = [edit] {
            if (auto *line = qobject_cast<QLineEdit *>(edit))
                return line->text();
            return qobject_cast<QPlainTextEdit *>(edit)->toPlainText();
        };
        const QString start = text();
        edit->setFocus();
        // Moves to the end of the text; the multi-line field needs Ctrl for that, as End alone
        // stops at the end of the line.
        QTest::keyClick(edit, Qt::Key_End, cron ? Qt::NoModifier : Qt::ControlModifier);
        const QString last = start.right(1);
        // The last character is deleted and typed again. The text is as it was, but the field now
        // has a history of its own that Ctrl+Z could step through.
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, last);
        QCOMPARE(text(), start);
        const ReportConfig before = t.editor->module();

        if (cron)
            child<QListWidget>(t.editor.get(), "reportScheduleList")->setCurrentRow(1);
        else
            child<QComboBox>(t.editor.get(), "reportSelectorCombo")->setCurrentIndex(1);
        QCOMPARE(text(), start);
        edit->setFocus();
        // If the earlier history were still there, this would delete the last character again, now
        // in another schedule or report. The module is compared as a whole to show that nothing
        // was committed.
        QTest::keyClick(edit, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(text(), start);
        QCOMPARE(reportingConfigToJson(t.editor->module()), reportingConfigToJson(before));
    }

    // Typing in one field folds into one step; edits of two things, even from one control (two
    // addresses added from the entry, two schedules switched on from one check box), are a step each.
    void typingFoldsAndSeparateEditsDoNot()
    {
        ReportData report = reportOf(QStringLiteral("r"));
        report.schedules = {ReportSchedule{}, ReportSchedule{}};
        report.schedules[0].parameters = {{QStringLiteral("from"), QStringLiteral("{today}")}, {QStringLiteral("site"), QStringLiteral("North")}};
        QUndoStack stack;
        EditorUnderTest t;
        t.editor->setUndoStack(&stack);
        t.editor->setModule(moduleOf({report}));
        t.showTab(QStringLiteral("General"));
        auto *description = child<QPlainTextEdit>(t.editor.get(), "reportDescription");
        description->setFocus();
        // Five keys, one step.
        QTest::keyClicks(description, QStringLiteral("Shift"));
        QCOMPARE(stack.count(), 1);

        t.showTab(QStringLiteral("Distribution"));
        auto *entry = child<QLineEdit>(t.editor.get(), "reportEmailEntry");
        entry->setFocus();
        // Both addresses come from the same field, so the control alone must not decide what is
        // folded together. One step from the description and two from the addresses make three.
        for (const char *address : {"a@plant.example", "b@plant.example"}) {
            entry->setText(QString::fromLatin1(address));
            QTest::keyClick(entry, Qt::Key_Return);
        }
        QCOMPARE(stack.count(), 3);

        t.showTab(QStringLiteral("Schedule"));
        auto *list = child<QListWidget>(t.editor.get(), "reportScheduleList");
        auto *enabled = child<QCheckBox>(t.editor.get(), "reportScheduleEnabled");
        // The same holds for the check box: it is switched on once for each of the two schedules,
        // which brings the count to five.
        for (int row : {0, 1}) {
            list->setCurrentRow(row);
            enabled->setFocus();
            QTest::keyClick(enabled, Qt::Key_Space);
        }
        QCOMPARE(stack.count(), 5);

        // The five steps are taken back one at a time, newest first: the second check box, the
        // first one, the second address, the first address, and the description.
        stack.undo();
        QVERIFY(t.stored().schedules.at(0).enabled);
        QVERIFY(!t.stored().schedules.at(1).enabled);
        stack.undo();
        QVERIFY(!t.stored().schedules.at(0).enabled);
        stack.undo();
        QCOMPARE(t.stored().distribution.emailRecipients, QStringList{QStringLiteral("a@plant.example")});
        stack.undo();
        stack.undo();
        QVERIFY(t.stored().distribution.emailRecipients.isEmpty());
        QVERIFY(t.stored().description.isEmpty());

        // Two overrides' values edited, from one cell editor's place: two steps.
        list->setCurrentRow(0);
        auto *overrides = child<QTableWidget>(t.editor.get(), "reportScheduleOverrides");
        overrides->setFocus();
        // Finds a row by the override's name at each use and does not rely on its place. The name
        // has to be in the table, as the item found is used without a check.
        const auto row = [overrides](const QString &name) {
            return overrides->findItems(name, Qt::MatchExactly).value(0)->row();
        };
        overrides->item(row(QStringLiteral("from")), 1)->setText(QStringLiteral("{yesterday}"));
        overrides->item(row(QStringLiteral("site")), 1)->setText(QStringLiteral("South"));
        // The first of these edits dropped the five undone steps, so the two values are all there
        // is. Undoing one gives back "North" and leaves "{yesterday}", which shows that they were
        // kept apart.
        QCOMPARE(stack.count(), 2);
        stack.undo();
        QCOMPARE(t.stored().schedules.at(0).parameters.value(QStringLiteral("from")), QStringLiteral("{yesterday}"));
        QCOMPARE(t.stored().schedules.at(0).parameters.value(QStringLiteral("site")), QStringLiteral("North"));
        stack.undo();
        QCOMPARE(t.stored().schedules.at(0).parameters.value(QStringLiteral("from")), QStringLiteral("{today}"));

        // Two overrides removed: two steps.
        for (int i = 0; i < 2; ++i) {
            // Row 0 each time: after the first removal the other override has moved up there.
            overrides->setCurrentCell(0, 0);
            t.click("reportScheduleOverrideRemove");
        }
        QVERIFY(t.stored().schedules.at(0).parameters.isEmpty());
        // Again the undone steps were dropped, and the two removals remain. One undo brings back
        // one override.
        QCOMPARE(stack.count(), 2);
        stack.undo();
        QCOMPARE(t.stored().schedules.at(0).parameters.size(), 1);
    }

    // A parameter's or an override's cell being typed in when another designer's save reloads the
    // reports stays open with what was typed, so Enter still stores it.
    void aCellBeingTypedInOutlivesAReload_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("tab");
        QTest::addColumn<int>("at");
        // Two tables with cells typed into, each with the report at index 1 behind another one and
        // as the only report at index 0.
        QTest::newRow("parameter default") << "reportParametersTable" << "Parameters" << 1;
        QTest::newRow("override value") << "reportScheduleOverrides" << "Schedule" << 1;
        QTest::newRow("first report, parameter default") << "reportParametersTable" << "Parameters" << 0;
        QTest::newRow("first report, override value") << "reportScheduleOverrides" << "Schedule" << 0;
    }
    void aCellBeingTypedInOutlivesAReload()
    {
        QFETCH(QString, table);
        QFETCH(QString, tab);
        QFETCH(int, at);
        ReportData report = reportOf(QStringLiteral("r"), {QStringLiteral("site")});
        report.schedules = {ReportSchedule{}};
        report.schedules[0].parameters = {{QStringLiteral("site"), QString()}};
        EditorUnderTest t(at == 1 ? moduleOf({reportOf(QStringLiteral("other")), report}) : moduleOf({report}));
        t.editor->setCurrentReportIndex(at);
        t.showTab(tab);
        QTableWidget *cells = t.table(table.toLatin1().constData());
        // The default value of a parameter is in column 2, the value of an override in column 1.
        const int column = table == QLatin1String("reportParametersTable") ? 2 : 1;
        cells->setFocus();
        cells->setCurrentCell(0, column);
        cells->editItem(cells->item(0, column));
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QLineEdit *>(QApplication::focusWidget()), 10000);
        // The text is just in the cell's editor at this point. The module copied below does not
        // hold it yet, so the reload cannot bring it back; the open editor is the one place it
        // exists.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("South"));

        ReportConfig saved = t.editor->module();
        if (at == 1)
            saved.reports[0].description = QStringLiteral("Changed by another designer");
        else
            saved.enabled = !saved.enabled;
        reload(t.editor.get(), saved);

        // The focus is asked for again after the reload. A line edit with the typed text has to
        // hold it, so the keys go on into the same cell.
        auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
        QVERIFY(editor);
        QCOMPARE(editor->text(), QStringLiteral("South"));
        QTest::keyClick(editor, Qt::Key_Return);
        // The cell takes what its editor holds from the event loop.
        const auto storedValue = [&t, column, at] {
            const ReportData stored = t.stored(at);
            return column == 2 ? stored.parameters.value(0).defaultValue
                               : stored.schedules.value(0).parameters.value(QStringLiteral("site"));
        };
        QTRY_COMPARE_WITH_TIMEOUT(storedValue(), QStringLiteral("South"), 10000);
        // The reload's own change has to be there as well. Storing the cell afterwards must not
        // put back a copy of the module from before the reload.
        if (at == 1)
            QCOMPARE(t.stored(0).description, QStringLiteral("Changed by another designer"));
        else
            QCOMPARE(t.editor->module().enabled, saved.enabled);
    }

    void distribution()
    {
        EditorUnderTest t(moduleOf({namedReport(QStringLiteral("d"))}));
        auto *entry = child<QLineEdit>(t.editor.get(), "reportEmailEntry");
        ModalDriver modal;
        modal.then(ModalDriver::press());
        // The blank inside makes it invalid, and trimming would not help. After the refusal the
        // text is still in the field so that it can be corrected.
        entry->setText(QStringLiteral("ops @plant.example"));
        t.click("reportEmailAdd");
        QTRY_VERIFY_WITH_TIMEOUT(modal.drained(), 30000);
        QCOMPARE(modal.boxes, QStringList{QStringLiteral("Invalid email: \"ops @plant.example\" is not a valid email address.")});
        QCOMPARE(entry->text(), QStringLiteral("ops @plant.example"));
        // The same address twice, with blanks around it. Both are stored, trimmed: the list does
        // not drop duplicates.
        for (int i = 0; i < 2; ++i) {
            entry->setText(QStringLiteral(" ops@plant.example "));
            QTest::keyClick(entry, Qt::Key_Return);
        }
        QCOMPARE(t.stored().distribution.emailRecipients, (QStringList{"ops@plant.example", "ops@plant.example"}));
        child<QLineEdit>(t.editor.get(), "reportFilePath")->setText(QStringLiteral(" daily/{name}.pdf "));
        QCOMPARE(t.stored().distribution.filePath, QStringLiteral("daily/{name}.pdf"));
        // Removes by row and not by text, so of the two equal addresses one remains.
        child<QListWidget>(t.editor.get(), "reportEmailList")->setCurrentRow(0);
        t.click("reportEmailRemove");
        QCOMPARE(t.stored().distribution.emailRecipients.size(), 1);
    }
};

TESSAN_TEST(TestReportEditor)

} // namespace reporteditor
#include "TestReportEditor.moc"
