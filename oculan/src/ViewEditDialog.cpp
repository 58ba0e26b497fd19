/*
 * Builds the form for one saved view, fills it from the view passed in, and writes the edits back
 * into that copy only on accept, so a canceled dialog leaves view() as it was given. The project
 * area is a stack of pages: loadProjects starts a fetch, and its result either fills the list or
 * ends in showMessage. The project field and the list mirror each other, with the field holding
 * the value that is saved. The save button opens only once updateOkButton finds a name, a valid
 * address and a project choice. The certificate check runs beside this and loads the list itself
 * after a newly granted trust.
 */
#include "ViewEditDialog.h"

#include "ostrel/icons/TessanIcons.h"
#include "ostrel/net/GatewayAddress.h"
#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/trust/GatewayTrustCheck.h"
#include "ostrel/trust/KestorTlsTrust.h"
#include "ostrel/widgets/SegmentedControl.h"
#include "ostrel/widgets/UiFactories.h"

#include <QAction>
#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSpinBox>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>

namespace ostrel::oculan {

using namespace tessan;
namespace Trust = tessan::KestorTlsTrust;

namespace {

// The last row of a list cut short, saying how many were left out.
constexpr int kNoteRole = Qt::UserRole + 3;

// The color goes into the style sheet as hex read when the label is built, whereas the painted
// rows below read their tokens on each repaint.
QLabel *caption(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(uiFont(13, 500));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(tokenHex(ColorToken::textSecondary)));
    return label;
}

// Paints the rounded border and fill behind the project list. The list inside has no frame and no
// background of its own, and the layout's 1 px margins keep its rows off the border line.
class ListFrame : public QFrame
{
public:
    using QFrame::QFrame;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(tokenColor(ColorToken::border), 1));
        p.setBrush(tokenColor(ColorToken::surface));
        // A 1 px pen is centered on its path, so the half-pixel inset puts the line on whole
        // pixels and keeps it from being clipped at the widget's edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
    }
};

// Draws a project row entirely by itself, so selection, hover and separators exist only as painted
// here. It depends on the roles fillList sets: UserRole is the project name, +1 the detail line,
// +2 whether a sign-in is required, and kNoteRole marks the closing note, which carries only its
// display text.
class ProjectRowDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // onProjectsLoaded sizes the area in steps of this same 46, so the two numbers must change
        // together.
        return {QStyledItemDelegate::sizeHint(option, index).width(), 46};
    }

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRect r = option.rect;
        // The note has no name or details under the user roles, so it is drawn from its display
        // text and leaves before the project layout. The painter is restored on this path too, or
        // its font and pen would leak into the next row.
        if (index.data(kNoteRole).toBool()) {
            p->setPen(QPen(tokenColor(ColorToken::border), 1));
            p->drawLine(r.left(), r.top(), r.right(), r.top());
            p->setFont(uiFont(12, 400));
            p->setPen(tokenColor(ColorToken::muted));
            const QRect band = r.adjusted(12, 0, -12, 0);
            p->drawText(band, Qt::AlignLeft | Qt::AlignVCenter,
                        p->fontMetrics().elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, band.width()));
            p->restore();
            return;
        }
        if (option.state & QStyle::State_Selected)
            p->fillRect(r, tokenColor(ColorToken::accentSoft));
        else if (option.state & QStyle::State_MouseOver)
            p->fillRect(r, tokenColor(ColorToken::hover));
        if (index.row() > 0) {
            p->setPen(QPen(tokenColor(ColorToken::border), 1));
            p->drawLine(r.left(), r.top(), r.right(), r.top());
        }
        const int middle = r.center().y();
        p->setPen(Qt::NoPen);
        p->setBrush(tokenColor(ColorToken::fill));
        p->drawRoundedRect(QRectF(r.left() + 12, middle - 14, 28, 28), 7, 7);
        TessanIcons::icon(QStringLiteral("grid_view"), 18, tokenColor(ColorToken::textSecondary))
            .paint(p, QRect(r.left() + 17, middle - 9, 18, 18));
        // The right edge of the text moves inward for each mark drawn. In a row from x 0 to 399,
        // end starts at 387; a selected row brings it to 363, the lock then fills 348 to 363 and
        // end becomes 339. With the text starting at 50, 289 px remain for it.
        int end = r.right() - 12;
        if (option.state & QStyle::State_Selected) {
            TessanIcons::icon(QStringLiteral("check"), 18, tokenColor(ColorToken::accent))
                .paint(p, QRect(r.right() - 29, middle - 9, 18, 18));
            end = r.right() - 36;
        }
        if (index.data(Qt::UserRole + 2).toBool()) {
            TessanIcons::icon(QStringLiteral("lock"), 16, tokenColor(ColorToken::muted))
                .paint(p, QRect(end - 15, middle - 8, 16, 16));
            end -= 24;
        }
        const int left = r.left() + 50;
        const int width = end - left;
        // In a list too narrow for the marks the width can reach zero or less, and the two text
        // lines are then left out.
        if (width > 0) {
            // Laid out on every repaint: a name of megabytes from the gateway is cut long before that.
            const auto shown = [&](int role) { return index.data(role).toString().left(kMaxProjectDescriptionChars); };
            p->setFont(uiFont(14, 500));
            p->setPen(tokenColor(ColorToken::text));
            p->drawText(QRect(left, r.top() + 6, width, 18), Qt::AlignLeft | Qt::AlignVCenter,
                        p->fontMetrics().elidedText(shown(Qt::UserRole), Qt::ElideRight, width));
            p->setFont(uiFont(12, 400));
            p->setPen(tokenColor(ColorToken::muted));
            p->drawText(QRect(left, r.top() + 24, width, 16), Qt::AlignLeft | Qt::AlignVCenter,
                        p->fontMetrics().elidedText(shown(Qt::UserRole + 1), Qt::ElideRight, width));
        }
        p->restore();
    }
};

} // namespace

