/*
 * Edits one agent definition: the widgets are built once, filled from an AgentDef, and read back
 * into one for saving or comparing. The form opens on the definition alone; then three GET answers
 * refine the tool list, the provider box and the roster box in whatever order they land, each
 * keeping what is chosen by then. Saving hands a SaveRequest to saveDefinition, and Run now goes
 * through the same save before it posts the run. Answers may come after the form is gone, so the
 * callbacks hold it by QPointer and carry copies of what they still need.
 */
#include "ondira/AgentEditorDialog.h"

#include "ondira/AgentRunDialog.h"
#include "ondira/OndiraContext.h"

#include "ostrel/net/GatewayReplies.h"
#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/LongLists.h"
#include "ostrel/widgets/ScreenFit.h"
#include "ostrel/widgets/UiFactories.h"
#include "ostrel/widgets/WholeTexts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QSignalBlocker>
#include <QScrollArea>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace ostrel::tessan::ondira {

namespace {

// Free functions have no tr() of their own; naming the dialog's class as context keeps their texts
// beside its other translations.
QString tre(const char *text)
{
    return QCoreApplication::translate("ostrel::tessan::ondira::AgentEditorDialog", text);
}

// The first of a Choice is the id kept as item data, the second the text shown. Reading a box back
// goes by the data, so a translated text never reaches the gateway.
void fillChoices(QComboBox *box, const QList<Choice> &choices)
{
    for (const Choice &c : choices)
        box->addItem(c.second, c.first);
}

// A value without a row leaves the current choice alone, so a caller that must show an unknown
// value adds a row for it first, as loadDefinition does for the provider.
void selectComboData(QComboBox *box, const QString &value)
{
    const int index = box->findData(value);
    if (index >= 0)
        box->setCurrentIndex(index);
}

QString readOnlyDefault()
{
    return tre("Editing agents needs Ondira administration (AiAdmin). This form is read-only.");
}

QWidget *pickRow(QLineEdit *field, QPushButton *button, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(field, 1);
    layout->addWidget(button);
    return row;
}

// An agent as the form sends it, to be compared: the order of its tools does not count (the
// catalog's answer reorders the form's list).
QJsonObject comparableState(const agents::AgentDef &def)
{
    // Both sides of a comparison have to pass through here. Tools ["b", "a"] and ["a", "b"] both
    // become ["a", "b"], so a reordered list does not count as an edit.
    QJsonObject state = agentDefToJson(def);
    QStringList toolNames = def.tools;
    toolNames.sort();
    state.insert(QStringLiteral("tools"), QJsonArray::fromStringList(toolNames));
    return state;
}

// A stored agent as the form would send it.
QJsonObject agentState(const QJsonObject &stored)
{
    return comparableState(agents::AgentDef::fromJson(stored));
}

} // namespace

// The order matters: initialTools must be set before the first fill of the tool list, which reads
// it in place of rows, and the stored state is remembered only once all fields are loaded, or the
// loading itself would look like an edit.
AgentEditorDialog::AgentEditorDialog(AgentApi *api_, const agents::AgentDef &def, bool isNew_, QWidget *parent)
    : GatewayFormDialog(api_, isNew_, readOnlyDefault(), parent)
{
    setObjectName(QStringLiteral("agentEditorDialog"));
    setWindowTitle(isNew ? tre("New Ondira agent") : tre("Ondira agent: %1").arg(def.name));
    buildUi();
    // The form scrolls; its buttons stay on a screen shorter than the preferred size.
    ui::fitToScreen(this, {640, 760});
    initialTools = def.tools;
    setToolCatalog({});
    loadDefinition(def);
    updateEnabledState();
    rememberStoredState();
    // Kept from the definition and not from the widgets, whose ranges may have clamped a number. A
    // new agent has no copy on the gateway to compare with.
    if (!isNew)
        gatewayCopy = agentState(agentDefToJson(def));
    // Without an api the form still shows the definition it was given; only the lists from the
    // gateway are missing.
    if (!api)
        return;
    // The requests are not tied to this dialog's lifetime, so each callback checks the pointer
    // before it touches the form.
    QPointer<AgentEditorDialog> self(this);
    api->request(QStringLiteral("GET"), QStringLiteral("/api/ai/tools"), {}, [self](const AgentReply &reply) {
        if (!self)
            return;
        // Of the three answers only this one passes a refusal on. A failed provider or roster
        // request leaves those boxes as loadDefinition filled them.
        if (isOk(reply))
            self->setToolCatalog(readToolCatalog(reply.json));
        else
            self->applyAuthRefusal(reply);
    });
    api->request(QStringLiteral("GET"), QStringLiteral("/api/ai/providers"), {}, [self](const AgentReply &reply) {
        if (self && isOk(reply))
            self->setProviders(readProviderChoices(reply.json));
    });
    api->request(QStringLiteral("GET"), QStringLiteral("/api/config/notifications"), {}, [self](const AgentReply &reply) {
        if (self && isOk(reply))
            self->setRosters(reply.json);
    });
}

