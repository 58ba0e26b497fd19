// The report editor's Layout tab: the band canvas with its rulers and toolbar, the
// grouping levels, and the property dock's edits applied to the current report.
#include "reports/ReportEditorPrivate.h"

#include "reports/ReportLayoutCanvas.h"
#include "reports/ReportLayoutPropertyDock.h"
#include "reports/ReportRulers.h"
#include "reports/ReportShapePalette.h"
#include "reports/WrappingRowLayout.h"

#include "ostrel/widgets/ModalPrompts.h"
#include "ostrel/widgets/UiFactories.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QUndoStack>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace ostrel::tessan {

namespace {

// The button is checked before the caller connects its toggled signal, so the canvas hears nothing
// of this first state. The canvas must start with the same setting on, or the button and the view
// would disagree until the first click.
QPushButton *toggleButton(const QString &text, const QString &toolTip, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setCheckable(true);
    button->setChecked(true);
    button->setToolTip(toolTip);
    ui::setVariant(button, "toggle");
    return button;
}

// qFuzzyCompare scales its tolerance by the smaller number, so it is of no use when one side is
// zero; two near-zero values are therefore matched first. Thus 0 and 1e-13 count as the same, 100
// and 100.00000000001 too, but 0 and 0.5 differ.
bool fuzzySameRect(const QRectF &a, const QRectF &b)
{
    const auto same = [](double x, double y) { return qFuzzyIsNull(x) && qFuzzyIsNull(y) ? true : qFuzzyCompare(x, y); };
    return same(a.x(), b.x()) && same(a.y(), b.y()) && same(a.width(), b.width()) && same(a.height(), b.height());
}

// Both pointers are set or both are null. They point into the layout's own lists, so they hold
// only until bands or shapes are added, removed or reloaded; take the ids from them before pushing
// a command that does so.
struct ShapeAt {
    ReportBand *band = nullptr;
    ReportShape *shape = nullptr;
};

// Searches the bands in layout order and gives the first match, so of two shapes with one id in
// different bands the upper band's wins. Use findShapeIn when the band is known.
ShapeAt findShape(ReportLayout *layout, const QString &shapeId)
{
    if (!layout)
        return {};
    for (ReportBand &band : layout->bands)
        for (ReportShape &shape : band.shapes)
            if (shape.id == shapeId)
                return {&band, &shape};
    return {};
}

// The layout must not be null here; paneShape and paneShapes check it before they call.
ShapeAt findShapeIn(ReportLayout *layout, const QString &bandId, const QString &shapeId)
{
    for (ReportBand &band : layout->bands)
        if (band.id == bandId) {
            for (ReportShape &shape : band.shapes)
                if (shape.id == shapeId)
                    return {&band, &shape};
            // The search ends with the first band of that id, even when the shape is not on it, so
            // a shape of the same id elsewhere is not returned by mistake.
            return {};
        }
    return {};
}

// The shape a pane edit names: the one picked, in its own band (a shape id may repeat in
// another band), else, when none of that id is picked, the first of that id. A picked one gone
// from its band is no cue to edit a namesake.
ShapeAt paneShape(ReportLayout *layout, const ReportLayoutPropertyDock *dock, const QString &shapeId)
{
    if (!layout)
        return {};
    bool picked = false;
    for (const auto &[bandId, id] : dock->selectedShapeRefs())
        if (id == shapeId) {
            picked = true;
            // A miss does not end the loop, because the same shape id may be picked in two bands.
            // With picks (b1, s) and (b2, s), and s gone from b1, the one in b2 is still found.
            if (const ShapeAt at = findShapeIn(layout, bandId, shapeId); at.shape)
                return at;
        }
    return picked ? ShapeAt{} : findShape(layout, shapeId);
}

// The shapes a pane edit of several names, each once: the picked ones in their own bands.
QList<ShapeAt> paneShapes(ReportLayout *layout, const ReportLayoutPropertyDock *dock, const QStringList &ids)
{
    QList<ShapeAt> out;
    if (!layout)
        return out;
    // A copy of the picks, since the loop below uses each one up.
    QList<std::pair<QString, QString>> refs = dock->selectedShapeRefs();
    // Compares addresses, not ids: shapes in two bands may share an id and are still two shapes to
    // edit.
    const auto taken = [&out](const ShapeAt &at) {
        return std::any_of(out.cbegin(), out.cend(), [&at](const ShapeAt &other) { return other.shape == at.shape; });
    };
    for (const QString &id : ids) {
        ShapeAt at;
        const auto ref = std::find_if(refs.begin(), refs.end(), [&id](const auto &r) { return r.second == id; });
        if (ref != refs.end()) {
            at = findShapeIn(layout, ref->first, id);
            // Dropping the used pick lets a repeated id reach the next band. For ids s, s and
            // picks (b1, s), (b2, s), the first round takes the shape in b1 and the second the one
            // in b2. Were the pick kept, both rounds would find b1 and the second shape would be
            // left out.
            refs.erase(ref);
        } else {
            // Reached when no pick is left for the id. This may land on a shape already in the
            // list, which the check below then drops.
            at = findShape(layout, id);
        }
        if (at.shape && !taken(at))
            out.append(at);
    }
    return out;
}

// Null when there is no layout or no such band. The pointer goes into the band list, so look the
// band up again after bands are inserted or removed.
ReportBand *findBand(ReportLayout *layout, const QString &bandId)
{
    if (!layout)
        return nullptr;
    for (ReportBand &band : layout->bands)
        if (band.id == bandId)
            return &band;
    return nullptr;
}

// Each call takes a new id, so the header and footer of one level can be found separately later,
// by the remove question for one.
ReportBand groupBand(const QString &type)
{
    ReportBand band;
    band.id = freshUuid();
    band.type = type;
    band.height = 24;
    return band;
}

} // namespace

