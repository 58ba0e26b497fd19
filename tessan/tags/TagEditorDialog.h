#pragma once
// One gateway tag's configuration and live properties as a sheet of categorised
// rows: loaded by five concurrent requests, saved as live member writes followed
// by one partial configuration update.
#include "model/CapabilitySet.h"
#include "tags/TagSheetModel.h"

#include <QDialog>
#include <QHash>
#include <QJsonObject>
#include <QPointer>

#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTableWidget;

namespace ostrel::tessan {

class KestorTagClient;

class TagEditorDialog : public QDialog
{
    Q_OBJECT
public:
    enum class ConfigLoadState { Pending = 0, Loaded = 1, Failed = 2 };
    // The tag group box offers this many; past them a group is typed, completed from the whole
    // list, and one the gateway does not list is refused at Save.
    static constexpr qsizetype kMaxOfferedGroups = 500;

    TagEditorDialog(KestorTagClient *client, const QString &fullPath, const CapabilitySet &capabilities,
                    QWidget *parent = nullptr);
    ~TagEditorDialog() override;

    QString fullPath() const { return m_fullPath; }
    bool isSheetBuilt() const;

signals:
    void tagChanged(const QString &fullPath);

public slots:
    void onSave();
    void onCategorySelected(int row);
    void onAddCustomProperty();
    // Edits not yet saved are dropped only after the user agrees. During a save the dialog goes
    // out of sight at once but lives until the save is answered, so that what landed still
    // reaches the browser; it then finishes Accepted only when all of it landed.
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    struct MemberWrite {
        QString name;
        QJsonValue value;
    };
    struct SaveRun;
    struct Refusal {
        QString message;
        int railRow = -1;
    };

    // Loading.
    void buildFrame();
    void loadMemberTable();
    void loadTagValues();
    void loadTagConfig();
    void loadGroups();
    void loadHistorianConnections();
    void onGroupsLoaded(bool ok, const QJsonArray &groups, const QString &error);
    void onHistoriansLoaded(bool ok, const QJsonArray &connections, const QString &error);
    // The connection the historian box stands for: the row picked, or the one typed; empty for
    // "(provider default)".
    QString chosenHistorian() const;
    void editTagGroups();
    // Groups saved from "Edit groups…": the tag's stored group is read again (a removed one moved
    // it to "default"), then the list.
    void onGroupsSaved();
    void addCustomProperty(const QString &name);
    void setStatus(const QString &text, const char *role, const char *state);
    void showLoadFailure(const QString &text);

    // The sheet.
    void buildSheetIfReady();
    // Makes at most rowsLeft rows and counts down what it made.
    QWidget *buildGenericPage(const QString &category, const QList<TagPropertyDescriptor> &descriptors,
                              qsizetype &rowsLeft, QFormLayout *form);
    void addGenericRow(const TagPropertyDescriptor &d, QFormLayout *form, QWidget *page);
    void addValueRows(QFormLayout *form, QWidget *page);
    void addSecurityRows(QFormLayout *form, QWidget *page);
    void addHistoryRows(QFormLayout *form, QWidget *page);
    void buildAlarmsPage(QFormLayout *form, QWidget *page);
    void buildQualityPage(QFormLayout *form, QWidget *page);
    void buildExpressionPage(QFormLayout *form, QWidget *page);
    void buildCustomPage(QFormLayout *form, QWidget *page);
    QWidget *buildAllPropertiesPage();
    void refreshQualityNote();
    void showQualityChecks(const QualityChecks &checks);
    void showQualityConflict(const QJsonValue &stored);
    void updateQualityRows();
    void updateScalingRows();
    void updateHistoryRows();
    void fillAllPropertiesTable();
    void updateDeclaredStatus();
    void applyAlarmMode(const QString &kind);
    void orderTabStops();
    PropertyEditState customEditState() const;

