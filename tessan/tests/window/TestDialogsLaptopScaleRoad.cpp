// The designer on a 1366x768 laptop shown at 150 % (910x512 to the program), with a window
// manager and the real gateway: its tall dialogs open inside the screen, every button of theirs
// lies on it and is the widget a click there reaches, the default button is a Tab stop and
// Return in the first field presses it, and no label is cut.
#include "TessanTestRegistry.h"
#include "TestSupport.h"
#include "WindowFixture.h"

#include "LaptopRoad.h"
#include "ModalDriver.h"

#include "app/DeleteViewDialog.h"
#include "app/DiagnosticConsoleDialog.h"
#include "app/KeyboardShortcutsDialog.h"
#include "app/TessanMainWindow.h"
#include "app/TessanPreferencesDialog.h"
#include "dialogs/BrandKitDialog.h"
#include "dialogs/ProjectSettingsDialog.h"
#include "dialogs/StyleClassEditorDialog.h"
#include "editor/ExternalEditorSetupDialog.h"
#include "scripting/NewScriptDialog.h"
#include "scripting/ScriptTriggerPanel.h"
#include "tags/ExpressionTagDialog.h"
#include "tags/FolderToUdtDialog.h"
#include "tags/TagGroupEditorDialog.h"
#include "tags/UdtEditorDialog.h"
#include "ui/views/NewViewDialog.h"
#include "bindings/BindingManagerDialog.h"
#include "bindings/FindReplaceBindingsDialog.h"
#include "clients/KestorTagClient.h"
#include "editor/CodeEditorPanel.h"
#include "inspector/ConfigureEventsDialog.h"
#include "inspector/PropertyEditor.h"
#include "inspector/StyleEditorDialog.h"
#include "model/ScreenDiff.h"
#include "ostrel/style/OstrelStyle.h"
#include "ostrel/widgets/FilePrompts.h"
#include "ostrel/widgets/SegmentedControl.h"
#include "ondira/AgentEditorDialog.h"
#include "ondira/AgentRunDialog.h"
#include "ondira/OndiraDockPanel.h"
#include "ondira/OndiraSummaryDialog.h"
#include "ondira/UserToolEditorDialog.h"
#include "pipelines/PipelineEditorWidget.h"
#include "pipelines/PipelineNodePropertyWidget.h"
#include "scriptgraph/ScriptGraphEditorDialog.h"
#include "scriptgraph/ScriptGraphEditorWidget.h"
#include "session/KestorConnectionStore.h"
#include "start/KestorConnectionCard.h"
#include "start/TessanHomeDialog.h"
#include "tags/DeviceTagImportDialog.h"
#include "tags/QrLabelExportDialog.h"
#include "tags/TagEditorDialog.h"
#include "templates/InsertScreenTemplateDialog.h"
#include "templates/InsertTemplateDialog.h"
#include "templates/PaletteTemplateLibrary.h"
#include "templates/SaveAsTemplateDialog.h"
#include "templates/SaveSelectionTemplateDialog.h"
#include "ui/sourcecontrol/VisualDiffDialog.h"
#include "ui/tags/TagBindingDialog.h"
#include "ui/views/IconLibraryDialog.h"
#include "ui/views/ViewPropertiesDialog.h"
#include "bindings/BindingPickerDialog.h"
#include "bindings/ComponentPropertyPickerDialog.h"
#include "model/ReportDefinition.h"
#include "notifications/NotificationRecordDialogs.h"
#include "reports/RenderPreviewDialog.h"
#include "reports/RenderReportDialog.h"
#include "reports/ReportRenderClient.h"
#include "session/MfaChallenge.h"
#include "start/KestorConnectionEditDialog.h"
#include "start/MfaChallengeDialog.h"
#include "start/NewProjectDialog.h"
#include "start/OpenProjectDialog.h"
#include "start/ReauthDialog.h"
#include "tags/UdtInstanceDialogs.h"
#include "ui/views/ParamEditorDialog.h"
#include "ui/views/PropertyPickerDialog.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QPixmap>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QCursor>
#include <QDockWidget>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyleOptionComboBox>
#include <QTabWidget>
#include <QTest>
#include <QtMath>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>

#include <algorithm>
#include <functional>
#include <memory>