// The order of building matters: the rulers are given the canvas, so it comes first, and the
// connections come last, once the canvas, palette, dock and buttons they name exist.
QWidget *ReportEditorWidget::buildLayoutTab()
{
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("reportLayoutTab"));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    d->canvas = new ReportLayoutCanvas(page);
    // The lookups handed to the canvas and the dock hold a guarded pointer instead of a plain one,
    // so a call made after the editor is destroyed gets null and not a dangling editor.
    QPointer<ReportEditorWidget> self(this);
    d->canvas->setReportResolver([self](const QString &id) -> ReportData * { return self ? self->reportById(id) : nullptr; });

    // On a narrow window (or a scaled screen) the bar goes on in a second line, so every
    // command stays in view; zoom and grouping are in the menus too. Each cluster wraps whole.
    auto *toolbar = new QWidget(page);
    toolbar->setObjectName(QStringLiteral("reportLayoutToolbar"));
    auto *bar = new WrappingRowLayout(toolbar, 6);
    bar->setContentsMargins(6, 2, 6, 2);
    const auto cluster = [toolbar, bar](const char *name) {
        auto *widget = new QWidget(toolbar);
        widget->setObjectName(QString::fromLatin1(name));
        auto *row = new QHBoxLayout(widget);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(2);
        bar->addWidget(widget);
        return std::pair{widget, row};
    };
    const auto [zoomRow, zoomLayout] = cluster("reportZoomCluster");
    QPushButton *zoomOut = ui::iconButton(QStringLiteral("zoom_out"), tr("Zoom out"), zoomRow);
    zoomOut->setObjectName(QStringLiteral("reportZoomOut"));
    QPushButton *zoomIn = ui::iconButton(QStringLiteral("zoom_in"), tr("Zoom in"), zoomRow);
    zoomIn->setObjectName(QStringLiteral("reportZoomIn"));
    QPushButton *fit = ui::iconButton(QStringLiteral("fit_screen"), tr("Fit page"), zoomRow);
    fit->setObjectName(QStringLiteral("reportZoomFit"));
    QPushButton *actual = ui::compactButton(QStringLiteral("1:1"), tr("Zoom 100%"), zoomRow, 30);
    actual->setObjectName(QStringLiteral("reportZoom100"));
    d->zoomLabel = new QLabel(QStringLiteral("100%"), zoomRow);
    d->zoomLabel->setObjectName(QStringLiteral("reportZoomLabel"));
    ui::setRole(d->zoomLabel, "hint");
    d->zoomLabel->setMinimumWidth(38);
    d->zoomLabel->setAlignment(Qt::AlignCenter);
    // The element type is spelled out because the list mixes buttons and a label, from which the
    // compiler could not deduce a common type.
    for (QWidget *widget : std::initializer_list<QWidget *>{zoomOut, zoomIn, fit, actual, d->zoomLabel})
        zoomLayout->addWidget(widget);
    const auto [viewRow, viewLayout] = cluster("reportViewCluster");
    QPushButton *snap = toggleButton(tr("Snap"), tr("Toggle snap-to-grid"), viewRow);
    snap->setObjectName(QStringLiteral("reportSnapToggle"));
    QPushButton *grid = toggleButton(tr("Grid"), tr("Toggle grid background"), viewRow);
    grid->setObjectName(QStringLiteral("reportGridToggle"));
    QPushButton *rulers = toggleButton(tr("Rulers"), tr("Toggle rulers"), viewRow);
    rulers->setObjectName(QStringLiteral("reportRulersToggle"));
    for (QWidget *widget : std::initializer_list<QWidget *>{snap, grid, rulers})
        viewLayout->addWidget(widget);
    // The step goes on a line of its own when need be: as one cluster with the toggles it set
    // the whole window's least width.
    const auto [stepRow, stepLayout] = cluster("reportStepCluster");
    QLabel *stepLabel = ui::hint(tr("Step:"), stepRow);
    stepLabel->setWordWrap(false);
    auto *step = new QComboBox(stepRow);
    step->setObjectName(QStringLiteral("reportGridStep"));
    step->setFixedWidth(70);
    // The number is kept as item data beside the translated text, so the handler below reads 12.0
    // and never has to parse "12 pt" in some language.
    for (int points : {6, 12, 18, 36})
        step->addItem(tr("%1 pt").arg(points), double(points));
    // Selects 12 pt. The combo box is connected further down, so this choice does not reach the
    // canvas, whose own starting step has to match it.
    step->setCurrentIndex(1);
    stepLabel->setBuddy(step);
    stepLayout->addWidget(stepLabel);
    stepLayout->addWidget(step);
    const auto [groupRow, groupLayout] = cluster("reportGroupCluster");
    d->addGroup = new QPushButton(tr("+ Group"), groupRow);
    d->addGroup->setObjectName(QStringLiteral("reportAddGroup"));
    d->addGroup->setToolTip(tr("Add a grouping level: inserts a group-header band above the detail band and a matching "
                               "group-footer below it"));
    d->removeGroup = new QPushButton(tr("- Group"), groupRow);
    d->removeGroup->setObjectName(QStringLiteral("reportRemoveGroup"));
    d->removeGroup->setToolTip(tr("Remove the innermost grouping level (its header and footer bands, and any shapes on them)"));
    groupLayout->addWidget(d->addGroup);
    groupLayout->addWidget(d->removeGroup);
    layout->addWidget(toolbar);
    layout->addWidget(ui::hairline(page));

    auto *host = new QWidget(page);
    host->setObjectName(QStringLiteral("reportCanvasHost"));
    auto *hostGrid = new QGridLayout(host);
    hostGrid->setContentsMargins(0, 0, 0, 0);
    hostGrid->setSpacing(0);
    d->rulerCorner = new QWidget(host);
    d->rulerCorner->setObjectName(QStringLiteral("reportRulerCorner"));
    d->rulerCorner->setFixedSize(18, 18);
    d->rulerH = new ReportRulerHorizontal(d->canvas, host);
    d->rulerV = new ReportRulerVertical(d->canvas, host);
    hostGrid->addWidget(d->rulerCorner, 0, 0);
    hostGrid->addWidget(d->rulerH, 0, 1);
    hostGrid->addWidget(d->rulerV, 1, 0);
    hostGrid->addWidget(d->canvas, 1, 1);
    // The first visibility is read from the canvas; later changes come through the Rulers button,
    // which sets the canvas and these three pieces together.
    for (QWidget *piece : {static_cast<QWidget *>(d->rulerCorner), static_cast<QWidget *>(d->rulerH),
                           static_cast<QWidget *>(d->rulerV)})
        piece->setVisible(d->canvas->rulersVisible());
    layout->addWidget(host, 1);

    d->palette = new ReportShapePalette(this);
    d->palette->setMinimumWidth(140);
    d->dock = new ReportLayoutPropertyDock(this);
    d->dock->setReportLookup([self](const QString &id) -> ReportData * { return self ? self->reportById(id) : nullptr; });
    // Until the main window takes them into its docks, they are not shown here.
    d->palette->hide();
    d->dock->hide();

    connect(zoomOut, &QPushButton::clicked, d->canvas, &ReportLayoutCanvas::zoomOut);
    connect(zoomIn, &QPushButton::clicked, d->canvas, &ReportLayoutCanvas::zoomIn);
    connect(fit, &QPushButton::clicked, d->canvas, &ReportLayoutCanvas::zoomFit);
    connect(actual, &QPushButton::clicked, d->canvas, &ReportLayoutCanvas::zoom100);
    connect(snap, &QPushButton::toggled, d->canvas, &ReportLayoutCanvas::setSnapEnabled);
    connect(grid, &QPushButton::toggled, d->canvas, &ReportLayoutCanvas::setGridVisible);
    // Snap and grid concern the canvas alone and are connected straight to it. The rulers and
    // their corner are separate widgets, so they have to be shown or hidden along with the canvas
    // setting.
    connect(rulers, &QPushButton::toggled, this, [this](bool on) {
        d->canvas->setRulersVisible(on);
        d->rulerH->setVisible(on);
        d->rulerV->setVisible(on);
        d->rulerCorner->setVisible(on);
    });
    connect(step, &QComboBox::currentIndexChanged, this, [this, step] {
        const double points = step->currentData().toDouble();
        // An empty selection has no data and reads as 0, which must not become a grid step.
        if (points > 0 && d->canvas)
            d->canvas->setGridStep(points);
        d->rulerH->update();
        d->rulerV->update();
    });
    // Return on a kind (or a double click) adds it without a drag, so the keyboard can too.
    connect(d->palette, &QListWidget::itemActivated, this, [this](QListWidgetItem *item) {
        if (item && d->canvas)
            d->canvas->addShapeOfKind(item->data(Qt::UserRole).toString());
    });
    connect(d->addGroup, &QPushButton::clicked, this, &ReportEditorWidget::onAddGroupLevel);
    connect(d->removeGroup, &QPushButton::clicked, this, &ReportEditorWidget::onRemoveGroupLevel);
    connect(d->canvas, &ReportLayoutCanvas::selectionChanged, d->dock, &ReportLayoutPropertyDock::setSelected);
    // During a drag only the property pane follows the shape; nothing is committed until the
    // canvas reports layoutEdited.
    connect(d->canvas, &ReportLayoutCanvas::layoutDragged, d->dock, &ReportLayoutPropertyDock::followDrag);
    connect(d->canvas, &ReportLayoutCanvas::zoomChanged, this, [this](double factor) {
        const double percent = factor * 100;
        // Rounds halves away from zero on both sides and shows no decimals: a factor of 0.625 is
        // 62.5 percent, floor(63.0) gives "63%".
        d->zoomLabel->setText(QStringLiteral("%1%").arg(qint64(percent < 0 ? -std::floor(-percent + 0.5)
                                                                           : std::floor(percent + 0.5))));
    });
    connect(d->canvas, &ReportLayoutCanvas::layoutEdited, this, [this] {
        updateGroupButtons();
        if (d->dock)
            d->dock->followLayout();
        // Marks the commit as one that comes from the layout while commitEdits() runs. The former
        // value is put back, not plain false, so a commit nested in another layout commit does not
        // clear the outer mark.
        const bool was = std::exchange(d->layoutCommit, true);
        commitEdits();
        d->layoutCommit = was;
    });
    wireDockEdits();
    return page;
}

