#include "start/NewProjectDialog.h"

#include "clients/KestorProjectClient.h"

#include "ostrel/icons/TessanIcons.h"
#include "ostrel/net/GatewayReplies.h"
#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/ModalPrompts.h"
#include "ostrel/widgets/UiFactories.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace ostrel::tessan {

namespace {
constexpr int kValidityWidth = 18;
constexpr int kTickSize = 14;
} // namespace

NewProjectDialog::NewProjectDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("New project"));
    setModal(true);
    setMinimumWidth(380);
    QVBoxLayout *layout = ui::dialogLayout(this);

    layout->addWidget(ui::sectionHeader(QStringLiteral("Name"), this));
    auto *nameRow = new QHBoxLayout;
    nameRow->setSpacing(6);
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("newProjectName"));
    m_name->setPlaceholderText(QStringLiteral("e.g. Plant Floor"));
    nameRow->addWidget(m_name, 1);
    m_validity = new QLabel(this);
    m_validity->setFixedWidth(kValidityWidth);
    m_validity->setAlignment(Qt::AlignCenter);
    ui::setState(m_validity, "success");
    nameRow->addWidget(m_validity);
    layout->addLayout(nameRow);

    layout->addWidget(ui::sectionHeader(QStringLiteral("Description"), this));
    m_description = new QLineEdit(this);
    m_description->setPlaceholderText(QStringLiteral("Optional description"));
    layout->addWidget(m_description);

    layout->addWidget(ui::sectionHeader(QStringLiteral("Start from"), this));
    m_template = new QComboBox(this);
    m_template->setObjectName(QStringLiteral("newProjectTemplate"));
    m_template->addItem(QStringLiteral("Empty project"), QString());
    layout->addWidget(m_template);

    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("newProjectError"));
    m_error->setTextFormat(Qt::PlainText); // the gateway's reason
    ui::setRole(m_error, "hint");
    ui::setState(m_error, "error");
    m_error->setWordWrap(true);
    m_error->hide();
    layout->addWidget(m_error);

    m_cancel = ui::secondaryButton(QStringLiteral("Cancel"), this);
    m_create = ui::primaryButton(QStringLiteral("Create project"), this);
    m_create->setObjectName(QStringLiteral("newProjectCreate"));
    m_create->setEnabled(false);
    ui::dialogButtonRow(layout, {m_cancel, m_create});

    // Return in the name field reaches the default button, which does nothing while disabled.
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_create, &QPushButton::clicked, this, &NewProjectDialog::createRequested);
    connect(m_name, &QLineEdit::textChanged, this, &NewProjectDialog::revalidate);
    connect(OstrelThemeNotifier::instance(), &OstrelThemeNotifier::themeChanged, this,
            [this] { showValidity(nameValid()); });
    revalidate();
}

QString NewProjectDialog::projectName() const
{
    return m_name->text().trimmed();
}

QString NewProjectDialog::description() const
{
    return m_description->text().trimmed();
}

QString NewProjectDialog::templateId() const
{
    return m_template->currentData(Qt::UserRole).toString();
}

void NewProjectDialog::setExistingProjectNames(const QStringList &names)
{
    m_existingNames = names;
    revalidate();
}

void NewProjectDialog::setTemplates(const QList<home::TemplateEntry> &templates)
{
    const QString chosen = templateId();
    m_template->clear();
    m_template->addItem(QStringLiteral("Empty project"), QString());
    // The chooser lays out every template it offers: the gateway's list only so far, each name
    // on one short line.
    for (const home::TemplateEntry &entry : templates.mid(0, kMaxTemplateChoices))
        m_template->addItem(kestornet::shownTypedValue(entry.name), entry.id);
    int index = 0;
    for (int i = 0; i < m_template->count(); ++i) {
        if (m_template->itemData(i, Qt::UserRole).toString() == chosen) {
            index = i;
            break;
        }
    }
    m_template->setCurrentIndex(index);
}

void NewProjectDialog::setBusy(bool busy)
{
    m_busy = busy;
    m_create->setText(busy ? QStringLiteral("Creating…") : QStringLiteral("Create project"));
    m_create->setEnabled(!busy && nameValid());
    m_cancel->setEnabled(!busy);
    m_name->setEnabled(!busy);
    m_description->setEnabled(!busy);
}

void NewProjectDialog::showError(const QString &message)
{
    m_error->setText(message);
    m_error->setVisible(!message.isEmpty());
    setBusy(false);
}

void NewProjectDialog::reject()
{
    if (!m_busy && (!m_name->text().isEmpty() || !m_description->text().isEmpty())) {
        // Asked without waiting; the dialog may have been closed unasked meanwhile.
        ui::askDiscardChangesThen(this, [this] {
            if (isVisible())
                QDialog::reject();
        });
        return;
    }
    QDialog::reject();
}

bool NewProjectDialog::nameValid() const
{
    const QString name = projectName();
    return !name.isEmpty() && validateProjectName(name, m_existingNames, QString()).isEmpty();
}

void NewProjectDialog::showValidity(bool valid)
{
    if (valid)
        m_validity->setPixmap(TessanIcons::icon(QStringLiteral("check"), kTickSize, tokenColor(ColorToken::success))
                                  .pixmap(kTickSize, kTickSize));
    else
        m_validity->clear();
}

void NewProjectDialog::revalidate()
{
    const QString name = projectName();
    const QString message = name.isEmpty() ? QString() : validateProjectName(name, m_existingNames, QString());
    const bool valid = !name.isEmpty() && message.isEmpty();
    showValidity(valid);
    m_create->setEnabled(valid && !m_busy);
    m_error->setText(message);
    m_error->setVisible(!message.isEmpty());
}

} // namespace ostrel::tessan
