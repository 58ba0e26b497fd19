/*
 * Fills a side pane with fields for whatever is picked on the report canvas and sends edits out as
 * signals. setSelected stores ids rather than records, then a show method looks the record up
 * through report() and fills one of five stacked pages. m_updating is raised during a fill so that
 * change handlers do not take it for a user's edit. m_refill marks a refresh of the same
 * selection, where a number or name still being typed must survive. followLayout refreshes after a
 * change of the layout, followDrag while the mouse is still moving something.
 */
#include "reports/ReportLayoutPropertyDockPrivate.h"

#include "reports/ReportBandItem.h"
#include "reports/ReportPageItem.h"
#include "reports/ReportShapeItem.h"

#include "model/ReportDefinition.h"
#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/UiFactories.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <QSignalBlocker>

#include <algorithm>
#include <utility>

namespace ostrel::tessan {

namespace {

// The layout is installed on the page at once, so the page owns it and this can run once per page.
// Callers append their rows to the returned layout and close it with a stretch that keeps the
// fields at the top.
QVBoxLayout *dockSection(QWidget *page, const QString &header)
{
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(10, 6, 10, 10);
    layout->setSpacing(4);
    layout->addWidget(ui::sectionHeader(header, page));
    return layout;
}

// Made without a parent: addLayout hands it to the section, which then owns it. A page may hold
// several, as the page section does for its size rows and its margins.
QFormLayout *dockForm(QVBoxLayout *section)
{
    auto *form = new QFormLayout;
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(4);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    section->addLayout(form);
    return form;
}

// Keys are compared exactly, case included. One not listed comes back unchanged, so "a5" is shown
// as "a5" rather than as a blank.
QString pageSizeName(const QString &key)
{
    if (key == QLatin1String("letter"))
        return QStringLiteral("Letter (8.5×11\")");
    if (key == QLatin1String("a4"))
        return QStringLiteral("A4 (210×297mm)");
    if (key == QLatin1String("legal"))
        return QStringLiteral("Legal (8.5×14\")");
    if (key == QLatin1String("tabloid"))
        return QStringLiteral("Tabloid (11×17\")");
    return key;
}

// The table is built once, on the first call. The second argument of value() is the fallback, so a
// type that is not a key is shown under its own name.
QString bandTypeName(const QString &type)
{
    static const QHash<QString, QString> names{{QStringLiteral("pageHeader"), QStringLiteral("Page Header")},
                                               {QStringLiteral("header"), QStringLiteral("Header")},
                                               {QStringLiteral("detail"), QStringLiteral("Detail")},
                                               {QStringLiteral("footer"), QStringLiteral("Footer")},
                                               {QStringLiteral("pageFooter"), QStringLiteral("Page Footer")},
                                               {QStringLiteral("group-header"), QStringLiteral("Group Header")},
                                               {QStringLiteral("group-footer"), QStringLiteral("Group Footer")}};
    return names.value(type, type);
}

// The report that a canvas item shows, as its page item resolves it.
std::function<ReportData *()> providerOf(QGraphicsItem *item)
{
    // A null item fails each cast and ends at the empty function. That also stops the recursion
    // for a shape without a parent item.
    if (auto *page = dynamic_cast<ReportPageItem *>(item))
        return page->reportProvider();
    if (auto *band = dynamic_cast<ReportBandItem *>(item))
        return band->page() ? band->page()->reportProvider() : std::function<ReportData *()>();
    if (auto *shape = dynamic_cast<ReportShapeItem *>(item))
        return providerOf(shape->parentItem());
    return {};
}

} // namespace

// One decimal and a fixed range mean that a box may hold something other than what it was given:
// 12.34 becomes 12.3, and 2500 in a box that ends at 2000 becomes 2000. The fill and emit code
// below has to allow for that difference.
QDoubleSpinBox *makePointSpin(double low, double high, QWidget *parent, const char *objectName)
{
    auto *spin = new QDoubleSpinBox(parent);
    spin->setObjectName(QString::fromLatin1(objectName));
    spin->setRange(low, high);
    spin->setDecimals(1);
    spin->setSuffix(QStringLiteral(" pt"));
    spin->setFixedWidth(90);
    // While digits are typed value() stays at the last committed number, so the text and the value
    // can disagree. typedOrStepped reads that disagreement as typing in progress.
    spin->setKeyboardTracking(false);
    return spin;
}

// The value a number box was last filled with from the model.
constexpr const char *kFilled = "ostrelFilledValue";

// Leaving a box finishes its editing whether or not anything was typed: a box still holding what
// it was filled with has no edit to send (its value may be a rounded or clamped copy of the model's).
bool holdsWhatItWasFilledWith(const QDoubleSpinBox *spin)
{
    // A box that was never filled has no such property and counts as edited. The exact comparison
    // of doubles holds because refillNumber records the number as the box itself holds it.
    const QVariant filled = spin->property(kFilled);
    return filled.isValid() && filled.toDouble() == spin->value();
}

// Finds a change not yet in the model in two ways. Filled with 12.0 and typed over with 15, the
// text "15" differs from "12.0" while the value is still 12. Stepped up by an arrow, text and
// value agree on 13.0 but differ from the 12 it was filled with.
bool typedOrStepped(const QDoubleSpinBox *spin)
{
    const QVariant filled = spin->property(kFilled);
    return spin->cleanText() != spin->textFromValue(spin->value()) || (filled.isValid() && filled.toDouble() != spin->value());
}

// Brings a box to the model's number and records that number for later comparison. With keepTyped
// set, a focused box with an uncommitted change is left alone; without it, as when another item is
// picked, the model's number replaces what was typed.
void refillNumber(QDoubleSpinBox *spin, double value, bool keepTyped)
{
    const bool focused = spin->hasFocus();
    const bool typed = focused && spin->cleanText() != spin->textFromValue(spin->value());
    // After a commit of 15 over a filled 12 the model comes back with 15, which the box already
    // holds. Recording 15 here is what ends the edit: with 12 left on record the box would still
    // look stepped, and a later undo to 12 could not refill it while it has the focus.
    if (!typed && spin->value() == value) {
        // In step with the model, a commit included.
        spin->setProperty(kFilled, value);
        return;
    }
    // Typed or stepped, and not yet committed (Return or leaving the box commits it): the number stands.
    if (keepTyped && focused && typedOrStepped(spin))
        return;
    // Setting the value does not fire editingFinished, the signal the number boxes are connected
    // to, so a fill sends no edit by itself.
    spin->setValue(value);
    // Read back from the box, not taken from the argument. A model value of 2500 shown as 2000
    // must be recorded as 2000, or the untouched box would look edited and leaving it would send
    // 2000.
    spin->setProperty(kFilled, spin->value());
}

// The text counterpart of refillNumber. It relies on the line edit's modified flag, which typing
// sets and setText clears, so no filled value has to be recorded.
void refillText(QLineEdit *edit, const QString &text, bool keepTyped)
{
    // Returning without setText also leaves the cursor where it is; setText would move it to the
    // end.
    if (edit->text() == text) {
        // What was typed is in the model now.
        edit->setModified(false);
        return;
    }
    if (keepTyped && edit->hasFocus() && edit->isModified())
        return;
    edit->setText(text);
}

// Only the form shown claims its width: a wider one behind it must not push the shown form's
// fields past the pane's edge.
static void claimShownFormsWidth(QStackedWidget *forms)
{
    // A stacked widget asks for the width of its widest page, and pages with an Ignored policy do
    // not count. The result depends on the current index, so this has to run again at each switch
    // of the form.
    for (int i = 0; i < forms->count(); ++i)
        forms->widget(i)->setSizePolicy(i == forms->currentIndex() ? QSizePolicy::Preferred : QSizePolicy::Ignored,
                                        QSizePolicy::Preferred);
}

// The text can be selected with the mouse, so that an id can be copied out of the pane though it
// cannot be edited.
QLabel *makeIdField(QWidget *parent, const char *objectName)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(objectName));
    // Ids come from the report file: shown as written.
    label->setTextFormat(Qt::PlainText);
    ui::setRole(label, "hint");
    label->setFont(QFont(QStringLiteral("Geist Mono"), 7));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A whole id is wider than the narrow pane; it must not push the fields and their bind
    // buttons out past its edge, where nothing scrolls to them.
    label->setSizePolicy(QSizePolicy::Ignored, label->sizePolicy().verticalPolicy());
    return label;
}