// Gives the callback that group, band and margin commands are constructed with, and that the paths
// without an undo stack call at once. Such a command can stay in the history after the editor is
// gone, hence the guarded pointer and the early return.
std::function<void()> ReportEditorWidget::editRefresh()
{
    QPointer<ReportEditorWidget> self(this);
    return [self] {
        if (!self)
            return;
        // The page geometry comes first and the commit last, so the canvas, pane and buttons
        // already show the new layout when commitEdits() runs.
        if (self->d->canvas)
            self->d->canvas->refreshPageGeometry();
        if (self->d->dock)
            self->d->dock->followLayout();
        self->updateGroupButtons();
        const bool was = std::exchange(self->d->layoutCommit, true);
        self->commitEdits();
        self->d->layoutCommit = was;
    };
}

// Null when no report is current. The pointer goes into the module's report list, so fetch it
// again in each handler and after each question; a reload or another current report makes an old
// one stale.
ReportLayout *ReportEditorWidget::currentLayout()
{
    return hasCurrentReport() ? &d->module.reports[d->current].layout : nullptr;
}

// The index of the first band of type "detail", or -1 when there is no current report or no such
// band. Grouping is placed around this band, so callers must check for -1 before they use the
// index.
int ReportEditorWidget::detailBandIndex() const
{
    if (!hasCurrentReport())
        return -1;
    const QList<ReportBand> &bands = d->module.reports.at(d->current).layout.bands;
    for (qsizetype i = 0; i < bands.size(); ++i)
        if (bands.at(i).type == QLatin1String("detail"))
            return int(i);
    return -1;
}

