/*
 * Shows the projects of a connection and hands back the one picked. setProjects() keeps the whole
 * list, and fillList() lays out the rows that the filter and the row limit allow, again on each
 * change of the filter text. Selecting a row sets m_picked, which the owner reads through
 * selectedProject() once the dialog is accepted. The button and the double click both ask
 * canOpen() before they accept.
 */
#include "start/OpenProjectDialog.h"

#include "clients/KestorProjectClient.h"
#include "start/ShownProjects.h"

#include "ostrel/net/GatewayReplies.h"
#include "ostrel/widgets/LongLists.h"
#include "ostrel/widgets/UiFactories.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace ostrel::tessan {

OpenProjectDialog::OpenProjectDialog(const QString &currentProject, QWidget *parent)
    : QDialog(parent)
    , m_current(currentProject)
{
    setWindowTitle(QStringLiteral("Open project"));
    setModal(true);
    setMinimumSize(420, 440);
    QVBoxLayout *layout = ui::dialogLayout(this);
    layout->addWidget(ui::hint(QStringLiteral("Select a project on this Kestor connection:"), this));

    m_filter = ui::listFilter(this, QStringLiteral("openProjectFilter"), QStringLiteral("Find a project by name…"));
    layout->addWidget(m_filter);

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("openProjectList"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(m_list, 1);

    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("openProjectError"));
    m_error->setTextFormat(Qt::PlainText); // the gateway's reason
    ui::setRole(m_error, "hint");
    ui::setState(m_error, "error");
    m_error->setWordWrap(true);
    m_error->hide();
    layout->addWidget(m_error);

    QPushButton *cancel = ui::secondaryButton(QStringLiteral("Cancel"), this);
    m_open = ui::primaryButton(QStringLiteral("Open"), this);
    m_open->setObjectName(QStringLiteral("openProjectOpen"));
    m_open->setEnabled(false);
    ui::dialogButtonRow(layout, {cancel, m_open});

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_open, &QPushButton::clicked, this, [this] {
        if (canOpen(m_picked))
            accept();
    });
    connect(m_list, &QListWidget::itemSelectionChanged, this, &OpenProjectDialog::onSelectionChanged);
    connect(m_list, &QListWidget::itemDoubleClicked, this, &OpenProjectDialog::onDoubleClicked);
    connect(m_filter, &QLineEdit::textChanged, this, &OpenProjectDialog::fillList);
}

// Replaces the list and drops any filter text, which could otherwise go on narrowing a short list
// whose filter field is hidden.
void OpenProjectDialog::setProjects(const QList<ProjectSummary> &projects)
{
    m_projects = projects;
    {
        // Without the blocker, clearing a filled field would run fillList() once here and again
        // below. The call below is needed anyway, since clearing an empty field signals nothing.
        const QSignalBlocker quiet(m_filter);
        m_filter->clear();
    }
    // With 500 projects every one can have a row and the field is hidden; from 501 on it appears.
    m_filter->setVisible(projects.size() > kMaxListedProjects);
    fillList();
}

void OpenProjectDialog::fillList()
{
    m_list->clear();
    // The gateway's list is laid out only so far, each name on one short line.
    const ShownProjects shown = shownProjects(m_projects, m_filter->text(), kMaxListedProjects);
    // The indices point into m_projects, not into the rows shown.
    for (const qsizetype index : shown.indices) {
        const ProjectSummary &project = m_projects.at(index);
        auto *item = new QListWidgetItem(m_list);
        // The full name travels with the item, because the text may be shortened or carry the
        // "(current)" mark and could not be used to open the project.
        item->setData(Qt::UserRole, project.name);
        const QString shown = kestornet::shownTypedValue(project.name);
        if (!m_current.isEmpty() && project.name == m_current) {
            item->setText(shown + QStringLiteral("  (current)"));
            // Without flags the row can be neither selected nor enabled. An empty m_current marks
            // no row.
            item->setFlags(Qt::NoItemFlags);
        } else {
            item->setText(shown);
            item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        }
    }
    // The note carries no name, so canOpen() would refuse it even if it were picked. A notShown of
    // 120 reads "…and 120 more not shown".
    if (shown.notShown > 0) {
        auto *note = new QListWidgetItem(QStringLiteral("…and %1 more not shown").arg(shown.notShown), m_list);
        note->setFlags(Qt::NoItemFlags);
    }
    // Whatever was picked before went with the old items.
    onSelectionChanged();
}

void OpenProjectDialog::showError(const QString &message)
{
    m_error->setText(message);
    m_error->setVisible(!message.isEmpty());
}

bool OpenProjectDialog::canOpen(const QString &name) const
{
    return !name.isEmpty() && name != m_current;
}

// Single selection leaves at most one item here. With none, m_picked becomes empty and the button
// is disabled, so a pick does not outlast its row.
void OpenProjectDialog::onSelectionChanged()
{
    const QList<QListWidgetItem *> selected = m_list->selectedItems();
    m_picked = selected.isEmpty() ? QString() : selected.first()->data(Qt::UserRole).toString();
    m_open->setEnabled(canOpen(m_picked));
}

// Takes the name from the clicked item rather than from the selection, and stores it before
// accept() because the owner reads m_picked afterwards. A null item, or the current project,
// leaves the dialog open.
void OpenProjectDialog::onDoubleClicked(QListWidgetItem *item)
{
    const QString name = item ? item->data(Qt::UserRole).toString() : QString();
    if (!canOpen(name))
        return;
    m_picked = name;
    accept();
}

} // namespace ostrel::tessan
