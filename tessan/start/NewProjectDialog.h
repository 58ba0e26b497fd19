#pragma once
// Name, description and starting template of a new project. The owner sends the
// create request; the dialog only checks the name and reports what was asked.
#include <QDialog>
#include <QList>
#include <QStringList>

class QComboBox;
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

    // The templates offered: the first this many the gateway lists.
    static constexpr qsizetype kMaxTemplateChoices = 500;

    QString projectName() const;
    QString description() const;
    // Empty for "Empty project".
    QString templateId() const;

    void setExistingProjectNames(const QStringList &names);
    // Keeps the chosen template while it is still offered.
    void setTemplates(const QList<home::TemplateEntry> &templates);
    void setBusy(bool busy);
    // Shows the owner's failure and makes the form editable again.
    void showError(const QString &message);
    // Asks before a typed name or description goes; a create under way answers for itself.
    void reject() override;

signals:
    void createRequested();

private:
    void revalidate();
    bool nameValid() const;
    void showValidity(bool valid);

    QStringList m_existingNames;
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