// Counts the unbroken run of group headers directly above the detail band. For types title,
// group-header, group-header, detail the walk starts at index 2, counts two and stops at the
// title. A header further up, behind another band, does not count, and footers are not looked at.
int ReportEditorWidget::groupLevelCount() const
{
    const int detail = detailBandIndex();
    if (detail < 0)
        return 0;
    const QList<ReportBand> &bands = d->module.reports.at(d->current).layout.bands;
    int count = 0;
    for (int i = detail - 1; i >= 0 && bands.at(i).type == QLatin1String("group-header"); --i)
        ++count;
    return count;
}

// Adding needs a detail band to build around; removing also needs a group header right above it.
// Run this after any change of the bands, or a button stays enabled for a level that is gone.
void ReportEditorWidget::updateGroupButtons()
{
    const bool detail = detailBandIndex() >= 0;
    d->addGroup->setEnabled(detail);
    d->removeGroup->setEnabled(detail && groupLevelCount() > 0);
}

void ReportEditorWidget::onAddGroupLevel()
{
    const int detail = detailBandIndex();
    ReportLayout *layout = currentLayout();
    if (detail < 0 || !layout)
        return;
    const ReportBand header = groupBand(QStringLiteral("group-header"));
    const ReportBand footer = groupBand(QStringLiteral("group-footer"));
    // The command is given the detail band's id and not its index, as an index shifts when bands
    // come and go.
    const QString detailId = layout->bands.at(detail).id;
    if (d->undoStack) {
        // The last argument chooses the direction: false adds the level, true, as in
        // removeInnermostGroupLevel(), takes it away. QUndoStack::push() runs redo() at once, so
        // the bands must not be inserted here as well.
        d->undoStack->push(new AddGroupLevelCommand(d->canvas->layoutResolver(), detailId, header, footer, editRefresh(), false));
        return;
    }
    // Footer first: inserting the header first would push the detail band down and make this index
    // wrong. With detail at 2, the footer goes to 3, then the header to 2, leaving header 2,
    // detail 3, footer 4. The new level is thus always the innermost one.
    layout->bands.insert(detail + 1, footer);
    layout->bands.insert(detail, header);
    editRefresh()();
}