ReportLayoutPropertyDock::ReportLayoutPropertyDock(QWidget *parent)
    : QWidget(parent)
    , w(std::make_unique<Widgets>())
{
    setObjectName(QStringLiteral("reportLayoutPropertyDock"));
    setMinimumWidth(200);
    setMaximumWidth(300);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    w->stack = new QStackedWidget(this);
    w->stack->setObjectName(QStringLiteral("reportDockStack"));
    layout->addWidget(w->stack, 1);
    // Comes first because it creates w->forms, which claimShownFormsWidth reads below.
    buildSections();
    buildForms();
    claimShownFormsWidth(w->forms);
    w->stack->setCurrentWidget(w->emptyPage);
}

// Defaulted here, where Widgets is a complete type, as a unique_ptr member needs in order to
// delete it.
ReportLayoutPropertyDock::~ReportLayoutPropertyDock() = default;

// Builds the pages and connects their fields. Number and text fields report on editingFinished, on
// Return or on leaving the field, so a number typed digit by digit goes out once and not per key.
void ReportLayoutPropertyDock::buildSections()
{
    // Empty page.
    w->emptyPage = new QWidget(w->stack);
    w->emptyPage->setObjectName(QStringLiteral("reportDockEmpty"));
    auto *empty = new QVBoxLayout(w->emptyPage);
    empty->setContentsMargins(12, 12, 12, 12);
    QLabel *none = ui::hint(tr("No selection"), w->emptyPage);
    QFont italic = none->font();
    italic.setItalic(true);
    none->setFont(italic);
    none->setAlignment(Qt::AlignCenter);
    empty->addWidget(none);
    empty->addStretch(1);
    w->stack->addWidget(w->emptyPage);

    // Page.
    w->pagePage = new QWidget(w->stack);
    w->pagePage->setObjectName(QStringLiteral("reportDockPage"));
    QVBoxLayout *page = dockSection(w->pagePage, tr("Page"));
    QFormLayout *pageForm = dockForm(page);
    w->pageSize = new QLabel(w->pagePage);
    w->pageSize->setObjectName(QStringLiteral("pageSizeLabel"));
    // A size, band type or shape type this designer does not name is shown as the file has it.
    w->pageSize->setTextFormat(Qt::PlainText);
    w->orientation = new QLabel(w->pagePage);
    w->orientation->setObjectName(QStringLiteral("pageOrientationLabel"));
    pageForm->addRow(tr("Page size:"), w->pageSize);
    pageForm->addRow(tr("Orientation:"), w->orientation);
    page->addWidget(ui::sectionHeader(tr("Margins"), w->pagePage));
    QFormLayout *margins = dockForm(page);
    w->marginTop = makePointSpin(0, 2000, w->pagePage, "pageMarginTop");
    w->marginRight = makePointSpin(0, 2000, w->pagePage, "pageMarginRight");
    w->marginBottom = makePointSpin(0, 2000, w->pagePage, "pageMarginBottom");
    w->marginLeft = makePointSpin(0, 2000, w->pagePage, "pageMarginLeft");
    margins->addRow(tr("Top:"), w->marginTop);
    margins->addRow(tr("Right:"), w->marginRight);
    margins->addRow(tr("Bottom:"), w->marginBottom);
    margins->addRow(tr("Left:"), w->marginLeft);
    // The box is passed along so that emitMargins knows which margin was edited and can take the
    // other three from the report.
    for (QDoubleSpinBox *spin : {w->marginTop, w->marginRight, w->marginBottom, w->marginLeft})
        connect(spin, &QDoubleSpinBox::editingFinished, this, [this, spin] { emitMargins(spin); });
    page->addStretch(1);
    w->stack->addWidget(w->pagePage);

    // Band.
    w->bandPage = new QWidget(w->stack);
    w->bandPage->setObjectName(QStringLiteral("reportDockBand"));
    QVBoxLayout *band = dockSection(w->bandPage, tr("Band"));
    QFormLayout *bandForm = dockForm(band);
    w->bandType = new QLabel(w->bandPage);
    w->bandType->setObjectName(QStringLiteral("bandTypeLabel"));
    w->bandType->setTextFormat(Qt::PlainText);
    w->bandHeight = makePointSpin(12, 2000, w->bandPage, "bandHeight");
    w->bandVisible = new QCheckBox(tr("Visible"), w->bandPage);
    w->bandVisible->setObjectName(QStringLiteral("bandVisible"));
    w->groupBy = new QLineEdit(w->bandPage);
    w->groupBy->setObjectName(QStringLiteral("bandGroupBy"));
    w->groupBy->setPlaceholderText(tr("column name (e.g. shift)"));
    w->repeat = new QCheckBox(tr("Repeat header on continuation page"), w->bandPage);
    w->repeat->setObjectName(QStringLiteral("bandRepeat"));
    w->bandId = makeIdField(w->bandPage, "bandIdLabel");
    bandForm->addRow(tr("Type:"), w->bandType);
    bandForm->addRow(tr("Height:"), w->bandHeight);
    bandForm->addRow(QString(), w->bandVisible);
    w->groupByLabel = new QLabel(tr("Group by:"), w->bandPage);
    bandForm->addRow(w->groupByLabel, w->groupBy);
    bandForm->addRow(QString(), w->repeat);
    bandForm->addRow(tr("ID:"), w->bandId);
    band->addStretch(1);
    w->stack->addWidget(w->bandPage);
    // Wraps an emitter in the checks that the band fields share: nothing is sent during a fill,
    // with no band picked, or when the report no longer has a band of that id. The emitter is
    // captured by value because the connection outlives this function.
    const auto bandEdit = [this](auto emitter) {
        return [this, emitter] {
            if (m_updating || m_bandId.isEmpty() || !selectedBand())
                return;
            emitter();
        };
    };
    // The id is copied to a local first: a slot that changes the selection clears m_bandId while
    // the signal is still being delivered.
    connect(w->bandHeight, &QDoubleSpinBox::editingFinished, this,
            bandEdit([this] { const QString id = m_bandId; emit bandHeightChanged(id, w->bandHeight->value()); }));
    // toggled also fires when showBand calls setChecked, so this connection depends on m_updating.
    // Without that check, picking a hidden band after a visible one would send an edit.
    connect(w->bandVisible, &QCheckBox::toggled, this,
            bandEdit([this] { const QString id = m_bandId; emit bandVisibilityChanged(id, w->bandVisible->isChecked()); }));
    connect(w->groupBy, &QLineEdit::editingFinished, this,
            bandEdit([this] { const QString id = m_bandId; emit bandGroupByChanged(id, w->groupBy->text()); }));
    connect(w->repeat, &QCheckBox::toggled, this,
            bandEdit([this] { const QString id = m_bandId; emit bandRepeatOnContinuationChanged(id, w->repeat->isChecked()); }));

    // Shape.
    auto *scroll = new QScrollArea(w->stack);
    scroll->setObjectName(QStringLiteral("reportDockShape"));
    scroll->setWidgetResizable(true);
    // The content is held to the width of the viewport and cannot be scrolled sideways, so
    // whatever is wider than the pane would be cut off. The id label and the forms not shown give
    // up their width for this reason.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    QVBoxLayout *shape = dockSection(content, tr("Shape"));
    QFormLayout *shapeForm = dockForm(shape);
    w->shapeId = makeIdField(content, "shapeIdLabel");
    w->shapeType = new QLabel(content);
    w->shapeType->setObjectName(QStringLiteral("shapeTypeLabel"));
    w->shapeType->setTextFormat(Qt::PlainText);
    // A place may be negative, since a shape can start left of or above its parent's origin. A
    // size starts at 1, so these boxes cannot produce an empty or inverted shape.
    w->shapeX = makePointSpin(-2000, 2000, content, "shapeX");
    w->shapeY = makePointSpin(-2000, 2000, content, "shapeY");
    w->shapeWidth = makePointSpin(1, 2000, content, "shapeWidth");
    w->shapeHeight = makePointSpin(1, 2000, content, "shapeHeight");
    shapeForm->addRow(tr("ID:"), w->shapeId);
    shapeForm->addRow(tr("Type:"), w->shapeType);
    shapeForm->addRow(tr("X:"), w->shapeX);
    shapeForm->addRow(tr("Y:"), w->shapeY);
    shapeForm->addRow(tr("Width:"), w->shapeWidth);
    shapeForm->addRow(tr("Height:"), w->shapeHeight);
    for (QDoubleSpinBox *spin : {w->shapeX, w->shapeY, w->shapeWidth, w->shapeHeight})
        connect(spin, &QDoubleSpinBox::editingFinished, this, [this, spin] { emitShapeRect(spin); });
    shape->addWidget(ui::sectionHeader(tr("Properties"), content));
    w->forms = new QStackedWidget(content);
    w->forms->setObjectName(QStringLiteral("reportShapeForms"));
    connect(w->forms, &QStackedWidget::currentChanged, this, [this] { claimShownFormsWidth(w->forms); });
    shape->addWidget(w->forms);
    shape->addStretch(1);
    // The scroll area takes ownership of the content, and it wants the content's layout in place
    // before this call.
    scroll->setWidget(content);
    // The page of the stack is the scroll area, not the content inside it. setCurrentWidget and
    // the comparison in currentSection need this pointer.
    w->shapePage = scroll;
    w->stack->addWidget(w->shapePage);

    // Several shapes.
    w->multiPage = new QWidget(w->stack);
    w->multiPage->setObjectName(QStringLiteral("reportDockMulti"));
    QVBoxLayout *multi = dockSection(w->multiPage, tr("Multi-select"));
    QFormLayout *multiForm = dockForm(multi);
    w->multiX = makePointSpin(-2000, 2000, w->multiPage, "multiX");
    w->multiY = makePointSpin(-2000, 2000, w->multiPage, "multiY");
    w->multiWidth = makePointSpin(1, 2000, w->multiPage, "multiWidth");
    w->multiHeight = makePointSpin(1, 2000, w->multiPage, "multiHeight");
    multiForm->addRow(tr("X:"), w->multiX);
    multiForm->addRow(tr("Y:"), w->multiY);
    multiForm->addRow(tr("Width:"), w->multiWidth);
    multiForm->addRow(tr("Height:"), w->multiHeight);
    // The name travels with the signal, so one handler serves the four boxes. Typing 40 into Width
    // sends the picked ids, "width" and 40, and says nothing about the other three fields, in
    // which the shapes may differ.
    const QList<std::pair<QDoubleSpinBox *, QString>> fields{{w->multiX, QStringLiteral("x")},
                                                              {w->multiY, QStringLiteral("y")},
                                                              {w->multiWidth, QStringLiteral("width")},
                                                              {w->multiHeight, QStringLiteral("height")}};
    for (const auto &[spin, field] : fields)
        connect(spin, &QDoubleSpinBox::editingFinished, this, [this, spin, field] {
            // A copy: the edit changes the selection, and with it the list, while it is applied.
            const QStringList ids = m_multiIds;
            if (!m_updating && !ids.isEmpty())
                emit multiShapeFieldChanged(ids, field, spin->value());
        });
    w->multiDelete = ui::dangerButton(tr("Delete selected"), w->multiPage);
    w->multiDelete->setObjectName(QStringLiteral("multiDelete"));
    multi->addWidget(w->multiDelete);
    connect(w->multiDelete, &QPushButton::clicked, this, [this] {
        // Copied for the same reason as above: deleting the shapes changes the selection, which
        // clears m_multiIds.
        const QStringList ids = m_multiIds;
        if (!ids.isEmpty())
            emit shapesDeleteRequested(ids);
    });
    multi->addStretch(1);
    w->stack->addWidget(w->multiPage);
}