// An empty id marks a view being added; it decides the title, the button text and whether a list
// is fetched at the end. Child widgets are created with the dialog as parent, and the layouts hand
// those of the form over to the scrolled body.
ViewEditDialog::ViewEditDialog(const OculanView &view, QWidget *parent)
    : QDialog(parent)
    , m_view(view)
    , m_client(new ProjectListClient(this))
{
    const bool adding = view.id.isEmpty();
    setWindowTitle(adding ? tr("Add view") : tr("Edit view"));
    setModal(true);
    // 840 px tall where the screen has room; on a 1366 x 768 laptop or at 150 % the form
    // scrolls and the buttons stay on screen.
    int height = 840;
    // Leaves 48 px of the available height free: 720 px available gives 672, and 888 or more gives
    // the full 840. The floor of 360 wins on very low screens, where 400 available would otherwise
    // give 352.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        height = std::min(height, screen->availableGeometry().height() - 48);
    resize(520, std::max(360, height));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("viewEditScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The form opens at its name field; the area follows the focused field and shows no focus itself.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->viewport()->setAutoFillBackground(false);
    auto *body = new QWidget(scroll);
    body->setAutoFillBackground(false);
    auto *content = new QVBoxLayout(body);
    content->setContentsMargins(24, 20, 24, 12);
    content->setSpacing(14);
    scroll->setWidget(body);
    // Only the form sits in the scroll area. The separator and the button row are added to the
    // outer layout later, which is what keeps them in view while the form scrolls.
    outer->addWidget(scroll, 1);

    auto *heading = new QLabel(windowTitle(), this);
    heading->setFont(uiFont(18, 600));
    content->addWidget(heading);
    content->addSpacing(-4);

    auto *nameBlock = new QVBoxLayout;
    nameBlock->setSpacing(5);
    nameBlock->addWidget(caption(tr("Name"), this));
    m_name = new QLineEdit(view.name, this);
    m_name->setPlaceholderText(tr("e.g. Line 1 Overview"));
    m_name->setFixedHeight(34);
    nameBlock->addWidget(m_name);
    content->addLayout(nameBlock);

    auto *gatewayBlock = new QVBoxLayout;
    gatewayBlock->setSpacing(5);
    gatewayBlock->addWidget(caption(tr("Gateway"), this));
    auto *gatewayRow = new QHBoxLayout;
    gatewayRow->setSpacing(8);
    // A password in an old store's address is never used (it is dropped on save), so it is not shown either.
    m_gateway = new QLineEdit(addressWithoutUserInfo(view.url), this);
    m_gateway->setFixedHeight(34);
    QFont mono(QStringLiteral("Geist Mono"));
    mono.setPixelSize(13);
    m_gateway->setFont(mono);
    m_gateway->addAction(TessanIcons::icon(QStringLiteral("dns"), 16, tokenColor(ColorToken::muted)),
                         QLineEdit::LeadingPosition);
    m_gateway->setPlaceholderText(tr("192.168.1.20  or  https://gateway.plant.local:8443"));
    gatewayRow->addWidget(m_gateway, 1);
    auto *load = new QPushButton(TessanIcons::icon(QStringLiteral("refresh"), 18, tokenColor(ColorToken::text)),
                                 tr("Load"), this);
    load->setFixedHeight(34);
    load->setToolTip(tr("List the projects published by this gateway"));
    // Push buttons in a dialog are auto-default unless told otherwise, and Return in a line edit
    // would then also press one. It is turned off on all four buttons here, so Return in the
    // gateway field loads the projects without saving or closing.
    load->setAutoDefault(false);
    gatewayRow->addWidget(load);
    gatewayBlock->addLayout(gatewayRow);
    content->addLayout(gatewayBlock);

    auto *projectBlock = new QVBoxLayout;
    projectBlock->setSpacing(6);
    projectBlock->addWidget(caption(tr("Project"), this));
    // Pages are switched by number throughout, so the order they are added in is fixed: 0 hint, 1
    // loading, 2 list, 3 message. A page inserted before the last one would shift those numbers.
    m_area = new QStackedWidget(this);
    QLabel *hint = ui::hint(tr("Enter the gateway address and press Load to see its projects."), m_area);
    hint->setAlignment(Qt::AlignCenter);
    m_area->addWidget(hint);
    QLabel *loading = ui::hint(tr("Loading projects…"), m_area);
    loading->setAlignment(Qt::AlignCenter);
    m_area->addWidget(loading);
    auto *frame = new ListFrame(m_area);
    auto *frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(1, 1, 1, 1);
    m_list = new QListWidget(frame);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setMouseTracking(true);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setItemDelegate(new ProjectRowDelegate(m_list));
    frameLayout->addWidget(m_list);
    m_area->addWidget(frame);
    m_message = new QLabel(m_area);
    // It quotes the gateway's own words, which are not markup to render.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignCenter);
    m_area->addWidget(m_message);
    // Equals three rows of 46 plus the frame's two 1 px margins, the same height onProjectsLoaded
    // gives a list of up to three projects, so such a result does not make the form jump.
    m_area->setFixedHeight(140);
    projectBlock->addWidget(m_area);
    m_project = new QLineEdit(view.project, this);
    m_project->setPlaceholderText(tr("Project name (leave empty to show the gateway's project list)"));
    m_project->setFixedHeight(34);
    projectBlock->addWidget(m_project);
    content->addLayout(projectBlock);

    auto *displayRow = new QHBoxLayout;
    displayRow->setSpacing(14);
    QLabel *displayCaption = caption(tr("Display"), this);
    displayCaption->setFixedWidth(52);
    displayRow->addWidget(displayCaption);
    m_mode = new ui::SegmentedControl(this);
    // Falls back to the first segment when the view's mode matches no row. Segments are added in
    // the order of oculanViewModes(), and accept relies on that to turn the chosen index back into
    // a mode.
    int current = 0;
    for (const auto &row : oculanViewModes()) {
        const int i = m_mode->addSegment(row.label, row.description,
                                         row.mode == OculanViewMode::Kiosk ? QStringLiteral("fullscreen")
                                                                           : QStringLiteral("web_asset"));
        if (row.mode == view.mode)
            current = i;
    }
    m_mode->setCurrentIndex(current);
    displayRow->addWidget(m_mode);
    displayRow->addStretch(1);
    content->addLayout(displayRow);

    auto *autoBlock = new QVBoxLayout;
    autoBlock->setSpacing(9);
    auto *autoRow = new QHBoxLayout;
    autoRow->setSpacing(8);
    m_autoLaunch = new QCheckBox(tr("Launch this view when the Oculan starts, after"), this);
    m_autoLaunch->setChecked(view.autoLaunch);
    autoRow->addWidget(m_autoLaunch);
    m_delay = new QSpinBox(this);
    // The range has to come before the value: a spin box starts with a maximum of 99 and would cut
    // a stored 110 down to that. A stored value above 120 shows as 120 and is saved as 120.
    m_delay->setRange(0, 120);
    m_delay->setSuffix(QStringLiteral(" s"));
    m_delay->setValue(view.autoLaunchDelaySeconds);
    m_delay->setFixedWidth(72);
    m_delay->setToolTip(tr("The Hub shows a countdown for this long so the launch can be canceled. 0 launches immediately."));
    // Set by hand because the checkbox is connected to the spin box further down, after its
    // initial state was applied.
    m_delay->setEnabled(view.autoLaunch);
    autoRow->addWidget(m_delay);
    autoRow->addStretch(1);
    autoBlock->addLayout(autoRow);
    QLabel *autoNote = ui::hint(tr("Only one view can auto-launch; choosing this one clears the others."), this);
    autoNote->setContentsMargins(25, 0, 0, 0);
    autoBlock->addWidget(autoNote);
    content->addLayout(autoBlock);

    auto *bridgeBlock = new QVBoxLayout;
    bridgeBlock->setSpacing(7);
    bridgeBlock->addWidget(caption(tr("Screens on this view may"), this));
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(7);
    // Fills two columns row by row: the box with index 3 lands in row 1, column 1.
    int i = 0;
    for (const auto &row : bridgeActions()) {
        auto *box = new QCheckBox(row.label, this);
        box->setChecked(bridgeSwitch(view.bridge, row.action));
        grid->addWidget(box, i / 2, i % 2);
        // Each box is kept with its action, so accept can write the switches back without
        // depending on the order or layout of the grid.
        m_bridgeBoxes.append({row.action, box});
        ++i;
    }
    bridgeBlock->addLayout(grid);
    bridgeBlock->addWidget(ui::hint(tr("A screen can ask for these. Clear one to lock this display down; a change applies "
                                       "to a running view without relaunching it."),
                                    this));
    content->addLayout(bridgeBlock);
    content->addStretch(1);

    outer->addWidget(ui::hairline(this));
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(24, 14, 24, 14);
    buttons->setSpacing(8);
    auto *verify = new QPushButton(TessanIcons::icon(QStringLiteral("verified_user"), 18,
                                                     tokenColor(ColorToken::textSecondary)),
                                   tr("Verify certificate…"), this);
    verify->setFlat(true);
    verify->setCursor(Qt::PointingHandCursor);
    verify->setToolTip(tr("Review and trust this gateway's TLS certificate"));
    verify->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; padding: 5px 10px; color: "
                                         "%1; }QPushButton:hover { background: %2; }")
                              .arg(tokenHex(ColorToken::textSecondary), tokenHex(ColorToken::fill)));
    verify->setAutoDefault(false);
    buttons->addWidget(verify);
    buttons->addStretch(1);
    auto *cancel = new QPushButton(tr("Cancel"), this);
    cancel->setFixedHeight(34);
    cancel->setAutoDefault(false);
    buttons->addWidget(cancel);
    m_ok = new QPushButton(adding ? tr("Add") : tr("Save"), this);
    m_ok->setFixedHeight(34);
    m_ok->setAutoDefault(false);
    ui::setVariant(m_ok, "primary");
    buttons->addWidget(m_ok);
    outer->addLayout(buttons);

    // Connections are made once the widgets exist and hold their starting values, because the
    // slots use m_ok, m_area and m_list without checking them for null.
    connect(m_name, &QLineEdit::textChanged, this, &ViewEditDialog::updateOkButton);
    connect(m_gateway, &QLineEdit::textChanged, this, [this] {
        updateOkButton();
        // A message speaks about the address as it was, so editing the address returns to the
        // hint. A list already shown stays, but updateOkButton no longer counts it as seen for the
        // new address.
        if (m_area->currentIndex() == 3)
            m_area->setCurrentIndex(0);
    });
    connect(m_gateway, &QLineEdit::returnPressed, this, &ViewEditDialog::loadProjects);
    connect(load, &QPushButton::clicked, this, &ViewEditDialog::loadProjects);
    connect(m_project, &QLineEdit::textChanged, this, &ViewEditDialog::updateOkButton);
    // textEdited fires for typing only, not for setText, so picking a row does not come back here
    // and rebuild the list under the pointer.
    connect(m_project, &QLineEdit::textEdited, this, [this](const QString &text) {
        // With the list's signals blocked, highlighting a match does not write the name back into
        // the field, which would move the cursor to the end and drop the undo history in the
        // middle of typing.
        const QSignalBlocker blocker(m_list);
        m_list->setCurrentRow(-1);
        m_list->clearSelection();
        // Past the rows laid out, the typed name picks them from the whole list.
        if (m_projects.size() > kMaxListedProjects)
            fillList();
        selectProjectRow(text);
    });
    // Copies the picked name into the field, which in turn updates the save button through
    // textChanged. A cleared selection reports row -1, for which there is no item, so the typed
    // name stays.
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
        if (QListWidgetItem *item = m_list->item(row))
            m_project->setText(item->data(Qt::UserRole).toString());
    });
    connect(m_autoLaunch, &QCheckBox::toggled, m_delay, &QWidget::setEnabled);
    connect(verify, &QPushButton::clicked, this, &ViewEditDialog::verifyCertificate);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_ok, &QPushButton::clicked, this, &ViewEditDialog::accept);
    connect(m_client, &ProjectListClient::succeeded, this, &ViewEditDialog::onProjectsLoaded);
    connect(m_client, &ProjectListClient::failed, this, [this](const QString &message) { showMessage(message, true); });

    updateOkButton();
    // Runs last, so the handlers for the answer are already connected. A new view, or one without
    // an address, stays on the hint page.
    if (!adding && !view.url.trimmed().isEmpty())
        loadProjects();
}

