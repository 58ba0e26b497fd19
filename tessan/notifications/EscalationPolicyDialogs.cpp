/*
 * Builds the window-modal dialogs in which an escalation policy and its stages are edited, and the
 * rules that tell the two kinds of stage apart and check their order. Records come in as JSON,
 * fill the widgets, and are written anew from the widgets on OK. The policy dialog keeps its
 * stages in one shared array that its list section, its checks and its writer all use, and opens
 * the stage dialog for a single entry of it. A stage is checked on its own when its dialog is
 * accepted, while the order of the stages is checked when the policy is.
 */
#include "notifications/EscalationPolicyDialogs.h"

#include "notifications/NotificationRecordDialogs.h"
#include "notifications/NotificationSettingsModel.h"
#include "ondira/OndiraContext.h"
#include "ostrel/net/GatewayReplies.h"
#include "ostrel/net/TextCut.h"

#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/ModalPrompts.h"
#include "ostrel/widgets/UiFactories.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSet>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>
#include <memory>
#include <optional>
#include <utility>

namespace ostrel::tessan {

namespace {

// Serves both as the stored "kind" of a root-cause stage and as the item data of the stage combo
// box, so the two compare directly.
const QString kRcaKind = QStringLiteral("ondiraRca");
// These words are stored in the policy exactly as the combo box shows them, which is why they are
// not passed through trPolicy.
const QStringList kPriorities{QStringLiteral("diagnostic"), QStringLiteral("low"), QStringLiteral("medium"),
                              QStringLiteral("high"), QStringLiteral("critical")};

// Free functions have no tr() of their own, so the translation context is named here; translations
// are looked up under this exact string.
QString trPolicy(const char *text)
{
    return QCoreApplication::translate("EscalationPolicyDialogs", text);
}

// A missing key and a value of another type both come back as an empty string, so callers need not
// tell them apart.
QString policyText(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : QString();
}

// A whole number of seconds as stored; a fraction is cut, a non-number is the fallback.
qint64 storedSeconds(const QJsonObject &o, const char *key, qint64 fallback)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isDouble() || !std::isfinite(v.toDouble()))
        return fallback;
    // Cuts toward zero: 12.9 gives 12 and -0.5 gives 0.
    const double d = std::trunc(v.toDouble());
    // Converting a double outside the range of qint64 is undefined behaviour, so huge values are
    // held to 1e15 either way before the cast.
    if (d > 1e15 || d < -1e15)
        return d > 0 ? qint64(1e15) : qint64(-1e15);
    return qint64(d);
}

// Clamps while still in 64 bits and narrows afterwards: 5000000000 with a high of 86400 gives
// 86400, where narrowing first would lose the value.
int bounded(qint64 value, int low, int high)
{
    return int(std::clamp<qint64>(value, low, high));
}

} // namespace

// Whatever does not carry exactly this kind counts as a notify stage, including a stage with no
// kind at all, which is how the stage dialog writes them.
bool isRcaStage(const QJsonObject &stage)
{
    return policyText(stage, "kind") == kRcaKind;
}

// The wait is held to the limit here too, whatever the caller passes: 45 becomes 30 and -5 becomes
// 0.
QJsonObject makeRcaStage(const QString &agent, int waitSec)
{
    return {{QStringLiteral("kind"), kRcaKind},
            {QStringLiteral("agent"), agent},
            {QStringLiteral("waitSec"), std::clamp(waitSec, 0, kMaxRcaWaitSec)}};
}

// Reports the first problem from the top and stops there. Notify then RCA fails at the last stage;
// RCA, RCA, notify fails at the first; RCA, notify passes. An empty list has no order problem, so
// the policy dialog refuses that case separately.
QString stageOrderProblem(const QJsonArray &stages)
{
    for (qsizetype i = 0; i < stages.size(); ++i) {
        if (!isRcaStage(stages.at(i).toObject()))
            continue;
        // Must come before the look at the next stage: past the end QJsonArray::at gives an
        // undefined value, which reads as a notify stage, and a trailing root-cause stage would
        // pass.
        if (i + 1 == stages.size())
            return trPolicy("An Ondira RCA stage must be followed by a notification stage: it only holds that stage back.");
        if (isRcaStage(stages.at(i + 1).toObject()))
            return trPolicy("An Ondira RCA stage must not be followed by another one.");
    }
    return QString();
}

