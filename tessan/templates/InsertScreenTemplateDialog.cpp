/*
 * Lets the user pick a screen template, give each of its placeholders a tag path and choose a page
 * route. Picking a row runs rebuildPlaceholderRows, which saves the typed paths, makes new rows
 * and ends in revalidate; edits lead there too, and it alone enables the insert button. On
 * insertRequested the owner reads the getters and answers through setBusy, showError or
 * askForPlaceholders. The last of these extends the dialog's own copy of the template list, so
 * added placeholders outlast a change of selection.
 */
#include "templates/InsertScreenTemplateDialog.h"

#include "templates/TagPathRows.h"
#include "ui/views/NewViewDialog.h"

#include "ostrel/net/GatewayReplies.h"
#include "ostrel/widgets/ModalPrompts.h"
#include "ostrel/widgets/ScreenFit.h"
#include "ostrel/widgets/UiFactories.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace ostrel::tessan {

namespace {

// Lines of a template's description shown before it scrolls.
constexpr int kDescriptionLines = 6;

// A scroll area does not pass its content's width on: the rows' width is kept as the area's least,
// so the rows scroll only up and down.
class RowsWidthKeeper : public QObject
{
public:
    // The area must already have its widget, as the filter is installed on it. With the area as
    // parent, the keeper is deleted along with it and needs no other owner.
    RowsWidthKeeper(QScrollArea *area)
        : QObject(area)
        , m_area(area)
    {
        area->widget()->installEventFilter(this);
    }

protected:
    // The content widget gets a LayoutRequest when its layout changes, for instance as rows are
    // added. Room for the vertical scroll bar is counted even while it is hidden, so its
    // appearance does not squeeze the rows. Returning false lets the widget handle the event as
    // well.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_area->widget() && event->type() == QEvent::LayoutRequest)
            m_area->setMinimumWidth(m_area->widget()->minimumSizeHint().width()
                                    + m_area->verticalScrollBar()->sizeHint().width() + 2 * m_area->frameWidth());
        return false;
    }

private:
    QScrollArea *m_area;
};

} // namespace

// Blanks and line ends around the path are trimmed before the test: " Plant/T1 " passes, while a
// tab between two letters (0x09) or a brace anywhere fails.
bool isValidTagPath(const QString &path)
{
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty())
        return false;
    for (const QChar c : trimmed)
        if (c == QLatin1Char('{') || c == QLatin1Char('}') || c.unicode() < 0x20)
            return false;
    return true;
}

QString routeFromTemplateName(const QString &name)
{
    return routeFromName(name.trimmed());
}

