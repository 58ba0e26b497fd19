/*
 * Searches one screen of the project for a tag path, lists the matches in a table, and rewrites
 * them through the bridge in one go. onFind snapshots the screen, fills the table and sets
 * m_searchValid; onReplaceAll refuses to run without that flag. Editing the path, toggling the
 * prefix box or a change to the screen clears the flag, so Find has to run again first. A rewrite
 * that alters the screen is announced with its state before and after.
 */
#include "bindings/FindReplaceBindingsDialog.h"

#include "bridge/TessanBridge.h"
#include "model/PageModelEntries.h"

#include "ostrel/net/GatewayReplies.h"
#include "ostrel/net/TextCut.h"
#include "ostrel/widgets/UiFactories.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace ostrel::tessan {

FindReplaceBindingsDialog::FindReplaceBindingsDialog(TessanBridge *bridge, const QString &screenName, QWidget *parent)
    : QDialog(parent)
    , m_bridge(bridge)
    , m_screenName(screenName)
{
    setObjectName(QStringLiteral("findReplaceBindingsDialog"));
    setWindowTitle(tr("Find / Replace Tag Bindings — ") + screenName);
    setModal(true);
    setMinimumSize(640, 420);
    resize(720, 480);
    QVBoxLayout *layout = ui::dialogLayout(this);
    layout->addWidget(ui::sectionHeader(tr("Find (tag path)"), this));
    m_find = new QLineEdit(this);
    m_find->setObjectName(QStringLiteral("findTagPathEdit"));
    m_find->setPlaceholderText(QStringLiteral("[DEFAULT]PLC1/Tanks/Level"));
    layout->addWidget(m_find);
    layout->addWidget(ui::sectionHeader(tr("Replace with"), this));
    m_replace = new QLineEdit(this);
    m_replace->setObjectName(QStringLiteral("replaceTagPathEdit"));
    m_replace->setPlaceholderText(QStringLiteral("[DEFAULT]PLC2/Tanks/Level"));
    layout->addWidget(m_replace);
    m_prefix = new QCheckBox(tr("Prefix match (folder / UDT-instance rewrite)"), this);
    m_prefix->setObjectName(QStringLiteral("findPrefixCheck"));
    m_prefix->setChecked(true);
    m_prefix->setToolTip(tr("When checked, the Find path also matches every path underneath it — \"[DEFAULT]PLC1/Tanks\" "
                            "rewrites inside \"[DEFAULT]PLC1/Tanks/Level\" too, but never inside \"[DEFAULT]PLC1/Tanks2\". "
                            "Uncheck for an exact-path-only match."));
    layout->addWidget(m_prefix);
    layout->addWidget(ui::sectionHeader(tr("Matches"), this));
    m_matches = new QTableWidget(0, 3, this);
    m_matches->setObjectName(QStringLiteral("findMatchesTable"));
    m_matches->setHorizontalHeaderLabels({tr("Component"), tr("Property"), tr("Current path")});
    m_matches->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    m_matches->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_matches->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    m_matches->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_matches->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_matches->setAlternatingRowColors(true);
    m_matches->verticalHeader()->setVisible(false);
    layout->addWidget(m_matches, 1);
    m_status = ui::hint(tr("Enter a tag path and click Find."), this);
    m_status->setObjectName(QStringLiteral("findStatusLabel"));
    layout->addWidget(m_status);
    layout->addWidget(ui::hairline(this));
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    m_findButton = ui::secondaryButton(tr("Find"), this);
    m_findButton->setObjectName(QStringLiteral("findBindingsBtn"));
    m_replaceButton = ui::primaryButton(tr("Replace all"), this);
    m_replaceButton->setObjectName(QStringLiteral("replaceAllBindingsBtn"));
    // Stays off until a search has found rows and a replacement has been typed;
    // updateReplaceButton is what turns it on.
    m_replaceButton->setEnabled(false);
    m_close = ui::secondaryButton(tr("Close"), this);
    m_close->setObjectName(QStringLiteral("closeFindReplaceBtn"));
    row->addWidget(m_findButton);
    row->addWidget(m_replaceButton);
    row->addStretch(1);
    row->addWidget(m_close);
    layout->addLayout(row);

    connect(m_findButton, &QPushButton::clicked, this, &FindReplaceBindingsDialog::onFind);
    connect(m_replaceButton, &QPushButton::clicked, this, &FindReplaceBindingsDialog::onReplaceAll);
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    // The rows stay visible, but they belong to the old criteria, so replacing is barred until the
    // next Find. Editing the replacement does not come here: it leaves the matches as they are and
    // just re-evaluates the button.
    const auto invalidate = [this] {
        m_searchValid = false;
        m_replaceButton->setEnabled(false);
    };
    connect(m_find, &QLineEdit::textChanged, this, invalidate);
    connect(m_prefix, &QCheckBox::toggled, this, invalidate);
    connect(m_replace, &QLineEdit::textChanged, this, &FindReplaceBindingsDialog::updateReplaceButton);
    // Its view renamed, deleted or gone in a reload: nothing is left for it to act on.
    if (m_bridge) {
        // Changed otherwise, the matches shown are no longer what Replace all would rewrite.
        const auto viewChanged = [this] {
            const QVariantMap screen = screenNow();
            // Tested before the search state, so the dialog closes even if no Find has been run.
            // While it is hidden, a missing screen does not reject it.
            if (isVisible() && screen.isEmpty()) {
                reject();
                return;
            }
            // m_replacing covers signals sent during the dialog's own rewrite, which would
            // otherwise be reported as a change from outside. A reload that brings back an equal
            // screen keeps the matches usable, since the whole maps are compared.
            if (!m_searchValid || m_replacing || screen == m_foundIn)
                return;
            m_searchValid = false;
            m_replaceButton->setEnabled(false);
            setStatus(tr("The screen changed since the last Find. Run Find again before replacing."), true);
        };
        connect(m_bridge, &TessanBridge::screensModelChanged, this, viewChanged);
        connect(m_bridge, &TessanBridge::projectScreensFetched, this, viewChanged);
    }
}