namespace dialogslaptopscaleroad {

using namespace ostrel::tessan;
using namespace windowtest;

namespace {

// One row of the dialog table: how to build a dialog and, where it has a field and button pair,
// what Return must do in it. dialogsFitTheScreen takes ownership of what make returns and uses it
// at once, so a maker has to return a real dialog, not null.
struct DialogCase {
    // Serves as the test row's tag and, with each space turned into a hyphen, as part of the
    // screenshot's file name: "agent run" gives laptop-150-agent-run.png. Keep names unique and
    // free of characters a file name can't hold, or one picture overwrites another.
    const char *name;
    // The first argument is the main window, the second the tag client made in initTestCase; cases
    // that need no tags leave it unnamed. The dialog may come back hidden or already open, since
    // the caller calls show() either way.
    std::function<QDialog *(QWidget *parent, KestorTagClient *tags)> make;
    // Return typed in this field presses that button; empty when the case has no such pair.
    const char *returnFrom = "";
    // Object name of the button, looked up when returnFrom is not empty. Set both or neither: with
    // a field but no button the lookup finds nothing and the row fails.
    const char *defaultButton = "";
};

// Labels bound to that many tags of one folder: a row for the folder and one for each tag.
QDialog *saveSelectionWithTags(int count, QWidget *parent)
{
    // With a count of 3 the labels are v1 to v3 at x 10, 20 and 30, bound to V1, V2 and V3 under
    // [default]Valves. Every path differs, so no two labels share a tag and the number of tag rows
    // follows the count.
    QJsonArray components;
    for (int i = 1; i <= count; ++i)
        components.append(QJsonObject{{"id", QStringLiteral("v%1").arg(i)}, {"type", "label"}, {"x", 10 * i}, {"y", 10},
                                      {"width", 40}, {"height", 20},
                                      {"props", QJsonObject{{"value", QJsonObject{{"type", "tag"},
                                                                                  {"path", QStringLiteral("[default]Valves/V%1").arg(i)}}}}}});
    return new SaveSelectionTemplateDialog(components, QStringLiteral("Valve bank"), {QStringLiteral("Valves")}, true, {}, parent);
}

// A report with a parameter of each kind the render dialogs ask for, and a data source.
ReportData reportWithParameters()
{
    // The parameter names come from the types, as in "stringParameter" or "dateTimeParameter". The
    // binding picker case refers to {param.stringParameter}, so changing the naming here means
    // changing that expression as well.
    ReportData report;
    report.name = QStringLiteral("Shift summary");
    for (const char *type : {"string", "integer", "float", "boolean", "date", "dateTime"}) {
        ReportParameter parameter;
        parameter.name = QStringLiteral("%1Parameter").arg(QString::fromLatin1(type));
        parameter.type = QString::fromLatin1(type);
        parameter.description = QStringLiteral("What the %1 parameter narrows the report to").arg(QString::fromLatin1(type));
        report.parameters.append(parameter);
    }
    ReportDataSource source;
    source.id = QStringLiteral("ds1");
    source.name = QStringLiteral("Line speeds");
    report.dataSources.append(source);
    return report;
}

// A report asking for more parameters than a short screen has rows for.
QList<ReportParameter> manyParameters()
{
    // Every third parameter is a date, the others are strings: 3, 6, 9, 12, 15 and 18 give six
    // dates among twelve strings. The mix puts two kinds of input field in the same long form.
    QList<ReportParameter> parameters;
    for (int i = 1; i <= 18; ++i) {
        ReportParameter parameter;
        parameter.name = QStringLiteral("line%1Shift").arg(i);
        parameter.type = i % 3 == 0 ? QStringLiteral("date") : QStringLiteral("string");
        parameters.append(parameter);
    }
    return parameters;
}

// A client no gateway answers for the given dialog; it goes with the dialog.
ReportRenderClient *renderClientFor(QObject *owner)
{
    // The client belongs to the given owner from the start, so it is freed even if it is never
    // handed on. The render preview case passes the window first, because the dialog's constructor
    // already needs the client, and then moves the client to the dialog.
    auto *client = new ReportRenderClient(owner);
    client->setBaseUrl(QStringLiteral("http://127.0.0.1:9"));
    return client;
}

// A flat list of three components, each with an id, a type and a display name under meta. The
// component picker and the property picker share it, so a change here alters the layout both are
// measured with.
QVariantList screenComponents()
{
    return {QVariantMap{{"id", "root"}, {"type", "container"}, {"meta", QVariantMap{{"name", "Root"}}}},
            QVariantMap{{"id", "c1"}, {"type", "label"}, {"meta", QVariantMap{{"name", "LevelLabel"}}}},
            QVariantMap{{"id", "c2"}, {"type", "button"}, {"meta", QVariantMap{{"name", "StartPumpButton"}}}}};
}

// One definition, Pump, with four members of the same data type and unit. The overrides case names
// its type "Pump" and passes this list along, so the two names have to agree for the instance to
// have a definition.
QList<UdtDefinition> knownUdts()
{
    UdtDefinition pump;
    pump.name = QStringLiteral("Pump");
    for (const char *member : {"Speed", "Running", "Fault", "Hours"})
        pump.members.append({QString::fromLatin1(member), QStringLiteral("Float8"), {}, {}, QStringLiteral("rpm"), 0});
    return {pump};
}

// The list is built on the first call and kept for the rest of the run, so the index stored by
// dialogsFitTheScreen_data still points at the same case when the test method reads it. Building
// the list makes no dialog: each maker runs when its own row does. Entries without the last two
// strings leave them empty and skip the Return check.
const QList<DialogCase> &dialogCases()
{
    static const QList<DialogCase> cases{
        {"agent editor",
         [](QWidget *parent, KestorTagClient *) { return new ondira::AgentEditorDialog(nullptr, {}, true, parent); },
         "agentEd_name", "agentEd_save"},
        {"MCP tool editor",
         [](QWidget *parent, KestorTagClient *) { return new ondira::UserToolEditorDialog(nullptr, {}, true, parent); },
         "userToolEd_name", "userToolEd_save"},
        {"agent run",
         [](QWidget *parent, KestorTagClient *) { return new ondira::AgentRunDialog(nullptr, QStringLiteral("rca"), 1, parent); }},
        {"tag editor",
         [](QWidget *parent, KestorTagClient *tags) {
             return new TagEditorDialog(tags, kTagPath, CapabilitySet{}, parent);
         }},
        {"binding manager",
         [](QWidget *parent, KestorTagClient *tags) {
             return new BindingManagerDialog(tags, {}, QString(), QString(), {}, {}, {}, {}, {}, {}, parent);
         }},
        {"style editor",
         [](QWidget *parent, KestorTagClient *) {
             return new inspector::StyleEditorDialog({{"id", "c1"}, {"type", "label"}}, false, parent);
         }},
        {"configure events",
         [](QWidget *parent, KestorTagClient *) {
             // The dialog asks for its component through a callback. The callback captures nothing
             // and builds a fresh map on each call, so it stays valid after this local context is
             // gone.
             inspector::EventEditingContext context;
             context.component = [] { return QVariantMap{{"id", "c1"}, {"type", "button"}}; };
             return new inspector::ConfigureEventsDialog(context, parent);
         }},
        {"script graph",
         [](QWidget *parent, KestorTagClient *) {
             return new ScriptGraphEditorDialog(QStringLiteral("Graph"), false, {}, parent);
         }},
        {"insert screen template",
         [](QWidget *parent, KestorTagClient *) {
             return new InsertScreenTemplateDialog(
                 {{QStringLiteral("t1"), QStringLiteral("Tank"), QStringLiteral("A tank"), {QStringLiteral("level")}}}, {}, parent);
         }},
        {"insert screen template with many tags",
         [](QWidget *parent, KestorTagClient *) {
             // Produces Pump1Speed to Pump24Speed. From 22 px a row on, 24 rows need 528 px, more
             // than the 512 px the screen is high, so the form can fit only by scrolling its rows.
             QStringList names;
             for (int i = 1; i <= 24; ++i)
                 names << QStringLiteral("Pump%1Speed").arg(i);
             // With a picker every row has its own Browse button, each of which must be reachable.
             return new InsertScreenTemplateDialog({{QStringLiteral("t1"), QStringLiteral("Pump house"), QStringLiteral("Pumps"), names}},
                                                   [](const QString &, QWidget *, std::function<void(const QString &)>) {}, parent);
         }},
        {"insert template with many tags",
         [](QWidget *parent, KestorTagClient *) {
             // The same number of rows as the screen template case, but for a single component
             // template. The two dialogs are different classes, so each needs its own long list.
             QStringList names;
             for (int i = 1; i <= 24; ++i)
                 names << QStringLiteral("Valve%1").arg(i);
             palettetemplate::Entry entry;
             entry.id = QStringLiteral("valves");
             entry.name = QStringLiteral("Valve bank");
             entry.kind = QStringLiteral("component");
             return new InsertTemplateDialog(entry, names, false, true, {}, parent);
         }},
        {"save selection as template with a few tags",
         [](QWidget *parent, KestorTagClient *) { return saveSelectionWithTags(3, parent); }},
        {"save selection as template with many tags",
         [](QWidget *parent, KestorTagClient *) { return saveSelectionWithTags(24, parent); }},
        {"save project as template",
         [](QWidget *parent, KestorTagClient *) {
             // At 1280x800 the picture is larger than the whole 910x512 screen, so a dialog that
             // took its size from the picture would fail the frame check. The fill matters too: a
             // new QPixmap holds undefined pixels until it is painted.
             QPixmap picture(1280, 800);
             picture.fill(QColor(40, 90, 160));
             return new SaveAsTemplateDialog(QStringLiteral("Plant"), QStringLiteral("North line"), picture, parent);
         }},
        {"device tag import",
         [](QWidget *parent, KestorTagClient *tags) {
             return new DeviceTagImportDialog({QStringLiteral("default")}, tags, parent);
         }},
        {"equipment QR label",
         [](QWidget *parent, KestorTagClient *) {
             return new QrLabelExportDialog(QStringLiteral("Plant"), QStringLiteral("https://gateway.example:8443"), parent);
         }},
        {"bind tag", [](QWidget *parent, KestorTagClient *tags) { return new TagBindingDialog(tags, kTagPath, parent); }},
        {"icon library", [](QWidget *parent, KestorTagClient *) { return new IconLibraryDialog(QString(), parent); }},
        {"visual diff",
         [](QWidget *parent, KestorTagClient *) {
             return VisualDiffDialog::openTextDiff({{LineDiffKind::Same, QStringLiteral("a"), 1, 1}}, QStringLiteral("main.py"),
                                                   QStringLiteral("before"), QStringLiteral("after"), parent);
         }},
        {"expanded code editor",
         [](QWidget *parent, KestorTagClient *) {
             return new editor::CodeEditorDialog(QStringLiteral("return 1"), editor::CodeLanguage::Python,
                                                 QStringLiteral("Handler"), parent);
         }},
        {"project settings",
         [](QWidget *parent, KestorTagClient *) { return new ProjectSettingsDialog(QVariantMap{}, parent); }},
        {"preferences", [](QWidget *parent, KestorTagClient *) { return new TessanPreferencesDialog(parent); }},
        {"keyboard shortcuts",
         [](QWidget *parent, KestorTagClient *) {
             // With every menu command of the window, as Help opens it.
             return new KeyboardShortcutsDialog(static_cast<QMainWindow *>(parent)->menuBar(), parent);
         }},
        {"new script",
         [](QWidget *parent, KestorTagClient *) {
             return new NewScriptDialog(QStringLiteral("New script"), true, [](const QString &) { return QString(); }, parent);
         }},
        {"new view", [](QWidget *parent, KestorTagClient *) { return new NewViewDialog(parent); }},
        {"expression tag",
         [](QWidget *parent, KestorTagClient *tags) {
             return new ExpressionTagDialog(tags, QStringLiteral("default"), QStringLiteral("Line"), {}, parent);
         }},
        {"UDT editor",
         [](QWidget *parent, KestorTagClient *) {
             UdtDefinition pump;
             pump.name = QStringLiteral("Pump");
             return new UdtEditorDialog({}, pump, parent);
         }},
        {"folder to UDT",
         [](QWidget *parent, KestorTagClient *tags) { return new FolderToUdtDialog(QStringLiteral("[default]Line"), tags, parent); }},
        {"tag groups", [](QWidget *parent, KestorTagClient *tags) { return new TagGroupEditorDialog(tags, true, parent); }},
        {"style classes",
         [](QWidget *parent, KestorTagClient *) { return new StyleClassEditorDialog(QVariantMap{}, parent); }},
        {"brand kit",
         [](QWidget *parent, KestorTagClient *) { return new BrandKitDialog(QVariantMap{}, QString(), parent); }},
        {"diagnostic console", [](QWidget *parent, KestorTagClient *) { return new DiagnosticConsoleDialog(parent); }},
        {"external editor setup", [](QWidget *parent, KestorTagClient *) { return new ExternalEditorSetupDialog(parent); }},
        {"view properties",
         [](QWidget *parent, KestorTagClient *) {
             // With its name error shown, the tallest it gets.
             auto *dialog = new ViewPropertiesDialog({{"name", "Main"}, {"rootComponent", "canvas"}}, parent);
             // Both lookups are used without a check, so renaming either widget in the dialog
             // crashes this maker instead of failing a test. The text has to be set before the
             // click, as the click is what makes the dialog judge the name.
             dialog->findChild<QLineEdit *>(QStringLiteral("viewPropertiesName"))->setText(QStringLiteral("Bad*name"));
             // click() works on a button that is not shown yet, as long as it is enabled. The
             // dialog therefore already carries its error when it is first laid out and measured.
             // The later Return check counts presses of this same button, which holds whether or
             // not the name is accepted.
             dialog->findChild<QPushButton *>(QStringLiteral("viewPropertiesSave"))->click();
             return dialog;
         },
         "viewPropertiesName", "viewPropertiesSave"},
        {"binding picker",
         [](QWidget *parent, KestorTagClient *) {
             const ReportData report = reportWithParameters();
             return new BindingPickerDialog(&report, QStringLiteral("{param.stringParameter}"), QStringLiteral("text"), parent);
         }},
        {"component property picker",
         [](QWidget *parent, KestorTagClient *) { return new ComponentPropertyPickerDialog(screenComponents(), parent); }},
        {"property picker",
         [](QWidget *parent, KestorTagClient *) {
             return new PropertyPickerDialog(QVariantMap{{"operator", "jo"}}, QVariantMap{{"selectedLine", 2}},
                                             QVariantMap{{"lineId", "L2"}}, screenComponents(), parent);
         }},
        {"render report",
         [](QWidget *parent, KestorTagClient *) {
             auto *dialog = new RenderReportDialog(QStringLiteral("Plant"), QStringLiteral("Shift summary"),
                                                   reportWithParameters().parameters, nullptr, QStringLiteral("pdf"), parent);
             return dialog;
         }},
        {"render report with many parameters",
         [](QWidget *parent, KestorTagClient *) {
             return new RenderReportDialog(QStringLiteral("Plant"), QStringLiteral("Shift summary"), manyParameters(), nullptr,
                                           QStringLiteral("pdf"), parent);
         }},
        {"report parameters with many parameters",
         [](QWidget *parent, KestorTagClient *) -> QDialog * {
             // Opened as the report designer's Render opens it, on its own.
             askReportParameters(parent, manyParameters(), [](const QJsonObject &) {});
             // The call hands back no dialog, so the prompt is looked up by object name under the
             // window. That works because the prompt exists, as a descendant of the parent, by the
             // time the call returns.
             return parent->findChild<QDialog *>(QStringLiteral("reportParametersPrompt"));
         }},
        {"render preview",
         [](QWidget *parent, KestorTagClient *) {
             // The client starts under the window and moves to the dialog two lines on. Without
             // that move it would stay with the window for the rest of the run; with it, deleting
             // the dialog deletes the client.
             auto *client = renderClientFor(parent);
             auto *dialog = new RenderPreviewDialog(QStringLiteral("Plant"), QStringLiteral("Shift summary"), {}, client, parent);
             client->setParent(dialog);
             return dialog;
         }},
        {"UDT instance",
         [](QWidget *parent, KestorTagClient *tags) {
             return new UdtInstancePickerDialog(knownUdts(), QStringLiteral("[default]Line"), tags, parent);
         }},
        {"UDT instance overrides",
         [](QWidget *parent, KestorTagClient *tags) {
             // The type name is the one knownUdts() defines. The instance path lies in the Line
             // folder, the same folder the instance picker case above offers as the target.
             return new UdtInstanceOverridesDialog(QStringLiteral("[default]Line/Pump1"), QStringLiteral("Pump"), {}, knownUdts(),
                                                   tags, parent);
         }},
        {"connection edit", [](QWidget *parent, KestorTagClient *) { return new KestorConnectionEditDialog(std::nullopt, parent); }},
        {"MFA enrolment",
         [](QWidget *parent, KestorTagClient *) {
             // The enroll flag, with the key and the URI filled in, is what sets this case apart
             // from "MFA code" below, which leaves all three at their defaults. Both go through
             // the same dialog class, so the two cases cover its two layouts.
             MfaChallenge challenge;
             challenge.challenge = QStringLiteral("c1");
             challenge.enroll = true;
             challenge.username = QStringLiteral("engineer");
             challenge.expiresInSeconds = 300;
             challenge.secret = QStringLiteral("JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI");
             challenge.otpauthUri = QStringLiteral("otpauth://totp/Ostrel:engineer?secret=JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI");
             // The dialog takes the network manager in its constructor, so the manager has to
             // exist first and has no parent at that point. Once the dialog is there it becomes
             // the parent, and the manager is deleted with it.
             auto *network = new QNetworkAccessManager;
             auto *dialog = new MfaChallengeDialog(QStringLiteral("http://127.0.0.1:9"), network, challenge, parent);
             network->setParent(dialog);
             return dialog;
         }},
        {"MFA code",
         [](QWidget *parent, KestorTagClient *) {
             MfaChallenge challenge;
             challenge.challenge = QStringLiteral("c1");
             challenge.username = QStringLiteral("engineer");
             challenge.expiresInSeconds = 300;
             auto *network = new QNetworkAccessManager;
             auto *dialog = new MfaChallengeDialog(QStringLiteral("http://127.0.0.1:9"), network, challenge, parent);
             network->setParent(dialog);
             return dialog;
         }},
        {"sign in again",
         [](QWidget *parent, KestorTagClient *) {
             return new ReauthDialog(QStringLiteral("http://127.0.0.1:9"), QStringLiteral("engineer"),
                                     QStringLiteral("Your session expired. Sign in again to keep your unsaved changes."), QString(),
                                     parent);
         }},
        {"open project", [](QWidget *parent, KestorTagClient *) { return new OpenProjectDialog(QStringLiteral("Plant"), parent); }},
        {"new project", [](QWidget *parent, KestorTagClient *) { return new NewProjectDialog(parent); }},
        {"roster record",
         [](QWidget *parent, KestorTagClient *) {
             // The contact ids are what a roster refers to. Both contacts are given whole here, so
             // the record can be shown without a call to the gateway.
             const QJsonArray contacts{QJsonObject{{"id", "jo"}, {"name", "Jo Operator"}},
                                       QJsonObject{{"id", "sam"}, {"name", "Sam Shift Lead"}}};
             // It comes up already open (window-modal), as the other record dialogs do, and is checked as it is:
             // hidden and shown again at once, a busy window manager can drop the second mapping.
             return openRosterDialog(parent, QJsonObject{{"id", "day"}, {"name", "Day shift"}}, contacts, {},
                                     QStringLiteral("day"), [](const QJsonObject &) {});
         }},
        {"assistant summary",
         [](QWidget *parent, KestorTagClient *) {
             // With an answer shown: a summary, its sources and the data classes sent.
             auto *dialog = new ondira::OndiraSummaryDialog({QStringLiteral("folder"), QStringLiteral("[default]Line/Pumps")}, nullptr,
                                                            parent);
             // The result is filled in by hand and the dialog gets no service, so the answer page
             // can be measured without a request. ok must be true for this to stand as an answer
             // and not as a failed request.
             ondira::SummaryResult result;
             result.ok = true;
             result.generatedAt = QStringLiteral("2026-12-30 06:00");
             result.summary = QStringLiteral("Pump 2 tripped twice overnight on high motor temperature; Pump 1 carried the line.");
             // Six sources, for Pump1 to Pump6, each with a long tag path. They test the height of
             // the source list and the width of its lines together.
             for (int i = 1; i <= 6; ++i)
                 result.citations.append({QStringLiteral("alarm"), QStringLiteral("[default]Line/Pumps/Pump%1/MotorTemp").arg(i)});
             result.dataClasses = {QStringLiteral("tag values"), QStringLiteral("alarm history"), QStringLiteral("tag metadata")};
             dialog->showResult(result);
             return dialog;
         }},
        {"parameter editor",
         [](QWidget *parent, KestorTagClient *tags) {
             // The values are a string, a number with a fraction and a boolean, so the form is
             // measured with more than one kind of value. The second map holds a tag path.
             return new ParamEditorDialog(QVariantMap{{"lineId", "L2"}, {"speedSetpoint", 1450.5}, {"showTrend", true}},
                                          QVariantMap{{"pumpTagPath", "[default]Line/Pumps/Pump1"}}, tags, parent);
         }},
        {"roster entry record",
         [](QWidget *parent, KestorTagClient *) {
             const QJsonArray contacts{QJsonObject{{"id", "jo"}, {"name", "Jo Operator"}}};
             return openRosterEntryDialog(parent, QJsonObject{{"contact", "jo"}}, contacts, [](const QJsonObject &) {});
         }},
        {"on-call window record",
         [](QWidget *parent, KestorTagClient *) {
             return openWindowDialog(parent, QJsonObject{{"days", QJsonArray{1, 2, 3, 4, 5}}, {"start", "06:00"}, {"end", "14:00"}},
                                     [](const QJsonObject &) {});
         }},
        {"colour picker",
         [](QWidget *parent, KestorTagClient *) -> QDialog * {
             // As the inspector and the style editor open it.
             auto *picker = new QColorDialog(QColor(40, 90, 160), parent);
             // The option adds the opacity field to Qt's colour dialog. It has to be set before
             // the dialog is shown and measured, or the picker would be checked at a smaller size
             // than the one users meet.
             picker->setOption(QColorDialog::ShowAlphaChannel);
             return picker;
         }},
        {"file picker",
         [](QWidget *parent, KestorTagClient *) -> QDialog * {
             return ui::askForFile(parent, ui::FileAsk::SaveFile, QStringLiteral("Export screens"), QString(),
                                   QStringLiteral("JSON (*.json)"), QStringLiteral("exportScreensFileDialog"),
                                   [](const QString &) {});
         }},
        {"find and replace bindings",
         [](QWidget *parent, KestorTagClient *) { return new FindReplaceBindingsDialog(nullptr, QStringLiteral("Main"), parent); }},
        {"delete view with many references",
         [](QWidget *parent, KestorTagClient *) {
             // Thirty entries in each list, 60 lines in all, along with a long view name. That is
             // far more than 512 px can show at once, so the lists have to scroll while the
             // buttons stay in view.
             QStringList references;
             QStringList others;
             for (int i = 1; i <= 30; ++i) {
                 references << QStringLiteral("Page /line%1: primary view").arg(i);
                 others << QStringLiteral("Line %1 overview").arg(i);
             }
             return new DeleteViewDialog(QStringLiteral("Packaging hall overview with every line"), references, others, parent);
         }},
        {"tag change trigger with a bad tag",
         [](QWidget *parent, KestorTagClient *) {
             // The trigger tag has no bracketed prefix, unlike [default]Line/Pumps and the other
             // full tag paths in this table; it is the bad tag the case is named after. The title
             // carries a long dash, so it isn't plain ASCII.
             return new ScriptTriggerDialog(QStringLiteral("Script trigger — OnLevel"),
                                            {{"type", "tagChange"}, {"name", "OnLevel"}, {"triggerTag", "Tanks/Level"}},
                                            [](const QString &, QWidget *, std::function<void(const QString &)>) {}, parent);
         }},
        {"message handler trigger",
         [](QWidget *parent, KestorTagClient *) {
             return new ScriptTriggerDialog(QStringLiteral("Script trigger — OnMessage"), {{"type", "message"}, {"name", "OnMessage"}},
                                            {}, parent);
         }},
        {"contact record",
         [](QWidget *parent, KestorTagClient *) {
             return openContactDialog(parent, QJsonObject{{"id", "jo"}, {"name", "Jo Operator"}}, {}, QStringLiteral("jo"),
                                      [](const QJsonObject &) {});
         }},
    };
    return cases;
}

// The inspector's spin and combo boxes whose shown text is wider than the room they give it.
QString valueBoxCuts(QWidget *inspector)
{
    // An empty result means every visible box shows its text whole. A cut box adds an entry that
    // starts with "spin box" or "combo", while finding no box at all gives a text that starts with
    // "no ". sideDocksShowWholeTexts tells the two apart by that start, so keep the wording.
    QStringList cuts;
    int seen = 0;
    for (QAbstractSpinBox *spin : inspector->findChildren<QAbstractSpinBox *>()) {
        auto *edit = spin->findChild<QLineEdit *>();
        // Hidden boxes are passed over because their width may not come from a finished layout. A
        // spin box without an inner line edit has nothing to measure.
        if (!spin->isVisible() || !edit)
            continue;
        ++seen;
        // For a spin box, text() includes its prefix and suffix, so a unit shown after the number
        // counts towards the width.
        const QString text = spin->text();
        // Four pixels of the line edit are kept back as not free for text. In an edit 60 px wide
        // the room is 56: a text of 56 px passes, one of 57 px is reported.
        const int room = edit->width() - 4;
        if (edit->fontMetrics().horizontalAdvance(text) > room)
            cuts << QStringLiteral("spin box %1 \"%2\" (%3 px in %4)")
                        .arg(spin->property("propertyName").toString(), text)
                        .arg(edit->fontMetrics().horizontalAdvance(text))
                        .arg(room);
    }
    for (QComboBox *combo : inspector->findChildren<QComboBox *>()) {
        if (!combo->isVisible())
            continue;
        ++seen;
        // initFrom fills in the general state of the widget, such as its rectangle, font metrics
        // and palette, but nothing particular to a combo box. editable is therefore set by hand,
        // since styles may lay out the text area of an editable box differently.
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = combo->isEditable();
        // The style is asked for the text area itself, which leaves out the arrow and the frame.
        // Measuring against the full width of the box would let a text pass that runs under the
        // arrow.
        const int room = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo).width();
        const QString text = combo->currentText();
        if (combo->fontMetrics().horizontalAdvance(text) > room)
            cuts << QStringLiteral("combo %1 \"%2\" (%3 px in %4)")
                        .arg(combo->property("propertyName").toString(), text)
                        .arg(combo->fontMetrics().horizontalAdvance(text))
                        .arg(room);
    }
    // Without this an inspector that has not been filled yet would have no cuts and count as good.
    // The caller keeps waiting for as long as it gets this text.
    if (seen == 0)
        return QStringLiteral("no value boxes shown");
    return cuts.join(QStringLiteral("; "));
}

// Tells whether the widget is in the window's ring of focus widgets. The ring also holds widgets
// that Tab skips, so this is half of the answer; unusableParts checks the button's focus policy
// for the other half.
bool inFocusChain(QWidget *window, QWidget *widget)
{
    QWidget *w = window;
    // The ring normally comes back to the window, which ends the walk with false. The limit of
    // 2000 steps ends it too if the links never lead back, so a broken ring fails the check
    // instead of hanging the test.
    for (int i = 0; i < 2000; ++i) {
        w = w->nextInFocusChain();
        if (w == widget)
            return true;
        if (w == window)
            return false;
    }
    return false;
}

// What of the window does not fit its screen's available area, or cannot be used there.
QString unusableParts(QWidget *window)
{
    // availableGeometry leaves out what the desktop reserves, such as a panel, where the window
    // system reports it. The result is a list of problems joined with "; ", empty when all is
    // well. Callers poll this function, so each call measures from scratch.
    const QRect room = window->screen()->availableGeometry();
    QStringList out;
    const QRect frame = ostrel::test::frameOnScreen(window);
    // The placeholders are numbered by the order of the arguments, not by their place in the text:
    // %5 and %6 take the room, %7 and %8 the least size. The least size tells a window that can't
    // shrink enough from one that was merely put in the wrong place.
    if (!room.contains(frame))
        out << QStringLiteral("frame %1,%2 %3x%4 (least %7x%8) outside %5x%6")
                   .arg(frame.x())
                   .arg(frame.y())
                   .arg(frame.width())
                   .arg(frame.height())
                   .arg(room.width())
                   .arg(room.height())
                   .arg(window->minimumSizeHint().width())
                   .arg(window->minimumSizeHint().height());
    // findChildren goes down into dialogs that are children of this window as well. Comparing
    // button->window() leaves their buttons out, since those belong to another window on the
    // screen.
    for (QPushButton *button : window->findChildren<QPushButton *>()) {
        if (!button->isVisible() || button->window() != window)
            continue;
        // In a scroll area, usable once scrolled to, as moving the focus to it does.
        for (QWidget *up = button->parentWidget(); up; up = up->parentWidget())
            if (auto *area = qobject_cast<QScrollArea *>(up)) {
                // Scrolls the innermost area that holds the button and stops there. The scroll
                // position is not put back, so after the check the window stays where the last
                // button inside an area left it, and a screenshot taken then shows it that way.
                area->ensureWidgetVisible(button);
                break;
            }
        const QRect at(button->mapToGlobal(QPoint(0, 0)), button->size());
        const QString name = QStringLiteral("button \"%1\"").arg(button->text().isEmpty() ? button->objectName() : button->text());
        // The whole button has to lie in the room, not just its middle. One that doesn't is
        // reported once and skipped, since asking what a click would hit there would add a second
        // message about the same fault.
        if (!room.contains(at)) {
            out << name + QStringLiteral(" off the screen at %1,%2").arg(at.x()).arg(at.y());
            continue;
        }
        // widgetAt returns the program's topmost widget at that point, or null where another
        // program's window or the desktop is. So this finds both a button under a sibling widget
        // and a dialog stacked beneath a foreign window.
        QWidget *hit = QApplication::widgetAt(at.center());
        // A child widget inside the button counts as the button. isAncestorOf is false for null,
        // so a miss is reported as covered by "nothing". dialogsFitTheScreen searches for the
        // words " covered by " to decide whether to raise the dialog, so the two texts must change
        // together.
        if (hit != button && !button->isAncestorOf(hit))
            out << name + QStringLiteral(" covered by %1").arg(hit ? QString::fromLatin1(hit->metaObject()->className()) : QStringLiteral("nothing"));
        // The button Enter presses is a Tab stop too.
        if (button->isEnabled() && button->isDefault() && (!(button->focusPolicy() & Qt::TabFocus) || !inFocusChain(window, button)))
            out << name + QStringLiteral(" not reached with Tab");
    }
    return out.join(QStringLiteral("; "));
}

// What of a widget on the screen is drawn apart from its background (the colour at its top
// left corner): the box, in the program's pixels, around the pixels far from that colour.
QRect inkOnScreen(QWidget *widget)
{
    // Window 0 means the whole screen, so the picture shows what is really displayed at the
    // widget's place, with anything on top of it, and not a fresh drawing of the widget. The fixed
    // format makes the colours comparable whatever the screen delivers.
    const QImage shot =
        widget->screen()->grabWindow(0, widget->mapToGlobal(QPoint(0, 0)).x(), widget->mapToGlobal(QPoint(0, 0)).y(),
                                     widget->width(), widget->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    // Without a picture the result is an empty rectangle with width and height 0. The caller's
    // test for at least 8 px then fails and is tried again.
    if (shot.isNull())
        return {};
    // The pixel one step in from the corner stands for the background. A widget whose drawing
    // reaches that pixel would turn the measure around and have its ground counted as ink.
    const QColor background = shot.pixelColor(1, 1);
    QRect ink;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            // The largest difference among red, green and blue decides. On a ground of 240 a grey
            // of 180 differs by 60 and is ignored, while 170 differs by 70 and counts. Faint
            // shading and soft edges therefore don't make the box larger.
            if (std::max({qAbs(c.red() - background.red()), qAbs(c.green() - background.green()),
                          qAbs(c.blue() - background.blue())}) > 64)
                ink |= QRect(x, y, 1, 1);
        }
    // The picture is in device pixels, while the caller compares with widget sizes. At a ratio of
    // 1.5, ink that starts at 6 and is 15 wide becomes 4 and 10. The start is rounded down and the
    // size up, and a ratio of 0 is replaced by 1 to avoid a division by zero.
    const qreal ratio = shot.devicePixelRatio() > 0 ? shot.devicePixelRatio() : 1.0;
    return QRect(QPoint(qFloor(ink.left() / ratio), qFloor(ink.top() / ratio)),
                 QSize(qCeil(ink.width() / ratio), qCeil(ink.height() / ratio)));
}

} // namespace

