// The assistant's docks: the Ondira chat and the proposals it files, their clients, the
// session's token and rights handed to them, and the View menu's commands for them.
#include "app/TessanMainWindowMembers.h"

#include "app/WindowRules.h"
#include "browser/ProjectBrowserPanel.h"
#include "bridge/TessanBridge.h"
#include "ondira/AgentClient.h"
#include "ondira/AgentEditorDialog.h"
#include "ondira/OndiraClient.h"
#include "ondira/OndiraContext.h"
#include "ondira/OndiraDockPanel.h"
#include "ondira/UserToolEditorDialog.h"
#include "ostrel/net/GatewayReplies.h"
#include "ostrel/widgets/ModalPrompts.h"
#include "proposals/KestorProposalClient.h"
#include "proposals/ProposalsDockPanel.h"
#include "proposals/ProposedScreenPreview.h"

#include <QAction>
#include <QDockWidget>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <utility>

namespace ostrel::tessan {

void TessanMainWindow::buildAssistantClients()
{
    d->ondiraClient = new ondira::OndiraClient(baseUrl(), d->accessToken, this);
    connect(d->ondiraClient, &ondira::OndiraClient::authExpired, this, [this] { reauthenticate(QString()); },
            Qt::QueuedConnection);
    d->proposalClient = new proposals::KestorProposalClient(baseUrl(), d->accessToken, this);
    connect(d->proposalClient, &proposals::KestorProposalClient::authExpired, this,
            [this] { reauthenticate(QString()); }, Qt::QueuedConnection);
    d->agentClient = new ondira::AgentClient(baseUrl(), d->accessToken, this);
    connect(d->agentClient, &ondira::AgentClient::authExpired, this, [this] { reauthenticate(QString()); },
            Qt::QueuedConnection);
    d->editorApi = std::make_unique<GatewayMemberWrites>(d->agentClient, d->bridge);
    d->proposalDecisions = std::make_unique<ProposalDecisionWrites>(d->proposalClient, d->bridge);
    ondira::ondiraContext().client = d->ondiraClient;
    ondira::ondiraContext().canUse = d->capabilities.grants(QStringLiteral("AiUse"));
}

QWidget *TessanMainWindow::buildOndiraPanel()
{
    d->ondiraPanel = new OndiraDockPanel(this);
    d->ondiraPanel->setClient(d->ondiraClient);
    d->ondiraPanel->setProposalApi(d->proposalClient);
    d->ondiraPanel->setContextProvider([this] { return assistantContext(); });
    d->ondiraPanel->setProposalPreviewHandler([this](const proposals::Detail &detail) {
        // Read on a worker: shown only if its card still is, in the project it was asked in.
        const quint64 opening = d->projectOpenings;
        const qint64 id = detail.summary.id;
        QPointer<OndiraDockPanel> panel(d->ondiraPanel);
        previewProposedScreen(detail, this, [this, opening, panel, id] {
            return d->projectOpenings == opening && panel && panel->showsProposal(id);
        });
    });
    d->ondiraPanel->setAvailable(d->capabilities.grants(QStringLiteral("AiUse")));
    return d->ondiraPanel;
}

QWidget *TessanMainWindow::buildProposalsPanel()
{
    d->proposalsPanel = new ProposalsDockPanel(this);
    d->proposalsPanel->setAvailable(d->capabilities.grants(QStringLiteral("AiUse")) ||
                                    d->capabilities.grants(QStringLiteral("AiApprove")));
    d->proposalsPanel->setClient(d->proposalDecisions.get());
    return d->proposalsPanel;
}

void TessanMainWindow::wireAssistantDocks()
{
    connect(d->proposalsPanel, &ProposalsDockPanel::pendingCountChanged, this,
            [this](int pending) { d->proposalsDock->setWindowTitle(proposalsDockTitle(pending)); });
    connect(d->bridge, &TessanBridge::aiProposalChangedOnGateway, d->proposalsPanel,
            &ProposalsDockPanel::onProposalChangedNudge);
    connect(d->bridge, &TessanBridge::canvasTagSocketConnected, d->proposalsPanel, &ProposalsDockPanel::refresh);
    connect(d->proposalsDock, &QDockWidget::visibilityChanged, d->proposalsPanel, [this](bool visible) {
        if (visible)
            d->proposalsPanel->refresh();
    });
    connect(d->ondiraPanel, &OndiraDockPanel::openProposalRequested, this, &TessanMainWindow::openProposal);
    connect(d->assistantDock, &QDockWidget::visibilityChanged, d->ondiraPanel, [this](bool visible) {
        if (visible)
            d->ondiraPanel->onShown();
        // Closed, the answer stops; behind another tab of its group (Components) it goes on
        // writing, whole when the chat is in front again.
        else if (d->assistantDock->isHidden())
            d->ondiraPanel->cancelStream();
    });
}

void TessanMainWindow::openProposal(qint64 id)
{
    if (!d->proposalsDock || !d->proposalsPanel)
        return;
    d->proposalsDock->show();
    d->proposalsDock->raise();
    d->proposalsPanel->selectProposal(id);
}

void TessanMainWindow::handTokenToAssistant(const QString &token, bool newSignIn)
{
    if (d->ondiraClient)
        d->ondiraClient->setToken(token);
    if (d->proposalClient)
        d->proposalClient->setToken(token);
    if (d->agentClient) {
        d->agentClient->setToken(token);
        // The lists shown are the last token's, or its refusal: the new one may see others. Elsewhere
        // they are asked for once the scripting workspace is entered.
        if (d->projectBrowser && d->projectBrowser->workspaceId() == kScriptingWorkspace) {
            refreshUserTools();
            refreshOndiraAgents();
        }
    }
    if (newSignIn) {
        if (d->ondiraClient)
            d->ondiraClient->cancelAll();
        startAssistantChatAfresh();
    }
}

void TessanMainWindow::startAssistantChatAfresh()
{
    if (d->ondiraPanel) {
        d->ondiraPanel->cancelStream();
        d->ondiraPanel->newChat();
    }
}

void TessanMainWindow::applyAssistantCapabilities()
{
    // A form made read-only by a refused token is editable again once the session signed in anew.
    for (QDialog *dialog : findChildren<QDialog *>(Qt::FindDirectChildrenOnly))
        if (auto *form = dynamic_cast<ondira::GatewayFormDialog *>(dialog))
            form->signedInAgain();
    const bool canUse = d->capabilities.grants(QStringLiteral("AiUse"));
    ondira::ondiraContext().canUse = canUse;
    if (d->ondiraPanel)
        d->ondiraPanel->setAvailable(canUse);
    if (d->proposalsPanel)
        d->proposalsPanel->setAvailable(canUse || d->capabilities.grants(QStringLiteral("AiApprove")));
}

quint64 TessanMainWindow::editRevisionNow() const
{
    return d->bridge ? d->bridge->editRevision() : 0;
}

bool TessanMainWindow::askAboutUnsavedForms()
{
    // Saved to the gateway apart from the project, their edits would go with the window unasked.
    QList<ondira::GatewayFormDialog *> forms;
    for (QDialog *dialog : findChildren<QDialog *>(Qt::FindDirectChildrenOnly))
        if (auto *form = dynamic_cast<ondira::GatewayFormDialog *>(dialog))
            forms << form;
    // A write on its way (a form's save, from a form still open or closed since, or a delete)
    // waits behind the project's and would go with the window: the close goes on once the
    // gateway took them all; a refusal keeps the window, its reason on the form, or told from the
    // window when the form is gone.
    const std::shared_ptr<ondira::WritesInFlight> writes = d->editorApi ? d->editorApi->writesInFlight() : nullptr;
    if (writes && writes->any()) {
        setStatus(tr("Waiting for a write to reach Kestor…"));
        if (std::exchange(d->closeAwaitsFormSave, true))
            return true;
        // Whatever the close had settled holds again only once the save went through, and only for a
        // project still as it was: the window stays usable meanwhile.
        const bool confirmed = std::exchange(d->exitConfirmed, false);
        const quint64 opening = d->projectOpenings;
        const quint64 revision = editRevisionNow();
        const QPointer<TessanMainWindow> self(this);
        // The count outlives the window (the forms' writes share it): a write dropped as the
        // window's children go must not reach the members gone before them.
        const std::weak_ptr<bool> alive = d->alive;
        writes->whenAllEnd([self, alive, confirmed, opening, revision](bool stored) {
            const auto living = alive.lock();
            if (!self || !living || !*living)
                return;
            self->d->closeAwaitsFormSave = false;
            if (!stored || self->d->projectOpenings != opening) {
                self->d->closeToStart = false;
                // A delete refused or a write not answered is no form's save that failed.
                if (!stored)
                    self->setStatus(tr("The window stayed open: a write to Kestor was refused or not answered."));
                return;
            }
            self->d->exitConfirmed = confirmed && self->editRevisionNow() == revision;
            QTimer::singleShot(0, self, [self] { self->close(); });
        });
        return true;
    }
    for (ondira::GatewayFormDialog *form : std::as_const(forms)) {
        if (!form->isVisible() || !form->holdsUnsavedEdits())
            continue;
        // Kept editing, the window stays and the close settled nothing; let go, the close goes on
        // as it was asked, from the event loop: a close asked inside the window's own is refused.
        // The project may be edited or another one opened while the question is up: what the close
        // had settled holds only for the project as it was; a second close asked meanwhile finds the
        // window closed by the first.
        const bool toStart = std::exchange(d->closeToStart, false);
        const bool confirmed = std::exchange(d->exitConfirmed, false);
        const quint64 opening = d->projectOpenings;
        const quint64 revision = editRevisionNow();
        form->askToDropEditsThen([this, toStart, confirmed, opening, revision] {
            QMetaObject::invokeMethod(
                this,
                [this, toStart, confirmed, opening, revision] {
                    if (!isVisible() || d->projectOpenings != opening)
                        return;
                    d->closeToStart = toStart;
                    d->exitConfirmed = confirmed && editRevisionNow() == revision;
                    close();
                },
                Qt::QueuedConnection);
        });
        return true;
    }
    return false;
}

void TessanMainWindow::refreshOndiraAgents(std::function<void(const QString &error)> then)
{
    if (!d->agentClient)
        return;
    // Only the answer to the latest ask comes back: it answers every ask still waiting.
    if (then)
        d->agentListWaiters.push_back(std::move(then));
    QPointer<TessanMainWindow> self(this);
    d->agentClient->requestLatest(QStringLiteral("/api/ai/agents"), [self](const ondira::AgentReply &reply) {
                                if (!self)
                                    return;
                                const bool ok = reply.status >= 200 && reply.status <= 299;
                                self->d->ondiraAgents = ok ? reply.json.value(QStringLiteral("agents")).toArray() : QJsonArray();
                                const QString error = ok ? QString()
                                                      : reply.status == 401 || reply.status == 403
                                                          ? tr("Agents need Ondira administration (AiAdmin)")
                                                      : reply.status == 0 ? tr("The gateway is not reachable")
                                                                          : tr("Ondira is not available on this gateway");
                                if (self->d->projectBrowser)
                                    self->d->projectBrowser->setAgents(self->d->ondiraAgents, error);
                                const auto waiting = std::exchange(self->d->agentListWaiters, {});
                                for (const auto &then : waiting)
                                    then(error);
                            });
}

namespace {

// The form already open on that stored definition, brought forward: a second one would show
// the definition as it was, and its save would take back what the first one saved.
template<typename Form>
bool raiseOpenForm(QWidget *window, const QString &name)
{
    if (name.isEmpty())
        return false;
    for (QDialog *dialog : window->findChildren<QDialog *>(Qt::FindDirectChildrenOnly))
        if (auto *form = dynamic_cast<Form *>(dialog); form && form->isVisible() && form->storedName() == name) {
            // Raised while minimized it would stay minimized, and the open seem to do nothing.
            if (form->isMinimized())
                form->setWindowState(form->windowState() & ~Qt::WindowMinimized);
            form->raise();
            form->activateWindow();
            return true;
        }
    return false;
}

} // namespace

void TessanMainWindow::openAgentEditor(const QString &name)
{
    if (!d->agentClient || raiseOpenForm<ondira::AgentEditorDialog>(this, name))
        return;
    ondira::agents::AgentDef def;
    const bool isNew = name.isEmpty();
    if (!isNew) {
        bool found = false;
        for (const QJsonValue &agent : std::as_const(d->ondiraAgents)) {
            const ondira::agents::AgentDef candidate = ondira::agents::AgentDef::fromJson(agent.toObject());
            if (candidate.name == name) {
                def = candidate;
                found = true;
                break;
            }
        }
        if (!found) {
            setStatus(tr("That agent is no longer on the gateway."));
            refreshOndiraAgents();
            return;
        }
    }
    auto *editor = new ondira::AgentEditorDialog(d->editorApi.get(), def, isNew, this);
    editor->setAttribute(Qt::WA_DeleteOnClose);
    editor->writesInFlight = d->editorApi->writesInFlight();
    if (isNew)
        for (const QJsonValue &agent : std::as_const(d->ondiraAgents))
            editor->existingNames << agent.toObject().value(QStringLiteral("name")).toString();
    editor->mayEdit = [this] { return d->capabilities.hasCapsClaim && d->capabilities.grants(QStringLiteral("AiAdmin")); };
    if (!editor->mayEdit())
        editor->setReadOnly(true, QString());
    if (d->tagClient) {
        editor->tagPicker = [this](const QString &current, QWidget *over, std::function<void(const QString &)> picked) {
            pickTagPath(current, over, std::move(picked));
        };
        editor->updatePickButtons();
    }
    editor->onSaved = [this](const ondira::agents::AgentDef &) { refreshOndiraAgents(); };
    editor->onOpenProposal = [this](qint64 id) { openProposal(id); };
    editor->show();
}

void TessanMainWindow::openStoredAgent(const QString &name)
{
    if (!d->agentClient || raiseOpenForm<ondira::AgentEditorDialog>(this, name))
        return;
    const quint64 opening = d->projectOpenings;
    refreshOndiraAgents([this, name, opening](const QString &error) {
        if (opening != d->projectOpenings)
            return;
        if (!error.isEmpty()) {
            setStatus(tr("Ondira agents could not be listed: %1").arg(error));
            return;
        }
        openAgentEditor(name);
    });
}

void TessanMainWindow::openStoredUserTool(const QString &name)
{
    if (!d->agentClient || raiseOpenForm<ondira::UserToolEditorDialog>(this, name))
        return;
    const quint64 opening = d->projectOpenings;
    refreshUserTools([this, name, opening](const QString &error) {
        if (opening != d->projectOpenings)
            return;
        if (!error.isEmpty()) {
            setStatus(tr("MCP tools could not be listed: %1").arg(error));
            return;
        }
        openUserToolEditor(name);
    });
}

void TessanMainWindow::chooseAgentToOpen()
{
    const quint64 opening = d->projectOpenings;
    refreshOndiraAgents([this, opening](const QString &error) {
        // A refused or failed list is not an empty one.
        if (!error.isEmpty()) {
            setStatus(tr("Ondira agents could not be listed: %1").arg(error));
            return;
        }
        // The chooser lays out every name it offers: the list only as far as the browser shows it.
        // Those past it are reached by typing their name.
        const QStringList names = offeredDefinitionNames(d->ondiraAgents);
        const bool cut = names.size() < d->ondiraAgents.size();
        const QString label =
            cut ? tr("Agent (%1 of the %2 listed; type the name of another):").arg(names.size()).arg(d->ondiraAgents.size())
                : tr("Agent:");
        if (names.isEmpty()) {
            setStatus(tr("No Ondira agents are defined yet."));
            return;
        }
        chooseOndiraItem(opening, tr("Open Ondira agent"), label, names, cut, [this](const QString &name) {
            if (!isListedDefinition(d->ondiraAgents, name)) {
                setStatus(tr("No Ondira agent named \"%1\" is listed.").arg(kestornet::shownTypedValue(name)));
                return;
            }
            openAgentEditor(name);
        });
    });
}

void TessanMainWindow::chooseOndiraItem(quint64 opening, const QString &title, const QString &label,
                                        const QStringList &names, bool typed, std::function<void(const QString &)> open)
{
    // Asked without waiting: this runs in the gateway's answer, which may come while the
    // engineer types elsewhere. A project opened since the command was given is not the one it
    // was given in.
    if (opening != d->projectOpenings)
        return;
    if (d->ondiraChoiceDialog)
        d->ondiraChoiceDialog->close();
    d->ondiraChoiceDialog = ui::askChoiceThen(this, QStringLiteral("ondiraChoiceDialog"), title, label, names, 0,
                                              [this, opening, open = std::move(open)](const QString &name) {
                                                  if (!name.isEmpty() && opening == d->projectOpenings)
                                                      open(name);
                                              });
    // A name not offered may be typed; the caller checks it against the whole list.
    if (typed && d->ondiraChoiceDialog)
        d->ondiraChoiceDialog->setComboBoxEditable(true);
}

void TessanMainWindow::refreshUserTools(std::function<void(const QString &error)> then)
{
    if (!d->agentClient)
        return;
    // Only the answer to the latest ask comes back: it answers every ask still waiting.
    if (then)
        d->userToolListWaiters.push_back(std::move(then));
    QPointer<TessanMainWindow> self(this);
    d->agentClient->requestLatest(QStringLiteral("/api/ai/tools/user"), [self](const ondira::AgentReply &reply) {
                                if (!self)
                                    return;
                                const bool ok = reply.status >= 200 && reply.status <= 299;
                                self->d->ondiraUserTools = ok ? reply.json.value(QStringLiteral("tools")).toArray() : QJsonArray();
                                const QString error = ok ? QString()
                                                      : reply.status == 401 || reply.status == 403
                                                          ? tr("MCP tools need design access")
                                                      : reply.status == 0 ? tr("The gateway is not reachable")
                                                                          : tr("Ondira is not available on this gateway");
                                if (self->d->projectBrowser)
                                    self->d->projectBrowser->setUserTools(self->d->ondiraUserTools, error);
                                const auto waiting = std::exchange(self->d->userToolListWaiters, {});
                                for (const auto &then : waiting)
                                    then(error);
                            });
}

void TessanMainWindow::openUserToolEditor(const QString &name)
{
    if (!d->agentClient || raiseOpenForm<ondira::UserToolEditorDialog>(this, name))
        return;
    ondira::usertools::UserToolDef def;
    const bool isNew = name.isEmpty();
    if (!isNew) {
        bool found = false;
        for (const QJsonValue &tool : std::as_const(d->ondiraUserTools)) {
            const ondira::usertools::UserToolDef candidate = ondira::usertools::UserToolDef::fromJson(tool.toObject());
            if (candidate.name == name) {
                def = candidate;
                found = true;
                break;
            }
        }
        if (!found) {
            setStatus(tr("That tool is no longer on the gateway."));
            refreshUserTools();
            return;
        }
    }
    auto *editor = new ondira::UserToolEditorDialog(d->editorApi.get(), def, isNew, this);
    editor->setAttribute(Qt::WA_DeleteOnClose);
    editor->writesInFlight = d->editorApi->writesInFlight();
    if (isNew)
        for (const QJsonValue &tool : std::as_const(d->ondiraUserTools))
            editor->existingNames << tool.toObject().value(QStringLiteral("name")).toString();
    editor->mayEdit = [this, proposes = def.toolClass == QLatin1String("propose")] {
        return d->capabilities.hasCapsClaim && d->capabilities.grants(QStringLiteral("DesignerAccess"))
               && (!proposes || d->capabilities.grants(QStringLiteral("AiAdmin")));
    };
    if (!editor->mayEdit())
        editor->setReadOnly(true, QString());
    editor->mayPropose = [this] { return d->capabilities.hasCapsClaim && d->capabilities.grants(QStringLiteral("AiAdmin")); };
    editor->onSaved = [this](const ondira::usertools::UserToolDef &) { refreshUserTools(); };
    editor->show();
}

void TessanMainWindow::chooseUserToolToOpen()
{
    const quint64 opening = d->projectOpenings;
    refreshUserTools([this, opening](const QString &error) {
        // A refused or failed list is not an empty one.
        if (!error.isEmpty()) {
            setStatus(tr("MCP tools could not be listed: %1").arg(error));
            return;
        }
        // The chooser lays out every name it offers: the list only as far as the browser shows it.
        // Those past it are reached by typing their name.
        const QStringList names = offeredDefinitionNames(d->ondiraUserTools);
        const bool cut = names.size() < d->ondiraUserTools.size();
        const QString label =
            cut ? tr("Tool (%1 of the %2 listed; type the name of another):").arg(names.size()).arg(d->ondiraUserTools.size())
                : tr("Tool:");
        if (names.isEmpty()) {
            setStatus(tr("No MCP tools are defined yet."));
            return;
        }
        chooseOndiraItem(opening, tr("Open MCP tool"), label, names, cut, [this](const QString &name) {
            if (!isListedDefinition(d->ondiraUserTools, name)) {
                setStatus(tr("No MCP tool named \"%1\" is listed.").arg(kestornet::shownTypedValue(name)));
                return;
            }
            openUserToolEditor(name);
        });
    });
}

void TessanMainWindow::buildAssistantMenu(QMenu *menu)
{
    QMenu *ondiraMenu = menu->addMenu(ondiraEyeIcon(16), tr("Ondira"));
    ondiraMenu->setObjectName(QStringLiteral("menuOndira"));
    QAction *ask = ondiraMenu->addAction(tr("Ask Ondira"));
    ask->setObjectName(QStringLiteral("actionAskOndira"));
    ask->setStatusTip(tr("Show the Ondira chat and type a question"));
    ask->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+I")));
    const auto showChatInput = [this] {
        d->assistantDock->show();
        d->assistantDock->raise();
        if (auto *input = d->ondiraPanel->findChild<QPlainTextEdit *>(QStringLiteral("ondiraInput")); input && input->isVisible())
            input->setFocus(Qt::ShortcutFocusReason);
    };
    connect(ask, &QAction::triggered, this, showChatInput);
    QAction *stop = ondiraMenu->addAction(tr("Stop Ondira's answer"));
    stop->setObjectName(QStringLiteral("actionStopOndira"));
    stop->setStatusTip(tr("End the answer Ondira is writing (Escape in the chat)"));
    stop->setEnabled(d->ondiraPanel->isAnswering());
    connect(stop, &QAction::triggered, d->ondiraPanel, &OndiraDockPanel::cancelStream);
    connect(d->ondiraPanel, &OndiraDockPanel::answeringChanged, stop, &QAction::setEnabled);
    QAction *fresh = ondiraMenu->addAction(tr("New Ondira chat"));
    fresh->setObjectName(QStringLiteral("actionNewOndiraChat"));
    fresh->setStatusTip(tr("Forget the conversation and start again"));
    connect(fresh, &QAction::triggered, this, [this, showChatInput] {
        d->ondiraPanel->newChat();
        showChatInput();
    });
    QAction *review = ondiraMenu->addAction(tr("Review Ondira proposals"));
    review->setObjectName(QStringLiteral("actionReviewProposals"));
    review->setStatusTip(tr("Show the change proposals that wait for a person"));
    connect(review, &QAction::triggered, this, [this] {
        d->proposalsDock->show();
        d->proposalsDock->raise();
        d->proposalsPanel->refresh();
    });
    // The shown proposal's decisions, offered where the dock's buttons are: a press of the entry is
    // a press of its button, so each decision keeps its own questions and checks.
    const struct {
        const char *button;
        const char *entry;
        const char *text;
        const char *tip;
    } decisions[] = {
        {"proposalApproveButton", "actionApproveProposal", QT_TR_NOOP("Approve proposal…"),
         QT_TR_NOOP("Approve the proposal shown in Ondira Proposals, after a dry run")},
        {"proposalRejectButton", "actionRejectProposal", QT_TR_NOOP("Reject proposal…"),
         QT_TR_NOOP("Reject the proposal shown in Ondira Proposals")},
        {"proposalRestoreButton", "actionRestoreProposal", QT_TR_NOOP("Restore previous version…"),
         QT_TR_NOOP("Put the file of the proposal shown back to the version before it")},
        {"proposalOldValueButton", "actionProposeOldValue", QT_TR_NOOP("Propose old value"),
         QT_TR_NOOP("Propose writing back the value the tag held before the proposal shown")},
    };
    const auto decisionButton = [this](const char *name) -> QPushButton * {
        QPushButton *button = d->proposalsPanel->findChild<QPushButton *>(QString::fromLatin1(name));
        return button && button->isVisible() && button->isEnabled() ? button : nullptr;
    };
    for (const auto &decision : decisions) {
        QAction *entry = ondiraMenu->addAction(tr(decision.text));
        entry->setObjectName(QString::fromLatin1(decision.entry));
        entry->setStatusTip(tr(decision.tip));
        entry->setEnabled(false);
        connect(entry, &QAction::triggered, this, [decisionButton, button = decision.button] {
            if (QPushButton *pressed = decisionButton(button))
                pressed->click();
        });
        connect(ondiraMenu, &QMenu::aboutToShow, entry,
                [entry, decisionButton, button = decision.button] { entry->setEnabled(decisionButton(button)); });
    }
    ondiraMenu->addSeparator();
    QAction *newAgent = ondiraMenu->addAction(tr("New Ondira agent…"));
    newAgent->setObjectName(QStringLiteral("actionNewOndiraAgent"));
    newAgent->setStatusTip(tr("Author an agent on the gateway"));
    connect(newAgent, &QAction::triggered, this,
            [this] { refreshOndiraAgents([this](const QString &) { openAgentEditor(QString()); }); });
    QAction *openAgent = ondiraMenu->addAction(tr("Open Ondira agent…"));
    openAgent->setObjectName(QStringLiteral("actionOpenOndiraAgent"));
    openAgent->setStatusTip(tr("Edit or run one of the gateway's agents"));
    connect(openAgent, &QAction::triggered, this, &TessanMainWindow::chooseAgentToOpen);
    ondiraMenu->addSeparator();
    QAction *newTool = ondiraMenu->addAction(tr("New MCP tool…"));
    newTool->setObjectName(QStringLiteral("actionNewUserTool"));
    newTool->setStatusTip(tr("Write a tool the gateway offers to MCP clients and Ondira"));
    connect(newTool, &QAction::triggered, this, [this] { refreshUserTools([this](const QString &) { openUserToolEditor(QString()); }); });
    QAction *openTool = ondiraMenu->addAction(tr("Open MCP tool…"));
    openTool->setObjectName(QStringLiteral("actionOpenUserTool"));
    openTool->setStatusTip(tr("Edit or test one of the gateway's MCP tools"));
    connect(openTool, &QAction::triggered, this, &TessanMainWindow::chooseUserToolToOpen);
}

} // namespace ostrel::tessan