void FindReplaceBindingsDialog::setStatus(const QString &text, bool error)
{
    m_status->setText(text);
    ui::setState(m_status, error ? "error" : nullptr);
}

void FindReplaceBindingsDialog::updateReplaceButton()
{
    // Evaluated when the replacement text changes and after a Find with matches; spaces alone do
    // not count as a replacement.
    m_replaceButton->setEnabled(m_searchValid && m_matches->rowCount() > 0 && !m_replace->text().trimmed().isEmpty());
}

// Looks the screen up by name in the bridge's latest project data at each call, with no cache of
// its own. An empty map stands for no bridge or no screen of that name.
QVariantMap FindReplaceBindingsDialog::screenNow() const
{
    if (!m_bridge)
        return {};
    const QVariantList screens = m_bridge->latestProjectScreens().value(QStringLiteral("screens")).toList();
    for (const QVariant &entry : screens)
        if (pageModelMember(entry, QStringLiteral("name")).toString() == m_screenName)
            return entry.toMap();
    return {};
}

void FindReplaceBindingsDialog::onFind()
{
    // Cleared first, so that the early returns below leave neither old rows nor an enabled Replace
    // all behind.
    m_searchValid = false;
    m_replaceButton->setEnabled(false);
    m_matches->setRowCount(0);
    const QString path = m_find->text().trimmed();
    if (path.isEmpty()) {
        setStatus(tr("Enter a tag path to search for."), true);
        return;
    }
    if (!m_bridge) {
        setStatus(tr("No project loaded."), true);
        return;
    }
    // Taken before the search: later change signals compare the screen with this copy to tell
    // whether the rows still hold.
    m_foundIn = screenNow();
    const QVariantList matches = m_bridge->findTagBindings(m_screenName, path, m_prefix->isChecked());
    for (const QVariant &entry : matches) {
        const QVariantMap match = entry.toMap();
        const int row = m_matches->rowCount();
        m_matches->insertRow(row);
        const QString component = match.value(QStringLiteral("componentType")).toString() + QStringLiteral(" (")
                                  + match.value(QStringLiteral("componentId")).toString() + QLatin1Char(')');
        const QStringList cells{component, match.value(QStringLiteral("property")).toString(),
                                match.value(QStringLiteral("currentPath")).toString()};
        for (int column = 0; column < cells.size(); ++column) {
            auto *item = new QTableWidgetItem(cutWithEllipsis(cells.at(column), kMaxShownCellChars));
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            m_matches->setItem(row, column, item);
        }
    }
    // Set even when nothing matched; the button then stays off, as it was switched off at the
    // start.
    m_searchValid = true;
    if (!matches.isEmpty()) {
        setStatus(tr("%1 match(es) found. Enter a replacement and click Replace All.").arg(matches.size()), false);
        updateReplaceButton();
    } else {
        setStatus(tr("No matches found for \"%1\" on this screen.").arg(kestornet::shownTypedValue(path)), false);
    }
}

void FindReplaceBindingsDialog::keyPressEvent(QKeyEvent *event)
{
    // Enter in the Find field searches; passed on, it would press Replace all, the default.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // With Ctrl held, or with the focus outside the Find field, Enter goes on to QDialog as usual.
    if (enter && !(event->modifiers() & Qt::ControlModifier) && focusWidget() == m_find) {
        event->accept();
        onFind();
        return;
    }
    QDialog::keyPressEvent(event);
}

void FindReplaceBindingsDialog::onReplaceAll()
{
    // Trimmed as in onFind, so the path rewritten is the one that was searched for.
    const QString from = m_find->text().trimmed();
    const QString to = m_replace->text().trimmed();
    // The slot is public and can be called without the button, so it checks the conditions again
    // itself.
    if (!m_searchValid)
        return setStatus(tr("Run Find again before replacing — the search criteria changed."), true);
    if (from.isEmpty() || to.isEmpty())
        return setStatus(tr("Both Find and Replace fields are required."), true);
    if (from == to)
        return setStatus(tr("Find and Replace paths are identical — nothing to do."), true);
    if (!m_bridge)
        return setStatus(tr("No project loaded."), true);
    // Taken around the rewrite alone: a reload while the dialog is up is no part of the step.
    const QVariantMap before = screenNow();
    // Lets viewChanged ignore signals the bridge sends during this call. It has to drop straight
    // after, or later changes from outside would go unnoticed.
    m_replacing = true;
    const int replaced = m_bridge->rewriteScreenTagReferences(m_screenName, from, to, m_prefix->isChecked());
    m_replacing = false;
    // With nothing replaced, the rows and the search stay valid, so another replacement can be
    // tried.
    if (replaced <= 0)
        return setStatus(tr("No references were replaced."), true);
    const QVariantMap after = screenNow();
    // A count above zero is not enough: the signal goes out when the stored screen differs, and
    // not when there was none to compare with.
    if (!before.isEmpty() && after != before)
        emit referencesReplaced(before, after);
    setStatus(tr("Replaced %1 reference(s). Re-run Find to verify.").arg(replaced), false);
    // The rows show the old paths now, so another replacement needs a new Find. With the flag
    // down, viewChanged also leaves the result message alone when a later signal arrives.
    m_searchValid = false;
    m_replaceButton->setEnabled(false);
    m_matches->setRowCount(0);
}

} // namespace ostrel::tessan