namespace {

// The roster names and agent names read once, so that a long stage list does not walk them per row.
QString stageRow(int index, const QJsonObject &stage, const DisplayNames &rosterNames, const QSet<QString> &agentNames)
{
    if (isRcaStage(stage)) {
        QString agent = policyText(stage, "agent");
        // With no names at all there is nothing to compare with, so the agent is shown plainly
        // instead of being called missing.
        if (!agentNames.isEmpty() && !agentNames.contains(agent))
            agent = QStringLiteral("(missing agent \"%1\")").arg(agent);
        // One arg() call with all three strings fills the places in a single pass, so an agent
        // name that itself contains "%3" is left alone. The wait is shown as stored, not clamped:
        // a stored 45 reads 45 s here and 30 in the stage dialog.
        return trPolicy("%1. Ondira RCA %2 — holds the next notification up to %3 s")
            .arg(QString::number(index + 1), agent, QString::number(storedSeconds(stage, "waitSec", 10)));
    }
    return trPolicy("%1. %2 — %3s ack timeout")
        .arg(QString::number(index + 1),
             displayNameForId(rosterNames, policyText(stage, "roster"), QStringLiteral("roster")),
             QString::number(storedSeconds(stage, "ackTimeoutSec", 300)));
}

} // namespace

// Builds the name lookups for a single row; the policy dialog builds them once and calls stageRow
// directly. An agent absent from a non-empty agentNames is marked missing, so the list has to
// include the known agents that are not offered for choice.
QString stageRowText(int index, const QJsonObject &stage, const QJsonArray &rosters, const QStringList &agentNames)
{
    return stageRow(index, stage, displayNamesById(rosters), QSet<QString>(agentNames.cbegin(), agentNames.cend()));
}

using namespace recorddialog;

