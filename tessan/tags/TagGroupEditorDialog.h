#pragma once
// The gateway's list of tag groups, edited on a local copy. Save reads the list again and lays
// only this editor's changes over it, so that groups saved meanwhile stay; Accepted only after a
// save succeeded.
#include "tags/PastesReading.h"
#include "tags/TagGroupModel.h"

#include <QDialog>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMessageBox;
class QPushButton;
class QSpinBox;

namespace ostrel::tessan {

class ImportTurns;
class KestorTagClient;

class TagGroupEditorDialog : public QDialog
{
    Q_OBJECT
public:
    TagGroupEditorDialog(KestorTagClient *client, bool canEdit, QWidget *parent = nullptr);
    // The list lays out this many groups, then a row saying how many more; a list that long
    // shows a filter that finds groups by name over all of them. The group shown keeps its row.
    static constexpr qsizetype kMaxListedGroups = 500;
    ~TagGroupEditorDialog() override;

    // The pastes' and imports' questions take their turn with those of the imports sharing these.
    void setImportTurns(std::shared_ptr<ImportTurns> turns);

    QList<TagGroupDefinition> groups() const { return m_groups; }
    bool isLoaded() const { return m_loaded; }

public slots:
    // Unsaved edits are dropped only after the user agrees.
    void reject() override;

private slots:
    void onGroupSelected(int row);
    void onAddGroup();
    void onDuplicateGroup();
    void onRemoveGroup();
    void onSave();
    void onCopyJson();
    void onPasteJson();
    void onExportFile();
    void onImportFile();
    void onFieldEdited();

private:
    void buildLayout();
    void readImportFile(const QString &path);
    void writeExport(const QString &path, const QJsonObject &document, bool empty);
    void loadGroups();
    void onGroupsLoaded(bool ok, const QJsonArray &groups, const QString &error);
    void sendSave(bool reassignOrphans);
    void saveOver(const QJsonArray &current, bool reassignOrphans);
    void onSaveFinished(bool ok, const QStringList &orphans, const QString &error);
    // After a save that left edits made meanwhile to send: the list laid on what was sent.
    void takeSentList();
    void showGroup(const TagGroupDefinition &group);
    void updateModeRows(TagGroupMode mode);
    void commitForm();
    TagGroupDefinition formGroup() const;
    void rebuildList();
    // Makes the group at `index` the current one, giving it a row when it has none.
    void selectGroupAt(int index);
    void refreshValidation();
    void mergeIncoming(const QString &text, const QString &sourceLabel, const QString &label, bool pasted = false);
    void applyIncoming(const ListDocument &document, const QString &label, const std::function<void()> &endTurn);
    void mergeGroups(const QList<TagGroupDefinition> &incoming, bool skipExisting);
    // What came back for an import, handled once no other import is asking; dropped when the dialog
    // went. The turn lasts until the handling ends it, so a box it opens keeps the next import out.
    void inImportTurn(std::function<void(std::function<void()>)> handle);
    QString uniqueNewGroupName() const;
    QJsonObject groupFile() const;

    QPointer<KestorTagClient> m_client;
    bool m_canEdit = false;
    QList<TagGroupDefinition> m_groups;
    QList<TagGroupDefinition> m_opened; // the list as loaded: what the edits are told apart from
    int m_currentRow = -1; // the index in m_groups of the group shown; a row carries its index
    TagGroupDefinition m_shown; // what the form showed of it, so that only the user's changes are taken
    bool m_populating = false;
    bool m_loaded = false; // Save replaces the gateway's list: never before it was read
    bool m_saving = false;
    // The boxes opened from the gateway's answers, while up: why it failed, and whether tags
    // of a removed group move to "default".
    QPointer<QMessageBox> m_failureBox;
    QPointer<QMessageBox> m_orphansBox;
    QPointer<QMessageBox> m_conflictBox; // groups another save changed too
    QPointer<QMessageBox> m_exportBox; // the export's result, from its worker
    QPointer<QMessageBox> m_renamedBox; // groups added before the list came whose names it held
    bool m_dirty = false;
    // The last save: the list as edited when it went, to tell the edits made since, and the list sent.
    QJsonArray m_sentEdits;
    QJsonArray m_sentList;
    QHash<QString, QString> m_storedNamesBeforeSave; // each sent group's stored name before it went
    QPointer<QMessageBox> m_unsentBox; // saved, with edits made meanwhile still to send
    PastesReading m_pastesReading; // the same paste pressed again while it is parsed adds nothing
    std::shared_ptr<ImportTurns> m_importTurns;

    QLineEdit *m_filter = nullptr;
    QListWidget *m_list = nullptr;
    QLineEdit *m_name = nullptr;
    QComboBox *m_mode = nullptr;
    QCheckBox *m_enabled = nullptr;
    QSpinBox *m_rate = nullptr;
    QLabel *m_slowRateLabel = nullptr;
    QSpinBox *m_slowRate = nullptr;
    QLabel *m_drivingLabel = nullptr;
    QLineEdit *m_driving = nullptr;
    QSpinBox *m_stale = nullptr;
    QComboBox *m_writeConfirmation = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_save = nullptr;
    QList<QWidget *> m_editingControls;
};

} // namespace ostrel::tessan