// Creates every widget before anything is loaded. The object names are set apart from the
// translated labels, so a widget can be found by name in any language.
void AgentEditorDialog::buildUi()
{
    QVBoxLayout *root = ui::dialogLayout(this);
    addHeader(root, QStringLiteral("agentEd"), tre("Ondira agent"));

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *formHost = new QWidget(scroll);
    auto *form = new QFormLayout(formHost);
    scroll->setWidget(formHost);
    root->addWidget(scroll, 1);

    name = new QLineEdit(formHost);
    name->setObjectName(QStringLiteral("agentEd_name"));
    // The limit also cuts a name set from code, so a longer stored name would be shown by its
    // first 32 characters.
    name->setMaxLength(32);
    name->setPlaceholderText(QStringLiteral("alarm-rca"));
    form->addRow(tre("Name:"), name);
    enabled = new QCheckBox(tre("Enabled (its trigger starts runs)"), formHost);
    enabled->setObjectName(QStringLiteral("agentEd_enabled"));
    form->addRow(enabled);
    triggerKind = new QComboBox(formHost);
    triggerKind->setObjectName(QStringLiteral("agentEd_triggerKind"));
    fillChoices(triggerKind, agentTriggerKinds());
    form->addRow(tre("Starts when:"), triggerKind);

    // The pages are added in a fixed order: 0 alarm, 1 schedule, 2 condition, 3 manual.
    // updateTriggerPage picks them by these numbers, so a page moved or inserted here has to be
    // followed there.
    triggerPages = new QStackedWidget(formHost);
    triggerPages->setObjectName(QStringLiteral("agentEd_triggerPages"));
    auto *alarmPage = new QWidget(triggerPages);
    auto *alarmForm = new QFormLayout(alarmPage);
    alarmForm->setContentsMargins(0, 0, 0, 0);
    tagPrefix = new QLineEdit(alarmPage);
    tagPrefix->setObjectName(QStringLiteral("agentEd_tagPrefix"));
    tagPrefix->setPlaceholderText(tre("Any tag"));
    pickPrefix = new QPushButton(tre("Pick…"), alarmPage);
    pickPrefix->setObjectName(QStringLiteral("agentEd_pickPrefix"));
    alarmForm->addRow(tre("Only tags under:"), pickRow(tagPrefix, pickPrefix, alarmPage));
    minPriority = new QComboBox(alarmPage);
    minPriority->setObjectName(QStringLiteral("agentEd_minPriority"));
    fillChoices(minPriority, agentPriorityChoices());
    alarmForm->addRow(tre("Priority:"), minPriority);
    auto *schedulePage = new QWidget(triggerPages);
    auto *scheduleForm = new QFormLayout(schedulePage);
    scheduleForm->setContentsMargins(0, 0, 0, 0);
    cron = new QLineEdit(schedulePage);
    cron->setObjectName(QStringLiteral("agentEd_cron"));
    cron->setPlaceholderText(QStringLiteral("0 6 * * *"));
    scheduleForm->addRow(tre("Schedule (cron):"), cron);
    scheduleForm->addRow(ui::hint(tre("Five fields: minute hour day-of-month month day-of-week, in plant-local time."),
                                  schedulePage));
    auto *conditionPage = new QWidget(triggerPages);
    auto *conditionForm = new QFormLayout(conditionPage);
    conditionForm->setContentsMargins(0, 0, 0, 0);
    condTag = new QLineEdit(conditionPage);
    condTag->setObjectName(QStringLiteral("agentEd_condTag"));
    pickCondTag = new QPushButton(tre("Pick…"), conditionPage);
    pickCondTag->setObjectName(QStringLiteral("agentEd_pickCondTag"));
    conditionForm->addRow(tre("Tag:"), pickRow(condTag, pickCondTag, conditionPage));
    op = new QComboBox(conditionPage);
    op->setObjectName(QStringLiteral("agentEd_op"));
    fillChoices(op, agentConditionOps());
    conditionForm->addRow(tre("When it:"), op);
    value = new QDoubleSpinBox(conditionPage);
    value->setObjectName(QStringLiteral("agentEd_value"));
    value->setRange(-1e12, 1e12);
    // The box rounds to six decimals: 0.12345678 shows as 0.123457. loadDefinition and
    // collectDefinition keep the exact number beside it so that opening and saving does not round
    // it.
    value->setDecimals(6);
    conditionForm->addRow(tre("Value:"), value);
    holdOff = new QSpinBox(conditionPage);
    holdOff->setObjectName(QStringLiteral("agentEd_holdOff"));
    holdOff->setRange(1, 86400);
    holdOff->setValue(60);
    holdOff->setSuffix(QStringLiteral(" s"));
    conditionForm->addRow(tre("At most once every:"), holdOff);
    auto *manualPage = new QWidget(triggerPages);
    auto *manualLayout = new QVBoxLayout(manualPage);
    manualLayout->setContentsMargins(0, 0, 0, 0);
    manualLayout->addWidget(ui::hint(tre("No trigger: run it with Run now."), manualPage));
    for (QWidget *page : {alarmPage, schedulePage, conditionPage, manualPage})
        triggerPages->addWidget(page);
    form->addRow(triggerPages);

    instructions = new QPlainTextEdit(formHost);
    instructions->setObjectName(QStringLiteral("agentEd_instructions"));
    instructions->setMinimumHeight(110);
    // Prose, not code: Tab goes on to the rest of the form.
    instructions->setTabChangesFocus(true);
    instructions->setPlaceholderText(tre("Say what this agent should do, and what its answer should contain."));
    form->addRow(tre("Instructions:"), instructions);
    auto *toolBox = new QWidget(formHost);
    auto *toolLayout = new QVBoxLayout(toolBox);
    toolLayout->setContentsMargins(0, 0, 0, 0);
    toolLayout->setSpacing(4);
    toolFilter = ui::listFilter(toolBox, QStringLiteral("agentEd_toolFilter"), tre("Find a tool…"));
    toolLayout->addWidget(toolFilter);
    tools = new QListWidget(toolBox);
    tools->setObjectName(QStringLiteral("agentEd_tools"));
    tools->setMinimumHeight(120);
    toolLayout->addWidget(tools);
    form->addRow(tre("Tools it may use:"), toolBox);
    // Each change of the filter rebuilds the list; fillToolList carries the ticks over, so typing
    // here never loses a choice.
    connect(toolFilter, &QLineEdit::textChanged, this, [this] { fillToolList(); });
    form->addRow(ui::hint(tre("Agents read plant data and file proposals. They never act: an act-class tool is not "
                              "offered."),
                          formHost));
    provider = new QComboBox(formHost);
    provider->setObjectName(QStringLiteral("agentEd_provider"));
    // The empty id stands for the default provider. It stays in row 0, where loadDefinition
    // selects it by index.
    provider->addItem(tre("Default provider"), QString());
    form->addRow(tre("Provider:"), provider);
    model = new QLineEdit(formHost);
    model->setObjectName(QStringLiteral("agentEd_model"));
    model->setPlaceholderText(tre("The provider's model"));
    form->addRow(tre("Model:"), model);
    // The range is set before the value because a spin box clamps to its current range: with the
    // standard 0 to 99, a start value of 20000 would end up as 99.
    const auto spin = [formHost](const char *objectName, int min, int max, int initial) {
        auto *box = new QSpinBox(formHost);
        box->setObjectName(QString::fromLatin1(objectName));
        box->setRange(min, max);
        box->setValue(initial);
        return box;
    };
    tokensPerRun = spin("agentEd_tokensPerRun", 100, 10000000, 20000);
    form->addRow(tre("Token budget per run:"), tokensPerRun);
    runsPerHour = spin("agentEd_runsPerHour", 0, 100000, 30);
    // The special text replaces the lowest value of the range, so "No limit" is what a stored 0
    // looks like; raising the minimum would move the text to another number.
    runsPerHour->setSpecialValueText(tre("No limit"));
    form->addRow(tre("Runs per hour:"), runsPerHour);
    maxSteps = spin("agentEd_maxSteps", 1, 20, 6);
    form->addRow(tre("Most steps:"), maxSteps);
    timeoutSec = spin("agentEd_timeoutSec", 1, 120, 60);
    timeoutSec->setSuffix(QStringLiteral(" s"));
    form->addRow(tre("Time limit:"), timeoutSec);
    auto *outputs = new QVBoxLayout;
    for (const Choice &c : agentOutputKinds()) {
        auto *box = new QCheckBox(c.second, formHost);
        box->setObjectName(QStringLiteral("agentEd_output_") + c.first);
        // The id travels with the box as a property, so loading and collecting need no second list
        // that could fall out of step with the boxes.
        box->setProperty("outputId", c.first);
        outputs->addWidget(box);
        outputBoxes << box;
    }
    form->addRow(tre("It produces:"), outputs);
    roster = new QComboBox(formHost);
    roster->setObjectName(QStringLiteral("agentEd_roster"));
    // Editable, so a stored roster can be shown, and kept on save, before the list has arrived or
    // when it does not hold that id.
    roster->setEditable(true);
    form->addRow(tre("E-mail roster:"), roster);

    addErrorLine(root, QStringLiteral("agentEd"));
    closeButton = ui::secondaryButton(tre("Close"), this);
    closeButton->setObjectName(QStringLiteral("agentEd_close"));
    runButton = ui::secondaryButton(tre("Run now"), this);
    runButton->setObjectName(QStringLiteral("agentEd_run"));
    runButton->setToolTip(tre("Saves, then runs the agent once and opens the run."));
    saveButton = ui::primaryButton(tre("Save"), this);
    saveButton->setObjectName(QStringLiteral("agentEd_save"));
    saveButton->setDefault(true);
    ui::dialogButtonRow(root, {closeButton, runButton, saveButton});

    // Connected only after the box and its pages are filled, so adding the choices does not switch
    // pages that do not exist yet.
    connect(triggerKind, &QComboBox::currentIndexChanged, this, &AgentEditorDialog::updateTriggerPage);
    connect(pickPrefix, &QPushButton::clicked, this, [this] { pickInto(tagPrefix); });
    connect(pickCondTag, &QPushButton::clicked, this, [this] { pickInto(condTag); });
    connect(saveButton, &QPushButton::clicked, this, [this] { save({}); });
    connect(runButton, &QPushButton::clicked, this, &AgentEditorDialog::runNow);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::reject);
}

