/*
 * Edits one gateway-stored tool: creates, saves, tests and deletes it. loadDefinition fills the
 * widgets, collectDefinition reads them back, and userToolDefToJson gives the JSON used for the
 * request body, the form state and the gateway copy. Saving goes through the base class's
 * saveDefinition with the local checks attached, while delete and test send their own requests.
 * Those two set busy and call updateEnabledState before sending, and undo it when the answer
 * comes. An answer can arrive after the dialog is gone, so their callbacks hold a QPointer and
 * test it first.
 */
#include "ondira/UserToolEditorDialog.h"

#include "editor/CodeEditorPanel.h"
#include "ondira/OndiraContext.h"
#include "scripting/CodeCompleter.h"

#include "ostrel/core/UserToolFacade.h"
#include "ostrel/net/GatewayReplies.h"
#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/ModalPrompts.h"
#include "ostrel/widgets/ScreenFit.h"
#include "ostrel/widgets/UiFactories.h"
#include "ostrel/widgets/WholeTexts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>

namespace ostrel::tessan::ondira {

namespace {

// Free functions here have no tr() of the dialog class, so the translation context is spelled out.
// It must stay equal to the qualified class name under which the texts are catalogued, or they
// show untranslated.
QString trt(const char *text)
{
    return QCoreApplication::translate("ostrel::tessan::ondira::UserToolEditorDialog", text);
}

QString readOnlyDefault()
{
    return trt("You cannot edit this tool (it needs design access, and Ondira administration for a propose tool). "
               "The form is read-only.");
}

// A stored tool as the form compares it: read the way its own saves are written.
QJsonObject toolState(const QJsonObject &stored)
{
    // The round trip leaves just the eight keys userToolDefToJson writes, so any other key in the
    // stored object does not count as a difference.
    return userToolDefToJson(usertools::UserToolDef::fromJson(stored));
}

} // namespace

// Gathers every problem instead of stopping at the first, so the user can mend them together. An
// empty list means the definition passed.
QStringList validateUserToolDef(const usertools::UserToolDef &def)
{
    // One letter and up to 47 more characters make the 48 that the name field also allows.
    // "tank_summary" matches; "Tank" and "2tank" do not.
    static const QRegularExpression namePattern(QStringLiteral("^[a-z][a-z0-9_]{0,47}$"));
    QStringList problems;
    if (!namePattern.match(def.name).hasMatch())
        problems << QStringLiteral("Name: 1-48 characters of a-z, 0-9 and _, starting with a letter.");
    if (def.description.trimmed().isEmpty())
        problems << QStringLiteral("Description: the model reads it to decide when to call the tool.");
    QJsonParseError parse{};
    const QJsonDocument schema = QJsonDocument::fromJson(def.inputSchema.toUtf8(), &parse);
    // Valid JSON is not enough: "[1]" parses but is an array, so it is refused here too.
    if (parse.error != QJsonParseError::NoError || !schema.isObject())
        problems << QStringLiteral("Input schema: must be a JSON object (%1).").arg(parse.errorString());
    // A plain text search; the Python itself is not parsed here.
    if (!def.source.contains(QLatin1String("def handle")))
        problems << QStringLiteral("Handler: define def handle(args, ostrel):");
    return problems;
}

// Gives an empty object when the schema text is not a JSON object. validateUserToolDef reports a
// problem under the same condition, so a save that carries this empty body also carries the
// reason.
QJsonObject userToolDefToJson(const usertools::UserToolDef &def)
{
    QJsonParseError parse{};
    const QJsonDocument schema = QJsonDocument::fromJson(def.inputSchema.toUtf8(), &parse);
    if (parse.error != QJsonParseError::NoError || !schema.isObject())
        return {};
    // The schema goes in as a nested object, not as text, so spacing and key order are lost: two
    // schemas that differ only in layout give equal JSON.
    return QJsonObject{{QStringLiteral("name"), def.name},
                       {QStringLiteral("description"), def.description},
                       {QStringLiteral("class"), def.toolClass},
                       {QStringLiteral("enabled"), def.enabled},
                       {QStringLiteral("inputSchema"), schema.object()},
                       {QStringLiteral("timeoutMs"), def.timeoutMs},
                       {QStringLiteral("maxResultBytes"), def.maxResultBytes},
                       {QStringLiteral("source"), def.source}};
}

QStringList readProblemList(const QJsonObject &body)
{
    QStringList problems;
    // A missing or non-array "problems" reads as an empty array, so the list comes back empty
    // rather than failing.
    for (const QJsonValue &problem : body.value(QStringLiteral("problems")).toArray())
        problems << problem.toString();
    return problems;
}

QStringList userToolFacadeMethods(const QString &toolClass)
{
    QStringList methods;
    const auto add = [&methods](const auto &names) {
        // A string_view need not end in a null character, so the length is passed along with the
        // pointer.
        for (const std::string_view name : names)
            methods << QString::fromLatin1(name.data(), qsizetype(name.size()));
    };
    add(kUserToolFacadeReadMethods);
    // Proposing tools get the read methods as well; any other class value gets the read methods
    // alone.
    if (toolClass == QLatin1String("propose"))
        add(kUserToolFacadeProposeMethods);
    return methods;
}

UserToolEditorDialog::UserToolEditorDialog(AgentApi *api_, const usertools::UserToolDef &def, bool isNew_,
                                           QWidget *parent)
    : GatewayFormDialog(api_, isNew_, readOnlyDefault(), parent)
{
    setObjectName(QStringLiteral("userToolEditorDialog"));
    setWindowTitle(isNew ? trt("New MCP tool") : trt("MCP tool: %1").arg(def.name));
    buildUi();
    // The form scrolls; its buttons stay on a screen shorter than the preferred size.
    ui::fitToScreen(this, {720, 860});
    // The widgets must exist before this fills them, and formState reads those widgets, so the
    // order of buildUi, loadDefinition and rememberStoredState matters.
    loadDefinition(def);
    updateEnabledState();
    rememberStoredState();
    // A new tool has no copy on the gateway yet. For a stored one, toolState is the same function
    // that save hands over as stateOf, so this copy has the shape a later reading will have.
    if (!isNew)
        gatewayCopy = toolState(userToolDefToJson(def));
}

UserToolEditorDialog::~UserToolEditorDialog() = default;

void UserToolEditorDialog::buildUi()
{
    QVBoxLayout *root = ui::dialogLayout(this);
    addHeader(root, QStringLiteral("userToolEd"), trt("MCP tool"));

    // Everything between the header and the error line scrolls on a short screen.
    auto *body = new QVBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(root->spacing());
    // The body alone has a stretch factor, so it takes the spare height while the header, error
    // line and buttons keep theirs.
    root->addWidget(ui::scrollingBody(body, this), 1);

    auto *form = new QFormLayout;
    name = new QLineEdit(this);
    name->setObjectName(QStringLiteral("userToolEd_name"));
    name->setMaxLength(48);
    name->setPlaceholderText(QStringLiteral("tank_summary"));
    form->addRow(trt("Name:"), name);
    toolClass = new QComboBox(this);
    toolClass->setObjectName(QStringLiteral("userToolEd_class"));
    // The second argument is the class value that is stored and compared. The label is translated,
    // so code reads currentData and never the shown text.
    toolClass->addItem(trt("Read (looks at plant data)"), QStringLiteral("read"));
    toolClass->addItem(trt("Propose (files a change proposal a person approves)"), QStringLiteral("propose"));
    form->addRow(trt("Class:"), toolClass);
    enabled = new QCheckBox(trt("Enabled (offered to MCP clients and Ondira)"), this);
    enabled->setObjectName(QStringLiteral("userToolEd_enabled"));
    form->addRow(QString(), enabled);
    description = new QLineEdit(this);
    description->setObjectName(QStringLiteral("userToolEd_description"));
    description->setPlaceholderText(trt("What the tool does, for the model that decides when to call it"));
    form->addRow(trt("Description:"), description);
    timeout = new QSpinBox(this);
    timeout->setObjectName(QStringLiteral("userToolEd_timeout"));
    // The spin box clamps what it is given: a definition with 50 ms is shown, and saved again, as
    // 100 ms.
    timeout->setRange(100, 10000);
    timeout->setSuffix(QStringLiteral(" ms"));
    form->addRow(trt("Time limit:"), timeout);
    maxBytes = new QSpinBox(this);
    maxBytes->setObjectName(QStringLiteral("userToolEd_maxBytes"));
    // The upper bound is 256 * 1024 bytes; larger stored values are clamped to it on loading.
    maxBytes->setRange(1, 262144);
    maxBytes->setSuffix(QStringLiteral(" bytes"));
    form->addRow(trt("Result limit:"), maxBytes);
    body->addLayout(form);

    body->addWidget(ui::sectionHeader(trt("Input schema (JSON)"), this));
    schema = new QPlainTextEdit(this);
    schema->setObjectName(QStringLiteral("userToolEd_schema"));
    schema->setMinimumHeight(110);
    body->addWidget(editor::wrapCodeEditor(schema, editor::CodeLanguage::Json, trt("Input schema"), this), 1);
    body->addWidget(ui::sectionHeader(trt("Handler (Python, strict mode)"), this));
    source = new QPlainTextEdit(this);
    source->setObjectName(QStringLiteral("userToolEd_source"));
    source->setMinimumHeight(180);
    // Stretch 3 against the schema's 1 gives the handler three times the share of spare height.
    body->addWidget(editor::wrapCodeEditor(source, editor::CodeLanguage::Python, trt("Handler"), this), 3);
    // Adding the first item has already moved the combo box to index 0, before the connection
    // below exists, so the starting class needs this direct call.
    offerFacadeCompletion();
    connect(toolClass, &QComboBox::currentIndexChanged, this, [this] { offerFacadeCompletion(); });
    body->addWidget(ui::sectionHeader(trt("Test (runs as you)"), this));
    testArgs = new QPlainTextEdit(this);
    testArgs->setObjectName(QStringLiteral("userToolEd_testArgs"));
    // An empty object is a valid argument set, so Test works before anything is typed.
    testArgs->setPlainText(QStringLiteral("{}"));
    testArgs->setMaximumHeight(60);
    body->addWidget(testArgs);
    result = new QPlainTextEdit(this);
    result->setObjectName(QStringLiteral("userToolEd_result"));
    result->setReadOnly(true);
    result->setMaximumHeight(140);
    body->addWidget(result);
    addErrorLine(root, QStringLiteral("userToolEd"));

    auto *buttons = new QHBoxLayout;
    deleteButton = ui::secondaryButton(trt("Delete"), this);
    deleteButton->setObjectName(QStringLiteral("userToolEd_delete"));
    testButton = ui::secondaryButton(trt("Test"), this);
    testButton->setObjectName(QStringLiteral("userToolEd_test"));
    saveButton = ui::primaryButton(trt("Save"), this);
    saveButton->setObjectName(QStringLiteral("userToolEd_save"));
    // Enter in one of the line edits therefore presses Save.
    saveButton->setDefault(true);
    closeButton = ui::secondaryButton(trt("Close"), this);
    closeButton->setObjectName(QStringLiteral("userToolEd_close"));
    buttons->addWidget(deleteButton);
    buttons->addStretch();
    buttons->addWidget(testButton);
    buttons->addWidget(saveButton);
    buttons->addWidget(closeButton);
    root->addLayout(buttons);
    // The empty function means nobody waits for the outcome; test is the caller that passes a real
    // one.
    connect(saveButton, &QPushButton::clicked, this, [this] { save({}); });
    connect(testButton, &QPushButton::clicked, this, [this] { test(); });
    connect(deleteButton, &QPushButton::clicked, this, [this] { remove(); });
    connect(closeButton, &QPushButton::clicked, this, &QDialog::close);
}

void UserToolEditorDialog::offerFacadeCompletion()
{
    // The completer is looked up as a direct child of the handler editor. Without one the method
    // does nothing and the editor works on without these suggestions.
    auto *completer = source->findChild<CodeCompleter *>(QString(), Qt::FindDirectChildrenOnly);
    if (!completer)
        return;
    QList<completion::ApiEntry> entries;
    // Rebuilt in full for the class now chosen, so going from Propose back to Read leaves no
    // proposing method in the list. A method m is listed as "ostrel.m" with the signature
    // "m(**arguments)".
    for (const QString &method : userToolFacadeMethods(toolClass->currentData().toString()))
        entries.append({QStringLiteral("ostrel.") + method, QStringLiteral("function"),
                        method + QStringLiteral("(**arguments)"), QString()});
    completer->setApiEntries(entries);
    // The facade has no custom namespace.
    completer->setProjectScriptNames({});
}

void UserToolEditorDialog::loadDefinition(const usertools::UserToolDef &def)
{
    name->setText(def.name);
    const int index = toolClass->findData(def.toolClass);
    // findData gives -1 for a class the combo box does not know. The form then falls back to the
    // first entry, Read, which has the smaller set of methods.
    toolClass->setCurrentIndex(index >= 0 ? index : 0);
    enabled->setChecked(def.enabled);
    description->setText(def.description);
    timeout->setValue(def.timeoutMs);
    maxBytes->setValue(def.maxResultBytes);
    schema->setPlainText(def.inputSchema);
    source->setPlainText(def.source);
    // A definition can be stored and still not be usable; its reason is shown as soon as the form
    // opens.
    if (!def.valid && !def.problem.isEmpty())
        showErrors({trt("Not offered: %1").arg(def.problem)});
}

// Takes a snapshot of the widgets. valid and problem are not set here, and userToolDefToJson does
// not write them.
usertools::UserToolDef UserToolEditorDialog::collectDefinition() const
{
    usertools::UserToolDef def;
    // remove and runTest trim the name the same way, so " tank " is saved, tested and deleted as
    // "tank".
    def.name = name->text().trimmed();
    def.toolClass = toolClass->currentData().toString();
    def.enabled = enabled->isChecked();
    def.description = description->text().trimmed();
    def.timeoutMs = timeout->value();
    def.maxResultBytes = maxBytes->value();
    def.inputSchema = ui::wholePlainText(schema);
    def.source = ui::wholePlainText(source);
    return def;
}

void UserToolEditorDialog::updateEnabledState()
{
    // The fields depend on readOnly alone, so they do not go grey while a request is running; the
    // buttons below also follow busy.
    for (QWidget *field : std::initializer_list<QWidget *>{toolClass, enabled, description, timeout, maxBytes, schema, source})
        field->setEnabled(!readOnly);
    // The name is part of the request path, so changing it on a stored tool would address a
    // different one. It can be typed only while the tool is new.
    name->setEnabled(!readOnly && isNew);
    saveButton->setVisible(!readOnly);
    saveButton->setEnabled(!readOnly && !busy);
    deleteButton->setVisible(!readOnly && !isNew);
    deleteButton->setEnabled(!readOnly && !busy);
    // Test stays available in a read-only form, since it can run the stored tool without saving.
    testButton->setEnabled(!busy);
}

QJsonObject UserToolEditorDialog::formState() const
{
    return userToolDefToJson(collectDefinition());
}

void UserToolEditorDialog::save(std::function<void(bool)> done)
{
    // One snapshot feeds the path, the body and the checks, so they all describe the same
    // definition.
    const usertools::UserToolDef def = collectDefinition();
    SaveRequest request;
    request.path = agentRoute(QStringLiteral("/api/ai/tools/user/%1"), {def.name});
    request.body = userToolDefToJson(def);
    request.problems = validateUserToolDef(def);
    // mayPropose is optional: when it is not set, no check of the right is made here and the class
    // is passed on as chosen.
    if (def.toolClass == QLatin1String("propose") && mayPropose && !mayPropose())
        request.problems << trt("Class: a propose tool needs Ondira administration (AiAdmin). Nothing was saved; "
                                "choose Read, or ask an administrator.");
    if (isNew) {
        request.takenOnGateway = trt("A tool named \"%1\" already exists. Nothing was saved. Pick a different name, "
                                     "or open that tool to edit it.")
                                     .arg(def.name);
        // existingNames holds the names known to this dialog, so a clash with one of them is
        // already certain. The gateway may hold others, which is why takenOnGateway is filled for
        // every new tool.
        if (existingNames.contains(def.name))
            request.takenMessage = request.takenOnGateway;
    }
    request.stateOf = toolState;
    request.changedOnGateway = trt("The tool on the gateway has changed since this form last read it. Nothing was "
                                   "saved. Close the form and open the tool again to see the change.");
    request.refusedText = trt("The gateway refused the tool (%1).");
    request.readProblems = readProblemList;
    // A copy: the answer may come after the form has closed, and the owner's list still follows it.
    request.saved = [onSaved = onSaved](const QJsonObject &json) {
        if (onSaved)
            onSaved(usertools::UserToolDef::fromJson(json));
    };
    saveDefinition(std::move(request), std::move(done));
}

void UserToolEditorDialog::remove()
{
    // A new tool has nothing stored to delete. The same conditions, apart from isNew, are tested
    // again once the question is answered.
    if (readOnly || busy || isNew || !api)
        return;
    // Read before asking, so the tool deleted is the one named in the question.
    const QString toolName = name->text().trimmed();
    // The gateway keeps no other copy of the handler: one stray press must not take it.
    ui::askMessageThen(this, QMessageBox::Question, trt("Delete MCP tool"),
                       trt("Delete the tool \"%1\" from the gateway? Its handler and schema are not kept anywhere "
                           "else.")
                           .arg(toolName),
                       QStringLiteral("deleteUserToolBox"), QMessageBox::Yes | QMessageBox::No, QMessageBox::No,
                       [this, toolName](QMessageBox::StandardButton answer) {
                           // Asked without waiting: the form may be busy or read-only by now.
                           if (answer == QMessageBox::Yes && !readOnly && !busy && api)
                               removeNow(toolName);
                       });
}

void UserToolEditorDialog::removeNow(const QString &toolName)
{
    QPointer<UserToolEditorDialog> self(this);
    busy = true;
    updateEnabledState();
    // A QPointer is null both when there was no parent and when the parent has since been
    // destroyed. The separate owned flag, taken now, lets the callback tell the two apart.
    const QPointer<QWidget> owner(parentWidget());
    // Everything needed after the dialog is gone (onSaved, the owner, the title) is captured by
    // value, because self may be null by the time the answer comes.
    api->request(QStringLiteral("DELETE"), agentRoute(QStringLiteral("/api/ai/tools/user/%1"), {toolName}), {},
                 [self, onSaved = onSaved, owner, owned = owner != nullptr, title = windowTitle()](const AgentReply &reply) {
                     if (!self) {
                         // Closed while it was on its way: the owner's list still follows what the gateway did.
                         if (isOk(reply)) {
                             // An empty definition stands for a delete; after a save the callback
                             // gets the stored tool instead.
                             if (onSaved)
                                 onSaved(usertools::UserToolDef{});
                         } else {
                             tellAfterClose(owner, owned, title,
                                            trt("The gateway did not take the delete sent before the form was closed; "
                                                "it still holds the tool."),
                                            {reply.message.isEmpty() ? trt("The tool could not be deleted (%1).").arg(reply.status)
                                                                     : reply.message});
                         }
                         return;
                     }
                     // Cleared for success and failure alike, or a refused delete would leave the
                     // buttons disabled.
                     self->busy = false;
                     self->updateEnabledState();
                     if (isOk(reply)) {
                         if (self->onSaved)
                             self->onSaved(usertools::UserToolDef{});
                         // Set ahead of close(), so that it already holds while the close is
                         // handled.
                         self->dropEdits = true;
                         self->close();
                         return;
                     }
                     self->showRefusal(reply, trt("The tool could not be deleted (%1)."));
                 });
}

void UserToolEditorDialog::test()
{
    if (busy || !api)
        return;
    QJsonParseError parse{};
    // The arguments are checked before anything is sent, so a typing mistake in them does not lead
    // to a save.
    const QJsonDocument arguments = QJsonDocument::fromJson(testArgs->toPlainText().toUtf8(), &parse);
    if (parse.error != QJsonParseError::NoError || !arguments.isObject()) {
        showErrors({trt("Test arguments must be a JSON object (%1).").arg(parse.errorString())});
        return;
    }
    // A read-only form cannot save, and what it shows is the stored tool, so the test runs
    // straight away.
    if (readOnly) {
        runTest(arguments.object());
        return;
    }
    QPointer<UserToolEditorDialog> self(this);
    // The test request carries only the tool's name and arguments, not the handler, so edits must
    // reach the gateway first. Pressing Test therefore stores the form, and the run follows only
    // when the save reports success and the dialog still exists.
    save([self, args = arguments.object()](bool saved) {
        if (saved && self)
            self->runTest(args);
    });
}

void UserToolEditorDialog::runTest(const QJsonObject &arguments)
{
    const QString toolName = name->text().trimmed();
    busy = true;
    updateEnabledState();
    QPointer<UserToolEditorDialog> self(this);
    api->request(QStringLiteral("POST"), agentRoute(QStringLiteral("/api/ai/tools/%1/test"), {toolName}),
                 QJsonObject{{QStringLiteral("arguments"), arguments}}, [self](const AgentReply &reply) {
                     // Unlike a delete, a test leaves nothing for the owner's list to follow, so a
                     // late answer is dropped.
                     if (!self)
                         return;
                     self->busy = false;
                     self->updateEnabledState();
                     if (isOk(reply)) {
                         self->showErrors({});
                         // Two kinds of failure are kept apart: a tool that ran and failed comes
                         // back in a good reply with ok false and is shown as FAILED, while a test
                         // that could not run goes to the error line. A missing ok counts as
                         // false. A good run of 12 ms and 340 bytes starts with "OK (12 ms, 340
                         // bytes)".
                         const bool ok = reply.json.value(QStringLiteral("ok")).toBool(false);
                         // The tool's text is the gateway's (up to the reply's 64 MB): cut as the
                         // form's lines show the gateway's words.
                         self->result->setPlainText(
                             (ok ? QStringLiteral("OK") : QStringLiteral("FAILED"))
                             + trt(" (%1 ms, %2 bytes)\n")
                                   .arg(reply.json.value(QStringLiteral("durationMs")).toInteger(0))
                                   .arg(reply.json.value(QStringLiteral("bytes")).toInteger(0))
                             + kestornet::shownReplyText(reply.json.value(QStringLiteral("text")).toString()));
                         return;
                     }
                     // The gateway's own message is preferred; the status number is the fallback
                     // when that is empty.
                     self->showErrors({reply.message.isEmpty()
                                           ? trt("The test could not run (%1).").arg(reply.status)
                                           : reply.message});
                     // Clears the earlier output, which could otherwise be taken for the result of
                     // this run.
                     self->result->clear();
                 });
}

} // namespace ostrel::tessan::ondira