// Works on normalized addresses, so a difference in spelling that normalizing removes does not
// matter. With an empty project, listing address A enables the button; changing to B disables it,
// and going back to A enables it again without another load. m_view must keep its original values
// until accept, since the saved address and project are compared here.
void ViewEditDialog::updateOkButton()
{
    // A project chosen: named, or the gateway's list seen for this address (empty then means "show that list").
    // A saved view showing its gateway's list made that choice already: its gateway may be away.
    const QUrl url = normaliseGatewayUrl(m_gateway->text());
    const bool savedList = !m_view.id.isEmpty() && m_view.project.trimmed().isEmpty() && url == normaliseGatewayUrl(m_view.url);
    const bool chosen = !m_project->text().trimmed().isEmpty() || (url.isValid() && (url == m_listedFor || savedList));
    m_ok->setEnabled(!m_name->text().trimmed().isEmpty() && url.isValid() && chosen);
}

// Takes over the project area from whatever page is showing. The rows of a loaded list are kept
// but stay hidden until another successful load brings their page back.
void ViewEditDialog::showMessage(const QString &text, bool error)
{
    m_message->setText(text);
    ui::setState(m_message, error ? "error" : nullptr);
    m_area->setCurrentIndex(3);
}

void ViewEditDialog::loadProjects()
{
    const QUrl url = normaliseGatewayUrl(m_gateway->text());
    if (!url.isValid()) {
        showMessage(tr("That does not look like a gateway address."), true);
        return;
    }
    // The loading page and the asked address are both set before the fetch, so the client's answer
    // finds them in place and its result page replaces the loading page.
    m_area->setCurrentIndex(1);
    m_loadingFor = url;
    m_client->fetch(url);
}