void ReportEditorWidget::onRemoveGroupLevel()
{
    const int detail = detailBandIndex();
    ReportLayout *layout = currentLayout();
    if (detail < 0 || !layout || groupLevelCount() == 0)
        return;
    // Removal takes the bands on both sides of the detail band. Without this check a band of
    // another kind below it, with its shapes, would be removed in place of the footer.
    if (detail + 1 >= layout->bands.size() || layout->bands.at(detail + 1).type != QLatin1String("group-footer")) {
        ui::openMessage(this, QMessageBox::Warning, tr("Remove group level"),
                        tr("The innermost group-header has no matching group-footer after the detail band. Fix the "
                           "band order before removing a level."),
                        QStringLiteral("reportGroupLevelRefused"));
        return;
    }
    const ReportBand &header = layout->bands.at(detail - 1);
    const ReportBand &footer = layout->bands.at(detail + 1);
    // An empty level loses no shapes, so it goes without a question.
    if (header.shapes.isEmpty() && footer.shapes.isEmpty()) {
        removeInnermostGroupLevel(header, footer);
        return;
    }
    // The answer arrives after this method has returned, when the header and footer references may
    // no longer point at anything. The callback therefore captures copies of the ids and the name
    // only.
    const QString reportId = d->module.reports.at(d->current).id;
    const QString reportName = d->module.reports.at(d->current).name;
    const QString headerId = header.id;
    const QString footerId = footer.id;
    const Asked asked = askedHere();
    QMessageBox *box = ui::openMessage(
        this, QMessageBox::Question, tr("Remove group level"),
        tr("The innermost grouping level still has shapes on it. Remove the level and its shapes?"),
        QStringLiteral("reportRemoveGroupQuestion"), QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton,
        [this, asked, reportId, reportName, headerId, footerId](QMessageBox::StandardButton answer) {
            if (answer != QMessageBox::Yes)
                return;
            // A reload may have rebuilt the layout meanwhile: the answer is only for the level the
            // question named, and only while it is still the innermost one.
            const QString gone =
                tr("The group level of report \"%1\" is no longer there: it was not removed.").arg(reportName);
            if (!stillOpen(asked, reportId, gone))
                return;
            const ReportLayout *now = currentLayout();
            const int at = detailBandIndex();
            // The range checks stand before the id checks because at() must not be called out of
            // bounds. An index below 1 covers both no detail band (-1) and a detail band with
            // nothing above it (0).
            if (!now || at < 1 || at + 1 >= now->bands.size() || now->bands.at(at - 1).id != headerId
                || now->bands.at(at + 1).id != footerId) {
                emit statusMessage(gone);
                return;
            }
            // As they are now, so that an undo brings back what the reload left on them.
            removeInnermostGroupLevel(now->bands.at(at - 1), now->bands.at(at + 1));
        });
    // Neither answer is the default: the shapes go only when Yes is chosen.
    box->setDefaultButton(static_cast<QPushButton *>(nullptr));
}

