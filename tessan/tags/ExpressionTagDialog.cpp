/*
 * Collects a name, data type, tag group and expression, and sends them to the gateway as one
 * create request. onCreate checks the input, marks the dialog busy and sends; the answer arrives
 * in onCreateFinished, which either accepts the dialog or shows the reason and lets the user try
 * again. While m_busy is set the inputs are frozen and reject() does nothing, so each path that
 * ends a request has to clear it, including the loss of the client. m_locked is separate and
 * outlasts requests: once set, it keeps Create disabled.
 */
#include "tags/ExpressionTagDialog.h"

#include "tags/TagPaths.h"

#include "bindings/ExpressionFunctionCatalog.h"
#include "clients/KestorTagClient.h"

#include "ostrel/widgets/ModalPrompts.h"
#include "ostrel/widgets/UiFactories.h"
#include "ostrel/widgets/WholeTexts.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace ostrel::tessan {

// The first rule broken decides the message, and the text is trimmed for the check only, so the
// caller trims what it sends. Single slashes inside the name are accepted: "Area/Pump" passes and
// puts the tag in a subfolder, while "/Area", "Area/" and "Area//Pump" are refused.
QString validateExpressionTagName(const QString &name)
{
    const QString t = name.trimmed();
    if (t.isEmpty())
        return ExpressionTagDialog::tr("Enter a tag name.");
    if (t.contains(QLatin1Char('.')))
        return ExpressionTagDialog::tr(
            "A tag name may not contain '.', which addresses a property (for example Tank1/Level.EngHigh).");
    if (t.contains(QLatin1Char('[')) || t.contains(QLatin1Char(']')))
        return ExpressionTagDialog::tr("A tag name may not contain '[' or ']'. Those mark the provider.");
    if (t.startsWith(QLatin1Char('/')) || t.endsWith(QLatin1Char('/')) || t.contains(QLatin1String("//")))
        return ExpressionTagDialog::tr("A tag name may not start or end with '/' or contain an empty folder ('//').");
    return {};
}