// Takes a finished list. The chosen address is recorded before the button is updated, and both
// happen before the return for an empty list, so a gateway without projects can still be saved
// with the project left empty.
void ViewEditDialog::onProjectsLoaded(const QList<ProjectSummary> &projects)
{
    // The address the list was asked of: the field may have changed while it came.
    m_listedFor = m_loadingFor;
    updateOkButton();
    m_list->clear();
    m_projects = projects;
    if (projects.isEmpty()) {
        showMessage(tr("This gateway has no projects yet."), false);
        return;
    }
    // Blocked while the rows are built and the current name is highlighted, so loading a list
    // never changes the project field. A saved name the gateway does not list stays in the field
    // with no row selected.
    const QSignalBlocker blocker(m_list);
    fillList();
    // Shows three to five rows and scrolls beyond that: one project gives 140 px, four give 186,
    // five or more give 232.
    const int rows = std::clamp(int(projects.size()), 3, 5);
    m_area->setFixedHeight(rows * 46 + 2);
    m_area->setCurrentIndex(2);
    selectProjectRow(m_project->text());
}

// Rebuilds the rows from m_projects, after a load and, for a long list, on each edit of the
// project field. Both callers block the list's signals first and call selectProjectRow afterwards,
// since clearing loses the highlighted row.
void ViewEditDialog::fillList()
{
    m_list->clear();
    // A short list is shown whole; a longer one only as far as the first names holding the typed text.
    const QString needle = m_projects.size() > kMaxListedProjects ? m_project->text().trimmed() : QString();
    qsizetype notShown = 0;
    for (const ProjectSummary &project : std::as_const(m_projects)) {
        if (!needle.isEmpty() && !project.name.contains(needle, Qt::CaseInsensitive))
            continue;
        // The loop goes on past the limit just to count. With 1200 projects of which 620 contain
        // the typed text, 500 rows are laid out and the note reports 120 more.
        if (m_list->count() >= kMaxListedProjects) {
            ++notShown;
            continue;
        }
        // Builds the second line of the row, for example "12 screen(s) · sign-in required ·
        // Packing line", leaving out the parts that do not apply.
        QStringList parts{tr("%n screen(s)", nullptr, project.screenCount)};
        if (project.requireAuth)
            parts << tr("sign-in required");
        if (!project.description.isEmpty())
            parts << project.description;
        auto *item = new QListWidgetItem(project.name, m_list);
        item->setData(Qt::UserRole, project.name);
        item->setData(Qt::UserRole + 1, parts.join(QStringLiteral(" · ")));
        item->setData(Qt::UserRole + 2, project.requireAuth);
        if (project.requireAuth)
            item->setToolTip(tr("This project requires a sign-in. An operator will have to log in on the display before "
                                "the screens appear."));
    }
    if (notShown > 0) {
        auto *note = new QListWidgetItem(tr("…and %1 more not shown").arg(notShown), m_list);
        note->setData(kNoteRole, true);
        // Without flags the note can be neither selected nor made current by the user. As it has
        // no name under UserRole, picking it would blank the project field.
        note->setFlags(Qt::NoItemFlags);
    }
}