InsertScreenTemplateDialog::InsertScreenTemplateDialog(const QList<KestorProjectClient::ScreenTemplateInfo> &templates,
                                                       BrowseTagPathFunction browse, QWidget *parent)
    : QDialog(parent)
    , m_templates(templates)
    , m_browse(std::move(browse))
{
    setModal(true);
    setWindowTitle(tr("Insert screen template"));
    setObjectName(QStringLiteral("insertScreenTemplateDialog"));
    setMinimumSize(760, 520);
    ui::fitToScreen(this, minimumSize());
    QVBoxLayout *layout = ui::dialogLayout(this);
    layout->addWidget(ui::hint(tr("Adds a ready-made screen to this project. Each placeholder below stands for a tag the "
                                  "screen reads or writes; give it the tag path from your gateway."),
                               this));

    auto *columns = new QHBoxLayout;
    columns->setSpacing(16);
    auto *left = new QVBoxLayout;
    left->addWidget(ui::sectionHeader(tr("Screen"), this));
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("insertTemplateList"));
    m_list->setMinimumWidth(180);
    m_list->setMaximumWidth(200);
    for (const KestorProjectClient::ScreenTemplateInfo &info : m_templates) {
        // A template without a name is listed by its id. The id also travels in UserRole, so
        // lookups do not depend on the text shown, which two templates may share.
        auto *item = new QListWidgetItem(info.name.isEmpty() ? info.id : info.name, m_list);
        item->setData(Qt::UserRole, info.id);
    }
    left->addWidget(m_list, 1);
    columns->addLayout(left, 0);
    auto *right = new QVBoxLayout;
    right->addWidget(ui::sectionHeader(tr("Tags"), this));
    m_description = ui::hint(QString(), this);
    m_description->setObjectName(QStringLiteral("insertTemplateDescription"));
    // Plain text, so markup in a gateway description is shown as characters and not rendered.
    m_description->setTextFormat(Qt::PlainText);
    // A long description scrolls in a few lines of its own, so the tag rows below keep their room.
    m_descriptionScroll = new QScrollArea(this);
    m_descriptionScroll->setObjectName(QStringLiteral("insertTemplateDescriptionScroll"));
    m_descriptionScroll->setFrameShape(QFrame::NoFrame);
    m_descriptionScroll->setWidgetResizable(true);
    m_descriptionScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_descriptionScroll->setWidget(m_description);
    m_descriptionScroll->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    // The height is a cap: with a line spacing of 16 pixels six lines make 96, and the Maximum
    // size policy lets a shorter description take less.
    m_descriptionScroll->setMaximumHeight(m_description->fontMetrics().lineSpacing() * kDescriptionLines
                                          + 2 * m_descriptionScroll->frameWidth());
    m_descriptionScroll->hide();
    right->addWidget(m_descriptionScroll);
    // A template may name dozens of tags; on a laptop only a scrolling list keeps every row usable.
    m_rowsLayout = new QVBoxLayout;
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(8);
    QScrollArea *rowsScroll = ui::scrollingBody(m_rowsLayout, this);
    rowsScroll->setObjectName(QStringLiteral("insertTemplateRowsScroll"));
    m_rowsBox = rowsScroll->widget();
    new RowsWidthKeeper(rowsScroll);
    right->addWidget(rowsScroll, 1);
    columns->addLayout(right, 1);
    layout->addLayout(columns, 1);

    auto *routeRow = new QHBoxLayout;
    routeRow->setSpacing(8);
    auto *routeLabel = new QLabel(tr("Page route"), this);
    routeLabel->setMinimumWidth(110);
    m_route = new QLineEdit(this);
    m_route->setObjectName(QStringLiteral("insertTemplateRoute"));
    m_route->setPlaceholderText(tr("/screen-name  (leave blank to add the view without a page)"));
    routeLabel->setBuddy(m_route);
    routeRow->addWidget(routeLabel);
    routeRow->addWidget(m_route, 1);
    layout->addLayout(routeRow);

    m_error = ui::hint(QString(), this);
    m_error->setObjectName(QStringLiteral("insertTemplateError"));
    m_error->setTextFormat(Qt::PlainText);
    ui::setState(m_error, "error");
    m_error->hide();
    layout->addWidget(m_error);

    m_cancel = ui::secondaryButton(tr("Cancel"), this);
    m_insert = ui::primaryButton(tr("Insert screen"), this);
    m_insert->setObjectName(QStringLiteral("insertTemplateInsert"));
    ui::dialogButtonRow(layout, {m_cancel, m_insert});

    // textEdited is emitted for the user's typing and not for setText, so the route filled in from
    // a template name does not count as edited. Once this flag is set, picking another template
    // leaves the route alone.
    connect(m_route, &QLineEdit::textEdited, this, [this] {
        m_routeEdited = true;
        revalidate();
    });
    connect(m_route, &QLineEdit::textChanged, this, &InsertScreenTemplateDialog::revalidate);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_list, &QListWidget::currentRowChanged, this, &InsertScreenTemplateDialog::rebuildPlaceholderRows);
    connect(m_insert, &QPushButton::clicked, this, &InsertScreenTemplateDialog::insertRequested);
    // Must follow the connections, since selecting the first row is what builds the placeholder
    // rows through currentRowChanged. An empty list has no row to select and emits nothing, so the
    // rebuild is called directly to reach the same settled state.
    if (m_list->count() == 0)
        rebuildPlaceholderRows();
    else
        m_list->setCurrentRow(0);
}

// Empty without a current item, which revalidate takes as nothing to insert.
QString InsertScreenTemplateDialog::currentTemplateId() const
{
    const QListWidgetItem *item = m_list->currentItem();
    return item ? item->data(Qt::UserRole).toString() : QString();
}

QMap<QString, QString> InsertScreenTemplateDialog::tagPathsByPlaceholder() const
{
    return tagPathsOf(m_rows);
}

QString InsertScreenTemplateDialog::route() const
{
    return m_route->text().trimmed();
}

// The inputs are locked while busy so the choices stay as the window read them. The flag is set
// before revalidate, which reads it to decide on the insert button, and the rows are enabled again
// before focusNewRow, because a disabled field cannot take the focus.
void InsertScreenTemplateDialog::setBusy(bool busy)
{
    m_busy = busy;
    m_insert->setText(busy ? tr("Inserting…") : tr("Insert screen"));
    for (QWidget *widget : {static_cast<QWidget *>(m_cancel), static_cast<QWidget *>(m_list), m_rowsBox,
                            static_cast<QWidget *>(m_route)})
        widget->setEnabled(!busy);
    revalidate();
    if (!busy)
        focusNewRow();
}

// Also ends the busy state, so the user can correct the input and try again. A later
// rebuildPlaceholderRows hides the message, so a caller that needs both adds the rows first.
void InsertScreenTemplateDialog::showError(const QString &message)
{
    m_error->setText(message);
    m_error->show();
    setBusy(false);
}

void InsertScreenTemplateDialog::reject()
{
    if (m_busy)
        return;
    // Three things count as work to lose: paths in the present rows, a route typed by hand, and
    // paths kept from templates looked at earlier. A route merely derived from a template name
    // does not.
    bool typed = anyTagPathTyped(m_rows) || (m_routeEdited && !route().isEmpty());
    for (const QString &path : std::as_const(m_typedPaths))
        typed = typed || !path.trimmed().isEmpty();
    if (typed) {
        // Asked without waiting; the dialog may have been closed unasked meanwhile.
        ui::askDiscardChangesThen(this, [this] {
            if (isVisible())
                QDialog::reject();
        });
        return;
    }
    QDialog::reject();
}