// Fills the widgets from a definition, except for the tools: these come from initialTools through
// fillToolList. Numbers outside a box's range are clamped by the box, so a stored holdOffSec of 0
// shows as 1.
void AgentEditorDialog::loadDefinition(const agents::AgentDef &def)
{
    name->setText(def.name);
    enabled->setChecked(def.enabled);
    selectComboData(triggerKind, def.trigger.kind);
    tagPrefix->setText(def.trigger.tagPrefix);
    selectComboData(minPriority, def.trigger.minPriority);
    cron->setText(def.trigger.cron);
    condTag->setText(def.trigger.tag);
    selectComboData(op, def.trigger.op);
    value->setValue(def.trigger.value);
    // Both numbers are kept: the exact one from the definition and the one the box made of it. The
    // second has to be read after setValue, since only then has the rounding taken place.
    storedValue = def.trigger.value;
    storedValueShown = value->value();
    holdOff->setValue(def.trigger.holdOffSec);
    instructions->setPlainText(def.instructions);
    if (def.provider.isEmpty()) {
        provider->setCurrentIndex(0);
    } else {
        // The provider list has usually not been read yet, so an id without a row gets one of its
        // own; otherwise the box would stay on the default and a save would change the provider.
        // setProviders replaces the label once the list is there.
        if (provider->findData(def.provider) < 0)
            provider->addItem(tre("%1 (not found)").arg(def.provider), def.provider);
        selectComboData(provider, def.provider);
    }
    model->setText(def.model);
    tokensPerRun->setValue(def.budget.tokensPerRun);
    runsPerHour->setValue(def.budget.runsPerHour);
    maxSteps->setValue(def.maxSteps);
    timeoutSec->setValue(def.timeoutSec);
    for (QCheckBox *box : std::as_const(outputBoxes))
        box->setChecked(def.outputs.contains(box->property("outputId").toString()));
    roster->setCurrentText(def.roster);
    // Called by hand because selecting the index already current emits no signal, and the page
    // would then keep its state from construction.
    updateTriggerPage();
    if (!def.valid && !def.problem.isEmpty())
        showErrors({tre("The saved definition is invalid and switched off: %1").arg(def.problem)});
    updatePickButtons();
}