// Highlights the first row whose name equals the text exactly, including case. An empty name
// returns early, because it would otherwise match the note row, whose name role is empty.
void ViewEditDialog::selectProjectRow(const QString &name)
{
    if (name.isEmpty())
        return;
    for (int i = 0; i < m_list->count(); ++i) {
        if (m_list->item(i)->data(Qt::UserRole).toString() == name) {
            m_list->setCurrentRow(i);
            return;
        }
    }
}

// Starts a check of the address in the field and returns; the result arrives later through the
// finished handler. An invalid or plain HTTP address is answered with a message and no check.
void ViewEditDialog::verifyCertificate()
{
    const QUrl url = normaliseGatewayUrl(m_gateway->text());
    if (!url.isValid()) {
        showMessage(tr("Enter a gateway address first."), true);
        return;
    }
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) {
        showMessage(tr("This address uses HTTP, so there is no certificate to verify."), false);
        return;
    }
    // An address without a port of its own is shown with 443, the HTTPS default; one with 8443
    // keeps it.
    const QString hostPort = QStringLiteral("%1:%2").arg(hostText(url)).arg(url.port(443));
    // The checker is created on first use and then reused, so its result is connected once.
    // Connecting on each click would run the handler several times for one check.
    if (!m_trust) {
        // The handshake runs on the event loop: the dialog stays live, and Cancel works meanwhile.
        m_trust = new tessan::GatewayTrustCheck(this);
        connect(m_trust, &tessan::GatewayTrustCheck::finished, this,
                [this](tessan::GatewayTrustCheck::Outcome outcome, const QString &message) {
                    using Outcome = tessan::GatewayTrustCheck::Outcome;
                    // The address that was checked: the field may have changed while the check ran.
                    const QUrl checked = m_checking;
                    const QString where = QStringLiteral("%1:%2").arg(hostText(checked)).arg(checked.port(443));
                    switch (outcome) {
                    case Outcome::Trusted:
                        // Compares the certificate just accepted with the pin held before the
                        // check: equal means nothing changed, so a message is enough. Otherwise
                        // the trust is new, and the list is loaded if the field still holds the
                        // checked address.
                        if (Trust::fingerprint(m_trust->certificate()) == m_pinBefore)
                            return showMessage(tr("The certificate for %1 is already trusted.").arg(where), false);
                        // Trusted: the projects it refused to list before come at once, no second Load.
                        if (normaliseGatewayUrl(m_gateway->text()) == checked)
                            return loadProjects();
                        return showMessage(tr("The certificate for %1 is now trusted.").arg(where), false);
                    case Outcome::Declined:
                        return showMessage(tr("The certificate for %1 was not trusted.").arg(where), true);
                    default:
                        return showMessage(message, true);
                    }
                });
    }
    // Has to be read before the check starts; read afterwards, it could not tell a trust that
    // existed from one just granted.
    m_pinBefore = Trust::pinnedFingerprint(url);
    m_checking = url;
    showMessage(tr("Checking %1…").arg(hostPort), false);
    m_trust->start(url, 5000, true);
}

// Copies the fields into m_view and closes. An invalid address leaves the dialog open and m_view
// untouched. The name and project are not checked again here, as the button's enabled state covers
// them.
void ViewEditDialog::accept()
{
    const QUrl url = normaliseGatewayUrl(m_gateway->text());
    if (!url.isValid())
        return;
    // Only a new view gets an id. An edited one keeps its own, so it can still be recognized as
    // the same view.
    if (m_view.id.isEmpty())
        m_view.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_view.name = m_name->text().trimmed();
    m_view.url = url.toString();
    m_view.project = m_project->text().trimmed();
    const int segment = m_mode->currentIndex();
    // If no valid segment is selected, the view keeps the mode it came with.
    if (segment >= 0 && segment < oculanViewModes().size())
        m_view.mode = oculanViewModes().at(segment).mode;
    m_view.autoLaunch = m_autoLaunch->isChecked();
    m_view.autoLaunchDelaySeconds = m_delay->value();
    for (const auto &[action, box] : std::as_const(m_bridgeBoxes))
        setBridgeSwitch(m_view.bridge, action, box->isChecked());
    // Comes last because it closes the dialog and reports acceptance, and view() must already hold
    // the complete result by then.
    QDialog::accept();
}

} // namespace ostrel::oculan