// The detail band must exist with the given header right above it and the footer right below; both
// callers check this first. The bands come in by value because the callers pass elements of the
// very list that is changed here, and a reference would go bad with the removal.
void ReportEditorWidget::removeInnermostGroupLevel(ReportBand header, ReportBand footer)
{
    ReportLayout *layout = currentLayout();
    const int detail = detailBandIndex();
    const QString detailId = layout->bands.at(detail).id;
    if (d->undoStack) {
        d->undoStack->push(new AddGroupLevelCommand(d->canvas->layoutResolver(), detailId, header, footer, editRefresh(), true));
        return;
    }
    // The lower band goes first, so the index of the upper one stays right. With detail at 2 this
    // removes 3, then 1; the other way round, detail would move to 1 and index 3 would miss the
    // footer.
    layout->bands.removeAt(detail + 1);
    layout->bands.removeAt(detail - 1);
    editRefresh()();
}

// Turns the pane's signals into edits of the current report. Most handlers look the target up by
// id, push a command when there is an undo stack, and otherwise write the value themselves and
// refresh. Each lookup is done anew when the signal comes, since the layout may have been rebuilt
// since the last one.
void ReportEditorWidget::wireDockEdits()
{
    ReportLayoutPropertyDock *dock = d->dock;
    // For values written straight into the module. Unlike editRefresh(), it neither makes the pane
    // follow the layout nor marks the commit as a layout one.
    const auto direct = [this] {
        if (d->canvas)
            d->canvas->refreshPageGeometry();
        commitEdits();
    };
    connect(dock, &ReportLayoutPropertyDock::bandHeightChanged, this, [this, direct](const QString &bandId, double pts) {
        ReportBand *band = findBand(currentLayout(), bandId);
        if (!band)
            return;
        // Setting the height a band already has pushes no command, so the history gets no step
        // without effect; it falls through to the plain write and commit below.
        if (d->undoStack && !(band->height == pts)) {
            d->undoStack->push(new EditBandHeightCommand(d->canvas->layoutResolver(), bandId, band->height, pts, editRefresh()));
            return;
        }
        band->height = pts;
        direct();
    });
    connect(dock, &ReportLayoutPropertyDock::bandVisibilityChanged, this, [this, direct](const QString &bandId, bool visible) {
        ReportBand *band = findBand(currentLayout(), bandId);
        if (!band)
            return;
        if (d->undoStack && band->visible != visible) {
            d->undoStack->push(
                new EditBandVisibilityCommand(d->canvas->layoutResolver(), bandId, band->visible, visible, editRefresh()));
            return;
        }
        band->visible = visible;
        direct();
    });
    connect(dock, &ReportLayoutPropertyDock::bandGroupByChanged, this, [this, direct](const QString &bandId, const QString &column) {
        ReportBand *band = findBand(currentLayout(), bandId);
        if (!band)
            return;
        // Written directly even when there is an undo stack: no layout command is pushed for this
        // value, and the commit runs without the layout mark.
        band->groupBy = column;
        direct();
    });
    connect(dock, &ReportLayoutPropertyDock::bandRepeatOnContinuationChanged, this, [this](const QString &bandId, bool repeat) {
        ReportBand *band = findBand(currentLayout(), bandId);
        if (!band)
            return;
        band->repeatOnContinuation = repeat;
        // Commits only; the canvas is not refreshed for this flag.
        commitEdits();
    });
    connect(dock, &ReportLayoutPropertyDock::pageMarginsChanged, this,
            [this, direct](double top, double right, double bottom, double left) {
                ReportLayout *layout = currentLayout();
                if (!layout)
                    return;
                if (d->undoStack) {
                    // The braces fill by position, so both sets must keep the order top, right,
                    // bottom, left. All four margins go into one command and are undone together.
                    const PageMargins before{layout->marginTop, layout->marginRight, layout->marginBottom, layout->marginLeft};
                    d->undoStack->push(new EditPageMarginCommand(d->canvas->layoutResolver(), before,
                                                                 PageMargins{top, right, bottom, left}, editRefresh()));
                    return;
                }
                layout->marginTop = top;
                layout->marginRight = right;
                layout->marginBottom = bottom;
                layout->marginLeft = left;
                direct();
            });
    // A shape's edits redraw only that shape; the canvas's notice commits them.
    connect(dock, &ReportLayoutPropertyDock::shapePropertyChanged, this,
            [this](const QString &shapeId, const QString &key, const QJsonValue &value) {
                const ShapeAt at = paneShape(currentLayout(), d->dock, shapeId);
                if (!at.shape)
                    return;
                // The key "_binding" is reserved: it means the shape's own binding field and not
                // an entry in its properties. Both the old value and the write below have to make
                // this distinction.
                const bool binding = key == QLatin1String("_binding");
                if (d->undoStack) {
                    const QJsonValue old = binding ? QJsonValue(at.shape->binding) : at.shape->properties.value(key);
                    // The band id goes with the shape id into the command and its refresh, so that
                    // undo and redo reach this shape and not one of the same id in another band.
                    d->undoStack->push(new EditShapePropertyCommand(d->canvas->layoutResolver(), at.band->id, shapeId, key,
                                                                    old, value, d->canvas->shapeRefresh(at.band->id, shapeId)));
                    return;
                }
                if (binding)
                    at.shape->binding = value.toString();
                else
                    at.shape->properties.insert(key, value);
                d->canvas->shapeRefresh(at.band->id, shapeId)();
            });
    connect(dock, &ReportLayoutPropertyDock::shapeRectChanged, this, [this](const QString &shapeId, const QRectF &rect) {
        const ShapeAt at = paneShape(currentLayout(), d->dock, shapeId);
        if (!at.shape)
            return;
        if (d->undoStack) {
            // The old rectangle is read before the push, because the push already applies the new
            // one.
            const QRectF old(at.shape->x, at.shape->y, at.shape->width, at.shape->height);
            d->undoStack->push(new ResizeShapeCommand(d->canvas->layoutResolver(), at.band->id, shapeId, old, rect,
                                                      d->canvas->shapeRefresh(at.band->id, shapeId)));
            return;
        }
        at.shape->x = rect.x();
        at.shape->y = rect.y();
        at.shape->width = rect.width();
        at.shape->height = rect.height();
        d->canvas->shapeRefresh(at.band->id, shapeId)();
    });
    connect(dock, &ReportLayoutPropertyDock::shapeBindingChanged, this, [this](const QString &shapeId, const QString &binding) {
        const ShapeAt at = paneShape(currentLayout(), d->dock, shapeId);
        if (!at.shape)
            return;
        if (d->undoStack) {
            // Uses the same command and reserved key as the property handler above, so undo treats
            // both ways of changing the binding alike.
            d->undoStack->push(new EditShapePropertyCommand(d->canvas->layoutResolver(), at.band->id, shapeId,
                                                            QStringLiteral("_binding"), QJsonValue(at.shape->binding),
                                                            QJsonValue(binding), d->canvas->shapeRefresh(at.band->id, shapeId)));
            return;
        }
        at.shape->binding = binding;
        d->canvas->shapeRefresh(at.band->id, shapeId)();
    });
    connect(dock, &ReportLayoutPropertyDock::shapeBindingPropertyChanged, this,
            [this](const QString &shapeId, const QString &property, const QString &binding) {
                const ShapeAt at = paneShape(currentLayout(), d->dock, shapeId);
                if (!at.shape)
                    return;
                if (d->undoStack) {
                    // Undefined stands for "no binding", which is not the same as an empty text. A
                    // first binding goes from Undefined to the text, and clearing it goes from the
                    // text to Undefined, so undoing a first binding can remove the entry instead
                    // of leaving an empty one.
                    const QJsonValue old = at.shape->bindings.contains(property) ? at.shape->bindings.value(property)
                                                                                 : QJsonValue(QJsonValue::Undefined);
                    const QJsonValue next = binding.isEmpty() ? QJsonValue(QJsonValue::Undefined) : QJsonValue(binding);
                    d->undoStack->push(new EditShapePropertyCommand(d->canvas->layoutResolver(), at.band->id, shapeId,
                                                                    property, EditShapePropertyCommand::PropertyBinding,
                                                                    old, next, d->canvas->shapeRefresh(at.band->id, shapeId)));
                    return;
                }
                // The plain write follows the same rule: an empty text removes the entry.
                if (binding.isEmpty())
                    at.shape->bindings.remove(property);
                else
                    at.shape->bindings.insert(property, binding);
                d->canvas->shapeRefresh(at.band->id, shapeId)();
            });
    connect(dock, &ReportLayoutPropertyDock::shapesDeleteRequested, this, [this](const QStringList &ids) {
        ReportLayout *layout = currentLayout();
        // Deleting is offered only with an undo stack; without one the request is ignored and the
        // shapes stay.
        if (!layout || !d->undoStack)
            return;
        QList<std::pair<QString, QString>> refs;
        // The ids are copied out before any command is pushed, since the first removal may leave
        // the ShapeAt pointers dangling.
        for (const ShapeAt &at : paneShapes(layout, d->dock, ids))
            refs.append({at.band->id, at.shape->id});
        if (refs.isEmpty())
            return;
        if (refs.size() == 1) {
            d->undoStack->push(new RemoveShapeCommand(d->canvas->layoutResolver(), refs.first().first, refs.first().second,
                                                      d->canvas->bandRefresh(refs.first().first)));
            return;
        }
        std::vector<std::unique_ptr<QUndoCommand>> removals;
        QStringList bands;
        for (const auto &[bandId, shapeId] : std::as_const(refs)) {
            // The single removals carry no refresh of their own; the batch refreshes once at the
            // end, each band listed once. Three shapes on two bands make three removals and two
            // band ids.
            removals.push_back(std::make_unique<RemoveShapeCommand>(d->canvas->layoutResolver(), bandId, shapeId));
            if (!bands.contains(bandId))
                bands << bandId;
        }
        d->undoStack->push(new ShapesBatchCommand(tr("Delete shapes"), std::move(removals), d->canvas->bandsRefresh(bands)));
    });
    connect(dock, &ReportLayoutPropertyDock::multiShapeFieldChanged, this,
            [this](const QStringList &ids, const QString &field, double value) {
                ReportLayout *layout = currentLayout();
                if (!layout || !d->undoStack || ids.isEmpty())
                    return;
                struct Resize {
                    QString bandId, shapeId;
                    QRectF before, after;
                };
                QList<Resize> resizes;
                // All old and new rectangles are worked out before anything is pushed, so each
                // command holds the state from before the whole edit.
                for (const ShapeAt &at : paneShapes(layout, d->dock, ids)) {
                    const QRectF before(at.shape->x, at.shape->y, at.shape->width, at.shape->height);
                    QRectF after = before;
                    // Moving keeps the size and sizing keeps the top left corner. From (10, 20,
                    // 100, 50), x = 30 gives (30, 20, 100, 50) and width = 60 gives (10, 20, 60,
                    // 50). An unknown field name leaves the rectangle as it was, and the shape is
                    // then skipped.
                    if (field == QLatin1String("x"))
                        after.moveLeft(value);
                    else if (field == QLatin1String("y"))
                        after.moveTop(value);
                    else if (field == QLatin1String("width"))
                        after.setWidth(value);
                    else if (field == QLatin1String("height"))
                        after.setHeight(value);
                    if (!fuzzySameRect(before, after))
                        resizes.append({at.band->id, at.shape->id, before, after});
                }
                // An edit that changes no shape leaves no empty step in the history.
                if (resizes.isEmpty())
                    return;
                std::vector<std::unique_ptr<QUndoCommand>> changes;
                QList<std::pair<QString, QString>> changed;
                for (const Resize &r : std::as_const(resizes)) {
                    changes.push_back(std::make_unique<ResizeShapeCommand>(d->canvas->layoutResolver(), r.bandId, r.shapeId,
                                                                           r.before, r.after));
                    changed.append({r.bandId, r.shapeId});
                }
                // One batch makes the change of all shapes a single undo step with a single
                // refresh.
                d->undoStack->push(new ShapesBatchCommand(tr("Resize Shapes"), std::move(changes), d->canvas->shapesRefresh(changed)));
            });
}

} // namespace ostrel::tessan