void InsertScreenTemplateDialog::revalidate()
{
    bool ok = !currentTemplateId().isEmpty() && !m_busy;
    const QString typed = route();
    // A blank route is accepted because it means a view without a page; other text has to be a
    // page route.
    ok = ok && (typed.isEmpty() || isPageRoute(typed));
    m_insert->setEnabled(ok && !m_tooManyPlaceholders && allTagPathsValid(m_rows));
}

void InsertScreenTemplateDialog::askForPlaceholders(const QString &templateId, const QStringList &names)
{
    QString firstAdded;
    for (KestorProjectClient::ScreenTemplateInfo &info : m_templates) {
        if (info.id != templateId)
            continue;
        // Holds the listed names and grows with each addition, so repeats are dropped: with A
        // listed, the names A, B, B add a single B.
        QSet<QString> asked(info.placeholders.cbegin(), info.placeholders.cend());
        for (const QString &name : names)
            if (!asked.contains(name)) {
                asked.insert(name);
                info.placeholders << name;
                if (firstAdded.isEmpty())
                    firstAdded = name;
            }
        break;
    }
    // Names added to a template that is not selected are kept in m_templates and get their rows
    // when it is picked.
    if (firstAdded.isEmpty() || templateId != currentTemplateId())
        return;
    // The rebuild has to come first: it creates the field looked up next and also clears
    // m_focusWhenIdle. If the template now exceeds the row limit there is no field, the lookup
    // gives null and no focus moves.
    rebuildPlaceholderRows();
    // The new row is where the path goes next; a busy dialog's rows take focus once it is done.
    m_focusWhenIdle = m_rows.value(firstAdded);
    if (!m_busy)
        focusNewRow();
}

// The pointer is taken out before use, so one request moves the focus once. QPointer turns null if
// a rebuild has deleted the field meanwhile.
void InsertScreenTemplateDialog::focusNewRow()
{
    const QPointer<QLineEdit> field = m_focusWhenIdle;
    m_focusWhenIdle.clear();
    if (field)
        field->setFocus(Qt::OtherFocusReason);
}

void InsertScreenTemplateDialog::rebuildPlaceholderRows()
{
    m_focusWhenIdle.clear();
    // Saved under the placeholder's name before the fields go, so a path typed for one template is
    // offered again in another that uses the same name.
    for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it)
        m_typedPaths.insert(it.key(), it.value()->text());
    // Cleared before the widgets are deleted, so that revalidate and the getters cannot reach a
    // field on its way out.
    m_rows.clear();
    // takeAt hands over the layout item but not its widget, so each is released separately. The
    // widget is hidden at once because deleteLater waits for the event loop, and old rows would
    // otherwise show among the new ones. The stretch has no widget and goes with its item.
    while (QLayoutItem *item = m_rowsLayout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    const QString id = currentTemplateId();
    // Points into m_templates, which nothing below changes. The first of two equal ids is taken,
    // the same one askForPlaceholders extends.
    const KestorProjectClient::ScreenTemplateInfo *found = nullptr;
    for (const KestorProjectClient::ScreenTemplateInfo &info : std::as_const(m_templates))
        if (!found && info.id == id)
            found = &info;
    // The gateway's text in a wrapped label: cut, as a line of 65 536 blanks is never laid out.
    m_description->setText(found ? kestornet::shownReplyText(found->description) : QString());
    m_descriptionScroll->setVisible(!m_description->text().isEmpty());
    // setText may run revalidate in the middle of the rebuild, while m_rows is still empty; the
    // call at the end settles the button.
    if (!m_routeEdited)
        m_route->setText(found ? routeFromTemplateName(found->name.isEmpty() ? found->id : found->name) : QString());
    // Exactly 500 placeholders still get rows. With 501 only a hint is shown and m_rows stays
    // empty, so this flag is what keeps the insert button off.
    m_tooManyPlaceholders = found && found->placeholders.size() > kMaxPlaceholderRows;
    if (m_tooManyPlaceholders)
        m_rowsLayout->addWidget(ui::hint(tr("This screen reads %1 tags, more than the %2 this dialog asks for. It "
                                            "cannot be inserted from here.")
                                             .arg(found->placeholders.size())
                                             .arg(kMaxPlaceholderRows),
                                         m_rowsBox));
    else if (found) {
        if (found->placeholders.isEmpty())
            m_rowsLayout->addWidget(ui::hint(tr("This screen reads no tags. It can be inserted as it is."), m_rowsBox));
        for (const QString &name : found->placeholders) {
            const auto [row, field] = makeTagPathRow(name, m_browse, m_rowsBox);
            // Filled before the signal is connected, so restoring hundreds of paths does not
            // revalidate for each one.
            field->setText(m_typedPaths.value(name));
            connect(field, &QLineEdit::textChanged, this, &InsertScreenTemplateDialog::revalidate);
            m_rowsLayout->addWidget(row);
            m_rows.insert(name, field);
        }
    }
    m_rowsLayout->addStretch(1);
    m_error->hide();
    revalidate();
}

} // namespace ostrel::tessan
