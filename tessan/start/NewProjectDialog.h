#pragma once
// Name, description and starting template of a new project. The owner sends the
// create request; the dialog only checks the name and reports what was asked.
#include <QDialog>
#include <QList>
#include <QStringList>

class QComboBox;
class QCompleter;
class QLabel;
class QLineEdit;
class QPushButton;

namespace ostrel::tessan {

namespace home {
struct TemplateEntry;
}

class NewProjectDialog : public QDialog
{
    Q_OBJECT
public:
    explicit NewProjectDialog(QWidget *parent = nullptr);

    // The templates offered: the first this many the gateway lists. With more, the name of
    // another can be typed, and is completed from the whole list.
    static constexpr qsizetype kMaxTemplateChoices = 500;

    QString projectName() const;
    QString description() const;
    // Empty for "Empty project", and for a typed name no template has.
    QString templateId() const;

    void setExistingProjectNames(const QStringList &names);
    // Keeps the chosen template while it is still offered.
    void setTemplates(const QList<home::TemplateEntry> &templates);
    void setBusy(bool busy);
    // Shows the owner's failure and makes the form editable again.
    void showError(const QString &message);
    // A list the form checks against or offers could not be fetched; said while no refusal of
    // the typed input is shown, so the engineer knows the checks and choices are short.
    void showLoadFailure(const QString &message);
    // Asks before a typed name or description goes; a create under way answers for itself.
    void reject() override;

signals:
    void createRequested();

private:
    void revalidate();
    bool nameValid() const;
    // False only for a typed name that no template of the list has.
    bool templateKnown() const;
    void showValidity(bool valid);

    QStringList m_existingNames;
    QStringList m_loadFailures;
    // Every template listed, as (id, name shown), when the chooser does not offer them all.
    QList<QPair<QString, QString>> m_unofferedTemplates;
    QCompleter *m_templateCompleter = nullptr;
    bool m_busy = false;
    QLineEdit *m_name = nullptr;
    QLabel *m_validity = nullptr;
    QLineEdit *m_description = nullptr;
    QComboBox *m_template = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_create = nullptr;
    QPushButton *m_cancel = nullptr;
};

} // namespace ostrel::tessan
