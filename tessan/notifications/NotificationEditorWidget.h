#pragma once

#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTabWidget;
class QUndoStack;

namespace ostrel::tessan {

class NotificationConfigClient;
namespace ondira {
class AgentClient;
struct AgentReply;
namespace agents {
struct AgentDef;
}
} // namespace ondira

// The page on which an engineer edits the gateway's alarm notification settings:
// the master switch, contacts, rosters and escalation policies. It loads and saves
// them itself over /api/config/notifications once pointed at a gateway; add, edit
// and remove change only its copy until Save sends the whole section, written over a copy
// changed on the gateway since it was loaded only when the user says so. Every change of
// the copy is a step of the page's own undo history; a load from the gateway starts it afresh.
class NotificationEditorWidget : public QWidget
{
    Q_OBJECT
public:
    explicit NotificationEditorWidget(QWidget *parent = nullptr);
    ~NotificationEditorWidget() override;

    // A gateway and token: new clients, the agent list asked for, the section loaded.
    void configureKestor(const QString &baseUrl, const QString &token);
    // A new token for the same gateway (a session refresh): new clients, nothing reloaded,
    // so edits not yet saved stay. A load or save on its way still completes.
    void setToken(const QString &token);
    // A load of the gateway's copy, and the save behind Save (and the window's menu entry);
    // neither starts while a load or save is on its way.
    void refresh();
    void save();
    // Behind Refresh and the window's Reload: edits not yet saved are dropped only when the user says so.
    void refreshAskingFirst();

    // The agents a stage may name: the first this many valid ones of the gateway's list, a name
    // no longer than a valid one can be by far.
    static constexpr qsizetype kMaxAgentChoices = 500;
    static constexpr qsizetype kMaxAgentNameChars = 256;
    // Each tab's list lays out this many records, then a row saying how many more; past them its
    // filter finds records by their row text. A row carries its record's index under ElementRole.
    static constexpr qsizetype kMaxListRows = 500;
    static constexpr int ElementRole = Qt::UserRole + 1;

    // What the policy and stage dialogs are offered; filled by the agent list.
    const QStringList &agentNames() const { return m_agentNames; }
    const QString &agentsNote() const { return m_agentsNote; }
    const QStringList &moreAgentNames() const { return m_moreAgentNames; }
    const QJsonObject &settings() const { return m_settings; }
    // A load or save is on its way.
    bool isBusy() const;
    // A save is on its way; saveFinished tells its end.
    bool isSaving() const { return m_savePending; }
    // Edits the gateway does not hold yet: made since the last load or save that succeeded.
    bool hasUnsavedChanges() const;
    // Back to the section as the gateway holds it, without the steps taken on the copy.
    void discardChanges();
    // Edits kept from an earlier run, put back as one step over the gateway's copy; a load on its
    // way (or the first, before a gateway is set) goes first. `base` is the gateway's copy they
    // were made on (none: not known): a save asks before writing over what changed since.
    void restoreEdits(const QJsonObject &settings, const std::optional<QJsonObject> &base = std::nullopt);
    // The gateway's copy the edits are made on, which a save looks for before it writes.
    const QJsonObject &editsBase() const { return m_editsBase ? *m_editsBase : m_stored; }
    // Restored edits still waiting for the load on its way, and the copy they were made on;
    // empty: none waits.
    const QJsonObject &waitingRestore() const { return m_restoring; }
    const std::optional<QJsonObject> &waitingRestoreBase() const { return m_restoringBase; }
    // Undo and redo only while not busy: the reply on its way replaces the copy.
    QUndoStack *undoStack() const { return m_undoStack; }

signals:
    void authExpired();
    // The section as the gateway holds it now, after a load or save that succeeded.
    void sectionLoaded(const QJsonObject &section);
    // A load or save started or ended.
    void busyChanged();
    // A save's answer arrived: the gateway stored the section (ok) or not.
    void saveFinished(bool ok);

private:
    void addListTab(const QString &title, const QString &prefix, QListWidget *&list, void (NotificationEditorWidget::*add)(),
                    void (NotificationEditorWidget::*edit)(), void (NotificationEditorWidget::*remove)());
    void makeClients(const QString &token);
    void retireClients();
    void setBusy(NotificationConfigClient *client);
    void showStatus(const QString &text, const char *state);
    void applyLoaded(const QJsonObject &section);
    // The save's PUT, once the gateway's copy was looked at; and the end of a save, done or not.
    void putSettings(NotificationConfigClient *looked);
    void endSave(NotificationConfigClient *client);
    void onAgentsReply(const ondira::AgentReply &reply);
    void rebuildContactList();
    void rebuildRosterList();
    void rebuildPolicyList();
    void addContact();
    void editContact();
    void removeContact();
    void addRoster();
    void editRoster();
    void removeRoster();
    void addPolicy();
    void editPolicy();
    void removePolicy();
    // Add and Edit of one tab: opens its dialog on the record; the answer is stored back.
    using RecordOpener = std::function<void(const QJsonObject &record, const QString &oldId,
                                            std::function<void(const QJsonObject &)> done)>;
    void addRecord(const QString &key, const RecordOpener &open);
    void editRecord(const QString &key, QListWidget *list, const RecordOpener &open);
    // An answer belongs to the copy it was asked over; when that went (a load, undo, a restore)
    // or a reply is on its way, the status line says its change was not made.
    bool stillTheCopy(quint64 copy);
    // The same word when the row's record changed under an open dialog.
    void showChangeNotMade();
    void removeRecord(const QString &key, QListWidget *list, const QString &title, const QString &text);
    void rebuildList(const QString &key);
    void recordStep(const QString &text);
    void applyHistoryState(const QJsonObject &state);
    void applyRestoredEdits();

    QPointer<NotificationConfigClient> m_client;
    QPointer<ondira::AgentClient> m_agentClient;
    QStringList m_agentNames;
    QStringList m_moreAgentNames;
    QString m_agentsNote;
    QJsonObject m_settings;
    QCheckBox *m_enabledCheck = nullptr;
    QTabWidget *m_tabs = nullptr;
    QListWidget *m_contactsList = nullptr;
    QListWidget *m_rostersList = nullptr;
    QListWidget *m_policiesList = nullptr;
    QPushButton *m_refreshButton = nullptr;
    QPushButton *m_saveButton = nullptr;
    QLabel *m_statusLabel = nullptr;

    QString m_baseUrl;
    // The client whose load or save is on its way; its reply is the only one taken.
    QPointer<NotificationConfigClient> m_busyClient;
    bool m_savePending = false;  // m_busyClient carries a save, whose end is told by saveFinished
    // The agent client whose list request is on its way.
    QPointer<ondira::AgentClient> m_agentListClient;
    QList<QWidget *> m_editControls;
    QUndoStack *m_undoStack = nullptr;
    // The copy as of the last recorded step.
    QJsonObject m_recorded;
    // The section as the gateway holds it, as of the last load or save that succeeded.
    QJsonObject m_stored;
    // Edits to put back once the gateway's copy is in (restoreEdits); empty: none. With the copy
    // they were made on, when known.
    QJsonObject m_restoring;
    std::optional<QJsonObject> m_restoringBase;
    // Restored edits were made on this copy, not on m_stored, until the next load or save.
    std::optional<QJsonObject> m_editsBase;
    // Counts the copies put in place whole (loads, undo steps, restores).
    quint64 m_copies = 0;
};

QList<ondira::agents::AgentDef> parseAgentList(const QJsonObject &object);

} // namespace ostrel::tessan
