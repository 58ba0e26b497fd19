#pragma once
// The trigger settings of one gateway script: the tag of a tag-change script, the
// interval of a timer script, a note for the types the gateway does not run yet.
// It checks what is typed and tells its host when the user committed a change.
#include <QDialog>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace ostrel::tessan {

// Opens a tag picker over `over` for the tag typed so far without waiting; `picked` gets the full
// tag path the user picked.
using TagPicker = std::function<void(const QString &current, QWidget *over, std::function<void(const QString &picked)> picked)>;

class ScriptTriggerPanel : public QWidget
{
    Q_OBJECT
public:
    explicit ScriptTriggerPanel(QWidget *parent = nullptr);

    // Fills the panel from a script record; never emits edited().
    void load(const QVariantMap &record);
    // Commits what is still being typed in the tag field or the spin box, as Return would.
    void commitTyped();
    bool hasTrigger() const { return m_hasTrigger; }
    QString triggerTag() const;
    int intervalSeconds() const;
    // The bare problem of what is typed; empty when it is valid.
    QString validationError() const;
    void setTagPicker(TagPicker picker);

signals:
    // The user committed a change, valid or not.
    void edited();
    void errorChanged();

private:
    void refreshMessages();
    void commit();
    void browse();

    QString m_type;
    // The script loaded, so a pick coming back after another one was loaded is dropped.
    QString m_name;
    bool m_hasTrigger = false;
    bool m_loading = false;
    QString m_intervalNotice;
    // The last valid tag known to be saved.
    QString m_tagInEffect;
    TagPicker m_picker;
    QWidget *m_tagRow = nullptr;
    QLineEdit *m_tag = nullptr;
    QPushButton *m_browse = nullptr;
    QWidget *m_intervalRow = nullptr;
    QSpinBox *m_interval = nullptr;
    QLabel *m_note = nullptr;
    QLabel *m_error = nullptr;
    QLabel *m_notice = nullptr;
};

// The trigger panel in a small dialog, for a new script and for a script's trigger.
class ScriptTriggerDialog : public QDialog
{
    Q_OBJECT
public:
    ScriptTriggerDialog(const QString &title, const QVariantMap &record, TagPicker picker, QWidget *parent = nullptr);

    QString triggerTag() const;
    int intervalSeconds() const;
    ScriptTriggerPanel *panel() const { return m_panel; }

private:
    ScriptTriggerPanel *m_panel = nullptr;
};

} // namespace ostrel::tessan
