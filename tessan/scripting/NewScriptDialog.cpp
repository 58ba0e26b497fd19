/*
 * Builds a modal dialog that asks for a name and a mode and creates nothing itself. Edits to the
 * name and mode changes both lead to revalidate(), which sets the hint, the error text and the
 * Create button together. After acceptance the caller reads the answer through scriptName() and
 * isNodeGraph().
 */
#include "scripting/NewScriptDialog.h"

#include "ostrel/widgets/SegmentedControl.h"
#include "ostrel/widgets/UiFactories.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace ostrel::tessan {

NewScriptDialog::NewScriptDialog(const QString &title, bool allowNodeGraph, Validator validator, QWidget *parent)
    : QDialog(parent, Qt::Dialog)
    , m_validator(std::move(validator))
{
    setObjectName(QStringLiteral("newScriptDialog"));
    setWindowTitle(title);
    setMinimumWidth(380);
    setModal(true);
    QVBoxLayout *layout = ui::dialogLayout(this);
    layout->addWidget(ui::sectionHeader(tr("Name"), this));
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("newScriptName"));
    layout->addWidget(m_name);
    layout->addWidget(ui::sectionHeader(tr("Write it in"), this));
    m_mode = new ui::SegmentedControl(this);
    m_mode->setObjectName(QStringLiteral("newScriptMode"));
    m_mode->addSegment(tr("Python"), tr("Write the script as Python code."));
    m_mode->addSegment(tr("Nodes"), tr("Build the script as a node graph."));
    // Index 1 is the segment added second, and isNodeGraph() tests the same index, so the order of
    // the addSegment calls matters.
    if (!allowNodeGraph)
        m_mode->setSegmentEnabled(1, false, tr("Node graphs for project scripts are coming in a later release."));
    m_mode->setCurrentIndex(0);
    layout->addWidget(m_mode, 0, Qt::AlignLeft);
    m_hint = ui::hint(QString(), this);
    m_hint->setObjectName(QStringLiteral("newScriptModeHint"));
    layout->addWidget(m_hint);
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("newScriptError"));
    m_error->setTextFormat(Qt::PlainText); // the validator's refusal quotes the typed name
    ui::setRole(m_error, "hint");
    ui::setState(m_error, "error");
    m_error->setWordWrap(true);
    m_error->hide();
    layout->addWidget(m_error);
    QPushButton *cancel = ui::secondaryButton(tr("Cancel"), this);
    m_create = ui::primaryButton(tr("Create"), this);
    m_create->setObjectName(QStringLiteral("newScriptCreate"));
    m_create->setEnabled(false);
    ui::dialogButtonRow(layout, {cancel, m_create});

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_create, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_name, &QLineEdit::textChanged, this, &NewScriptDialog::revalidate);
    // The line edit reports Return whatever the state of Create, so the button's state is checked
    // here; otherwise Return could accept an empty or refused name.
    connect(m_name, &QLineEdit::returnPressed, this, [this] {
        if (m_create->isEnabled())
            accept();
    });
    connect(m_mode, &ui::SegmentedControl::currentIndexChanged, this, &NewScriptDialog::revalidate);
    // The first index was set before the signal was connected, so this call fills in the initial
    // hint.
    revalidate();
    m_name->setFocus();
}

// The validator and the caller get the same trimmed text: "  pump " is checked and returned as
// "pump", and a name of blanks counts as empty.
QString NewScriptDialog::scriptName() const
{
    return m_name->text().trimmed();
}

bool NewScriptDialog::isNodeGraph() const
{
    return m_mode->currentIndex() == 1;
}

void NewScriptDialog::revalidate()
{
    m_hint->setText(isNodeGraph() ? tr("Connect nodes visually. The gateway turns the graph into Python.")
                                  : tr("Write the script as Python code."));
    const QString name = scriptName();
    QString error;
    // An empty name is not put to the validator, so a fresh dialog shows no error while Create
    // stays off. With no validator set, a name that isn't empty is accepted.
    if (!name.isEmpty() && m_validator)
        error = m_validator(name);
    m_error->setText(error);
    m_error->setVisible(!error.isEmpty());
    m_create->setEnabled(!name.isEmpty() && error.isEmpty());
}

} // namespace ostrel::tessan