// Reads the form back into a definition, for saving as well as for telling whether anything was
// edited. Every trigger field is read, also those on hidden pages, so switching the trigger kind
// does not discard what another page holds.
agents::AgentDef AgentEditorDialog::collectDefinition() const
{
    agents::AgentDef d;
    d.name = name->text().trimmed();
    d.enabled = enabled->isChecked();
    d.trigger.kind = triggerKind->currentData().toString();
    d.trigger.tagPrefix = tagPrefix->text().trimmed();
    d.trigger.minPriority = minPriority->currentData().toString();
    // Runs of blanks shrink to one, also between the fields: "0  6 * *  *" becomes "0 6 * * *".
    d.trigger.cron = cron->text().simplified();
    d.trigger.tag = condTag->text().trimmed();
    d.trigger.op = op->currentData().toString();
    // While the box still shows what it showed after loading, the exact stored number is sent:
    // 0.12345678 goes back as such and not as the 0.123457 on screen. Any other number is taken
    // from the box.
    d.trigger.value = value->value() == storedValueShown ? storedValue : value->value();
    d.trigger.holdOffSec = holdOff->value();
    d.instructions = ui::wholePlainText(instructions);
    d.tools = selectedToolNames();
    d.provider = chosenProvider();
    d.model = model->text().trimmed();
    d.budget.tokensPerRun = tokensPerRun->value();
    d.budget.runsPerHour = runsPerHour->value();
    d.maxSteps = maxSteps->value();
    d.timeoutSec = timeoutSec->value();
    for (QCheckBox *box : outputBoxes)
        if (box->isChecked())
            d.outputs << box->property("outputId").toString();
    d.roster = roster->currentText().trimmed();
    return d;
}