// The flush has to run while m_reportId still names the former report. The fields are not refilled
// here, and report() goes on preferring the report of the current selection, if there is one.
void ReportLayoutPropertyDock::setReport(const QString &reportId)
{
    flushFontWheelPauses();
    m_reportId = reportId;
}

// Runs the stored callbacks, each for a font value turned by the wheel and still waiting for its
// pause. setReport and setSelected call this before they change any id.
void ReportLayoutPropertyDock::flushFontWheelPauses()
{
    // Written now, to the shape it was turned for: at the pause another may be selected.
    for (const auto &flush : m_fontPauseFlushes)
        flush();
}

// Derived from the page that is up, not from the stored ids, so it still answers "shape" after the
// shape's record has gone from the report.
QString ReportLayoutPropertyDock::currentSection() const
{
    QWidget *current = w->stack->currentWidget();
    if (current == w->pagePage)
        return QStringLiteral("page");
    if (current == w->bandPage)
        return QStringLiteral("band");
    if (current == w->shapePage)
        return QStringLiteral("shape");
    if (current == w->multiPage)
        return QStringLiteral("multi");
    return QStringLiteral("empty");
}

// Asks the picked item's own page first and falls back to the lookup by id when there is no such
// provider or it finds nothing. It resolves anew on each call and may return null, so callers test
// the result and use it at once instead of storing it.
ReportData *ReportLayoutPropertyDock::report() const
{
    if (m_selectionReport)
        if (ReportData *fromCanvas = m_selectionReport())
            return fromCanvas;
    return m_lookup && !m_reportId.isEmpty() ? m_lookup(m_reportId) : nullptr;
}