    // Saving.
    std::optional<Refusal> checkInputs() const;
    QualityChecks readQualityEditors() const;
    QHash<QString, AlarmSetting> readAlarmEditors() const;
    QJsonObject baselineMembers() const;
    QJsonObject collectMemberValues(QString &refusal) const;
    // What the configuration editors stand for now, by key; a key left out is removed.
    QJsonObject collectEditorConfig() const;
    QJsonObject collectConfigPatch() const;
    QHash<QString, QJsonValue> collectScalingChanges() const;
    void showSaveError(const QString &message);
    void sendMemberWrite(const std::shared_ptr<SaveRun> &run, const MemberWrite &write);
    void runConfigStep(const std::shared_ptr<SaveRun> &run);
    void sendConfigPatch(const std::shared_ptr<SaveRun> &run);
    // The configuration update was refused (by the gateway, or before it went): says so, with
    // what the member writes already changed.
    void endConfigRefused(const std::shared_ptr<SaveRun> &run, const QString &error);
    void keepSavedMember(const QString &name, const QJsonValue &value);
    void keepSavedConfig(const SaveRun &run);
    void setSaving(bool saving);
    // Edits made after Save was pressed, which the save under way does not carry.
    bool editedSinceSave() const;
    void closeDuringSave();
    // A save that ended without closing the dialog: shows it again when Cancel hid it meanwhile.
    void endCancelledSave();
    // The whole save landed: the dialog closes, unless an edit made while it was on its way is
    // not on the gateway yet.
    void finishSaved();
    // The client dropped with it the answer a save waits for: the dialog tells that what was saved is not known.
    void onClientGone();
    bool hasUnsavedEdits() const;

    QPointer<KestorTagClient> m_client;
    QString m_fullPath;
    CapabilitySet m_capabilities;
    QList<TagPropertyDescriptor> m_descriptors;
    QJsonObject m_members;
    QJsonObject m_memberValues;
    QJsonObject m_customValues;
    QJsonObject m_config;
    QJsonObject m_tagRead;
    bool m_descriptorsLoaded = false;
    bool m_valuesLoaded = false;
    QString m_loadFailure; // why the sheet cannot be built, kept on the status line
    bool m_declared = false;
    ConfigLoadState m_configState = ConfigLoadState::Pending;
    bool m_isDevice = false;
    bool m_isExpression = false;
    QString m_dataType;
    bool m_tagGroupTouched = false;
    // Every tag group listed, "default" first; the box offers kMaxOfferedGroups of them.
    QStringList m_tagGroupNames;
    // What the status line said of a missing group: taken back once the group is listed.
    QString m_groupMissingText;
    bool m_historianTouched = false;
    // Every historian connection listed, once each; the box offers kMaxShownChoices of them.
    QStringList m_historianNames;
    bool m_historianEditable = false;
    bool m_qualityEditable = false;
    bool m_qualityBlockLoaded = false;
    bool m_intervalEditable = false;
    bool m_saving = false;
    bool m_closeWhenSaved = false;
    // What the save under way sends: the member values wanted and the configuration patch.
    QJsonObject m_sentMembers;
    QJsonObject m_sentPatch;
    // What the editors read as right after the sheet was built: a save sends only what
    // the user changed since, never a value the sheet merely shows in its own form.
    QHash<QString, AlarmSetting> m_alarmBaseline;
    // The quality checks as the editors last showed the stored block: a save rebases only the
    // fields changed since, so a check never shown here is not switched off.
    QualityChecks m_qualityBaseline;
    QJsonObject m_configBaseline;

    QLabel *m_pathLabel = nullptr;
    QLabel *m_permissionBanner = nullptr;
    QListWidget *m_categoryList = nullptr;
    QStackedWidget *m_pages = nullptr;
    QLabel *m_statusLabel = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QPushButton *m_saveButton = nullptr;

    QHash<QString, QWidget *> m_memberEditors;
    QHash<QString, QWidget *> m_configEditors;
    QHash<QString, QWidget *> m_alarmEditors;
    QHash<QString, QWidget *> m_qualityEditors;
    QHash<QString, QLineEdit *> m_customEditors;
    QStringList m_customKeys;
    QHash<QString, QLabel *> m_alarmSetpointLabels;
    QPlainTextEdit *m_expressionEdit = nullptr;
    QWidget *m_customPage = nullptr;
    QFormLayout *m_customForm = nullptr;
    QTableWidget *m_allPropertiesTable = nullptr;
    QLabel *m_overviewNote = nullptr; // what the sheet leaves out, when it does
    qsizetype m_unpagedProperties = 0;
    QLabel *m_qualityNote = nullptr;
    QCheckBox *m_historyEnabledBox = nullptr;
    QComboBox *m_historianCombo = nullptr;
    QComboBox *m_tagGroupCombo = nullptr;
    int m_qualityPageRow = -1;
    int m_expressionPageRow = -1;
};

} // namespace ostrel::tessan