// Shows the page that belongs to the trigger kind. Both alarm kinds share page 0, and a kind not
// named here falls to the manual page.
void AgentEditorDialog::updateTriggerPage()
{
    const QString kind = triggerKind->currentData().toString();
    int index = 3;
    if (kind == QLatin1String("alarmRaised") || kind == QLatin1String("alarmCleared"))
        index = 0;
    else if (kind == QLatin1String("schedule"))
        index = 1;
    else if (kind == QLatin1String("tagCondition"))
        index = 2;
    triggerPages->setCurrentIndex(index);
    // A stack normally asks for room for its largest page. Ignored pages do not count towards its
    // size hint, so the form is only as tall as the current page needs, and the layout has to be
    // told to ask again.
    for (int i = 0; i < triggerPages->count(); ++i)
        triggerPages->widget(i)->setSizePolicy(QSizePolicy::Preferred,
                                               i == index ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    triggerPages->updateGeometry();
}

// Ticked rows come first, then the ticked names that found no row. Without the second part, a save
// would silently drop those tools from the agent.
QStringList AgentEditorDialog::selectedToolNames() const
{
    QStringList names;
    for (int i = 0; i < tools->count(); ++i)
        if (tools->item(i)->checkState() == Qt::Checked)
            names << tools->item(i)->data(Qt::UserRole).toString();
    return names + unlistedTicked;
}

void AgentEditorDialog::setToolCatalog(const QList<ToolInfo> &catalog)
{
    toolCatalog = catalog;
    // Counts what can be offered at all; with act-class tools left out, the filter only appears
    // when there are more tools than the list has rows for.
    qsizetype offered = 0;
    for (const ToolInfo &tool : catalog)
        offered += tool.toolClass == QLatin1String("act") ? 0 : 1;
    {
        // Clearing the filter would otherwise fire textChanged and build the list once here and
        // again below.
        const QSignalBlocker quiet(toolFilter);
        toolFilter->clear();
    }
    toolFilter->setVisible(offered > kMaxChoices);
    fillToolList();
}

// Rebuilds the rows for the current catalog and filter without losing a tick. The selection is
// copied out first, then catalog tools get rows as far as they match and fit, and finally each
// selected tool still without a row gets one of its own, up to a limit.
void AgentEditorDialog::fillToolList()
{
    const QList<ToolInfo> &catalog = toolCatalog;
    // What is ticked has a row whatever the filter, so it is read from the rows.
    const QStringList selection = toolListFilled ? selectedToolNames() : initialTools;
    // From now on the rows hold the truth. Before the first fill there are none, and reading them
    // would have returned an empty selection in place of the agent's tools.
    toolListFilled = true;
    // The set answers whether a tool is ticked; the list is kept beside it because the loop over
    // the remaining names below follows its order.
    const QSet<QString> selected(selection.cbegin(), selection.cend());
    const QString needle = toolFilter->text().trimmed();
    // The selection must have been read by now, as clearing the rows takes their ticks along.
    tools->clear();
    QSet<QString> shown;
    QSet<QString> listed;
    qsizetype notShown = 0;
    const auto addItem = [this](const QString &text, const QString &toolName, const QString &tip, bool checked) {
        auto *item = new QListWidgetItem(text, tools);
        item->setData(Qt::UserRole, toolName);
        item->setToolTip(ui::plainToolTip(tip));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    };
    for (const ToolInfo &tool : catalog) {
        if (tool.toolClass == QLatin1String("act"))
            continue;
        // Entered before the filter is applied: a ticked tool that the filter hides is still in
        // the catalog, and its own row below must not claim otherwise.
        listed.insert(tool.name);
        if (!needle.isEmpty() && !tool.name.contains(needle, Qt::CaseInsensitive)
            && !tool.title.contains(needle, Qt::CaseInsensitive))
            continue;
        // Tools past the limits are only counted, so the note under the rows can say how many are
        // left out. One that is ticked still gets its tick through the loop over the selection.
        if (shown.size() >= kMaxChoices || tool.name.size() > kMaxChoiceNameChars) {
            ++notShown;
            continue;
        }
        // The title and description are the gateway's words: cut as a line and a box show them.
        const QString title = kestornet::shownTypedValue(tool.title);
        addItem(title.isEmpty() ? tool.name : tre("%1 (%2)").arg(title, tool.name), tool.name,
                kestornet::shownReplyText(tool.description), selected.contains(tool.name));
        shown.insert(tool.name);
    }
    if (notShown > 0)
        ui::noteRow(tools, notShown);
    // The gateway keeps a few dozen tools per agent: a list of its own past the rows, or a name
    // longer than a row shows, would hold the form (the list takes each row slower than the last).
    unlistedTicked.clear();
    // With the filter "hist" and a ticked tool "alarms", the loop above skips the tool and this
    // one adds it, still ticked. These rows have a limit of their own, apart from the one for
    // catalog rows.
    qsizetype ownRows = 0;
    for (const QString &toolName : selection) {
        if (shown.contains(toolName))
            continue;
        // Names past the limit go to unlistedTicked, from where selectedToolNames adds them again:
        // with kMaxChoices + 3 such names, 3 end up there and the note row says 3.
        if (ownRows == kMaxChoices) {
            unlistedTicked << toolName;
            continue;
        }
        ++ownRows;
        const QString label = kestornet::shownTypedValue(toolName);
        // An empty catalog means that nothing is known yet, as on the first fill, so no tool is
        // marked as missing from it.
        addItem(catalog.isEmpty() || listed.contains(toolName) ? label
                                                               : tre("%1 (not in this gateway's catalog)").arg(label),
                toolName, QString(), true);
    }
    if (!unlistedTicked.isEmpty())
        ui::noteRow(tools, unlistedTicked.size());
    updateEnabledState();
}

// Gives the id of the chosen provider. A plain box can only stand on one of its rows, while an
// editable one may hold free text, which is matched against the rows first, then against the
// providers past them, and at last taken as an id itself.
QString AgentEditorDialog::chosenProvider() const
{
    if (!provider->isEditable())
        return provider->currentData().toString();
    // A name typed, or completed, stands for the first provider shown by it; an id names its own.
    const QString text = provider->currentText().trimmed();
    // The row index is looked up from the text because an editable box can hold typed text while
    // its current index still points at another row. "Default provider" matches row 0 and so gives
    // the empty id.
    const int offered = provider->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (offered >= 0)
        return provider->itemData(offered).toString();
    for (const ProviderChoice &c : moreProviders)
        if (providerLabel(c) == text)
            return c.id;
    return text;
}

// Only typed text can name a provider that does not exist. A plain box passes at once, and so does
// the row added for a stored provider the gateway no longer lists, as findData finds it.
bool AgentEditorDialog::providerKnown(const QString &id) const
{
    return !provider->isEditable() || id.isEmpty() || provider->findData(id) >= 0
           || std::any_of(moreProviders.cbegin(), moreProviders.cend(), [&id](const ProviderChoice &c) { return c.id == id; });
}

// The label serves for display and for recognising typed text, so the rows, the completer and
// chosenProvider all have to build it here; a different label in one of them would no longer
// match.
QString AgentEditorDialog::providerLabel(const ProviderChoice &c)
{
    const QString label = kestornet::shownTypedValue(c.name.isEmpty() ? c.id : c.name);
    return c.enabled ? label : tre("%1 (off)").arg(label);
}

// Replaces the provider rows and keeps the choice. With kMaxChoices + 5 providers, the first
// kMaxChoices are considered for rows and the other 5 go to moreProviders, which turns the box
// into one that can be typed in.
void AgentEditorDialog::setProviders(const QList<ProviderChoice> &choices)
{
    // Read before the rows are cleared and before the box changes between plain and editable,
    // since chosenProvider depends on both.
    const QString remembered = chosenProvider();
    provider->clear();
    provider->addItem(tre("Default provider"), QString());
    const QList<ProviderChoice> offered = choices.mid(0, kMaxChoices);
    for (const ProviderChoice &c : offered) {
        if (c.id.size() > kMaxChoiceNameChars)
            continue;
        provider->addItem(providerLabel(c), c.id);
    }
    // Those past the box are reached by typing a name or an id, which the completer finds in the
    // whole list a few rows at a time.
    moreProviders.clear();
    for (const ProviderChoice &c : choices.mid(kMaxChoices))
        if (c.id.size() <= kMaxChoiceNameChars)
            moreProviders << c;
    const bool typed = !moreProviders.isEmpty();
    provider->setEditable(typed);
    if (typed) {
        QStringList labels;
        // The completer gets the rows and the rest together, so typing also finds the default and
        // the providers that already have a row.
        for (int i = 0; i < provider->count(); ++i)
            labels << provider->itemText(i);
        for (const ProviderChoice &c : std::as_const(moreProviders))
            labels << providerLabel(c);
        ui::completeTypedChoice(provider, labels);
    }
    // Covers a provider past the rows, one left out for its long id, and one the gateway does not
    // list. Each needs a row, or the selection below would find nothing and the box would stay
    // elsewhere.
    if (!remembered.isEmpty() && provider->findData(remembered) < 0) {
        // One past those offered is the gateway's still, not a missing one.
        const auto listed = std::find_if(choices.cbegin(), choices.cend(),
                                         [&remembered](const ProviderChoice &c) { return c.id == remembered; });
        provider->addItem(listed != choices.cend() ? providerLabel(*listed) : tre("%1 (not found)").arg(remembered),
                          remembered);
    }
    selectComboData(provider, remembered);
    for (const ProviderChoice &c : choices) {
        // The model shown as a hint is that of the chosen provider, or of the one flagged as
        // default when none is chosen. It is only a placeholder: an empty model field is still
        // sent empty.
        if (remembered.isEmpty() ? c.isDefault : c.id == remembered) {
            const QString providerModel = kestornet::shownTypedValue(c.model);
            model->setPlaceholderText(providerModel.isEmpty() ? tre("The provider's model")
                                                              : tre("%1 (the provider's model)").arg(providerModel));
            break;
        }
    }
}

void AgentEditorDialog::setRosters(const QJsonObject &answer)
{
    // Clearing an editable box empties its text too, so what was loaded or typed is put back at
    // the end, whether or not the new list holds it.
    const QString typed = roster->currentText();
    roster->clear();
    roster->addItem(QString());
    const QJsonArray rosters = answer.value(QStringLiteral("notification")).toObject().value(QStringLiteral("rosters")).toArray();
    // The empty first row counts as well, hence the "<=": the loop ends at kMaxChoices ids plus
    // that row.
    for (qsizetype i = 0; i < rosters.size() && roster->count() <= kMaxChoices; ++i) {
        const QString id = rosters.at(i).toObject().value(QStringLiteral("id")).toString();
        if (!id.isEmpty() && id.size() <= kMaxChoiceNameChars)
            roster->addItem(id);
    }
    roster->setCurrentText(typed);
}

// Applies readOnly, busy and isNew to the widgets; call it after changing one of them. While a
// request runs only the two buttons are locked, so the fields can still be edited, which is why
// save takes its values at the start.
void AgentEditorDialog::updateEnabledState()
{
    const bool editable = !readOnly;
    for (QWidget *w : std::initializer_list<QWidget *>{enabled, triggerKind, triggerPages, instructions, tools, provider,
                                                       model, tokensPerRun, runsPerHour, maxSteps, timeoutSec, roster})
        w->setEnabled(editable);
    for (QCheckBox *box : std::as_const(outputBoxes))
        box->setEnabled(editable);
    // The name is part of the route an agent is saved under, so for an existing agent it stays
    // fixed; another name would address another agent.
    name->setEnabled(editable && isNew);
    for (QPushButton *b : {saveButton, runButton}) {
        b->setEnabled(editable && !busy);
        b->setVisible(editable);
    }
}

// Goes through the same normalising as agentState, so the form and a stored agent can be compared
// directly.
QJsonObject AgentEditorDialog::formState() const
{
    return comparableState(collectDefinition());
}

// tagPicker may be empty, and then the buttons would have nothing to open.
void AgentEditorDialog::updatePickButtons()
{
    pickPrefix->setVisible(bool(tagPicker));
    pickCondTag->setVisible(bool(tagPicker));
}

void AgentEditorDialog::pickInto(QLineEdit *field)
{
    if (!tagPicker)
        return;
    // The pick may arrive after the form has closed, so the field is held weakly. An empty pick
    // leaves the text as it was.
    const QPointer<QLineEdit> target(field);
    tagPicker(field->text(), this, [target](const QString &picked) {
        if (target && !picked.isEmpty())
            target->setText(picked);
    });
}

// Collects the form once and describes the save: where it goes, what is wrong with it and which
// texts fit each outcome. The path, the body and the checks all come from the same definition, so
// edits made meanwhile cannot mix into them.
void AgentEditorDialog::save(std::function<void(bool)> done)
{
    const agents::AgentDef def = collectDefinition();
    SaveRequest request;
    request.path = agentRoute(QStringLiteral("/api/ai/agents/%1"), {def.name});
    request.body = agentDefToJson(def);
    request.problems = validateAgentDef(def);
    if (!providerKnown(def.provider))
        request.problems << tre("No provider of this gateway is named \"%1\". Choose one, or type the name of one not "
                                "offered.")
                                .arg(kestornet::shownTypedValue(def.provider));
    if (isNew) {
        request.takenOnGateway = tre("An agent named \"%1\" already exists. Nothing was saved. Pick a different name, "
                                     "or open that agent to edit it.")
                                     .arg(def.name);
        // A name the owner already lists is known to be taken beforehand, so takenMessage is set
        // too. The list may be out of date, which is why takenOnGateway is set for every new
        // agent.
        if (existingNames.contains(def.name))
            request.takenMessage = request.takenOnGateway;
    }
    request.stateOf = agentState;
    request.changedOnGateway = tre("The agent on the gateway has changed since this form last read it. Nothing was "
                                   "saved. Close the form and open the agent again to see the change.");
    request.refusedText = tre("The gateway refused the agent (%1).");
    request.readProblems = readProblems;
    // A copy: the answer may come after the form has closed, and the owner's list still follows it.
    request.saved = [onSaved = onSaved](const QJsonObject &json) {
        if (onSaved)
            onSaved(agents::AgentDef::fromJson(json));
    };
    // Saved, the value sent is the stored one, and what the box showed then stands for it.
    done = [self = QPointer<AgentEditorDialog>(this), sentValue = def.trigger.value, shownValue = value->value(),
            done = std::move(done)](bool stored) {
        // Say the form opened on 0.12345678, shown as 0.123457, and 5 was saved. Without this
        // step, typing 0.123457 afterwards would match the old shown number and send the old exact
        // one. shownValue was captured when the save began, as the box may have changed since.
        if (stored && self) {
            self->storedValue = sentValue;
            self->storedValueShown = shownValue;
        }
        if (done)
            done(stored);
    };
    saveDefinition(std::move(request), std::move(done));
}

// Saves first and posts the run only when that succeeded, so the run uses what the form shows. The
// name is captured here, trimmed as collectDefinition trims it, because both callbacks may need it
// without the form.
void AgentEditorDialog::runNow()
{
    if (readOnly || busy || !api)
        return;
    // Closing the form before its save is answered calls the run off. A run already asked for goes
    // on when the form closes meanwhile: its window then opens from the one the form came from.
    QPointer<AgentEditorDialog> self(this);
    const QPointer<QWidget> owner(parentWidget());
    // A null owner has two meanings: the form never had a parent, or the parent is gone. This
    // flag, taken while the form is alive, tells them apart later on.
    const bool owned = owner != nullptr;
    // Held as a plain pointer and used again when the run's answer comes, so the api object has to
    // outlive both requests.
    AgentApi *const agents = api;
    const QString agentName = name->text().trimmed();
    save([self, owner, owned, agents, agentName, title = windowTitle(), openProposal = onOpenProposal](bool saved) {
        if (!saved || !self)
            return;
        // Locks Save and Run now until the run is answered, so a second click cannot start another
        // run.
        self->busy = true;
        self->updateEnabledState();
        agents->request(
            QStringLiteral("POST"), agentRoute(QStringLiteral("/api/ai/agents/%1/run"), {agentName}), QJsonObject{},
            [self, owner, owned, agents, agentName, title, openProposal](const AgentReply &reply) {
                if (self) {
                    // Released before the answer is looked at, so each return below leaves a
                    // usable form.
                    self->busy = false;
                    self->updateEnabledState();
                }
                // A refusal is told in the form while it exists, otherwise over the window it came
                // from. There the gateway's own message is preferred, and the status number is
                // shown only when that message is empty.
                if (!isOk(reply)) {
                    const QString refused = tre("The agent could not be started (%1).");
                    if (self)
                        self->showRefusal(reply, refused);
                    else
                        tellAfterClose(owner, owned, title,
                                       tre("The gateway did not start the run asked for before the form was closed."),
                                       {reply.message.isEmpty() ? refused.arg(reply.status) : reply.message});
                    return;
                }
                // The window the form came from is gone as well: nothing is left to show the run in.
                if (!self && owned && !owner)
                    return;
                const qint64 runId = agentRunNumber(reply.json.value(QStringLiteral("runId")));
                // An answer naming no run gives nothing to follow: a window polling "run #0" would
                // show the gateway's refusal of a run nobody asked for as this run's failure.
                if (runId <= 0) {
                    const QString unnamed = tre("The gateway answered, but named no run it started: there is no run "
                                                "to follow.");
                    if (self)
                        self->showErrors({unnamed});
                    else
                        tellAfterClose(owner, owned, title, unnamed, {});
                    return;
                }
                // The run window gets the form's parent and not the form, so it is not bound to a
                // dialog that may close first. The cast relies on openAgentRun returning an
                // AgentRunDialog.
                auto *run = static_cast<AgentRunDialog *>(
                    openAgentRun(agents, agentName, runId, self ? self->parentWidget() : owner.data()));
                // A live form is asked for its present handler, which may have been set after the
                // click; once it is gone, the copy taken in runNow stands in.
                run->onOpenProposal = self ? self->onOpenProposal : openProposal;
            });
    });
}

} // namespace ostrel::tessan::ondira