// The pointer leads into the report's own list of bands and holds until that list changes. An
// empty m_bandId is not filtered out here; bandEdit tests for it before calling.
ReportBand *ReportLayoutPropertyDock::selectedBand() const
{
    ReportData *current = report();
    if (!current)
        return nullptr;
    for (ReportBand &band : current->layout.bands)
        if (band.id == m_bandId)
            return &band;
    return nullptr;
}

// Both ids must match: the shape is looked for in its own band and nowhere else, so a shape of the
// same id in another band is not taken for it.
ReportShape *ReportLayoutPropertyDock::selectedShape() const
{
    ReportData *current = m_shapeId.isEmpty() ? nullptr : report();
    if (!current)
        return nullptr;
    for (ReportBand &band : current->layout.bands) {
        if (band.id != m_shapeBandId)
            continue;
        for (ReportShape &shape : band.shapes)
            if (shape.id == m_shapeId)
                return &shape;
        // The band was found without the shape, so the search ends instead of going on to other
        // bands.
        return nullptr;
    }
    return nullptr;
}

// Replaces the whole selection. All the id fields are cleared first, so that at most one of the
// band, single shape and multi sets is filled afterwards.
void ReportLayoutPropertyDock::setSelected(const QList<QGraphicsItem *> &items)
{
    // Before the ids are cleared, so that a pending font value is still written to the shape it
    // belongs to.
    flushFontWheelPauses();
    m_bandId.clear();
    m_shapeId.clear();
    m_shapeBandId.clear();
    m_multiIds.clear();
    m_multiBandIds.clear();
    // The first item stands for the whole selection: its report and its scene are used for all of
    // them, which assumes that they come from one canvas.
    m_selectionReport = items.isEmpty() ? std::function<ReportData *()>() : providerOf(items.first());
    m_scene = items.isEmpty() ? nullptr : items.first()->scene();
    if (items.isEmpty()) {
        w->stack->setCurrentWidget(w->emptyPage);
        return;
    }
    if (items.size() == 1) {
        QGraphicsItem *item = items.first();
        if (auto *shape = dynamic_cast<ReportShapeItem *>(item)) {
            m_shapeId = shape->shapeId();
            m_shapeBandId = shape->bandId();
            // The ids have to be set before this call, since showShape finds its record by them.
            // The page is brought up after the fill, so it does not appear with the former shape's
            // values.
            showShape();
            w->stack->setCurrentWidget(w->shapePage);
            return;
        }
        if (auto *band = dynamic_cast<ReportBandItem *>(item)) {
            m_bandId = band->bandId();
            showBand();
            w->stack->setCurrentWidget(w->bandPage);
            return;
        }
        if (dynamic_cast<ReportPageItem *>(item)) {
            showPage();
            w->stack->setCurrentWidget(w->pagePage);
            return;
        }
        // An item of another kind has no fields here, so the pane looks as it does with nothing
        // picked.
        w->stack->setCurrentWidget(w->emptyPage);
        return;
    }
    // The page, bands and shapes without a record are passed over: two shapes and a band give two
    // ids. Both lists grow in the same step, because selectedShapeRefs pairs them by index.
    for (QGraphicsItem *item : items) {
        auto *shape = dynamic_cast<ReportShapeItem *>(item);
        if (const ReportShape *record = shape ? shape->shapeData() : nullptr) {
            m_multiIds.append(record->id);
            m_multiBandIds.append(shape->bandId());
        }
    }
    showMulti();
    w->stack->setCurrentWidget(w->multiPage);
}