// Both panels are built whatever the stage's kind, and changing the kind just hides one and shows
// the other, so values entered in one survive a switch to the other and back. The lambdas copy
// widget pointers and plain values, since this function returns while the dialog is still open.
QDialog *openStageDialog(QWidget *parent, const QJsonObject &stage, const QJsonArray &rosters,
                         const AgentChoices &agents, std::function<void(const QJsonObject &)> accepted)
{
    QDialog *d = makeDialog(parent, trPolicy("Escalation stage"), QStringLiteral("notifyStageDialog"));
    // Relies on makeDialog giving the dialog a QVBoxLayout; the cast does not check it.
    auto *layout = static_cast<QVBoxLayout *>(d->layout());
    auto *form = new QFormLayout;
    layout->addLayout(form);
    auto *kind = new QComboBox(d);
    kind->setObjectName(QStringLiteral("notifyStage_kind"));
    // This data just has to differ from kRcaKind. It is not written to the record.
    kind->addItem(trPolicy("Notify a roster"), QStringLiteral("notify"));
    kind->addItem(trPolicy("Ondira root-cause analysis (before the next notification)"), kRcaKind);
    // The indexes follow the order of the two addItem calls above.
    kind->setCurrentIndex(isRcaStage(stage) ? 1 : 0);
    form->addRow(trPolicy("Stage:"), kind);

    // Notify panel.
    auto *notifyPanel = new QWidget(d);
    notifyPanel->setObjectName(QStringLiteral("notifyStage_notifyPanel"));
    auto *notifyColumn = new QVBoxLayout(notifyPanel);
    notifyColumn->setContentsMargins(0, 0, 0, 0);
    auto *notifyForm = new QFormLayout;
    notifyColumn->addLayout(notifyForm);
    auto *roster = new QComboBox(notifyPanel);
    roster->setObjectName(QStringLiteral("notifyStage_roster"));
    fillChoices(roster, rosters, isRcaStage(stage) ? QString() : policyText(stage, "roster"), QStringLiteral("roster"));
    notifyForm->addRow(trPolicy("Roster:"), roster);
    auto *ack = new QSpinBox(notifyPanel);
    ack->setObjectName(QStringLiteral("notifyStage_ackTimeout"));
    // The range has to be set before the value: a new spin box ends at 99 and would cut the
    // default of 300.
    ack->setRange(0, kMaxAckTimeoutSec);
    ack->setSuffix(QStringLiteral(" s"));
    const qint64 storedAck = stage.contains(QStringLiteral("ackTimeoutSec")) ? storedSeconds(stage, "ackTimeoutSec", 300)
                                                                             : 300;
    ack->setValue(bounded(storedAck, 0, kMaxAckTimeoutSec));
    // A longer wait than the box shows is the gateway's to judge: it goes back as stored unless edited.
    auto ackEdited = std::make_shared<bool>(false);
    // Connected after the stored value is set, so filling the box does not count as an edit.
    QObject::connect(ack, &QSpinBox::valueChanged, d, [ackEdited] { *ackEdited = true; });
    notifyForm->addRow(trPolicy("Ack timeout (0 = don't wait, fire and move on):"), ack);
    notifyColumn->addWidget(ui::hint(trPolicy("Channels (empty = whatever the roster entry declares):"), notifyPanel));
    const QList<QCheckBox *> channels =
        addChannelBoxes(notifyPanel, notifyColumn, QStringLiteral("notifyStage_channel_"),
                        isRcaStage(stage) ? QJsonArray() : stage.value(QStringLiteral("channels")).toArray());
    layout->addWidget(notifyPanel);

    // Root-cause panel.
    auto *rcaPanel = new QWidget(d);
    rcaPanel->setObjectName(QStringLiteral("notifyStage_rcaPanel"));
    auto *rcaColumn = new QVBoxLayout(rcaPanel);
    rcaColumn->setContentsMargins(0, 0, 0, 0);
    auto *header = new QHBoxLayout;
    auto *eye = new QLabel(rcaPanel);
    eye->setObjectName(QStringLiteral("notifyStage_rcaEye"));
    eye->setPixmap(ondiraEyeIcon(18).pixmap(18, 18));
    // The label is the context object, so the connection ends with it and the notifier does not
    // call into a deleted widget.
    QObject::connect(OstrelThemeNotifier::instance(), &OstrelThemeNotifier::themeChanged, eye,
                     [eye] { eye->setPixmap(ondiraEyeIcon(18).pixmap(18, 18)); });
    header->addWidget(eye);
    header->addWidget(ui::sectionHeader(trPolicy("Ondira (AI)"), rcaPanel), 1);
    rcaColumn->addLayout(header);
    auto *rcaForm = new QFormLayout;
    rcaColumn->addLayout(rcaForm);
    auto *agent = new QComboBox(rcaPanel);
    agent->setObjectName(QStringLiteral("notifyStage_agent"));
    for (const QString &name : agents.agentNames)
        agent->addItem(name, name);
    const QString storedAgent = isRcaStage(stage) ? policyText(stage, "agent") : QString();
    // A stored agent that is not among those offered gets an item of its own, so opening the
    // dialog and pressing OK does not replace it with another. It is labelled as not found only
    // when agent names are known and neither list has it. The label may be cut, but the item data
    // keeps the full name.
    if (!storedAgent.isEmpty() && agent->findData(storedAgent) < 0)
        agent->addItem(agents.agentNames.isEmpty() || agents.moreAgentNames.contains(storedAgent)
                           ? cutWithEllipsis(storedAgent, kMaxShownRowChars)
                           : trPolicy("%1 (not found)").arg(cutWithEllipsis(storedAgent, kMaxShownRowChars)),
                       storedAgent);
    // Those not offered are named by typing.
    const bool typed = !agents.moreAgentNames.isEmpty();
    if (typed) {
        agent->setEditable(true);
        // Typed text stays text and does not become a new item, so the item list still tells what
        // was offered.
        agent->setInsertPolicy(QComboBox::NoInsert);
    }
    // Text equal to an item's label is turned into that item's data, because the label may be cut
    // or carry the "not found" wording while the data is the real name. Other text is taken as the
    // name itself, trimmed.
    const auto chosenAgent = [agent, typed] {
        if (!typed)
            return agent->currentData().toString();
        const QString text = agent->currentText().trimmed();
        const int at = agent->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
        return at >= 0 ? agent->itemData(at).toString() : text;
    };
    const int agentIndex = agent->findData(storedAgent);
    // Without a stored agent the first one is selected; with no items the index is -1, which the
    // check on OK refuses when names cannot be typed.
    agent->setCurrentIndex(agentIndex >= 0 ? agentIndex : (agent->count() > 0 ? 0 : -1));
    rcaForm->addRow(trPolicy("Agent:"), agent);
    auto *wait = new QSpinBox(rcaPanel);
    wait->setObjectName(QStringLiteral("notifyStage_waitSec"));
    wait->setRange(0, kMaxRcaWaitSec);
    wait->setSuffix(QStringLiteral(" s"));
    // A stage that was a notify stage starts at 10. Unlike the ack timeout, a stored wait above
    // the limit is not kept: 45 shows as 30 and is written as 30.
    wait->setValue(isRcaStage(stage) ? bounded(storedSeconds(stage, "waitSec", 10), 0, kMaxRcaWaitSec) : 10);
    rcaForm->addRow(trPolicy("Wait for it at most:"), wait);
    QLabel *help = ui::hint(trPolicy("Notifications never wait longer than this (at most %1 s). The next stage goes out "
                                     "with Ondira's note if it is ready, and without it if not. Put a notification "
                                     "stage after this one.")
                                .arg(kMaxRcaWaitSec),
                            rcaPanel);
    help->setObjectName(QStringLiteral("notifyStage_rcaHelp"));
    help->setWordWrap(true);
    rcaColumn->addWidget(help);
    if (!agents.agentsNote.isEmpty()) {
        QLabel *note = ui::hint(agents.agentsNote, rcaPanel);
        note->setObjectName(QStringLiteral("notifyStage_agentsNote"));
        note->setWordWrap(true);
        rcaColumn->addWidget(note);
    }
    layout->addWidget(rcaPanel);

    const auto rcaChosen = [kind] { return kind->currentData().toString() == kRcaKind; };
    const auto switchPanels = [=] {
        const bool rca = rcaChosen();
        notifyPanel->setVisible(!rca);
        rcaPanel->setVisible(rca);
    };
    // The kind was set before the connection below exists, so the first switch has to be made by
    // hand.
    switchPanels();
    QObject::connect(kind, &QComboBox::currentIndexChanged, d, switchPanels);

    // Checks the panel that is showing and ignores the hidden one. Returning nullopt lets the
    // dialog accept; a Refusal carries the title and text of the reason.
    addButtons(d, layout, QStringLiteral("notifyStage"), [=]() -> std::optional<Refusal> {
        if (rcaChosen()) {
            if (agent->currentIndex() < 0 && !typed)
                return Refusal{trPolicy("No agent selected"),
                               trPolicy("Choose which Ondira agent investigates. Agents are authored in Scripting, "
                                        "under Ondira Agents.")};
            const QString chosen = chosenAgent();
            // Typed names are compared with the item data, so the stored agent passes even when it
            // is labelled as not found. An empty field matches nothing and is refused here.
            if (typed && agent->findData(chosen) < 0 && !agents.moreAgentNames.contains(chosen))
                return Refusal{trPolicy("No agent selected"),
                               trPolicy("No Ondira agent of this gateway is named \"%1\". Choose one, or type the name "
                                        "of one not offered.")
                                   .arg(kestornet::shownTypedValue(chosen))};
        } else if (!chosenChoice(roster, rosters)) {
            return Refusal{trPolicy("No roster selected"), trPolicy("Choose which roster this stage notifies.")};
        }
        return std::nullopt;
    });
    const bool storedRca = isRcaStage(stage);
    // Builds a fresh object, so a new stage field has to be added here to be saved. The notify
    // form carries no "kind", which is what makes isRcaStage answer false for it.
    const auto written = [=] {
        if (rcaChosen())
            return makeRcaStage(chosenAgent(), wait->value());
        // With 100000 stored the box shows 86400; left untouched, 100000 is written back, and once
        // the box has changed its own value is written. This covers just values above the limit: a
        // stored -5 shows and is written as 0.
        const bool keepStoredAck = !*ackEdited && storedAck > kMaxAckTimeoutSec && !storedRca;
        return QJsonObject{{QStringLiteral("roster"), chosenChoice(roster, rosters).value_or(QString())},
                           {QStringLiteral("channels"), checkedChannels(channels)},
                           {QStringLiteral("ackTimeoutSec"), keepStoredAck ? storedAck : qint64(ack->value())}};
    };
    return openRecordDialog(d, written, std::move(accepted));
}