ExpressionTagDialog::ExpressionTagDialog(KestorTagClient *client, const QString &provider, const QString &folder,
                                         const QStringList &groupChoices, QWidget *parent)
    : QDialog(parent)
    , m_client(client)
    , m_provider(provider)
    , m_folder(folder)
{
    setObjectName(QStringLiteral("expressionTagDialog"));
    setWindowTitle(tr("New expression tag"));
    setModal(true);
    resize(560, 460);
    // If the client is destroyed while a create is out, no answer will come to end the busy state,
    // so its destruction has to be watched.
    if (client)
        connect(client, &QObject::destroyed, this, &ExpressionTagDialog::onClientGone);
    QVBoxLayout *layout = ui::dialogLayout(this);
    const QString where = folder.isEmpty() ? QStringLiteral("[%1]").arg(provider) : QStringLiteral("[%1]%2").arg(provider, folder);
    layout->addWidget(ui::hint(tr("Kestor computes this tag's value from the expression and keeps it up to date as the tags "
                                  "it reads change. It starts as soon as it is created, in %1.")
                                   .arg(where),
                               this));
    auto *form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("exprTagName"));
    m_name->setPlaceholderText(tr("e.g. FlowTotal"));
    form->addRow(tr("Name:"), m_name);
    m_dataType = new QComboBox(this);
    m_dataType->setObjectName(QStringLiteral("exprTagDataType"));
    const std::pair<QString, const char *> types[] = {{tr("Double"), "double"}, {tr("Float"), "float"},
                                                      {tr("Integer"), "int"},   {tr("Boolean"), "bool"},
                                                      {tr("String"), "string"}};
    // The label is translated, while the item's data holds the fixed type word. onCreate sends
    // currentData(), so the request does not depend on the interface language.
    for (const auto &[text, value] : types)
        m_dataType->addItem(text, QString::fromLatin1(value));
    form->addRow(tr("Data type:"), m_dataType);
    m_group = new QComboBox(this);
    m_group->setObjectName(QStringLiteral("exprTagGroup"));
    // The list is never left empty, because the current text goes out as the tag's group.
    m_group->addItems(groupChoices.isEmpty() ? QStringList{QStringLiteral("default")} : groupChoices);
    form->addRow(tr("Tag group:"), m_group);
    layout->addLayout(form);

    layout->addWidget(ui::sectionHeader(tr("Expression"), this));
    auto *row = new QHBoxLayout;
    m_expression = new QPlainTextEdit(this);
    ui::endLinesWithReturn(m_expression);
    m_expression->setObjectName(QStringLiteral("exprTagExpression"));
    m_expression->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_expression->setPlaceholderText(tr("e.g.\n{[DEFAULT]Pump/Speed} * 60\n\nclampVal({[DEFAULT]Temp}, 0, 100)"));
    m_expression->setMinimumHeight(110);
    m_expression->setTabChangesFocus(true);
    ui::setRole(m_expression, "code");
    row->addWidget(m_expression, 1);
    auto *side = new QVBoxLayout;
    m_functions = ui::secondaryButton(tr("Functions…"), this);
    m_functions->setObjectName(QStringLiteral("exprTagFunctions"));
    m_functions->setToolTip(tr("Browse the built-in functions and insert one at the cursor"));
    side->addWidget(m_functions);
    side->addStretch();
    row->addLayout(side);
    layout->addLayout(row, 1);
    layout->addWidget(ui::hint(tr("Read a tag as {[DEFAULT]Folder/Tag} or tag(\"[DEFAULT]Folder/Tag\"). Component properties "
                                  "are not available: the gateway evaluates this, not a screen."),
                               this));
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("exprTagStatus"));
    m_status->setWordWrap(true);
    m_status->setTextFormat(Qt::PlainText); // the gateway's reasons, which may echo the expression
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_status->hide();
    layout->addWidget(m_status);

    QPushButton *cancel = ui::secondaryButton(tr("Cancel"), this);
    m_cancel = cancel;
    m_create = ui::primaryButton(tr("Create"), this);
    m_create->setObjectName(QStringLiteral("exprTagCreate"));
    ui::dialogButtonRow(layout, {cancel, m_create});
    connect(cancel, &QPushButton::clicked, this, &ExpressionTagDialog::reject);
    connect(m_create, &QPushButton::clicked, this, &ExpressionTagDialog::onCreate);
    connect(m_functions, &QPushButton::clicked, this, &ExpressionTagDialog::showFunctionMenu);

    setTabOrder(m_name, m_dataType);
    setTabOrder(m_dataType, m_group);
    setTabOrder(m_group, m_expression);
    m_name->setFocus();
}

ExpressionTagDialog::~ExpressionTagDialog() = default;

// Role and state are two ways of styling the same label, so whichever is not wanted is cleared
// before the other is set. A null `state` gives a neutral hint, a name such as "error" gives that
// state, and an empty text hides the label.
void ExpressionTagDialog::showStatus(const QString &text, const char *state)
{
    if (state) {
        ui::setRole(m_status, nullptr);
        ui::setState(m_status, state);
    } else {
        ui::setState(m_status, nullptr);
        ui::setRole(m_status, "hint");
    }
    m_status->setText(text);
    m_status->setVisible(!text.isEmpty());
}

void ExpressionTagDialog::showFunctionMenu()
{
    // Not waited for: a create's answer may come while it is up, and a pick then goes in only while
    // the expression can still be edited.
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("exprTagFunctionMenu"));
    populateFunctionMenu(menu, this, [this](const QString &text) {
        // Checked when an entry is picked, not when the menu opens, because Create can be pressed
        // in between. insertPlainText is a programmatic edit that read-only mode does not stop, so
        // without this test the shown expression could differ from the one sent.
        if (m_busy || m_expression->isReadOnly())
            return;
        m_expression->insertPlainText(text);
        m_expression->setFocus();
    });
    // Each call builds a new menu, which would otherwise pile up under the dialog until it closes.
    // deleteLater waits for the event loop, so the menu is not destroyed in the middle of handling
    // the pick that hid it.
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    menu->popup(m_functions->mapToGlobal(m_functions->rect().bottomLeft()));
}

void ExpressionTagDialog::lockCreate(const QString &reason)
{
    // Kept as its own flag, since disabling the button alone would be undone by the next
    // setBusy(false).
    m_locked = true;
    m_create->setEnabled(false);
    m_create->setToolTip(reason);
    showStatus(reason, nullptr);
}