// Notes the focused field, its text, whether that text is still uncommitted, and the cursor, in
// the form that resumeTyping takes back. The result is empty when the focus is outside the pane.
// Combo and spin boxes are tested before plain line edits because the text is in an inner line
// edit, while the outer box is the field to return to.
ReportLayoutPropertyDock::Typing ReportLayoutPropertyDock::typing() const
{
    QWidget *focus = QApplication::focusWidget();
    if (!focus || !isAncestorOf(focus))
        return {};
    // The font box hands its focus to itself from its line edit, where the name is typed.
    if (auto *combo = qobject_cast<QComboBox *>(focus); combo && combo->lineEdit()) {
        QLineEdit *edit = combo->lineEdit();
        return {combo, edit->text(), combo->property(kTypedFont).toBool(), edit->cursorPosition()};
    }
    // A number box keeps its text in a field of its own. A whole-number box sends each value at
    // once: only its focus is kept.
    if (auto *spin = qobject_cast<QAbstractSpinBox *>(focus))
        if (auto *edit = spin->findChild<QLineEdit *>()) {
            const auto *number = qobject_cast<QDoubleSpinBox *>(spin);
            return {spin, edit->text(), number && typedOrStepped(number), edit->cursorPosition()};
        }
    if (auto *edit = qobject_cast<QLineEdit *>(focus))
        return {edit, edit->text(), edit->isModified(), edit->cursorPosition()};
    // Just the place of the cursor is noted. The text is left out and marked as not typed, so
    // resumeTyping does not write any back.
    if (auto *text = qobject_cast<QPlainTextEdit *>(focus))
        return {text, QString(), false, text->textCursor().position()};
    return {};
}