// Runs one designer window against one gateway through all the checks. Qt Test calls the slots in
// the order they are declared, and they share the window, its docks, the project on the gateway
// and the saved connections. So each check sets up the workspace it needs, and moving a slot can
// change what the next ones start from.
class TestDialogsLaptopScaleRoad : public QObject
{
    Q_OBJECT

    RoadGateway gw;
    // Declared before the window, so it is destroyed after it: members go in reverse order, the
    // tag client first, then the window, this page and last the gateway. The window thus never
    // outlives what it was opened with.
    StandInPage page;
    std::unique_ptr<TessanMainWindow> window;
    // Passed to each dialog maker as a plain pointer. It is created in initTestCase, since the
    // gateway's address is asked for after the gateway has started.
    std::unique_ptr<KestorTagClient> tags;

private slots:
    void initTestCase()
    {
        // If the screen is not the one these checks were written for, the run ends here: Qt Test
        // skips the test methods once initTestCase fails. On a larger screen they could pass
        // without showing anything.
        QCOMPARE(qApp->primaryScreen()->devicePixelRatio(), 1.5);
        QCOMPARE(qApp->primaryScreen()->geometry().height(), 512);
        // 768 / 1.5 is exactly 512, so the height is compared exactly. 1366 / 1.5 is 910.67, which
        // can come out as 910 or 911, so the width may be off by one.
        QVERIFY(qAbs(qApp->primaryScreen()->geometry().width() - 910) <= 1);
        QVERIFY(gw.start());
        window = openStandInWindow(gw, page);
        QVERIFY(window);
        tags = std::make_unique<KestorTagClient>(gw.baseUrl(), gw.developerToken);
    }

