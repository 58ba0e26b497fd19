/*
 * Builds the form for a new project and keeps its create button in step with what was entered.
 * Edits of the name or of a typed template, and lists handed in by the owner, lead to
 * revalidate(), which sets the tick, the button and the message line together. A click on create
 * only emits createRequested(); the dialog stays open while the owner reads the three getters,
 * marks the wait with setBusy() and reports a failure with showError(). m_busy ties these
 * together, so that a list arriving during a create does not enable the button again.
 */
#include "start/NewProjectDialog.h"

#include "clients/KestorProjectClient.h"

#include "ostrel/icons/TessanIcons.h"
#include "ostrel/net/GatewayReplies.h"
#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/ModalPrompts.h"
#include "ostrel/widgets/UiFactories.h"

#include <QComboBox>
#include <QCompleter>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QStringListModel>
#include <QVBoxLayout>

namespace ostrel::tessan {

namespace {
// Wider than the 14 pixel tick and fixed, so the name field keeps its width when the tick comes
// and goes.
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
    // The empty id stands for "no template". This row is at index 0 here and in setTemplates(),
    // which falls back to that index.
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
    // The tick is a pixmap painted in the theme's colour of that moment, so a theme change has to
    // paint it anew.
    connect(OstrelThemeNotifier::instance(), &OstrelThemeNotifier::themeChanged, this,
            [this] { showValidity(nameValid()); });
    // Comes last because it reads or writes the name, template, error, tick and create widgets,
    // which must all exist by now.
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

// With a plain chooser the current row decides. Once it is editable the text decides, since typing
// does not move the current row.
QString NewProjectDialog::templateId() const
{
    if (!m_template->isEditable())
        return m_template->currentData(Qt::UserRole).toString();
    // A name typed, or completed, stands for the first template shown by that name.
    const QString text = m_template->currentText();
    // The comparison is exact in case although the completer ignores case: typing "plant" can
    // bring up "Plant", but only the full "Plant" gives an id.
    const int offered = m_template->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (offered >= 0)
        return m_template->itemData(offered, Qt::UserRole).toString();
    for (const auto &[id, name] : m_unofferedTemplates)
        if (name == text)
            return id;
    return {};
}

// An empty id alone is ambiguous, hence the second lookup: "Empty project" has no id but is found
// as a row, so it is known, while "Emty project" is found nowhere and is not.
bool NewProjectDialog::templateKnown() const
{
    return !m_template->isEditable() || !templateId().isEmpty()
           || m_template->findText(m_template->currentText(), Qt::MatchExactly | Qt::MatchCaseSensitive) >= 0;
}

void NewProjectDialog::setExistingProjectNames(const QStringList &names)
{
    m_existingNames = names;
    revalidate();
}

void NewProjectDialog::setTemplates(const QList<home::TemplateEntry> &templates)
{
    // Must be read before clear(), while the old rows, the old text and the old unoffered list
    // still belong together.
    const QString chosen = templateId();
    m_template->clear();
    m_template->addItem(QStringLiteral("Empty project"), QString());
    // The chooser lays out every template it offers: the gateway's list only so far, each name
    // on one short line. The others are reached by typing a name, which the completer finds in
    // the whole list and shows a few rows of at a time.
    for (const home::TemplateEntry &entry : templates.mid(0, kMaxTemplateChoices))
        m_template->addItem(kestornet::shownTypedValue(entry.name), entry.id);
    m_unofferedTemplates.clear();
    // Counts templates without the "Empty project" row: 500 leave a plain chooser of 501 rows,
    // while 501 make it editable and put the last one in m_unofferedTemplates.
    const bool typed = templates.size() > kMaxTemplateChoices;
    m_template->setEditable(typed);
    if (typed) {
        QStringList names;
        // Starts from the rows already in the chooser, so "Empty project" can be completed too.
        for (int i = 0; i < m_template->count(); ++i)
            names << m_template->itemText(i);
        for (const home::TemplateEntry &entry : templates.mid(kMaxTemplateChoices)) {
            m_unofferedTemplates.append({entry.id, kestornet::shownTypedValue(entry.name)});
            names << m_unofferedTemplates.last().second;
        }
        // Otherwise Return would add the typed text as a row without an id, and templateKnown()
        // would then accept any name.
        m_template->setInsertPolicy(QComboBox::NoInsert);
        // Made once and owned by the dialog, so it outlives the line edit that setEditable(false)
        // discards; later calls only replace its strings.
        if (!m_templateCompleter) {
            m_templateCompleter = new QCompleter(this);
            m_templateCompleter->setCaseSensitivity(Qt::CaseInsensitive);
            m_templateCompleter->setFilterMode(Qt::MatchContains);
            m_templateCompleter->setModel(new QStringListModel(m_templateCompleter));
            if (auto *popup = qobject_cast<QListView *>(m_templateCompleter->popup()))
                popup->setUniformItemSizes(true);
        }
        static_cast<QStringListModel *>(m_templateCompleter->model())->setStringList(names);
        m_template->setCompleter(m_templateCompleter);
        // This method can run again with another long list; without the unique connection each run
        // would add one more revalidate() per keystroke.
        connect(m_template, &QComboBox::editTextChanged, this, &NewProjectDialog::revalidate, Qt::UniqueConnection);
    }
    // Row 0 is the fallback when the earlier choice is gone. An empty earlier id, as from a
    // half-typed name, matches row 0 at once.
    int index = 0;
    for (int i = 0; i < m_template->count(); ++i) {
        if (m_template->itemData(i, Qt::UserRole).toString() == chosen) {
            index = i;
            break;
        }
    }
    m_template->setCurrentIndex(index);
    // Index 0 with a non-empty id means that no row offers the earlier choice. If it is among the
    // others, say the 600th template, putting its name into the edit field is enough, because
    // templateId() goes by the text.
    if (typed && index == 0 && !chosen.isEmpty())
        for (const auto &[id, name] : std::as_const(m_unofferedTemplates))
            if (id == chosen) {
                m_template->setEditText(name);
                break;
            }
    revalidate();
}

void NewProjectDialog::setBusy(bool busy)
{
    m_busy = busy;
    m_create->setText(busy ? QStringLiteral("Creating…") : QStringLiteral("Create project"));
    // The end of a wait does not simply enable the button: the name and the template must still
    // pass, as the lists may have changed meanwhile.
    m_create->setEnabled(!busy && nameValid() && templateKnown());
    m_cancel->setEnabled(!busy);
    m_name->setEnabled(!busy);
    m_description->setEnabled(!busy);
}

// setBusy() leaves the message line alone, so the text stays until the next revalidate() replaces
// it. An empty message hides the line and still ends the wait.
void NewProjectDialog::showError(const QString &message)
{
    m_error->setText(message);
    m_error->setVisible(!message.isEmpty());
    setBusy(false);
}

// Failures add up, one per line, so a second list that fails does not hide the first.
void NewProjectDialog::showLoadFailure(const QString &message)
{
    m_loadFailures << message;
    revalidate();
}

// Cancel, Escape and closing the window all come through here. The untrimmed text is tested, so
// even a single space makes it ask; during a create it closes without asking.
void NewProjectDialog::reject()
{
    if (!m_busy && (!m_name->text().isEmpty() || !m_description->text().isEmpty())) {
        // Asked without waiting; the dialog may have been closed unasked meanwhile.
        ui::askDiscardChangesThen(this, [this] {
            // Calls the base method, since this class's reject() would ask the same question
            // again.
            if (isVisible())
                QDialog::reject();
        });
        return;
    }
    QDialog::reject();
}

// validateProjectName() answers with a reason, and an empty reason means the name is accepted. An
// empty name is ruled out separately.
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

// One line shows one kind of message, by rank: the name's refusal, then the template's, then the
// load failures. An empty name gives no message but keeps the button disabled. A good name with an
// unknown template shows the tick and the template's refusal, and the button stays disabled.
void NewProjectDialog::revalidate()
{
    const QString name = projectName();
    const QString message = name.isEmpty() ? QString() : validateProjectName(name, m_existingNames, QString());
    const bool valid = !name.isEmpty() && message.isEmpty();
    showValidity(valid);
    // A typed template name that no template has would start an empty project unasked.
    const QString refusal = !message.isEmpty() || templateKnown()
                                ? message
                                : QStringLiteral("No template named '%1' is listed.")
                                      .arg(kestornet::shownTypedValue(m_template->currentText()));
    m_create->setEnabled(valid && refusal.isEmpty() && !m_busy);
    // Load failures are shown but do not take part in the button's condition above, so a project
    // can be created without the lists.
    const QString shown = refusal.isEmpty() ? m_loadFailures.join(QLatin1Char('\n')) : refusal;
    m_error->setText(shown);
    m_error->setVisible(!shown.isEmpty());
}

} // namespace ostrel::tessan
