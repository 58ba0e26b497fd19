#include "notifications/NotificationEditorWidget.h"

#include "notifications/EscalationPolicyDialogs.h"
#include "notifications/NotificationConfigClient.h"
#include "notifications/NotificationRecordDialogs.h"
#include "notifications/NotificationSettingsModel.h"
#include "ostrel/net/GatewayReplies.h"
#include "ostrel/net/TextCut.h"
#include "ondira/AgentClient.h"
#include "ondira/AgentDef.h"

#include "model/FormSnapshotCommand.h"

#include "ostrel/widgets/EnterActivates.h"
#include "ostrel/widgets/LongLists.h"
#include "ostrel/widgets/ModalPrompts.h"
#include "ostrel/widgets/UiFactories.h"

#include <algorithm>
#include <utility>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QUndoStack>
#include <QVBoxLayout>

namespace ostrel::tessan {

namespace {

const QString kContacts = QStringLiteral("contacts");
const QString kRosters = QStringLiteral("rosters");
const QString kPolicies = QStringLiteral("policies");
const QString kIdKey = QStringLiteral("id");

QString editorText(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : QString();
}

QString recordLabel(const QJsonObject &record)
{
    const QString name = editorText(record, "name");
    const QString id = editorText(record, "id");
    return name.isEmpty() ? id : QStringLiteral("%1 (%2)").arg(name, id);
}

enum class RecordChange { Add, Edit, Remove };

QString stepText(const QString &key, RecordChange change, const QString &storedId)
{
    using W = NotificationEditorWidget;
    // The Edit menu shows the step's text.
    const QString id = kestornet::shownTypedValue(storedId);
    if (key == kContacts)
        return (change == RecordChange::Add    ? W::tr("Add contact \"%1\"")
                : change == RecordChange::Edit ? W::tr("Edit contact \"%1\"")
                                               : W::tr("Remove contact \"%1\""))
            .arg(id);
    if (key == kRosters)
        return (change == RecordChange::Add    ? W::tr("Add roster \"%1\"")
                : change == RecordChange::Edit ? W::tr("Edit roster \"%1\"")
                                               : W::tr("Remove roster \"%1\""))
            .arg(id);
    return (change == RecordChange::Add    ? W::tr("Add escalation policy \"%1\"")
            : change == RecordChange::Edit ? W::tr("Edit escalation policy \"%1\"")
                                           : W::tr("Remove escalation policy \"%1\""))
        .arg(id);
}

bool enabledIn(const QJsonObject &settings)
{
    const QJsonValue enabled = settings.value(QStringLiteral("enabled"));
    return enabled.isBool() && enabled.toBool();
}

// The array index of the element the selected row shows, or -1: under a filter, or past the
// rows laid out, a row is not its element's place.
int selectedElement(const QListWidget *list)
{
    const QList<QListWidgetItem *> selected = list->selectedItems();
    if (selected.isEmpty())
        return -1;
    bool ok = false;
    const int index = selected.first()->data(NotificationEditorWidget::ElementRole).toInt(&ok);
    return ok ? index : -1;
}

} // namespace

QList<ondira::agents::AgentDef> parseAgentList(const QJsonObject &object)
{
    QList<ondira::agents::AgentDef> agents;
    for (const QJsonValue &v : object.value(QStringLiteral("agents")).toArray())
        agents << ondira::agents::AgentDef::fromJson(v.toObject());
    return agents;
}

NotificationEditorWidget::NotificationEditorWidget(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("notificationEditor"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(ui::sectionHeader(tr("Notification configuration"), this));
    m_enabledCheck = new QCheckBox(tr("Notifications enabled"), this);
    m_enabledCheck->setObjectName(QStringLiteral("notifyEditor_enabled"));
    layout->addWidget(m_enabledCheck);
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("notifyEditor_tabs"));
    layout->addWidget(m_tabs, 1);
    addListTab(tr("Contacts"), QStringLiteral("notifyContacts"), m_contactsList, &NotificationEditorWidget::addContact,
               &NotificationEditorWidget::editContact, &NotificationEditorWidget::removeContact);
    addListTab(tr("Rosters"), QStringLiteral("notifyRosters"), m_rostersList, &NotificationEditorWidget::addRoster,
               &NotificationEditorWidget::editRoster, &NotificationEditorWidget::removeRoster);
    addListTab(tr("Escalation Policies"), QStringLiteral("notifyPolicies"), m_policiesList,
               &NotificationEditorWidget::addPolicy, &NotificationEditorWidget::editPolicy,
               &NotificationEditorWidget::removePolicy);
    auto *row = new QHBoxLayout;
    m_refreshButton = ui::secondaryButton(tr("Refresh"), this);
    m_refreshButton->setObjectName(QStringLiteral("notifyEditor_refresh"));
    m_saveButton = ui::primaryButton(tr("Save"), this);
    m_saveButton->setObjectName(QStringLiteral("notifyEditor_save"));
    row->addWidget(m_refreshButton);
    row->addStretch();
    row->addWidget(m_saveButton);
    layout->addLayout(row);
    m_statusLabel = new QLabel(this);
    m_statusLabel->setObjectName(QStringLiteral("notifyEditor_status"));
    // It shows the gateway's refusals and warnings: text, never markup.
    m_statusLabel->setTextFormat(Qt::PlainText);
    m_statusLabel->setWordWrap(true);
    layout->addWidget(m_statusLabel);
    m_editControls << m_enabledCheck;
    m_undoStack = new QUndoStack(this);
    m_undoStack->setObjectName(QStringLiteral("notificationUndoStack"));
    m_undoStack->setUndoLimit(100);
    // Only the user's click is an edit; a load sets the box without one.
    connect(m_enabledCheck, &QCheckBox::clicked, this, [this](bool on) {
        m_settings.insert(QStringLiteral("enabled"), on);
        recordStep(on ? tr("Turn notifications on") : tr("Turn notifications off"));
    });
    connect(m_refreshButton, &QPushButton::clicked, this, &NotificationEditorWidget::refreshAskingFirst);
    connect(m_saveButton, &QPushButton::clicked, this, &NotificationEditorWidget::save);
}

NotificationEditorWidget::~NotificationEditorWidget() = default;

bool NotificationEditorWidget::isBusy() const
{
    return !m_busyClient.isNull();
}

void NotificationEditorWidget::addListTab(const QString &title, const QString &prefix, QListWidget *&list,
                                          void (NotificationEditorWidget::*add)(),
                                          void (NotificationEditorWidget::*edit)(),
                                          void (NotificationEditorWidget::*remove)())
{
    auto *page = new QWidget(this);
    auto *column = new QVBoxLayout(page);
    // Shown once the list is longer than its rows: finds records by their row text.
    QLineEdit *filter = ui::listFilter(page, prefix + QStringLiteral("_filter"));
    column->addWidget(filter);
    list = new QListWidget(page);
    list->setObjectName(prefix + QStringLiteral("_list"));
    column->addWidget(list, 1);
    auto *buttons = new QHBoxLayout;
    const auto button = [&](const QString &text, const char *suffix, void (NotificationEditorWidget::*handler)()) {
        QPushButton *b = ui::secondaryButton(text, page);
        b->setObjectName(prefix + QLatin1String(suffix));
        buttons->addWidget(b);
        connect(b, &QPushButton::clicked, this, handler);
        m_editControls << b;
    };
    button(tr("Add…"), "_add", add);
    button(tr("Edit…"), "_edit", edit);
    button(tr("Remove"), "_remove", remove);
    buttons->addStretch();
    column->addLayout(buttons);
    connect(list, &QListWidget::itemDoubleClicked, this, edit);
    const QString key = &list == &m_contactsList ? kContacts : (&list == &m_rostersList ? kRosters : kPolicies);
    connect(filter, &QLineEdit::textChanged, this, [this, key] { rebuildList(key); });
    // The row's Edit and Remove from the keyboard too.
    runOnEnter(list, [this, edit](const QModelIndex &) { (this->*edit)(); });
    runOnDelete(list, [this, remove](const QModelIndex &) { (this->*remove)(); });
    m_tabs->addTab(page, title);
}

void NotificationEditorWidget::makeClients(const QString &token)
{
    m_client = new NotificationConfigClient(m_baseUrl, token, this);
    connect(m_client, &NotificationConfigClient::authExpired, this, &NotificationEditorWidget::authExpired);
    m_agentClient = new ondira::AgentClient(m_baseUrl, token, this);
}

void NotificationEditorWidget::retireClients()
{
    // Replies still due to these are dropped with them.
    if (m_client)
        m_client->deleteLater();
    if (m_agentClient)
        m_agentClient->deleteLater();
    if (m_busyClient && m_busyClient != m_client)
        m_busyClient->deleteLater();
    if (m_agentListClient && m_agentListClient != m_agentClient)
        m_agentListClient->deleteLater();
    m_busyClient = nullptr;
    m_agentListClient = nullptr;
    // A save whose answer is dropped with its client has still ended, unsaved.
    if (std::exchange(m_savePending, false))
        emit saveFinished(false);
}

void NotificationEditorWidget::configureKestor(const QString &baseUrl, const QString &token)
{
    // Edits kept for another gateway are not this one's.
    if (!m_baseUrl.isEmpty()) {
        m_restoring = QJsonObject();
        m_restoringBase.reset();
    }
    retireClients();
    setBusy(nullptr);
    m_baseUrl = baseUrl;
    makeClients(token);
    m_agentNames.clear();
    m_moreAgentNames.clear();
    m_agentsNote.clear();
    m_agentListClient = m_agentClient;
    QPointer<ondira::AgentClient> sender = m_agentClient;
    m_agentClient->request(QStringLiteral("GET"), QStringLiteral("/api/ai/agents"), QJsonObject(),
                           [this, sender](const ondira::AgentReply &reply) {
                               if (!sender || sender != m_agentListClient)
                                   return;
                               m_agentListClient = nullptr;
                               if (sender != m_agentClient)
                                   sender->deleteLater();
                               onAgentsReply(reply);
                           });
    refresh();
}

void NotificationEditorWidget::setToken(const QString &token)
{
    if (!m_client)
        return;
    NotificationConfigClient *oldClient = m_client;
    ondira::AgentClient *oldAgents = m_agentClient;
    makeClients(token);
    // A request on its way finishes on the client that sent it, which goes with its reply.
    if (oldClient != m_busyClient)
        oldClient->deleteLater();
    if (oldAgents && oldAgents != m_agentListClient)
        oldAgents->deleteLater();
}

void NotificationEditorWidget::onAgentsReply(const ondira::AgentReply &reply)
{
    if (reply.status < 200 || reply.status > 299) {
        if (reply.status == 401 || reply.status == 403)
            m_agentsNote = tr("The agent list needs Ondira administration (AiAdmin), so it is not shown.");
        else
            m_agentsNote = tr("Ondira is not available on this gateway, so the agent list is not shown.");
        return;
    }
    // The gateway's list is offered only so far: a stage dialog lays every name out in its
    // chooser. The others are kept to be named by typing.
    for (const ondira::agents::AgentDef &agent : parseAgentList(reply.json)) {
        if (!agent.valid || agent.name.size() > kMaxAgentNameChars)
            continue;
        if (m_agentNames.size() < kMaxAgentChoices)
            m_agentNames << agent.name;
        else
            m_moreAgentNames << agent.name;
    }
    if (m_agentNames.isEmpty())
        m_agentsNote = tr("No Ondira agents are defined yet. Author one in Scripting, under Ondira Agents.");
}

void NotificationEditorWidget::setBusy(NotificationConfigClient *client)
{
    m_busyClient = client;
    const bool idle = !client;
    // Nothing may change the copy while a reply that replaces it is on its way.
    m_refreshButton->setEnabled(idle);
    m_saveButton->setEnabled(idle);
    for (QWidget *control : std::as_const(m_editControls))
        control->setEnabled(idle);
    emit busyChanged();
}

void NotificationEditorWidget::showStatus(const QString &text, const char *state)
{
    m_statusLabel->setText(text);
    ui::setState(m_statusLabel, state);
}

bool NotificationEditorWidget::hasUnsavedChanges() const
{
    // A switch turned on and off again is no change, whether the section named it before or not.
    QJsonObject now = m_settings;
    QJsonObject stored = m_stored;
    now.insert(QStringLiteral("enabled"), enabledIn(m_settings));
    stored.insert(QStringLiteral("enabled"), enabledIn(m_stored));
    return now != stored;
}

void NotificationEditorWidget::discardChanges()
{
    m_undoStack->clear();
    applyLoaded(m_stored);
}

void NotificationEditorWidget::restoreEdits(const QJsonObject &settings, const std::optional<QJsonObject> &base)
{
    if (settings.isEmpty())
        return;
    m_restoring = settings;
    m_restoringBase = base;
    if (m_client && !isBusy())
        applyRestoredEdits();
}

void NotificationEditorWidget::applyRestoredEdits()
{
    if (m_restoring.isEmpty())
        return;
    ++m_copies;
    m_settings = std::exchange(m_restoring, QJsonObject());
    // What another designer saved after the edits were kept is in the copy now loaded, not in
    // theirs: the save is to ask before writing over it, as for a change made while editing.
    // Kept without it, they were made on what the gateway holds as far as is known.
    const std::optional<QJsonObject> baseBefore = m_editsBase;
    m_editsBase = std::exchange(m_restoringBase, std::nullopt);
    {
        const QSignalBlocker quiet(m_enabledCheck);
        m_enabledCheck->setChecked(enabledIn(m_settings));
    }
    rebuildContactList();
    rebuildRosterList();
    rebuildPolicyList();
    // Nothing came back that the page does not hold: the copy it holds is what it stands on.
    if (m_settings == m_recorded) {
        m_editsBase = baseBefore;
        return;
    }
    // The base goes with the edits: undone, the edits on screen are the ones made on the copy before.
    // Once a load or save has put another copy in place, that copy is what they stand on.
    const QJsonObject restored = m_settings;
    const std::optional<QJsonObject> baseAfter = m_editsBase;
    m_undoStack->push(new FormSnapshotCommand(tr("Restore unsaved changes"), m_recorded, m_settings,
                                              [this, restored, baseBefore, baseAfter, storedAt = m_stored](const QJsonObject &state) {
                                                  applyHistoryState(state);
                                                  if (m_stored != storedAt)
                                                      m_editsBase.reset();
                                                  else
                                                      m_editsBase = state == restored ? baseAfter : baseBefore;
                                              }));
    m_recorded = m_settings;
}

void NotificationEditorWidget::applyLoaded(const QJsonObject &section)
{
    ++m_copies;
    m_stored = section;
    m_editsBase.reset();
    m_settings = section;
    m_recorded = m_settings;
    m_enabledCheck->setChecked(enabledIn(m_settings));
    rebuildContactList();
    rebuildRosterList();
    rebuildPolicyList();
    emit sectionLoaded(m_settings);
}

void NotificationEditorWidget::recordStep(const QString &text)
{
    if (m_settings == m_recorded)
        return;
    m_undoStack->push(new FormSnapshotCommand(text, m_recorded, m_settings,
                                              [this](const QJsonObject &state) { applyHistoryState(state); }));
    m_recorded = m_settings;
}

void NotificationEditorWidget::applyHistoryState(const QJsonObject &state)
{
    // The tab whose list the step changes comes to the front, so the change is in view.
    const QStringList keys{kContacts, kRosters, kPolicies};
    for (int tab = 0; tab < keys.size(); ++tab)
        if (state.value(keys.at(tab)) != m_settings.value(keys.at(tab))) {
            m_tabs->setCurrentIndex(tab);
            break;
        }
    ++m_copies;
    m_settings = state;
    m_recorded = state;
    {
        const QSignalBlocker quiet(m_enabledCheck);
        m_enabledCheck->setChecked(enabledIn(m_settings));
    }
    rebuildContactList();
    rebuildRosterList();
    rebuildPolicyList();
}

void NotificationEditorWidget::refreshAskingFirst()
{
    // A save on its way holds the edits: nothing to ask about, and its answer is awaited.
    if (isBusy())
        return;
    // The gateway's copy replaces the edits and their undo steps: asked first, as the window's close asks.
    if (hasUnsavedChanges()) {
        // Asked without waiting; refresh itself waits for a load or save that started meanwhile.
        ui::askDiscardChangesThen(this, [this] { refresh(); });
        return;
    }
    refresh();
}

void NotificationEditorWidget::refresh()
{
    // Another request on the same client would take the answer of the one on its way: that
    // one's would then be dropped, a save's without saveFinished.
    if (!m_client || isBusy())
        return;
    showStatus(tr("Loading…"), nullptr);
    QPointer<NotificationConfigClient> client = m_client;
    setBusy(client);
    client->fetchConfig([this, client](bool ok, const QJsonDocument &document, const QString &error) {
        if (!client || client != m_busyClient)
            return;
        setBusy(nullptr);
        if (client != m_client)
            client->deleteLater();
        if (!ok) {
            showStatus(tr("Could not load: %1").arg(error), "error");
            // Kept edits are not lost with the load: Save sends them.
            applyRestoredEdits();
            return;
        }
        // The gateway's copy replaces the one the steps were taken on.
        m_undoStack->clear();
        applyLoaded(document.object());
        showStatus(tr("Loaded."), nullptr);
        applyRestoredEdits();
    });
}

void NotificationEditorWidget::save()
{
    if (!m_client) {
        emit saveFinished(false);
        return;
    }
    // The menu's entry, as the button, waits for the load or save on its way.
    if (isBusy())
        return;
    m_settings.insert(QStringLiteral("enabled"), m_enabledCheck->isChecked());
    showStatus(tr("Saving…"), nullptr);
    QPointer<NotificationConfigClient> client = m_client;
    setBusy(client);
    m_savePending = true;
    // The save replaces the whole section: a look at the gateway's copy first, so that what
    // another designer saved since this copy was loaded is not written over unasked.
    client->fetchConfig([this, client](bool ok, const QJsonDocument &document, const QString &error) {
        if (!client || client != m_busyClient)
            return;
        if (!ok) {
            endSave(client);
            showStatus(tr("Save failed: %1").arg(error), "error");
            emit saveFinished(false);
            return;
        }
        if (document.object() == editsBase()) {
            putSettings(client);
            return;
        }
        ui::askMessageThen(
            this, QMessageBox::Warning, tr("Notification settings changed on Kestor"),
            tr("The notification settings on Kestor were changed since they were loaded here, perhaps by another "
               "designer. Saving replaces those changes with this copy.\n\nSave anyway?"),
            QStringLiteral("notifySaveOverQuestion"), QMessageBox::Save | QMessageBox::Cancel, QMessageBox::Cancel,
            [this, client](QMessageBox::StandardButton answer) {
                if (!client || client != m_busyClient)
                    return;
                if (answer == QMessageBox::Save) {
                    putSettings(client);
                    return;
                }
                endSave(client);
                showStatus(tr("Not saved: the notification settings on Kestor changed since they were loaded here. "
                              "The edits are kept."),
                           "error");
                emit saveFinished(false);
            });
    });
}

void NotificationEditorWidget::endSave(NotificationConfigClient *client)
{
    setBusy(nullptr);
    m_savePending = false;
    if (client != m_client)
        client->deleteLater();
}

void NotificationEditorWidget::putSettings(NotificationConfigClient *looked)
{
    // The session may have been renewed while the question stood: the write goes out with the
    // current token, and the client that looked goes, as setToken would have let it.
    QPointer<NotificationConfigClient> client = m_client;
    if (looked != client) {
        looked->deleteLater();
        setBusy(client);
    }
    client->saveConfig(QJsonDocument(m_settings), [this, client](bool ok, const QJsonDocument &document,
                                                                 const QString &error) {
        if (!client || client != m_busyClient)
            return;
        endSave(client);
        if (!ok) {
            // The client read the answer's "errors" off the GUI thread.
            const QString message = client->failureDetail().isEmpty() ? error : client->failureDetail();
            showStatus(tr("Save failed: %1").arg(message), "error");
            emit saveFinished(false);
            return;
        }
        applyLoaded(document.object());
        const QStringList lines = problemLines(client->warnings());
        if (lines.isEmpty()) {
            showStatus(tr("Saved. Takes effect immediately — no restart needed."), nullptr);
        } else {
            const QString count = lines.size() == 1 ? tr("one thing") : tr("%1 things").arg(lines.size());
            showStatus(tr("Saved, but %1 will not reach anyone — %2").arg(count, kestornet::shownReplyText(lines.join(QStringLiteral("; ")))),
                       "error");
        }
        emit saveFinished(true);
    });
}

void NotificationEditorWidget::rebuildList(const QString &key)
{
    QListWidget *list = key == kContacts ? m_contactsList : (key == kRosters ? m_rostersList : m_policiesList);
    auto *filter = list->parentWidget()->findChild<QLineEdit *>(list->objectName().replace(QLatin1String("_list"),
                                                                                           QLatin1String("_filter")));
    const QJsonArray records = m_settings.value(key).toArray();
    const auto rowText = [&records, &key](qsizetype i) {
        const QJsonObject record = records.at(i).toObject();
        if (key == kContacts)
            return recordLabel(record);
        if (key == kRosters)
            return tr("%1 (%2 entries)")
                .arg(recordLabel(record), QString::number(record.value(QStringLiteral("entries")).toArray().size()));
        const QJsonValue priority = record.value(QStringLiteral("minPriority"));
        return tr("%1 — %2, %3 stage(s)")
            .arg(recordLabel(record), priority.isString() ? priority.toString() : QStringLiteral("medium"),
                 QString::number(record.value(QStringLiteral("stages")).toArray().size()));
    };
    const auto shownRow = [&rowText](qsizetype i) { return cutWithEllipsis(rowText(i), kMaxShownRowChars); };
    ui::fillCappedList(list, filter, records.size(), kMaxListRows, shownRow, ElementRole,
                       [&records](QListWidgetItem *item, qsizetype i) {
                           item->setData(Qt::UserRole, editorText(records.at(i).toObject(), "id"));
                       });
}

void NotificationEditorWidget::rebuildContactList() { rebuildList(kContacts); }
void NotificationEditorWidget::rebuildRosterList() { rebuildList(kRosters); }
void NotificationEditorWidget::rebuildPolicyList() { rebuildList(kPolicies); }

bool NotificationEditorWidget::stillTheCopy(quint64 copy)
{
    if (copy == m_copies && !isBusy())
        return true;
    showChangeNotMade();
    return false;
}

void NotificationEditorWidget::showChangeNotMade()
{
    showStatus(tr("The settings were reloaded while the dialog was open; its change was not made."), "error");
}

void NotificationEditorWidget::addRecord(const QString &key, const RecordOpener &open)
{
    if (isBusy())
        return;
    const quint64 copy = m_copies;
    open(QJsonObject(), QString(), [this, key, copy](const QJsonObject &record) {
        if (!stillTheCopy(copy))
            return;
        m_settings.insert(key, upsertById(m_settings.value(key).toArray(), kIdKey, record));
        rebuildList(key);
        recordStep(stepText(key, RecordChange::Add, editorText(record, "id")));
    });
}

void NotificationEditorWidget::editRecord(const QString &key, QListWidget *list, const RecordOpener &open)
{
    if (isBusy())
        return;
    const int row = selectedElement(list);
    const QJsonArray records = m_settings.value(key).toArray();
    if (row < 0 || row >= records.size())
        return;
    const QJsonObject opened = records.at(row).toObject();
    const QString oldId = editorText(opened, "id");
    const quint64 copy = m_copies;
    open(opened, oldId, [this, key, row, opened, oldId, copy](const QJsonObject &record) {
        if (!stillTheCopy(copy))
            return;
        // The record the row showed goes, not every one sharing its id: a stored copy can hold
        // records without an id, or two with one, and the others are someone's contacts still.
        QJsonArray now = m_settings.value(key).toArray();
        if (row >= now.size() || now.at(row).toObject() != opened) {
            showChangeNotMade();
            return;
        }
        now.removeAt(row);
        const bool oldIdStays = std::any_of(now.cbegin(), now.cend(), [&oldId](const QJsonValue &other) {
            return editorText(other.toObject(), "id") == oldId;
        });
        now.append(record);
        m_settings.insert(key, now);
        // A new id: what named the old one follows in the same step, else the gateway's copy
        // would hold references to nothing; while another record still has the old id, they
        // may be that one's.
        const QString newId = editorText(record, "id");
        if (key == kContacts && !oldIdStays)
            m_settings = withContactRenamed(m_settings, oldId, newId);
        else if (key == kRosters && !oldIdStays)
            m_settings = withRosterRenamed(m_settings, oldId, newId);
        rebuildList(key);
        recordStep(stepText(key, RecordChange::Edit, oldId));
    });
}

void NotificationEditorWidget::removeRecord(const QString &key, QListWidget *list, const QString &title,
                                            const QString &text)
{
    if (isBusy())
        return;
    const int row = selectedElement(list);
    const QJsonArray records = m_settings.value(key).toArray();
    if (row < 0 || row >= records.size())
        return;
    const QJsonObject asked = records.at(row).toObject();
    const QString id = editorText(asked, "id");
    const quint64 copy = m_copies;
    ui::askMessageThen(this, QMessageBox::Question, title, text.arg(kestornet::shownTypedValue(id)),
                       QStringLiteral("notifyRemoveQuestion"),
                       QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton,
                       [this, key, row, asked, id, copy](QMessageBox::StandardButton answer) {
                           if (answer != QMessageBox::Yes || !stillTheCopy(copy))
                               return;
                           // Only the record asked about: others without an id, or with the same
                           // one, are not the one the question named.
                           QJsonArray now = m_settings.value(key).toArray();
                           if (row >= now.size() || now.at(row).toObject() != asked) {
                               showChangeNotMade();
                               return;
                           }
                           now.removeAt(row);
                           m_settings.insert(key, now);
                           rebuildList(key);
                           recordStep(stepText(key, RecordChange::Remove, id));
                       });
}

void NotificationEditorWidget::addContact()
{
    addRecord(kContacts, [this](const QJsonObject &record, const QString &oldId, RecordAccepted done) {
        openContactDialog(this, record, m_settings.value(kContacts).toArray(), oldId, std::move(done));
    });
}

void NotificationEditorWidget::editContact()
{
    editRecord(kContacts, m_contactsList, [this](const QJsonObject &record, const QString &oldId, RecordAccepted done) {
        openContactDialog(this, record, m_settings.value(kContacts).toArray(), oldId, std::move(done));
    });
}

void NotificationEditorWidget::removeContact()
{
    removeRecord(kContacts, m_contactsList, tr("Remove contact"),
                 tr("Remove contact \"%1\"? Any roster entry naming it will no longer be able to reach it."));
}

void NotificationEditorWidget::addRoster()
{
    addRecord(kRosters, [this](const QJsonObject &record, const QString &oldId, RecordAccepted done) {
        openRosterDialog(this, record, m_settings.value(kContacts).toArray(), m_settings.value(kRosters).toArray(), oldId,
                         std::move(done));
    });
}

void NotificationEditorWidget::editRoster()
{
    editRecord(kRosters, m_rostersList, [this](const QJsonObject &record, const QString &oldId, RecordAccepted done) {
        openRosterDialog(this, record, m_settings.value(kContacts).toArray(), m_settings.value(kRosters).toArray(), oldId,
                         std::move(done));
    });
}

void NotificationEditorWidget::removeRoster()
{
    removeRecord(kRosters, m_rostersList, tr("Remove roster"),
                 tr("Remove roster \"%1\"? Any escalation stage naming it will point at nothing."));
}

void NotificationEditorWidget::addPolicy()
{
    addRecord(kPolicies, [this](const QJsonObject &record, const QString &oldId, RecordAccepted done) {
        openPolicyDialog(this, record, m_settings.value(kRosters).toArray(), m_settings.value(kPolicies).toArray(), oldId,
                         AgentChoices{m_agentNames, m_agentsNote, m_moreAgentNames}, std::move(done));
    });
}

void NotificationEditorWidget::editPolicy()
{
    editRecord(kPolicies, m_policiesList, [this](const QJsonObject &record, const QString &oldId, RecordAccepted done) {
        openPolicyDialog(this, record, m_settings.value(kRosters).toArray(), m_settings.value(kPolicies).toArray(), oldId,
                         AgentChoices{m_agentNames, m_agentsNote, m_moreAgentNames}, std::move(done));
    });
}

void NotificationEditorWidget::removePolicy()
{
    removeRecord(kPolicies, m_policiesList, tr("Remove policy"), tr("Remove escalation policy \"%1\"?"));
}

} // namespace ostrel::tessan