    // The window toolbar at the window's least width, expanded: the named-query buttons sit on
    // its ground, not on squares of their own, and still show their hover look. First after the
    // window opens: the docks the later checks fill widen its least width past the toolbar's.
    void namedQueryButtonsSitOnTheExpandedToolbar()
    {
        // The workspace is chosen before the window is made narrow, because the window's least
        // width, read below, depends on what it is showing.
        window->activateWorkspace(QStringLiteral("named-queries"));
        window->showNormal();
        // The window manager carries out the change later. A resize sent while the window is still
        // maximized could be ignored or undone, so the test waits for the state to change first.
        QTRY_VERIFY_WITH_TIMEOUT(!window->isMaximized(), 20000);
        window->resize(window->minimumSizeHint().width(), window->height());
        auto *bar = window->findChild<QToolBar *>(QStringLiteral("toolbarDesigner"));
        QVERIFY(bar);
        // This is the name Qt itself gives to the extension button of a toolbar. The search is
        // limited to direct children so that it can't return the button of another toolbar placed
        // inside this one.
        auto *more = bar->findChild<QToolButton *>(QStringLiteral("qt_toolbar_ext_button"), Qt::FindDirectChildrenOnly);
        QVERIFY(more);
        // The button is visible only when the toolbar has more than it can show, so this proves
        // the narrow width took effect. On failure the message gives the actual and the wanted
        // widths of both window and toolbar.
        QTRY_VERIFY2_WITH_TIMEOUT(more->isVisible(),
                                  qPrintable(QStringLiteral("window %1 (least %2), toolbar %3 of %4")
                                                 .arg(window->width())
                                                 .arg(window->minimumSizeHint().width())
                                                 .arg(bar->width())
                                                 .arg(bar->sizeHint().width())),
                                  20000);
        // The findings are kept and judged at the very end. A failing QVERIFY2 leaves the method
        // at once, and the window would otherwise stay narrow and in this workspace for all the
        // checks that follow.
        const QString problems = namedQueryButtonFaces(window.get());
        ostrel::test::screenshotAs(QStringLiteral("laptop-150-named-query-buttons.png"));
        window->activateWorkspace(QStringLiteral("hallix"));
        window->showMaximized();
        // A width above the least one shows that the window manager has maximized the window
        // again. Only then is the next check free to measure.
        QTRY_VERIFY_WITH_TIMEOUT(window->width() > window->minimumSizeHint().width(), 20000);
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    }