void ExpressionTagDialog::setBusy(bool busy)
{
    m_busy = busy;
    m_create->setEnabled(!busy && !m_locked);
    m_cancel->setEnabled(!busy);
    m_name->setEnabled(!busy);
    m_dataType->setEnabled(!busy);
    m_group->setEnabled(!busy);
    // Read-only and not disabled, so the expression can still be scrolled, selected and copied
    // while the request is out.
    m_expression->setReadOnly(busy);
}

void ExpressionTagDialog::onCreate()
{
    // onCreate is a public slot and can be called without the button, so the disabled state of
    // Create is not enough to keep a second request from going out.
    if (m_locked || m_busy)
        return;
    // Done before validation, which refuses any bracket. The result is written back to the field
    // so that the user sees the name that is checked and sent.
    m_name->setText(stripProviderPrefix(m_name->text().trimmed(), m_provider));
    if (const QString problem = validateExpressionTagName(m_name->text()); !problem.isEmpty()) {
        showStatus(problem, "error");
        m_name->setFocus();
        return;
    }
    // As typed: a no-break space or a line separator inside a string literal is part of the value.
    const QString expression = ui::wholePlainText(m_expression);
    // Trimming serves only to detect a blank expression; the untrimmed text is what goes out.
    if (expression.trimmed().isEmpty()) {
        showStatus(tr("Enter an expression, for example {[DEFAULT]Tank1/Level} * 2."), "error");
        m_expression->setFocus();
        return;
    }
    // m_client is a QPointer and turns null when the client is destroyed, so a dialog that
    // outlives its connection ends up here and keeps what was typed.
    if (!m_client) {
        showStatus(tr("Not connected to Kestor."), "error");
        return;
    }
    const QString name = m_name->text().trimmed();
    // The request takes the path without its provider, while fullPath keeps it for createdPath():
    // folder "Area" and name "Flow" under provider "P" give "Area/Flow" and "[P]Area/Flow". With
    // no folder the slash is left out, so the path never starts with one.
    const QString path = m_folder.isEmpty() ? name : m_folder + QLatin1Char('/') + name;
    const QString fullPath = QStringLiteral("[%1]%2").arg(m_provider, path);
    // Set before the request is made, so that an answer delivered during the call itself would
    // still be the last to change the state.
    setBusy(true);
    showStatus(tr("Creating…"), nullptr);
    QPointer<ExpressionTagDialog> self(this);
    m_client->createTagConfig(
        this, m_provider, path, m_dataType->currentData().toString(), expression,
        [self, fullPath](bool ok, const QString &error) {
            if (!self)
                return;
            // Stored before onCreateFinished accepts the dialog, because a handler of accepted()
            // may read createdPath() straight away. On failure it stays as it was.
            if (ok)
                self->m_createdPath = fullPath;
            self->onCreateFinished(ok, error);
        },
        m_group->currentText());
}

void ExpressionTagDialog::onCreateFinished(bool ok, const QString &error)
{
    setBusy(false);
    if (ok) {
        QDialog::accept();
        return;
    }
    showStatus(error.isEmpty() ? tr("The tag could not be created.") : error, "error");
}

void ExpressionTagDialog::onClientGone()
{
    // With no create waiting there is nothing to report. The next press of Create finds m_client
    // null and says so.
    if (!m_busy)
        return;
    setBusy(false);
    showStatus(tr("The gateway connection closed before the create was answered; whether the tag exists is not known."),
               "error");
}

void ExpressionTagDialog::reject()
{
    // The answer to a create under way needs the dialog: the owner refreshes on it, or the refusal shows.
    if (m_busy)
        return;
    // Only the name and the expression count as typed input; a changed data type or group alone is
    // dropped without a question.
    const bool typed = !m_name->text().trimmed().isEmpty() || !m_expression->toPlainText().trimmed().isEmpty();
    if (typed) {
        // Asked without waiting; a create begun or the dialog closed meanwhile leaves it so.
        ui::askDiscardChangesThen(this, [this] {
            // The question does not block, so the dialog may have changed by the time it is
            // answered. The base class is called directly, because going through this reject()
            // would find the same text and ask again.
            if (!m_busy && isVisible())
                QDialog::reject();
        });
        return;
    }
    QDialog::reject();
}

} // namespace ostrel::tessan