// An empty oldId means a new policy. The stages are edited in a copy, so `accepted` gets them
// together with the other fields on OK, and closing the dialog otherwise drops the changes.
QDialog *openPolicyDialog(QWidget *parent, const QJsonObject &policy, const QJsonArray &rosters,
                          const QJsonArray &policies, const QString &oldId, const AgentChoices &agents,
                          std::function<void(const QJsonObject &)> accepted)
{
    QDialog *d = makeDialog(parent, oldId.isEmpty() ? trPolicy("New escalation policy") : trPolicy("Edit Escalation Policy"),
                            QStringLiteral("notifyPolicyDialog"));
    auto *layout = static_cast<QVBoxLayout *>(d->layout());
    auto *form = new QFormLayout;
    layout->addLayout(form);
    QLineEdit *id = addLineEditRow(form, trPolicy("Id:"), policyText(policy, "id"), QStringLiteral("notifyPolicy_id"));
    QLineEdit *name =
        addLineEditRow(form, trPolicy("Name:"), policyText(policy, "name"), QStringLiteral("notifyPolicy_name"));
    auto *priority = new QComboBox(d);
    priority->setObjectName(QStringLiteral("notifyPolicy_minPriority"));
    priority->addItems(kPriorities);
    // Matches case too, so a stored "High" is not found and falls back to "medium", as does a
    // missing priority.
    const int stored = priority->findText(policyText(policy, "minPriority"), Qt::MatchExactly | Qt::MatchCaseSensitive);
    priority->setCurrentIndex(stored >= 0 ? stored : kPriorities.indexOf(QStringLiteral("medium")));
    form->addRow(trPolicy("Minimum priority:"), priority);
    auto *repeats = new QSpinBox(d);
    repeats->setObjectName(QStringLiteral("notifyPolicy_repeats"));
    repeats->setRange(0, 10);
    // A stored count outside the range is shown at its nearest end: 12 becomes 10.
    repeats->setValue(bounded(storedSeconds(policy, "maxRepeats", 0), 0, 10));
    form->addRow(trPolicy("Repeat whole stage list (times):"), repeats);
    auto *onClear = new QCheckBox(trPolicy("Send a closing notice if the alarm clears unacknowledged"), d);
    onClear->setObjectName(QStringLiteral("notifyPolicy_notifyOnClear"));
    onClear->setChecked(policy.value(QStringLiteral("notifyOnClear")).toBool(false));
    form->addRow(QString(), onClear);

    // Shared by pointer because the section, the check and the writer each capture by value; with
    // a plain array the latter two would keep the list as it was on opening.
    const auto stages = std::make_shared<QJsonArray>(policy.value(QStringLiteral("stages")).toArray());
    const DisplayNames rosterNames = displayNamesById(rosters);
    QSet<QString> knownAgents(agents.agentNames.cbegin(), agents.agentNames.cend());
    // Agents that can only be named by typing are known as well; without them their rows would be
    // marked missing.
    knownAgents.unite(QSet<QString>(agents.moreAgentNames.cbegin(), agents.moreAgentNames.cend()));
    const ListSection section = addListSection(d, layout, trPolicy("Stages (fire in order until acknowledged):"), true,
                                               QStringLiteral("notifyPolicyStages"));
    // The callbacks give a row's text, open the stage dialog over this one, and tell whether there
    // is anything a stage could name.
    wireListSection(
        d, section, stages,
        [rosterNames, knownAgents](int i, const QJsonObject &stage) {
            return stageRow(i, stage, rosterNames, knownAgents);
        },
        [d, rosters, agents](const QJsonObject &stage, RecordAccepted done) {
            openStageDialog(d, stage, rosters, agents, std::move(done));
        },
        [d, rosters, agents] {
            // A stage names either a roster or an agent, so one of the two is enough to go on.
            if (!rosters.isEmpty() || !agents.agentNames.isEmpty())
                return true;
            ui::askMessageThen(d, QMessageBox::Information, trPolicy("No rosters yet"),
                               trPolicy("Add a roster first — a stage names one."), QStringLiteral("recordRefusalBox"));
            return false;
        });

    addButtons(d, layout, QStringLiteral("notifyPolicy"), [=]() -> std::optional<Refusal> {
        // Trimmed the same way as in the writer below, so the id that is checked is the id that is
        // saved: " ops " is compared and stored as "ops".
        const QString trimmed = id->text().trimmed();
        if (trimmed.isEmpty())
            return Refusal{trPolicy("Id required"), trPolicy("A policy needs an id.")};
        // oldId goes along because an edited policy may keep its own id.
        if (isIdTaken(policies, QStringLiteral("id"), trimmed, oldId))
            return Refusal{trPolicy("Duplicate id"),
                           trPolicy("Another policy already uses id \"%1\".").arg(kestornet::shownTypedValue(trimmed))};
        if (stages->isEmpty())
            return Refusal{trPolicy("No stages"),
                           trPolicy("A policy needs at least one stage — otherwise it can never notify anyone.")};
        // Checked on OK and not while stages are edited, since a list may break the order on the
        // way: a root-cause stage can be added before the notify stage that has to follow it.
        const QString order = stageOrderProblem(*stages);
        if (!order.isEmpty())
            return Refusal{trPolicy("Stage order"), order};
        return std::nullopt;
    });
    // The stages are read through the pointer when this runs, not when it is made, so it sees the
    // list as last edited. The name is stored as typed, without trimming.
    const auto written = [=] {
        return QJsonObject{{QStringLiteral("id"), id->text().trimmed()},
                           {QStringLiteral("name"), name->text()},
                           {QStringLiteral("minPriority"), priority->currentText()},
                           {QStringLiteral("maxRepeats"), repeats->value()},
                           {QStringLiteral("notifyOnClear"), onClear->isChecked()},
                           {QStringLiteral("stages"), *stages}};
    };
    return openRecordDialog(d, written, std::move(accepted));
}

} // namespace ostrel::tessan