    // Each row carries the position of its case in dialogCases(), starting with 0 for the agent
    // editor. The test method reads the case back from the same list, so a new entry there becomes
    // a new row with no change here.
    void dialogsFitTheScreen_data()
    {
        QTest::addColumn<int>("which");
        for (int i = 0; i < dialogCases().size(); ++i)
            QTest::newRow(dialogCases().at(i).name) << i;
    }
    // Takes one dialog through the same sequence: build, show, activate, check its place and
    // buttons, check its layout, take a picture, press Return where the case asks for it, close.
    // The Return step comes last because it may close the dialog or change what it shows.
    void dialogsFitTheScreen()
    {
        QFETCH(int, which);
        const DialogCase &c = dialogCases().at(which);
        // The dialog has the window as parent but is owned here, so it is deleted at the end of
        // the row even when a check fails halfway. Deleting a child widget also removes it from
        // its parent, so the window doesn't free it again.
        std::unique_ptr<QDialog> dialog(c.make(window.get(), tags.get()));
        // A dialog set to delete itself on closing would be freed by close() or by the Return step
        // and then a second time by the unique_ptr. The flag has to be cleared before anything can
        // close it.
        dialog->setAttribute(Qt::WA_DeleteOnClose, false);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get(), 30000));
        ostrel::test::activate(dialog.get());
        // The window manager places a new window; the checks wait for where it put it. Under a loaded
        // suite it has once stacked a dialog under the window it belongs to: which window is on top is
        // the manager's business, so a dialog found covered is raised again before it is checked anew.
        QString problems;
        // Returns what it found before raising the dialog, so that round still counts as a
        // failure. The next round measures again, and the dialog passes only when a later look
        // finds it uncovered.
        const auto usable = [&dialog] {
            QString found = unusableParts(dialog.get());
            if (found.contains(QLatin1String(" covered by "))) {
                dialog->raise();
                dialog->activateWindow();
            }
            return found;
        };
        // The assignment sits inside the condition so that the message shows the findings of the
        // last attempt. The check is repeated until it comes back empty or 30 seconds have gone
        // by.
        QTRY_VERIFY2_WITH_TIMEOUT((problems = usable()).isEmpty(), qPrintable(problems), 30000);
        // A drawing canvas and the columns of a file list scroll sideways by their nature; everything else fits.
        const auto fitProblems = [&dialog] {
            // layoutProblems joins its findings with "; ", so they can be split, filtered one by
            // one and joined again. SkipEmptyParts keeps an empty text from becoming one empty
            // entry.
            QStringList out = layoutProblems(dialog.get()).split(QStringLiteral("; "), Qt::SkipEmptyParts);
            // The exception for the list's columns holds only for a QFileDialog. In any other
            // dialog a tree that scrolls sideways is still reported.
            const bool files = qobject_cast<QFileDialog *>(dialog.get());
            out.removeIf([files](const QString &p) {
                return p.startsWith(QLatin1String("sideways scroll bar in QGraphicsView")) ||
                       (files && p.startsWith(QLatin1String("sideways scroll bar in QTreeView")));
            });
            return out.join(QStringLiteral("; "));
        };
        QTRY_VERIFY2_WITH_TIMEOUT((problems = fitProblems()).isEmpty(), qPrintable(problems), 30000);
        ostrel::test::screenshotAs(QStringLiteral("laptop-150-%1.png").arg(QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-'))));
        // Tests the first character: an empty string starts with its terminator, which is 0, so
        // cases without a pair skip this block.
        if (*c.returnFrom) {
            auto *field = dialog->findChild<QLineEdit *>(QString::fromLatin1(c.returnFrom));
            auto *button = dialog->findChild<QPushButton *>(QString::fromLatin1(c.defaultButton));
            QVERIFY(field && button);
            // The spy has to be in place before the key is pressed, as it records only the signals
            // sent after it was made. The count must be exactly 1, so a press that reaches no
            // button fails.
            QSignalSpy pressed(button, &QPushButton::clicked);
            field->setFocus(Qt::OtherFocusReason);
            // The key goes through the real keyboard to whatever has the focus, so the test waits
            // for the field to have it. Otherwise Return could go to another widget and press the
            // button for the wrong reason, or not at all.
            QTRY_VERIFY_WITH_TIMEOUT(field->hasFocus(), 30000);
            ostrel::test::pressKeys({QStringLiteral("Return")});
            QTRY_COMPARE_WITH_TIMEOUT(pressed.count(), 1, 20000);
        }
        dialog->close();
    }

    // The preferences with each of their tabs: the dialog stays on the screen, every text and
    // button of the tab whole.
    void preferencesTabsFit()
    {
        auto dialog = std::make_unique<TessanPreferencesDialog>(window.get());
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get(), 30000));
        ostrel::test::activate(dialog.get());
        auto *tabs = dialog->findChild<QTabWidget *>();
        // With a single tab the loop would say nothing about switching, so finding fewer than two
        // is treated as a failure of the test itself.
        QVERIFY(tabs && tabs->count() > 1);
        QStringList problems;
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            QString found;
            // Each tab gets up to 30 seconds of its own to settle. qWaitFor is used here because,
            // unlike the QTRY macros, it doesn't leave the method on failure, so the remaining
            // tabs are still looked at.
            const bool fits = QTest::qWaitFor([&] {
                // Two empty results join to a single space, which trimmed() turns into an empty
                // text. Without the trim a tab with no problems would never count as fitting.
                found = QStringList{unusableParts(dialog.get()), layoutProblems(dialog.get())}.join(QLatin1Char(' ')).trimmed();
                return found.isEmpty();
            }, 30000);
            ostrel::test::screenshotAs(QStringLiteral("laptop-150-preferences-tab-%1.png").arg(i));
            if (!fits)
                problems << tabs->tabText(i) + QStringLiteral(": ") + found;
        }
        dialog->close();
        // Judged after the loop and after closing, so one run names every tab that fails and
        // leaves no dialog open for the next check.
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("; "))));
    }

    // Server > Commit changes… shows the Source Control dock with the focus in its message: the
    // window stays on the screen with the dock's message box and its Commit button in view.
    void sourceControlDockKeepsItsCommitInView()
    {
        auto *commit = window->findChild<QAction *>(QStringLiteral("actionCommitSourceControl"));
        auto *dock = window->findChild<QDockWidget *>(QStringLiteral("dockSourceControl"));
        QVERIFY(commit && dock);
        // Triggers the menu's own action, so the dock is opened by the window's code and not by
        // the test. That code is also what has to put the focus in the message.
        commit->trigger();
        auto *message = dock->findChild<QWidget *>(QStringLiteral("gitCommitMessage"));
        auto *button = dock->findChild<QPushButton *>(QStringLiteral("gitCommitButton"));
        QVERIFY(message && button);
        QTRY_VERIFY_WITH_TIMEOUT(message->isVisible() && button->isVisible(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(message->hasFocus(), 20000);
        const auto outside = [this, dock, message] {
            const QRect room = window->screen()->availableGeometry();
            QStringList out;
            const QRect frame = window->frameGeometry();
            // Lying on the screen is not enough: a window manager can force a window below its
            // least height, and then its lower part is cut off although the frame fits. The height
            // is therefore compared with the least height too.
            if (!room.contains(frame) || window->height() < window->minimumSizeHint().height())
                out << QStringLiteral("frame %1,%2 %3x%4 (least %5x%6, dock least %7) outside %8x%9")
                           .arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())
                           .arg(window->minimumSizeHint().width()).arg(window->minimumSizeHint().height())
                           .arg(dock->minimumSizeHint().height()).arg(room.width()).arg(room.height());
            // visibleRegion leaves out what the parents clip away. An empty region means the box
            // is scrolled or squeezed out of sight; otherwise the part that shows has to lie on
            // the screen. The box may be partly hidden, unlike the button below.
            const QRect shown = message->visibleRegion().boundingRect();
            if (shown.isEmpty() || !room.contains(QRect(message->mapToGlobal(shown.topLeft()), shown.size())))
                out << QStringLiteral("the commit message (%1 px tall) is not in view").arg(message->height());
            return out.join(QStringLiteral("; "));
        };
        QString problems;
        QTRY_VERIFY2_WITH_TIMEOUT((problems = outside()).isEmpty(), qPrintable(problems), 20000);
        // Checked a second time, since the dock may have been laid out again while the test was
        // waiting and the focus could have moved.
        QVERIFY(message->hasFocus());
        ostrel::test::screenshotAs(QStringLiteral("laptop-150-source-control.png"));
        // The button once scrolled to, as Tab from the message does.
        auto *area = qobject_cast<QScrollArea *>(dock->widget());
        // If the dock's content is not a scroll area nothing is moved, and the button has to be in
        // view as it stands.
        if (area)
            area->ensureWidgetVisible(button);
        const QRect room = window->screen()->availableGeometry();
        // The first half asks that the button lies on the screen, the second that no parent clips
        // it: the visible part must equal the whole rectangle. Both values are read anew on each
        // attempt.
        QTRY_VERIFY2_WITH_TIMEOUT(room.contains(QRect(button->mapToGlobal(QPoint(0, 0)), button->size())) &&
                                      button->visibleRegion().boundingRect() == button->rect(),
                                  qPrintable(QStringLiteral("the Commit button at %1,%2 is not whole on the screen")
                                                 .arg(button->mapToGlobal(QPoint(0, 0)).x())
                                                 .arg(button->mapToGlobal(QPoint(0, 0)).y())),
                                  20000);
        // Gives the space back. Left open, the dock would add to the least size of the window in
        // the checks that follow.
        dock->hide();
    }

    // A node script made and shown, then a workspace with side docks: the window keeps to the
    // screen, its right edge (the Properties dock, the status bar) in view, since the script page
    // hidden behind no longer lends the window its width.
    void aHiddenNodeScriptLeavesTheWindowOnTheScreen()
    {
        window->activateWorkspace(QStringLiteral("scripting"));
        window->showMaximized();
        // The two dialogs come up in answer to the trigger() below, so the answers to them have to
        // be queued beforehand. They are used in order: first the new script dialog, then the one
        // for its trigger.
        windowtest::ModalDriver driver;
        driver.then([](QWidget *dialog) {
            auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("newScriptName"));
            auto *mode = dialog->findChild<ui::SegmentedControl *>(QStringLiteral("newScriptMode"));
            auto *create = dialog->findChild<QPushButton *>(QStringLiteral("newScriptCreate"));
            // A wrong dialog is named in a warning and left alone. The test then fails further
            // down, when no graph editor appears, and the warning tells which dialog came up
            // instead.
            if (!name || !mode || !create) {
                qWarning("expected the new script dialog, found %s", dialog->metaObject()->className());
                return;
            }
            QTest::keyClicks(name, QStringLiteral("Sweep"));
            // Index 1 is the second segment of the mode switch, the one that makes a node script.
            // Creating the script without it would leave no graph editor for the wait below to
            // find.
            mode->setCurrentIndex(1);
            create->click();
        });
        driver.then([](QWidget *dialog) {
            if (auto *ok = dialog->findChild<QPushButton *>(QStringLiteral("scriptTriggerOk")))
                ok->click();
            else
                qWarning("expected the trigger dialog, found %s", dialog->metaObject()->className());
        });
        auto *timer = window->findChild<QAction *>(QStringLiteral("actionNewScript_timer"));
        QVERIFY(timer);
        timer->trigger();
        ScriptGraphEditorWidget *graph = nullptr;
        // The editor is searched for again on every attempt, because it may not exist until the
        // script has been made. The pointer is tested before isVisible() is called on it.
        QTRY_VERIFY_WITH_TIMEOUT((graph = window->findChild<ScriptGraphEditorWidget *>()) && graph->isVisible(), 20000);
        // Confirms that both queued answers were used. One left over would mean that a dialog
        // didn't come, and the script was made by another path than the one meant here.
        QVERIFY(driver.drained());

        const QRect room = window->screen()->availableGeometry();
        // Checks the least width as well as the frame. A hidden page that still lends the window
        // its width shows up in minimumSizeHint() even when the window manager has forced the
        // frame onto the screen.
        const auto outside = [this, room] {
            const QRect frame = window->frameGeometry();
            const QSize least = window->minimumSizeHint();
            if (room.contains(frame) && least.width() <= room.width())
                return QString();
            return QStringLiteral("frame %1,%2 %3x%4 (least %5x%6) outside %7x%8")
                .arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())
                .arg(least.width()).arg(least.height()).arg(room.width()).arg(room.height());
        };
        // The list ends with the workspace that the other checks go back to, so the window is left
        // there when the loop is done.
        for (const QString workspace : {QStringLiteral("alarm-pipeline"), QStringLiteral("reporting"),
                                        QStringLiteral("hallix")}) {
            window->activateWorkspace(workspace);
            QString problem;
            QTRY_VERIFY2_WITH_TIMEOUT((problem = outside()).isEmpty(), qPrintable(workspace + QStringLiteral(": ") + problem),
                                      20000);
            auto *properties = window->findChild<QDockWidget *>(QStringLiteral("dockProperties"));
            QVERIFY(properties);
            // The dock's whole rectangle is turned into screen coordinates and must lie in the
            // room, so a right edge one pixel past the screen fails.
            QVERIFY2(room.contains(QRect(properties->mapToGlobal(QPoint(0, 0)), properties->size())),
                     qPrintable(workspace + QStringLiteral(": the Properties dock reaches past the screen")));
        }
        ostrel::test::screenshotAs(QStringLiteral("laptop-150-pipelines-after-node-script.png"));
    }

    // The side docks at this size: the inspector's value boxes, the tag and UDT trees, the
    // problems and the assistant's note show their whole text, or elide it with the whole
    // text as the tool tip.
    void sideDocksShowWholeTexts()
    {
        window->openScreen(QStringLiteral("Main"));
        PropertyEditor *inspector = window->propertyInspector();
        // The inspector is fed a made-up component directly, so the check depends neither on what
        // the screen contains nor on selecting something in it. clearJsonSelection() below takes
        // it away again.
        inspector->populateFromJson(QStringLiteral("cut-check"),
                                    {{"id", "cut-check"}, {"type", "label"}, {"x", 0}, {"y", 0}, {"width", 120}, {"height", 40},
                                     {"screenName", "Main"},
                                     {"props", QVariantMap{{"text", "Level"}, {"longPressMs", 1200}, {"qualityMark", "standard"}}}});
        // Waits for the first value boxes to appear. The "no " at the start matches only the text
        // for an empty inspector, as reports of cuts start with "spin box" or "combo".
        QTRY_VERIFY_WITH_TIMEOUT(!valueBoxCuts(inspector).startsWith(QLatin1String("no ")), 20000);
        // The rows come before the dock's last layout pass, which can still take a scroll bar away.
        QString cuts;
        QTRY_VERIFY2_WITH_TIMEOUT((cuts = valueBoxCuts(inspector)).isEmpty(), qPrintable(cuts), 20000);
        ostrel::test::screenshotAs(QStringLiteral("laptop-150-inspector.png"));
        inspector->clearJsonSelection();

        auto *ondira = window->findChild<OndiraDockPanel *>();
        QVERIFY(ondira);
        // Makes the panel available by hand, so its note can be measured without an assistant
        // being set up on the gateway.
        ondira->setAvailable(true);
        // show() alone can leave a dock behind others that share its place as tabs; raise() brings
        // it to the front, which the wait for the note depends on.
        if (auto *dock = window->findChild<QDockWidget *>(QStringLiteral("dockOndira"))) {
            dock->show();
            dock->raise();
        }
        auto *note = ondira->findChild<QLabel *>(QStringLiteral("ondiraAiNote"));
        QTRY_VERIFY_WITH_TIMEOUT(note->isVisible(), 20000);
        // The shown dock must not make the window taller than the screen, cutting off its bottom.
        const auto frameOutside = [this, ondira] {
            // Returns an empty text when the window fits. The panel's own least height is in the
            // message because a dock that can't shrink passes its height on to the window.
            const QRect room = window->screen()->availableGeometry();
            const QRect frame = window->frameGeometry();
            // Squeezed below its least height, the window cuts off its status line instead.
            if (room.contains(frame) && window->height() >= window->minimumSizeHint().height())
                return QString();
            return QStringLiteral("frame %1,%2 %3x%4 (least %5x%6, assistant least %7) outside %8x%9")
                .arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())
                .arg(window->minimumSizeHint().width()).arg(window->minimumSizeHint().height())
                .arg(ondira->minimumSizeHint().height()).arg(room.width()).arg(room.height());
        };
        QString outside;
        QTRY_VERIFY2_WITH_TIMEOUT((outside = frameOutside()).isEmpty(), qPrintable(outside), 20000);
        ostrel::test::screenshotAs(QStringLiteral("laptop-150-ondira.png"));
        // A label that wraps needs more height the narrower it is. If it needs 48 px at its
        // present width and gets 32, the last line is cut although the label itself is visible.
        QVERIFY2(note->height() >= note->heightForWidth(note->width()),
                 qPrintable(QStringLiteral("%1 < %2 at %3").arg(note->height()).arg(note->heightForWidth(note->width())).arg(note->width())));
        // Not clipped by the panel or the dock either.
        QCOMPARE(note->visibleRegion().boundingRect(), note->rect());
    }

    // The pipeline page with the largest node form, the webhook's: the node kinds and the form
    // show their whole texts; only the graph itself scrolls.
    void pipelinePageFits()
    {
        // Starts from the project as the gateway has it and changes one key, so the rest of the
        // project is sent back as it was. The pipeline is put in through the gateway, and the
        // window gets it by pulling.
        QJsonObject plant = gw.project(QStringLiteral("Plant"));
        const QJsonArray nodes{QJsonObject{{"id", "s"}, {"type", "start"}, {"x", 0}, {"y", 0}},
                               QJsonObject{{"id", "w"}, {"type", "webhook"}, {"x", 260}, {"y", 0},
                                           {"props", QJsonObject{{"url", "https://hooks.example/alarm"}, {"method", "POST"}}}}};
        plant.insert("alarmPipelines", QJsonObject{{"enabled", true},
                                                   {"pipelines", QJsonArray{QJsonObject{{"id", "fit"}, {"name", "Fit"},
                                                                                        {"nodes", nodes}, {"edges", QJsonArray()}}}}});
        // The division accepts any status from 200 to 299: 201 / 100 is 2, while 404 / 100 is 4.
        QCOMPARE(gw.gateway.call(QStringLiteral("POST"), QStringLiteral("/api/projects/Plant"), plant).status / 100, 2);
        window->findChild<QAction *>(QStringLiteral("actionPull"))->trigger();
        auto *editor = window->findChild<PipelineEditorWidget *>();
        // The pull runs on after trigger() returns. The posted project has exactly one pipeline,
        // so a count of 1 shows the new content has arrived; opening it by name any earlier could
        // find nothing.
        QTRY_VERIFY_WITH_TIMEOUT(editor->module().pipelines.size() == 1, 30000);
        window->openPipeline(QStringLiteral("Fit"));
        QTRY_VERIFY_WITH_TIMEOUT(editor->isVisible(), 30000);
        editor->focusNode(QStringLiteral("w"));
        // Waits until the form for the chosen node is the page on show. Measured sooner, the
        // layout check would look at the page that was there before.
        QTRY_COMPARE_WITH_TIMEOUT(editor->propertyWidget()->currentPage(), 8, 30000);
        const auto problems = [this] {
            QStringList out = layoutProblems(window.get()).split(QStringLiteral("; "), Qt::SkipEmptyParts);
            // The graph scrolls by its nature.
            out.removeIf([](const QString &p) { return p.contains(QLatin1String("pipelineCanvas")); });
            return out.join(QStringLiteral("; "));
        };
        QString found;
        // Uses qWaitFor so that the picture is taken in either case. With a QTRY macro a failure
        // would leave the method before the screenshot that explains it.
        const bool fits = QTest::qWaitFor([&] { return (found = problems()).isEmpty(); }, 20000);
        ostrel::test::screenshotAs(QStringLiteral("laptop-150-pipeline.png"));
        QVERIFY2(fits, qPrintable(found));

        // The page leaves the window on the screen, the chooser in view and whole, and every command
        // of its toolbar a button a click on the screen reaches or an entry of its extension menu.
        const QRect room = window->screen()->availableGeometry();
        QTRY_VERIFY2_WITH_TIMEOUT(room.contains(window->frameGeometry()), qPrintable(QStringLiteral("%1x%2 on %3x%4")
                                                                          .arg(window->frameGeometry().width())
                                                                          .arg(window->frameGeometry().height())
                                                                          .arg(room.width())
                                                                          .arg(room.height())), 30000);
        // True when the widget is visible, lies wholly on the screen, and a click at its middle
        // would land on it or on one of its children. That is the same test unusableParts makes
        // for buttons, here for any widget.
        const auto reached = [&room](QWidget *w) {
            const QRect at(w->mapToGlobal(QPoint(0, 0)), w->size());
            QWidget *hit = QApplication::widgetAt(at.center());
            return w->isVisible() && room.contains(at) && hit && (hit == w || w->isAncestorOf(hit));
        };
        QToolBar *bar = editor->toolbar();
        auto *chooser = bar->findChild<QComboBox *>(QStringLiteral("pipelineChooser"));
        QTRY_VERIFY_WITH_TIMEOUT(reached(chooser), 30000);
        QVERIFY(chooser->width() >= chooser->minimumSizeHint().width());
        QList<QAction *> overflow;
        // Collects the commands that can't be clicked on the toolbar. Separators are no commands,
        // and widget actions such as the one that holds a combo box are left out. The order of the
        // toolbar is kept, as the menu is compared with this list later.
        for (QAction *action : bar->actions())
            if (!action->isSeparator() && !qobject_cast<QWidgetAction *>(action) && !reached(bar->widgetForAction(action)))
                overflow << action;
        QVERIFY2(overflow.size() < 6, "no pipeline command is on the toolbar itself");
        // When everything fits there is no extension menu to try. It also guards overflow.last()
        // below, which must not be called on an empty list.
        if (overflow.isEmpty())
            return;
        auto *more = bar->findChild<QToolButton *>(QStringLiteral("qt_toolbar_ext_button"));
        QVERIFY(more && reached(more));
        // Opened from the keyboard; the menu runs its own loop, so the steps go on from a timer.
        QList<QAction *> listed;
        QRect menuAt;
        // Watches the last hidden command, because the keys sent to the menu pick its last entry.
        // The spy is made before the steps run, so it can't miss the signal.
        QSignalSpy picked(overflow.last(), &QAction::triggered);
        ostrel::test::activate(window.get());
        ostrel::test::StepRunner run;
        run.add(QStringLiteral("the extension button takes the focus"), {}, [&] { more->setFocus(Qt::TabFocusReason); });
        // The action is held back until the button has the focus. A space sent earlier would go to
        // whichever widget had the focus before.
        run.add(QStringLiteral("space opens the menu"), [&] { return more->hasFocus(); },
                [] { ostrel::test::pressKeys({QStringLiteral("space")}); });
        run.add(QStringLiteral("the menu lists the commands not on the toolbar"),
                [] { return qobject_cast<QMenu *>(QApplication::activePopupWidget()) && QApplication::activePopupWidget()->isVisible(); },
                [&] {
                    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
                    // Hidden entries are left out, so the list holds what a user sees in the menu.
                    for (QAction *entry : menu->actions())
                        if (entry->isVisible())
                            listed << entry;
                    // Stored now because the menu is gone by the time the steps have ended, and
                    // the test compares its place with the screen after that.
                    menuAt = menu->frameGeometry();
                    ostrel::test::screenshotAs(QStringLiteral("laptop-150-pipeline-more.png"));
                    // Up from none reaches the last entry; Return runs it.
                    ostrel::test::pressKeys({QStringLiteral("Up"), QStringLiteral("Return")});
                });
        run.add(QStringLiteral("the menu closes"), [] { return !QApplication::activePopupWidget(); });
        run.start();
        QTRY_VERIFY_WITH_TIMEOUT(run.finished(), 60000);
        QVERIFY2(run.failure().isEmpty(), qPrintable(run.failure()));
        // Compares the action pointers in order, so the menu must list exactly the hidden
        // commands: one missing, one extra or a changed order fails. The last line of the method
        // then checks that Return ran the chosen one once.
        QCOMPARE(listed, overflow);
        QVERIFY(room.contains(menuAt));
        QCOMPARE(picked.count(), 1);
    }

    // The start screen before any window: each of its pages fits the screen with every text and
    // button whole, from the gateway cards through the sign-in to the new project's choices; also
    // with a very long name, with and without spaces.
    void startScreenFitsTheScreen_data()
    {
        QTest::addColumn<QString>("roadName");
        QTest::newRow("short name") << QStringLiteral("Road gateway on this laptop");
        // The phrase has 28 characters with its final space, so 11 copies make 308, which
        // left(300) cuts to length; ten would give only 280. This name can break at its spaces,
        // the one in the next row can't.
        QTest::newRow("300 characters") << QStringLiteral("Road gateway on this laptop ").repeated(11).left(300);
        QTest::newRow("300 without a space") << QString(300, QLatin1Char('R'));
    }
    void startScreenFitsTheScreen()
    {
        QFETCH(QString, roadName);
        // The store is loaded first so that only its connections are replaced. It has to be saved
        // before the start screen is made, since the cards shown there come from it. The two extra
        // plants give the grid several cards to arrange.
        KestorConnectionStore store;
        store.load();
        store.connections = {{QStringLiteral("road"), roadName, gw.baseUrl(), QStringLiteral("Plant")},
                             {QStringLiteral("north"), QStringLiteral("North plant"), QStringLiteral("http://127.0.0.1:9"), QString()},
                             {QStringLiteral("south"), QStringLiteral("South plant"), QStringLiteral("http://127.0.0.1:9"), QString()}};
        QVERIFY(store.save());
        TessanHomeDialog home;
        home.show();
        QVERIFY(QTest::qWaitForWindowExposed(&home, 30000));
        ostrel::test::activate(&home);
        auto *pages = home.findChild<QStackedWidget *>(QStringLiteral("projectStack"));
        QVERIFY(pages);
        // Waits until one page has no problems and returns an empty text, or the page's name with
        // the last findings. It takes a picture in both cases. Called once for each page, so the
        // name must differ each time or a picture is overwritten.
        const auto fits = [&home](const QString &name) {
            QString problems;
            const bool ok = QTest::qWaitFor([&] {
                problems = unusableParts(&home);
                QString layout = layoutProblems(&home);
                // The grid never scrolls sideways: a wider one would hide cards instead.
                auto *grid = home.findChild<QWidget *>(QStringLiteral("gatewayGrid"));
                // Compares the grid with the widget that holds it. Without this a grid that is too
                // wide would go unnoticed, because no scroll bar appears to give it away.
                if (grid->isVisible() && grid->width() > grid->parentWidget()->width())
                    layout += QStringLiteral(" gateway grid %1 wide in %2").arg(grid->width()).arg(grid->parentWidget()->width());
                // A card shows its whole name, or one that ends in "…" with the whole name as tip.
                for (KestorConnectionCard *card : home.findChildren<KestorConnectionCard *>()) {
                    auto *label = card->findChild<QLabel *>(QStringLiteral("cardName"));
                    if (!card->isVisible() || !label)
                        continue;
                    // The name is taken from the card's connection and not from its label, as the
                    // label may hold the shortened text.
                    const QString whole = card->connection().name;
                    const int room = label->contentsRect().width();
                    // In a room of 200 px a name of 180 px has to be shown unchanged. One of 900
                    // px has to end in an ellipsis and carry the full name as its tip. Shortening
                    // a name that would have fitted is reported as well.
                    const bool fitsWhole = label->fontMetrics().horizontalAdvance(whole) <= room;
                    if (label->fontMetrics().horizontalAdvance(label->text()) > room)
                        layout += QStringLiteral(" card \"%1\" cuts its name").arg(whole.left(30));
                    else if (fitsWhole ? label->text() != whole
                                       : !label->text().endsWith(QChar(0x2026)) || label->toolTip() != whole)
                        layout += QStringLiteral(" card \"%1\" shows \"%2\" with tip \"%3\"")
                                      .arg(whole.left(30), label->text().left(40), label->toolTip().left(30));
                }
                // The layout findings are added after those on the frame and buttons, with a
                // separator only when there were any. Some of the texts collected above start with
                // a space, which does no harm to the test for emptiness.
                if (!layout.isEmpty())
                    problems += (problems.isEmpty() ? QString() : QStringLiteral("; ")) + layout;
                return problems.isEmpty();
            }, 30000);
            ostrel::test::screenshotAs(QStringLiteral("laptop-150-start-%1.png").arg(name));
            return ok ? QString() : name + QStringLiteral(": ") + problems;
        };
        QString problems = fits(QStringLiteral("gateways"));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        // Made as narrow and low as it goes, the cards reflow into fewer columns.
        const QSize shown = home.size();
        home.resize(home.minimumSize());
        // The window manager decides on the size later, so the test waits until the window has it.
        // Measuring at once would check the old arrangement of the cards a second time.
        QTRY_COMPARE_WITH_TIMEOUT(home.size(), home.minimumSize(), 30000);
        problems = fits(QStringLiteral("gateways-least"));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        home.resize(shown);
        QTRY_COMPARE_WITH_TIMEOUT(home.size(), shown, 30000);

        KestorConnectionCard *road = nullptr;
        // Found by id, because the name differs from row to row and is 300 characters long in two
        // of them.
        for (KestorConnectionCard *card : home.findChildren<KestorConnectionCard *>())
            if (card->connection().id == QLatin1String("road"))
                road = card;
        QVERIFY(road);
        // Picked and opened by the keyboard, as the grid may have it scrolled away.
        road->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(road->hasFocus(), 30000);
        // Space selects the card and Return opens it. The wait between the two keys makes sure
        // that Return acts on a card that is already selected.
        ostrel::test::pressKeys({QStringLiteral("space")});
        QTRY_VERIFY_WITH_TIMEOUT(road->isSelected(), 30000);
        ostrel::test::pressKeys({QStringLiteral("Return")});
        auto *user = home.findChild<QLineEdit *>(QStringLiteral("usernameEdit"));
        // What is typed next goes to the widget that has the focus, so visibility alone is not
        // enough here.
        QTRY_VERIFY_WITH_TIMEOUT(user->isVisible() && user->hasFocus(), 30000);
        problems = fits(QStringLiteral("sign-in"));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));

        ostrel::test::typeText(QStringLiteral("dev"));
        ostrel::test::pressKeys({QStringLiteral("Tab")});
        ostrel::test::typeText(QStringLiteral("correct horse"));
        ostrel::test::pressKeys({QStringLiteral("Return")});
        auto *list = home.findChild<QWidget *>(QStringLiteral("projectList"));
        QTRY_VERIFY_WITH_TIMEOUT(list->isVisible(), 30000);
        problems = fits(QStringLiteral("projects"));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));

        // Clicked by code, since the way to this button is not what is checked; fits() has just
        // shown that it can be reached on the project page.
        home.findChild<QPushButton *>(QStringLiteral("newProjectLink"))->click();
        auto *shipped = home.findChild<QWidget *>(QStringLiteral("startDoor0"));
        QTRY_VERIFY_WITH_TIMEOUT(shipped->isVisible(), 30000);
        problems = fits(QStringLiteral("starting-points"));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));

        // This gateway ships no templates: the door leads to the new project's form.
        shipped->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(shipped->hasFocus(), 30000);
        ostrel::test::pressKeys({QStringLiteral("Return")});
        auto *name = home.findChild<QLineEdit *>(QStringLiteral("newProjectHubName"));
        QTRY_VERIFY_WITH_TIMEOUT(name->isVisible(), 30000);
        problems = fits(QStringLiteral("new-project"));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    }

    // The company's templates on the start screen: the picker page fits with long names and
    // descriptions and pictures, and a template is picked and taken by keys alone.
    void templatePickerFitsAndAnswersTheKeys()
    {
        // The picture is made in memory and written as PNG into a byte array through a QBuffer,
        // which has to be open for writing before save() is called. It travels as base64 text,
        // since JSON can't hold raw bytes.
        QImage picture(480, 280, QImage::Format_RGB32);
        picture.fill(QColor(40, 90, 160));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(picture.save(&buffer, "PNG"));
        const QJsonArray screens{QJsonObject{{"name", "Main"},
                                             {"root", QJsonObject{{"id", "root"}, {"type", "coordinate"}, {"width", 800},
                                                                  {"height", 600}, {"children", QJsonArray()}}}}};
        const QString longName = QStringLiteral("Water treatment plant with two clarifiers, sludge handling and dosing");
        const QString longText = QStringLiteral("Intake, screens, clarifiers, filters and the chemical dosing skids, each "
                                                "with its own overview, trends and alarm summary; the pumps share one faceplate. ")
                                     .repeated(2);
        // The four entries differ on purpose: two with a picture and short texts, one with a very
        // long name and description and no picture, and one with neither picture nor description.
        // A row layout that relies on any of these being there shows up here.
        const QList<QJsonObject> templates{
            {{"name", "Pump skid"}, {"description", "Two pumps and a tank"}, {"screens", screens}, {"thumbnailPng", QString::fromLatin1(png.toBase64())}},
            {{"name", longName}, {"description", longText}, {"screens", screens}},
            {{"name", "Boiler house"}, {"screens", screens}},
            {{"name", "Tank farm"}, {"description", "Six tanks"}, {"screens", screens}, {"thumbnailPng", QString::fromLatin1(png.toBase64())}}};
        for (const QJsonObject &t : templates) {
            // A copy is extended, because the list and its entries are const. Each template gets
            // the same layouts entry before it is sent.
            QJsonObject body = t;
            body.insert("template", QJsonObject{{"layouts", QJsonArray{"desktop"}}});
            const auto saved = gw.gateway.call(QStringLiteral("POST"), QStringLiteral("/api/project-templates"), body);
            QVERIFY2(saved.status / 100 == 2, saved.body.constData());
        }

        KestorConnectionStore store;
        store.load();
        // With one connection in the store the start screen has a single card, so the lookup below
        // can take the first one it finds.
        store.connections = {{QStringLiteral("road"), QStringLiteral("Road gateway on this laptop"), gw.baseUrl(), QStringLiteral("Plant")}};
        QVERIFY(store.save());
        TessanHomeDialog home;
        home.show();
        QVERIFY(QTest::qWaitForWindowExposed(&home, 30000));
        ostrel::test::activate(&home);
        KestorConnectionCard *road = home.findChild<KestorConnectionCard *>();
        QVERIFY(road);
        road->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(road->hasFocus(), 30000);
        ostrel::test::pressKeys({QStringLiteral("space"), QStringLiteral("Return")});
        auto *user = home.findChild<QLineEdit *>(QStringLiteral("usernameEdit"));
        QTRY_VERIFY_WITH_TIMEOUT(user->isVisible() && user->hasFocus(), 30000);
        ostrel::test::typeText(QStringLiteral("dev"));
        ostrel::test::pressKeys({QStringLiteral("Tab")});
        ostrel::test::typeText(QStringLiteral("correct horse"));
        ostrel::test::pressKeys({QStringLiteral("Return")});
        auto *projects = home.findChild<QWidget *>(QStringLiteral("projectList"));
        QTRY_VERIFY_WITH_TIMEOUT(projects->isVisible(), 30000);
        home.findChild<QPushButton *>(QStringLiteral("newProjectLink"))->click();
        auto *company = home.findChild<QWidget *>(QStringLiteral("startDoor1"));
        QTRY_VERIFY_WITH_TIMEOUT(company->isVisible(), 30000);
        company->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(company->hasFocus(), 30000);
        ostrel::test::pressKeys({QStringLiteral("Return")});
        auto *list = home.findChild<QListWidget *>(QStringLiteral("templateList"));
        // Waits for the exact number of templates just sent. This relies on the gateway holding no
        // others: one more, such as from another check that saves templates, would keep the count
        // from matching.
        QTRY_VERIFY_WITH_TIMEOUT(list->isVisible() && list->count() == int(templates.size()), 30000);

        QString problems;
        const auto fits = [&] {
            problems = unusableParts(&home);
            const QString layout = layoutProblems(&home);
            if (!layout.isEmpty())
                problems += (problems.isEmpty() ? QString() : QStringLiteral("; ")) + layout;
            // Each row shows its whole name and description, or elides them with the whole text as tip.
            for (int i = 0; i < list->count(); ++i) {
                // The rows are widgets set on the list items, so their labels can be measured one
                // by one. Each item must have such a widget, as the pointer is used without a
                // test.
                QWidget *row = list->itemWidget(list->item(i));
                for (QLabel *label : row->findChildren<QLabel *>()) {
                    // A wrapping label is cut when it is too low for its width, one on a single
                    // line when it is narrower than its text asks for. Using one rule for both
                    // would miss cuts of the other kind.
                    const bool cut = label->wordWrap() ? label->height() < label->heightForWidth(label->width())
                                                       : label->width() < label->sizeHint().width();
                    if (cut)
                        problems += QStringLiteral("; row %1 cuts \"%2\"").arg(i).arg(label->text().left(30));
                    // An ellipsis is accepted only where the row's tip holds the long description.
                    // The text ends with a space because of repeated(2), so it is trimmed before
                    // the search. A row with short texts that elides them is reported too.
                    if (label->text().contains(QChar(0x2026)) && !row->toolTip().contains(longText.trimmed()))
                        problems += QStringLiteral("; row %1 elides without the whole text as tip").arg(i);
                }
            }
            return problems.isEmpty();
        };
        bool fit = QTest::qWaitFor(fits, 30000);
        ostrel::test::screenshotAs(QStringLiteral("laptop-150-start-template-picker.png"));
        QVERIFY2(fit, qPrintable(problems));
        // The check is run again from the end of the list, since rows below the edge are not on
        // show before. scrollToTop() then restores the start for the keys.
        list->scrollToBottom();
        fit = QTest::qWaitFor(fits, 30000);
        ostrel::test::screenshotAs(QStringLiteral("laptop-150-start-template-picker-end.png"));
        QVERIFY2(fit, qPrintable(problems));
        list->scrollToTop();

        // Into the list, down to the second, and take it with Return.
        list->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(list->hasFocus(), 30000);
        ostrel::test::pressKeys({QStringLiteral("Down"), QStringLiteral("Down")});
        QTRY_COMPARE_WITH_TIMEOUT(list->selectedItems().size(), 1, 30000);
        // Reads the name from the selection instead of assuming which template two Downs reach, so
        // the order the gateway lists them in doesn't matter. The form must later show this same
        // text.
        const QString picked = list->selectedItems().first()->data(Qt::UserRole + 1).toString();
        ostrel::test::pressKeys({QStringLiteral("Return")});
        auto *name = home.findChild<QLineEdit *>(QStringLiteral("newProjectHubName"));
        QTRY_VERIFY_WITH_TIMEOUT(name->isVisible() && name->hasFocus(), 20000);
        QCOMPARE(home.findChild<QLabel *>(QStringLiteral("newProjectHubTemplate"))->text(), picked);
        // Escape steps back to the picker, not out of the start screen.
        ostrel::test::pressKeys({QStringLiteral("Escape")});
        // Waits for the form to go before looking at the start screen. Asked at once, isVisible()
        // could be true simply because Escape had not been handled yet.
        QTRY_VERIFY_WITH_TIMEOUT(!name->isVisible(), 30000);
        QVERIFY(home.isVisible());
    }
    // A toolbar that has no room for all it holds shows its extension button so that it is
    // seen: as large as a toolbar button's icon, and drawn in ink, not a few faint pixels.
    // The pipeline's row in the window's toolbar has too little room at full width; the
    // window's own toolbar has too little when the window is at its least width.
    void toolbarExtensionsAreSeen_data()
    {
        QTest::addColumn<QString>("toolbar");
        QTest::addColumn<bool>("leastWidth");
        QTest::newRow("pipeline row") << QStringLiteral("pipelineToolbar") << false;
        QTest::newRow("window toolbar") << QStringLiteral("toolbarDesigner") << true;
    }
    void toolbarExtensionsAreSeen()
    {
        QFETCH(QString, toolbar);
        QFETCH(bool, leastWidth);
        // Both rows use this workspace: it holds the pipeline toolbar, and its commands take up
        // room in the window as well.
        window->activateWorkspace(QStringLiteral("alarm-pipeline"));
        if (leastWidth) {
            window->showNormal();
            window->resize(window->minimumSizeHint().width(), window->height());
        } else {
            window->showMaximized();
        }
        auto *bar = window->findChild<QToolBar *>(toolbar);
        QVERIFY(bar);
        auto *more = bar->findChild<QToolButton *>(QStringLiteral("qt_toolbar_ext_button"), Qt::FindDirectChildrenOnly);
        QVERIFY(more);
        // Visible alone could still mean clipped away by a parent, so the region on show must not
        // be empty either.
        QTRY_VERIFY_WITH_TIMEOUT(more->isVisible() && !more->visibleRegion().isEmpty(), 20000);
        // Moves the pointer to the window's lower left corner, away from the button. A hover look
        // under the pointer would change its colours, and with them what inkOnScreen counts as
        // ink.
        QCursor::setPos(window->mapToGlobal(window->rect().bottomLeft()));
        ostrel::test::screenshotAs(QStringLiteral("laptop-150-toolbar-more-%1.png").arg(toolbar));
        QVERIFY2(more->width() >= 16 && more->height() >= 16,
                 qPrintable(QStringLiteral("%1x%2").arg(more->width()).arg(more->height())));
        QRect ink;
        // Repeated, because the screen may still show an older drawing when the first picture is
        // taken. At least 8 px in both directions are asked for, half of the 16 px the button
        // itself must have, so a thin line or a few dots don't pass.
        QTRY_VERIFY2_WITH_TIMEOUT((ink = inkOnScreen(more)).width() >= 8 && ink.height() >= 8,
                                  qPrintable(QStringLiteral("ink %1x%2 in %3x%4")
                                                 .arg(ink.width())
                                                 .arg(ink.height())
                                                 .arg(more->width())
                                                 .arg(more->height())),
                                  20000);
        // Puts the window back to full width after either row, so the next one doesn't start from
        // a narrow window.
        window->showMaximized();
        QTRY_VERIFY_WITH_TIMEOUT(window->width() > window->minimumSizeHint().width(), 20000);
    }

};

TESSAN_TEST(TestDialogsLaptopScaleRoad)

} // namespace dialogslaptopscaleroad
#include "TestDialogsLaptopScaleRoad.moc"