// Does nothing if the field is gone or hidden, for instance because another page is up.
void ReportLayoutPropertyDock::resumeTyping(const Typing &typing)
{
    QWidget *field = typing.field;
    if (!field || !field->isVisible())
        return;
    // Focus that arrives by Tab selects the whole text, and the next key would then replace it;
    // this reason leaves the text unselected.
    field->setFocus(Qt::OtherFocusReason);
    auto *edit = qobject_cast<QLineEdit *>(field);
    auto *combo = qobject_cast<QComboBox *>(field);
    if (combo)
        edit = combo->lineEdit();
    else if (qobject_cast<QAbstractSpinBox *>(field))
        edit = field->findChild<QLineEdit *>();
    if (edit) {
        // The text is put back if a refill replaced it meanwhile, say "15" where the box was reset
        // to "12.0". setText clears the modified flag, so it is raised again; otherwise the next
        // refillText would take the text for a filled one and overwrite it.
        if (typing.typed && edit->text() != typing.text) {
            edit->setText(typing.text);
            edit->setModified(true);
            if (combo)
                combo->setProperty(kTypedFont, true);
        }
        // After setText, which moves the cursor to the end.
        edit->setCursorPosition(typing.cursor);
    } else if (auto *text = qobject_cast<QPlainTextEdit *>(field)) {
        QTextCursor cursor = text->textCursor();
        // The count includes the closing paragraph mark, so the last valid position is one less.
        // With three characters left it is 3, and a noted position of 10 ends there; an empty
        // document gives 0.
        cursor.setPosition(std::clamp(typing.cursor, 0, int(text->document()->characterCount() - 1)));
        text->setTextCursor(cursor);
    }
}

// Gives pairs of band id and shape id for one shape or several alike. setSelected fills one of the
// two sources at most, so no shape is listed twice; with the page, a band or nothing picked the
// list is empty.
QList<std::pair<QString, QString>> ReportLayoutPropertyDock::selectedShapeRefs() const
{
    QList<std::pair<QString, QString>> refs;
    if (!m_shapeId.isEmpty())
        refs.append({m_shapeBandId, m_shapeId});
    for (qsizetype i = 0; i < m_multiIds.size(); ++i)
        refs.append({m_multiBandIds.value(i), m_multiIds.at(i)});
    return refs;
}

void ReportLayoutPropertyDock::showPage()
{
    const ReportData *current = report();
    if (!current)
        return;
    m_updating = true;
    w->pageSize->setText(pageSizeName(current->pageSize));
    // The comparison is exact, and any other value, an empty one included, is shown as Portrait.
    w->orientation->setText(current->orientation == QLatin1String("landscape") ? tr("Landscape") : tr("Portrait"));
    refillNumber(w->marginTop, current->layout.marginTop, m_refill);
    refillNumber(w->marginRight, current->layout.marginRight, m_refill);
    refillNumber(w->marginBottom, current->layout.marginBottom, m_refill);
    refillNumber(w->marginLeft, current->layout.marginLeft, m_refill);
    m_updating = false;
}

// Shapes that differ are not marked as such: with widths 40, 60 and 80 the box shows the first
// one's 40 until a number is typed for all.
void ReportLayoutPropertyDock::showMulti()
{
    // The boxes show the first picked shape named (on the canvas, the one picked last), as the
    // report holds it now.
    ReportData *current = m_multiIds.isEmpty() ? nullptr : report();
    if (!current)
        return;
    for (const ReportBand &band : std::as_const(current->layout.bands))
        for (const ReportShape &shown : band.shapes) {
            if (shown.id != m_multiIds.first())
                continue;
            const QPointF at = shownPlace(shown);
            m_updating = true;
            refillNumber(w->multiX, at.x(), m_refill);
            refillNumber(w->multiY, at.y(), m_refill);
            refillNumber(w->multiWidth, shown.width, m_refill);
            refillNumber(w->multiHeight, shown.height, m_refill);
            m_updating = false;
            return;
        }
}

// m_updating is raised here for both fills below, since fillShapeRect does not raise it itself.
void ReportLayoutPropertyDock::showShape()
{
    const ReportShape *record = selectedShape();
    if (!record)
        return;
    m_updating = true;
    w->shapeId->setText(record->id);
    w->shapeType->setText(record->type);
    fillShapeRect(*record);
    fillForm(*record);
    m_updating = false;
}

// Kept apart from showShape so that followDrag can refresh the geometry without the rest of the
// form. The caller raises m_updating.
void ReportLayoutPropertyDock::fillShapeRect(const ReportShape &record)
{
    const QPointF at = shownPlace(record);
    refillNumber(w->shapeX, at.x(), m_refill);
    refillNumber(w->shapeY, at.y(), m_refill);
    refillNumber(w->shapeWidth, record.width, m_refill);
    refillNumber(w->shapeHeight, record.height, m_refill);
}

// During a drag the item on the canvas is ahead of its record: with x stored as 40 and the item
// pulled to 55, the box shows 55. Outside a drag, or if no selected item has the id, the stored
// place is used.
QPointF ReportLayoutPropertyDock::shownPlace(const ReportShape &record) const
{
    if (m_live && m_scene)
        for (QGraphicsItem *item : m_scene->selectedItems())
            if (auto *shape = dynamic_cast<ReportShapeItem *>(item); shape && shape->shapeId() == record.id)
                return shape->pos();
    return {record.x, record.y};
}

void ReportLayoutPropertyDock::showBand()
{
    const ReportBand *record = selectedBand();
    if (!record)
        return;
    m_updating = true;
    w->bandType->setText(bandTypeName(record->type));
    refillNumber(w->bandHeight, record->height, m_refill);
    w->bandVisible->setChecked(record->visible);
    w->bandId->setText(record->id);
    refillText(w->groupBy, record->groupBy, m_refill);
    w->repeat->setChecked(record->repeatOnContinuation);
    // A group header shows both the column and the repeat box, a group footer just the column,
    // other bands neither. The hidden fields are filled all the same, so they do not keep the
    // former band's values.
    const bool header = record->type == QLatin1String("group-header");
    const bool grouping = header || record->type == QLatin1String("group-footer");
    w->groupByLabel->setVisible(grouping);
    w->groupBy->setVisible(grouping);
    w->repeat->setVisible(header);
    w->repeat->setEnabled(header);
    m_updating = false;
}

// Refills the page that is up without touching the selection. The former m_refill is put back
// instead of a plain false, so a call nested in another leaves the outer one's state as it was.
void ReportLayoutPropertyDock::followLayout()
{
    // Left stale, the next edit in a section would put the old values back.
    const bool was = std::exchange(m_refill, true);
    QWidget *current = w->stack->currentWidget();
    if (current == w->pagePage)
        showPage();
    else if (current == w->bandPage)
        showBand();
    else if (current == w->shapePage)
        showShape();
    else if (current == w->multiPage)
        showMulti();
    m_refill = was;
}

// Raises m_live besides m_refill, so that shownPlace reads places from the canvas. The page
// section is left out, and both flags return to their former values at the end.
void ReportLayoutPropertyDock::followDrag()
{
    // Only the geometry moves while the mouse does; the form is refilled when the drag lands.
    const bool wasRefill = std::exchange(m_refill, true);
    const bool wasLive = std::exchange(m_live, true);
    QWidget *current = w->stack->currentWidget();
    if (current == w->bandPage) {
        showBand();
    } else if (current == w->shapePage) {
        if (const ReportShape *record = selectedShape()) {
            m_updating = true;
            fillShapeRect(*record);
            m_updating = false;
        }
    } else if (current == w->multiPage) {
        showMulti();
    }
    m_live = wasLive;
    m_refill = wasRefill;
}

// Sends the stored rectangle with one side replaced. A shape nudged to x 2100 shows 2000 in its
// box, yet an edit of its height still sends 2100. A box left without a change sends nothing.
void ReportLayoutPropertyDock::emitShapeRect(QDoubleSpinBox *edited)
{
    const ReportShape *record = m_updating ? nullptr : selectedShape();
    if (!record || (edited && holdsWhatItWasFilledWith(edited)))
        return;
    // Only the field edited changes: the others may hold a clamped or rounded copy of a value
    // the boxes cannot show (a shape nudged past their range), which must stay as it is.
    QRectF rect(record->x, record->y, record->width, record->height);
    // moveLeft keeps the width where setLeft would keep the right edge: for x 10 and width 50,
    // typing 30 gives x 30 and width 50, not width 30.
    if (edited == w->shapeX)
        rect.moveLeft(w->shapeX->value());
    else if (edited == w->shapeY)
        rect.moveTop(w->shapeY->value());
    else if (edited == w->shapeWidth)
        rect.setWidth(w->shapeWidth->value());
    else if (edited == w->shapeHeight)
        rect.setHeight(w->shapeHeight->value());
    const QString id = m_shapeId;
    emit shapeRectChanged(id, rect);
}

// One signal carries the four margins, so the three not edited have to be supplied too. The edited
// one is first held within the page, then the others are read from the report.
void ReportLayoutPropertyDock::emitMargins(QDoubleSpinBox *edited)
{
    if (m_updating || (edited && holdsWhatItWasFilledWith(edited)))
        return;
    // Margins that meet or cross leave the bands no width (or the page no height): the one just
    // edited is held so that a strip of the page stays for the content.
    if (const ReportData *current = report()) {
        constexpr double minContent = 72;
        const QSizeF page = reportPageSize(current->pageSize, current->orientation);
        // Called below for each margin with its opposite, but it acts just on the pair whose first
        // box was edited, so the opposite margin does not move.
        const auto hold = [this, edited](QDoubleSpinBox *one, QDoubleSpinBox *other, double extent) {
            if (edited != one)
                return;
            // On a page 612 wide with 40 on the other side, 612 - 72 - 40 leaves room for 500, and
            // a typed 550 becomes 500. If the opposite margin is 600 the sum is -60, and max turns
            // it into 0 rather than a negative margin.
            const double room = std::max(0.0, extent - minContent - other->value());
            if (one->value() > room) {
                // The correction is made quietly; the held number goes out with the one signal at
                // the end.
                const QSignalBlocker quiet(one);
                one->setValue(room);
            }
        };
        hold(w->marginLeft, w->marginRight, page.width());
        hold(w->marginRight, w->marginLeft, page.width());
        hold(w->marginTop, w->marginBottom, page.height());
        hold(w->marginBottom, w->marginTop, page.height());
    }
    // Only the margin edited changes: the others keep the stored values the boxes may show rounded.
    double top = w->marginTop->value(), right = w->marginRight->value(), bottom = w->marginBottom->value(),
           left = w->marginLeft->value();
    // A stored top margin of 36.28 shows as 36.3, and editing the left one must not round it in
    // the report. With no report to read, the numbers in the boxes are sent as they are.
    if (const ReportData *current = report()) {
        const ReportLayout &stored = current->layout;
        if (edited != w->marginTop)
            top = stored.marginTop;
        if (edited != w->marginRight)
            right = stored.marginRight;
        if (edited != w->marginBottom)
            bottom = stored.marginBottom;
        if (edited != w->marginLeft)
            left = stored.marginLeft;
    }
    emit pageMarginsChanged(top, right, bottom, left);
}

} // namespace ostrel::tessan
