// The inspector's frame: construction of its widget tree, the empty state, the
// category tabs and their memory, the filter, the context the window hands it,
// and the two event filters.
#include "inspector/PropertyEditor.h"
#include "ostrel/shell/KitSettings.h"

#include "inspector/HoverEventFilter.h"
#include "inspector/CellRowsLayout.h"
#include "inspector/InspectorStyle.h"
#include "inspector/NameFieldLayout.h"
#include "inspector/InspectorValues.h"
#include "inspector/ShownWhole.h"
#include "inspector/TypingRevert.h"
#include "clients/KestorTagClient.h"

#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/TabBars.h"
#include "ostrel/widgets/UiFactories.h"

#include <QApplication>
#include <QShortcut>
#include <QCheckBox>
#include <QComboBox>

#include <algorithm>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScopeGuard>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSettings>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyleOptionComboBox>
#include <QTimer>
#include <QVBoxLayout>

#include <limits>
#include <memory>

using namespace ostrel::tessan;
using namespace ostrel::tessan::inspector;

namespace {

// Typing in the filter restarts this wait, so the rows are rebuilt once per pause and not once per
// letter.
constexpr int kFilterDelayMs = 150;
// Holds a map from categoryKey() to the id of the tab last chosen for it; setInspectorCategory
// writes it and buildUi reads it back.
const char *const kCategoryMemoryKey = "inspector/categoryByType";

QString colorText(const char *color)
{
    return QString::fromLatin1(color);
}

} // namespace

// The order matters: the timer exists before buildUi connects the filter field whose handler
// starts it, and resetSections comes after buildUi because it works on the widgets made there.
PropertyEditor::PropertyEditor(QUndoStack *undoStack, QWidget *parent)
    : QWidget(parent)
    , m_undoStack(undoStack)
{
    m_filterTimer = new QTimer(this);
    m_filterTimer->setSingleShot(true);
    m_filterTimer->setInterval(kFilterDelayMs);
    connect(m_filterTimer, &QTimer::timeout, this, &PropertyEditor::applyFilter);
    buildUi();
    resetSections();
    new TypingRevert(this);
    // The Bind buttons take no focus: Ctrl+B opens the binding of the row being edited.
    auto *bindKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_B), this);
    // The shortcut answers only while the focus is in the inspector or one of its children, so the
    // same key stays free elsewhere in the window.
    bindKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(bindKey, &QShortcut::activated, this, &PropertyEditor::openBindingOfFocusedRow);
    // Renaming a row's name without the mouse.
    auto *renameKey = new QShortcut(QKeySequence(Qt::Key_F2), this);
    renameKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(renameKey, &QShortcut::activated, this, &PropertyEditor::renameFocusedRow);
}

PropertyEditor::~PropertyEditor()
{
    // The rows go while the members they reach are still alive; nothing they signal commits.
    m_populating = true;
    // Left to QWidget's destructor, the children would go after this class's members are
    // destroyed. A child deleted early leaves its parent's list, so it is not deleted a second
    // time.
    delete m_pageStack;
    m_pageStack = nullptr;
}

void PropertyEditor::setBindings(IPropertyBindings *bindings)
{
    m_bindings = bindings;
}

// Builds the frame once: header, tabs, filter and a scrolled column of sections, behind a stack
// whose first page is the empty state. Later selections fill and empty the sections' rows while
// the sections themselves stay. The sections appear in the order they are added here.
void PropertyEditor::buildUi()
{
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("inspectorPage"));
    applyInspectorFill(page);
    auto *pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);
    buildHeader(page, pageLayout);

    m_tabBar = new InspectorTabBar(page);
    connect(m_tabBar, &InspectorTabBar::categoryActivated, this, &PropertyEditor::setInspectorCategory);
    pageLayout->addWidget(m_tabBar);

    m_filterField = new QLineEdit(page);
    m_filterField->setObjectName(QStringLiteral("inspectorFilter"));
    m_filterField->setPlaceholderText(tr("Filter properties…"));
    m_filterField->setClearButtonEnabled(true);
    connect(m_filterField, &QLineEdit::textChanged, this, &PropertyEditor::onFilterChanged);
    pageLayout->addWidget(m_filterField);

    auto *scroll = new QScrollArea(page);
    scroll->setObjectName(QStringLiteral("inspectorScroll"));
    scroll->setWidgetResizable(true);
    // Sideways only while a value box is widened to its text (fitKeyColumnToValues).
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: %1; border: none; }").arg(colorText(ThemeColors::bg)));
    pageLayout->addWidget(scroll, 1);

    auto *column = new QWidget(scroll);
    // Kept as a member because fitKeyColumnToValues searches it for value boxes and eventFilter
    // recognises its layout events by it.
    m_column = column;
    column->setObjectName(QStringLiteral("inspectorColumn"));
    // Rows built, shown or laid out anew: their value boxes are measured again.
    column->installEventFilter(this);
    applyInspectorFill(column);
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 4, 0, 4);
    columnLayout->setSpacing(0);
    // The third argument is the tab a section belongs to, and several may share one: props, custom
    // and params show together under "props", position and flex under "layout". An empty title
    // leaves out the heading.
    m_props = addSection(columnLayout, QString(), QStringLiteral("props"), false);
    m_props.widget->setObjectName(QStringLiteral("inspectorPropsSection"));
    m_style = addSection(columnLayout, QString(), QStringLiteral("style"), false);
    m_style.widget->setObjectName(QStringLiteral("inspectorStyleSection"));
    m_custom = addSection(columnLayout, tr("CUSTOM"), QStringLiteral("props"), true);
    m_custom.widget->setObjectName(QStringLiteral("inspectorCustomSection"));
    m_params = addSection(columnLayout, tr("PARAMS"), QStringLiteral("props"), true);
    m_params.widget->setObjectName(QStringLiteral("inspectorParamsSection"));
    m_position = addSection(columnLayout, tr("POSITION"), QStringLiteral("layout"), false);
    m_position.widget->setObjectName(QStringLiteral("inspectorPositionSection"));
    // Runs right after m_position is made, since it puts its widgets into that section's rows.
    buildPositionSection();
    m_flex = addSection(columnLayout, tr("FLEX"), QStringLiteral("layout"), true);
    m_flex.widget->setObjectName(QStringLiteral("inspectorFlexSection"));
    m_meta = addSection(columnLayout, QString(), QStringLiteral("meta"), true);
    m_meta.widget->setObjectName(QStringLiteral("inspectorMetaSection"));
    columnLayout->addStretch(1);
    scroll->setWidget(column);

    m_emptyState = ui::emptyState(tr("No selection"),
                                  tr("Select a component on the canvas, or a node in the Project Browser, to edit its properties."),
                                  this);
    m_emptyState->setObjectName(QStringLiteral("inspectorEmptyState"));
    // The indexes are relied on elsewhere: 0 is the empty state, set by resetSections, and 1 is
    // the page with the sections, set by showInspectorPage.
    m_pageStack = new QStackedWidget(this);
    m_pageStack->addWidget(m_emptyState);
    m_pageStack->addWidget(page);
    m_pageStack->setCurrentIndex(0);
    auto *own = new QVBoxLayout(this);
    own->setContentsMargins(0, 0, 0, 0);
    own->setSpacing(0);
    own->addWidget(m_pageStack);

    // The category the engineer last chose for each kind of selection.
    const QVariant stored = ostrel::shell::kitSettings::value(QString::fromLatin1(kCategoryMemoryKey));
    // A stored value of another type is ignored, and entries naming an unknown tab are dropped, so
    // m_categoryMemory starts with known ids only.
    if (stored.typeId() == QMetaType::QVariantMap) {
        const QStringList ids = InspectorTabBar::defaultCategories();
        const QVariantMap memory = stored.toMap();
        for (auto it = memory.cbegin(); it != memory.cend(); ++it)
            if (ids.contains(it.value().toString()))
                m_categoryMemory.insert(it.key(), it.value().toString());
    }
    applyCategoryVisibility();
}

void PropertyEditor::buildHeader(QWidget *page, QVBoxLayout *pageLayout)
{
    m_header = new QWidget(page);
    m_header->setObjectName(QStringLiteral("inspectorHeader"));
    m_header->setStyleSheet(QStringLiteral("QWidget#inspectorHeader { background: %1; border-bottom: 1px solid %2; }")
                                .arg(colorText(ThemeColors::surface), colorText(ThemeColors::border)));
    auto *layout = new QVBoxLayout(m_header);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(5);

    auto *top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(8);
    m_typeIcon = new QLabel(m_header);
    m_typeIcon->setFixedSize(16, 16);
    m_typeIcon->setScaledContents(true);
    top->addWidget(m_typeIcon);
    // Names and paths come from the project file: text, never markup.
    m_nameLabel = new QLabel(m_header);
    m_nameLabel->setObjectName(QStringLiteral("inspectorSelectionName"));
    m_nameLabel->setTextFormat(Qt::PlainText);
    m_nameLabel->setStyleSheet(QStringLiteral("QLabel { color: %1; %2 font-weight: 600; background: transparent; }")
                                   .arg(colorText(ThemeColors::text), fontSizeStyle(2)));
    // With the Ignored policy a long name asks for no width and cannot widen the dock. The event
    // filter set next elides the text again whenever the label is resized.
    m_nameLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_nameLabel->installEventFilter(this);
    top->addWidget(m_nameLabel, 1);
    m_typeLabel = new QLabel(m_header);
    m_typeLabel->setObjectName(QStringLiteral("inspectorSelectionType"));
    m_typeLabel->setStyleSheet(typeBadgeStyle());
    top->addWidget(m_typeLabel);
    m_eventsLink = new QPushButton(tr("Events"), m_header);
    m_eventsLink->setObjectName(QStringLiteral("inspectorEventsLink"));
    m_eventsLink->setFlat(true);
    m_eventsLink->setCursor(Qt::PointingHandCursor);
    // Without focus on click, the field being edited keeps the focus when the link is pressed.
    m_eventsLink->setFocusPolicy(Qt::NoFocus);
    m_eventsLink->setToolTip(tr("Configure Events…"));
    m_eventsLink->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none; padding: 0; %3 }"
                                               "QPushButton:hover { color: %2; }")
                                    .arg(colorText(ThemeColors::accent), colorText(ThemeColors::accentHover), fontSizeStyle(0)));
    connect(m_eventsLink, &QPushButton::clicked, this, &PropertyEditor::openConfigureEventsDialog);
    top->addWidget(m_eventsLink);
    layout->addLayout(top);

    m_pathLabel = new QLabel(m_header);
    m_pathLabel->setObjectName(QStringLiteral("inspectorSelectionPath"));
    m_pathLabel->setTextFormat(Qt::PlainText);
    m_pathLabel->setStyleSheet(QStringLiteral("QLabel { color: %1; background: transparent; font-family: 'Geist Mono'; %2 }")
                                   .arg(colorText(ThemeColors::textDisabled), fontSizeStyle(0)));
    m_pathLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_pathLabel->installEventFilter(this);
    layout->addWidget(m_pathLabel);

    m_templateNote = new QLabel(m_header);
    m_templateNote->setObjectName(QStringLiteral("inspectorTemplateNote"));
    m_templateNote->setTextFormat(Qt::PlainText);
    m_templateNote->setStyleSheet(QStringLiteral("QLabel { color: %1; background: transparent; %2 }")
                                      .arg(colorText(ThemeColors::muted), fontSizeStyle(0)));
    m_templateNote->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Stays hidden, and takes no line in the header, until setTemplateProvenance is given a text.
    m_templateNote->hide();
    layout->addWidget(m_templateNote);
    pageLayout->addWidget(m_header);

    // The kit recolours the style sheets; the header's icon and the bind glyphs are drawn per theme.
    connect(OstrelThemeNotifier::instance(), &OstrelThemeNotifier::themeChanged, this, [this] {
        // Both refreshes are needed because pixmaps already drawn do not follow a change of theme
        // colours.
        refreshSelectionHeader();
        refreshBindingIndicators();
    });
}

// Makes a section and registers it, so that applyCategoryVisibility can show or hide it by the
// category stored on its widget. The returned struct only carries pointers; the widgets belong to
// their Qt parents.
PropertyEditor::Section PropertyEditor::addSection(QVBoxLayout *column, const QString &title, const QString &category,
                                                   bool hidden)
{
    Section section;
    section.widget = new QWidget(column->parentWidget());
    section.widget->setProperty("inspectorCategory", category);
    auto *layout = new QVBoxLayout(section.widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (!title.isEmpty())
        layout->addWidget(sectionHeaderLabel(title, section.widget));
    // The rows have a widget and layout of their own below the title, so emptySection can clear
    // them and leave the heading in place.
    section.rows = new QWidget(section.widget);
    section.layout = new QVBoxLayout(section.rows);
    section.layout->setContentsMargins(0, 0, 0, 0);
    section.layout->setSpacing(0);
    layout->addWidget(section.rows);
    column->addWidget(section.widget);
    if (hidden)
        section.widget->hide();
    m_registeredSections << section.widget;
    m_applicable.insert(section.widget, section.widget->isVisible());
    return section;
}

// The key is copied into the click handler, so the button opens the same binding for as long as it
// exists. The hover filter is given both icons and is parented to the button.
QPushButton *PropertyEditor::makeBindButton(QWidget *parent, const QString &bindingKey)
{
    auto *button = new QPushButton(parent);
    button->setFixedSize(20, 24);
    button->setIconSize(QSize(12, 12));
    button->setFocusPolicy(Qt::NoFocus);
    button->setStyleSheet(inspectorButtonStyle());
    button->setToolTip(QStringLiteral("Bind…"));
    const QIcon normal(inspectorGlyphPixmap(2, colorText(ThemeColors::textDisabled)));
    button->installEventFilter(new HoverEventFilter(QIcon(inspectorGlyphPixmap(3, colorText(ThemeColors::text))), normal, button));
    button->setIcon(normal);
    connect(button, &QPushButton::clicked, this, [this, bindingKey] { openTagBindingDialog(bindingKey); });
    return button;
}

// Moves the editor, made beforehand by the caller, into a new cell and hands the cell's bind
// button back through bindButton, which must not be null.
QWidget *PropertyEditor::buildPositionCell(QWidget *grid, const QString &label, QWidget *editor, const QString &bindingKey,
                                           QPushButton **bindButton)
{
    auto *cell = new QWidget(grid);
    setFlagStyleSheet(cell, "pePosCell", QStringLiteral("background: %1;").arg(colorText(ThemeColors::bg)));
    cell->setFixedHeight(28);
    auto *layout = new QHBoxLayout(cell);
    layout->setContentsMargins(0, 0, 8, 0);
    layout->setSpacing(6);
    *bindButton = makeBindButton(cell, bindingKey);
    layout->addWidget(*bindButton);
    auto *text = new QLabel(label, cell);
    text->setFixedWidth(40);
    text->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colorText(ThemeColors::muted)));
    layout->addWidget(text);
    editor->setParent(cell);
    // Only the horizontal policy changes, so the editor fills the cell's width and keeps its own
    // height behaviour.
    editor->setSizePolicy(QSizePolicy::Expanding, editor->sizePolicy().verticalPolicy());
    editor->setMinimumWidth(30);
    layout->addWidget(editor, 1);
    return cell;
}

// The name's column is the name's hinted width, so the row goes side by side only where that fits.
// With a 40 px name and a field minimum of 60, the name keeps its full column from 48 + 40 + 4 +
// 60 + 6 = 158 px up. bindButton must not be null, as in buildPositionCell.
QWidget *PropertyEditor::buildKeyRow(QWidget *parent, const QString &label, QWidget *editor, const QString &bindingKey,
                                     QPushButton **bindButton)
{
    auto *row = new QWidget(parent);
    *bindButton = makeBindButton(row, bindingKey);
    auto *text = new QLabel(label, row);
    text->setStyleSheet(keyLabelStyle());
    editor->setParent(row);
    // The bind button's 20 px and 28 px on to the name, which keeps its own width.
    auto *layout = new inspector::NameFieldLayout(row, 48, text->sizeHint().width(), text, editor, *bindButton);
    layout->setContentsMargins(0, 0, 6, 0);
    layout->setSpacing(4);
    applyInspectorRowStyle(row);
    return row;
}

// These editors are made once and stay for the inspector's lifetime: resetSections disables them
// but does not rebuild them. Their bind buttons are collected in m_positionBindButtons under the
// binding key.
void PropertyEditor::buildPositionSection()
{
    QWidget *rows = m_position.rows;
    const auto spin = [this, rows](const char *name, int min, int max) {
        auto *box = new QSpinBox(rows);
        box->setObjectName(QString::fromLatin1(name));
        box->setRange(min, max);
        markUserEdits(box);
        // editingFinished comes with Enter or when the box loses the focus, so an edit is
        // committed as a whole and not digit by digit. The box passes itself along so
        // commitGeometry knows which one changed.
        connect(box, &QSpinBox::editingFinished, this, [this, box] { commitGeometry(box); });
        return box;
    };
    m_xSpin = spin("inspectorX", -9999, 9999);
    m_ySpin = spin("inspectorY", -9999, 9999);
    // Width and height start at 1, so neither can be set to zero or below here; x and y may be
    // negative.
    m_wSpin = spin("inspectorWidth", 1, 9999);
    m_hSpin = spin("inspectorHeight", 1, 9999);

    auto *grid = new QWidget(rows);
    setFlagStyleSheet(grid, "pePosGrid", QStringLiteral("background: %1;").arg(colorText(ThemeColors::borderSubtle)));
    // Two cells a row; one a row on a dock too narrow for two.
    auto *gridLayout = new inspector::CellRowsLayout(grid);
    // The grid's own colour shows through the 1 px gaps and the 1 px bottom margin, which draws
    // the lines between the cells.
    gridLayout->setContentsMargins(0, 0, 0, 1);
    gridLayout->setSpacing(1);
    // QT_TR_NOOP only marks the labels for translation; the tr() in the loop looks them up. Label
    // and binding key differ for the sizes: "w" is bound as "width", "h" as "height".
    const struct {
        const char *label;
        QSpinBox *editor;
        const char *key;
    } cells[] = {{QT_TR_NOOP("x"), m_xSpin, "x"},
                 {QT_TR_NOOP("y"), m_ySpin, "y"},
                 {QT_TR_NOOP("w"), m_wSpin, "width"},
                 {QT_TR_NOOP("h"), m_hSpin, "height"}};
    for (const auto &cell : cells) {
        QPushButton *bind = nullptr;
        gridLayout->addWidget(buildPositionCell(grid, tr(cell.label), cell.editor, QString::fromLatin1(cell.key), &bind));
        m_positionBindButtons.insert(QString::fromLatin1(cell.key), bind);
        cell.editor->setProperty("focusKey", QString::fromLatin1(cell.key));
    }
    m_position.layout->addWidget(grid);

    // Display (In Layout).
    auto *displayRow = new QWidget(rows);
    applyInspectorRowStyle(displayRow);
    auto *displayLayout = new QHBoxLayout(displayRow);
    displayLayout->setContentsMargins(34, 2, 6, 2);
    displayLayout->setSpacing(6);
    auto *displayLabel = new QLabel(tr("Display (In Layout)"), displayRow);
    displayLabel->setStyleSheet(keyLabelStyle());
    m_displayCheck = new QCheckBox(displayRow);
    m_displayCheck->setObjectName(QStringLiteral("inspectorDisplay"));
    // Checked before the signal is connected, so this first setting does not reach
    // commitMetaDisplay.
    m_displayCheck->setChecked(true);
    m_displayCheck->setEnabled(false);
    const QString displayTip = tr("Unchecked removes the component from the layout entirely (CSS display: none). To hide it "
                                  "but keep its space, use META ▸ Visible (In Place).");
    for (QWidget *widget : {static_cast<QWidget *>(displayLabel), displayRow, static_cast<QWidget *>(m_displayCheck)})
        widget->setToolTip(displayTip);
    displayLayout->addWidget(displayLabel);
    displayLayout->addWidget(m_displayCheck, 1);
    // toggled is also emitted when code changes the box, not just the user, so code that sets it
    // has to block its signals, as resetSections does.
    connect(m_displayCheck, &QCheckBox::toggled, this, &PropertyEditor::commitMetaDisplay);
    m_position.layout->addWidget(displayRow);

    m_angleSpin = new QDoubleSpinBox(rows);
    m_angleSpin->setObjectName(QStringLiteral("inspectorAngle"));
    m_angleSpin->setRange(-360, 360);
    m_angleSpin->setSingleStep(1);
    m_angleSpin->setDecimals(1);
    m_angleSpin->setSuffix(QStringLiteral(" °"));
    markUserEdits(m_angleSpin);
    connect(m_angleSpin, &QDoubleSpinBox::editingFinished, this, [this] { commitGeometry(m_angleSpin); });
    m_anchorEdit = new QLineEdit(rows);
    m_anchorEdit->setObjectName(QStringLiteral("inspectorAnchor"));
    m_anchorEdit->setPlaceholderText(QStringLiteral("50% 50%"));
    connect(m_anchorEdit, &QLineEdit::editingFinished, this, [this] { commitGeometry(m_anchorEdit); });

    // Rotation, with its details folded under a disclosure button.
    auto *rotationRow = new QWidget(rows);
    applyInspectorRowStyle(rotationRow);
    auto *rotationLayout = new QHBoxLayout(rotationRow);
    rotationLayout->setContentsMargins(0, 2, 6, 2);
    rotationLayout->setSpacing(6);
    QPushButton *rotationBind = makeBindButton(rotationRow, QStringLiteral("rotation"));
    m_positionBindButtons.insert(QStringLiteral("rotation"), rotationBind);
    rotationLayout->addWidget(rotationBind);
    m_rotationToggle = new QPushButton(rotationRow);
    m_rotationToggle->setObjectName(QStringLiteral("inspectorRotationToggle"));
    m_rotationToggle->setFixedSize(16, 16);
    m_rotationToggle->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; border: none; %3 }"
                                                   "QPushButton:hover { color: %2; }")
                                        .arg(colorText(ThemeColors::muted), colorText(ThemeColors::textSecondary),
                                             fontSizeStyle(0)));
    ui::setDisclosureIcon(m_rotationToggle, true);
    connect(m_rotationToggle, &QPushButton::clicked, this, &PropertyEditor::toggleRotationDetails);
    rotationLayout->addWidget(m_rotationToggle);
    auto *rotationLabel = new QLabel(QStringLiteral("Rotation"), rotationRow);
    rotationLabel->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colorText(ThemeColors::textSecondary)));
    rotationLayout->addWidget(rotationLabel);
    rotationLayout->addStretch(1);
    m_position.layout->addWidget(rotationRow);

    m_rotationDetails = new QWidget(rows);
    m_rotationDetails->setObjectName(QStringLiteral("inspectorRotationDetails"));
    auto *details = new QVBoxLayout(m_rotationDetails);
    details->setContentsMargins(0, 0, 0, 0);
    details->setSpacing(0);
    QPushButton *anchorBind = nullptr;
    QPushButton *angleBind = nullptr;
    // buildKeyRow fills the two button pointers, so they can go into m_positionBindButtons only
    // after both rows are made.
    details->addWidget(buildKeyRow(m_rotationDetails, tr("Anchor"), m_anchorEdit, QStringLiteral("rotation.anchor"), &anchorBind));
    details->addWidget(buildKeyRow(m_rotationDetails, tr("Angle"), m_angleSpin, QStringLiteral("rotation.angle"), &angleBind));
    m_positionBindButtons.insert(QStringLiteral("rotation.anchor"), anchorBind);
    m_positionBindButtons.insert(QStringLiteral("rotation.angle"), angleBind);
    m_position.layout->addWidget(m_rotationDetails);
}

// The flag, the details' visibility and the icon change together. resetSections leaves all three
// alone, so the fold outlasts a change of selection.
void PropertyEditor::toggleRotationDetails()
{
    m_rotationExpanded = !m_rotationExpanded;
    m_rotationDetails->setVisible(m_rotationExpanded);
    ui::setDisclosureIcon(m_rotationToggle, m_rotationExpanded);
}

// Clears a section's rows and keeps the section with its heading. The struct can be const because
// only what its pointers lead to changes; one without a layout is skipped.
void PropertyEditor::emptySection(const Section &section)
{
    if (!section.layout)
        return;
    // Hiding the row that holds the focus hands it down the Tab chain, through the rows hidden
    // after it and out of the dock (onto the canvas), where the rebuilt row cannot take it back.
    // It waits on the inspector instead, for restoreEditorFocus; so does the focus the window gets
    // back when a prompt of the inspector closes.
    takeFocusFrom(section.layout->parentWidget());
    while (QLayoutItem *item = section.layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // Hidden at once, so the old row is not seen next to its replacement before it is
            // deleted.
            widget->hide();
            // Deletion waits for the event loop, so a row whose own signal led here still exists
            // when its handler returns.
            widget->deleteLater();
        }
        // This frees the layout's item only; the widget it wrapped is deleted separately.
        delete item;
    }
}

// Returns the inspector to the state with nothing selected. The constructor uses it for the first
// state and clearJsonSelection for an emptied selection. Rows that depend on a component are
// removed, while the fixed position editors are only disabled.
void PropertyEditor::resetSections()
{
    m_root = false;
    refreshSelectionHeader();
    registerCategoryWidget(m_position.widget, true);
    emptySection(m_props);
    // Marked not applicable as well as hidden; with the mark left on, applyCategoryVisibility at
    // the end would show the section again.
    m_applicable.insert(m_style.widget, false);
    m_style.widget->hide();
    emptySection(m_style);
    m_valueEditors.clear();
    m_bindButtons.clear();
    for (const Section *section : {&m_custom, &m_params, &m_meta, &m_flex}) {
        m_applicable.insert(section->widget, false);
        section->widget->hide();
        emptySection(*section);
    }
    // These point into the META rows just emptied, which the event loop will delete; null keeps
    // later code from reaching a dead widget.
    m_metaCapabilityCombo = nullptr;
    m_metaEffectCombo = nullptr;
    m_metaEffectRow = nullptr;
    m_metaLockedCheck = nullptr;
    m_parentType.clear();
    for (QSpinBox *spin : {m_xSpin, m_ySpin, m_wSpin, m_hSpin})
        spin->setEnabled(false);
    {
        // Without the blocker, setting the box back to checked would emit toggled and call
        // commitMetaDisplay for a change the user did not make. The angle and the anchor are
        // cleared just as quietly.
        const QSignalBlocker display(m_displayCheck);
        const QSignalBlocker angle(m_angleSpin);
        const QSignalBlocker anchor(m_anchorEdit);
        m_displayCheck->setEnabled(false);
        m_displayCheck->setChecked(true);
        m_angleSpin->setEnabled(false);
        m_angleSpin->setValue(0);
        m_anchorEdit->setEnabled(false);
        m_anchorEdit->clear();
    }
    // The position buttons are not rebuilt with a selection, so a style showing a binding of the
    // last component has to be taken back here.
    for (QPushButton *button : std::as_const(m_positionBindButtons))
        button->setStyleSheet(inspectorButtonStyle());
    m_addPropertyButton = nullptr;
    m_addParamButton = nullptr;
    ui::setEmptyState(m_emptyState, tr("No selection"),
                      tr("Select a component on the canvas, or a node in the Project Browser, to edit its properties."));
    m_pageStack->setCurrentIndex(0);
    applyCategoryVisibility();
}

// Ends a pending edit by moving the focus off its editor, which then emits editingFinished and
// commits. It has to run before the selection fields change, or the text would be written with
// another component current. It does nothing in page mode, while the inspector fills itself, or
// with nothing selected.
void PropertyEditor::writeTypingOfShown()
{
    // A view tab clicked or Close view's keys leave the focus in the row being typed in: its
    // text is written while the component it belongs to is still the one shown.
    // The filter holds no edit and keeps its focus.
    if (m_pageMode || m_populating || (!m_single && !m_multi) || window()->focusWidget() == m_filterField)
        return;
    takeFocusFrom(this);
}

// Moves the focus to the inspector itself if it sits strictly inside holder; a null holder or a
// focus elsewhere changes nothing. window()->focusWidget() also names the widget that will get the
// focus back while the window is inactive, which the application's focus widget would not.
void PropertyEditor::takeFocusFrom(const QWidget *holder)
{
    QWidget *focus = window()->focusWidget();
    if (focus && holder && focus != holder && holder->isAncestorOf(focus))
        setFocus(Qt::OtherFocusReason);
}

// Does nothing in page mode, where the inspector shows a page and not a component.
void PropertyEditor::clearJsonSelection()
{
    if (m_pageMode)
        return;
    // Runs when the function leaves, after the fields are cleared and the sections reset, so the
    // events dialog follows the new, empty state. It is created after the page mode check, which
    // returns without it.
    const auto follow = qScopeGuard([this] { followEventsDialog(); });
    // Comes before the fields below are cleared, since the pending edit still needs the component
    // it was typed for.
    writeTypingOfShown();
    m_single = false;
    m_multi = false;
    m_selectedId.clear();
    m_current.clear();
    m_selected.clear();
    resetSections();
}

// Names the kind of selection a remembered tab belongs to: the component's type, or a fixed name
// for the cases without one. Page mode is tested before a multiple selection, and that before the
// root. The angle brackets set the fixed names apart from type names.
QString PropertyEditor::categoryKey() const
{
    if (m_pageMode)
        return QStringLiteral("<page>");
    if (m_multi)
        return QStringLiteral("<multi>");
    if (m_root)
        return QStringLiteral("<root>");
    const QString type = m_current.value(QStringLiteral("type")).toString();
    return type.isEmpty() ? QStringLiteral("<none>") : type;
}

// Case is ignored and a match in either text is enough: "col" finds "wallColor". An empty filter
// matches everything.
bool PropertyEditor::matchesFilter(const QString &first, const QString &second) const
{
    if (m_filterText.isEmpty())
        return true;
    return first.contains(m_filterText, Qt::CaseInsensitive) || second.contains(m_filterText, Qt::CaseInsensitive);
}

void PropertyEditor::onFilterChanged(const QString &text)
{
    // Trimmed, so a filter of spaces alone counts as empty and shows every row.
    m_filterText = text.trimmed();
    if (m_single && !m_multi)
        m_filterTimer->start();
}

void PropertyEditor::applyFilter()
{
    if (m_pageMode) {
        rebuildPagePropsTree();
        return;
    }
    // Checked again because the selection may have changed while the timer ran.
    if (!m_single || m_multi)
        return;
    // Props, style and meta are rebuilt from the component in m_current; the other sections are
    // left as they are.
    const QVariantMap props = m_current.value(QStringLiteral("props")).toMap();
    rebuildPropsSection(props);
    rebuildStyleSection(m_current.value(QStringLiteral("style")).toMap());
    rebuildMetaSection(props.value(QStringLiteral("meta")).toMap());
    // The rebuilt rows have new bind buttons, so their binding marks have to be drawn again;
    // visibility follows once the sections are in place.
    refreshBindingIndicators();
    applyCategoryVisibility();
}

// Records whether a section has something to show for the selection, and shows it only if its tab
// is also the current one. Calling it again for the same section updates the mark without adding
// the section twice; null is ignored.
void PropertyEditor::registerCategoryWidget(QWidget *section, bool applicable)
{
    if (!section)
        return;
    if (!m_registeredSections.contains(section))
        m_registeredSections << section;
    m_applicable.insert(section, applicable);
    section->setVisible(applicable && section->property("inspectorCategory").toString() == m_currentCategory);
}

// Settles the current tab after the sections changed. A tab is enabled when at least one
// applicable section belongs to it. The tab remembered for this kind of selection comes first,
// then the current one if it is available, then the first enabled one.
void PropertyEditor::applyCategoryVisibility()
{
    if (!m_tabBar)
        return;
    QSet<QString> available;
    for (QWidget *section : std::as_const(m_registeredSections))
        if (m_applicable.value(section))
            available.insert(section->property("inspectorCategory").toString());
    const QStringList ids = InspectorTabBar::defaultCategories();
    // Has to be done before firstEnabledCategory is asked below, which goes by these states.
    for (const QString &id : ids)
        m_tabBar->setCategoryEnabled(id, available.contains(id));
    // Nothing on show: the category stays for the next selection (the empty state would pick "layout").
    const bool shown = m_single || m_multi;
    const QString remembered = m_categoryMemory.value(categoryKey());
    if (shown && !remembered.isEmpty() && available.contains(remembered))
        m_currentCategory = remembered;
    if (shown && !available.contains(m_currentCategory)) {
        const QString first = m_tabBar->firstEnabledCategory();
        // Only m_currentCategory changes here, not the memory: a component that lacks the
        // remembered tab does not overwrite the user's choice. With no tab enabled, "props" is
        // taken.
        m_currentCategory = first.isEmpty() ? QStringLiteral("props") : first;
    }
    m_tabBar->setCurrentCategory(m_currentCategory);
    for (QWidget *section : std::as_const(m_registeredSections))
        section->setVisible(m_applicable.value(section)
                            && section->property("inspectorCategory").toString() == m_currentCategory);
}

// Handles a tab the user picked, as opposed to one applyCategoryVisibility fell back to, so this
// is where the choice is remembered and stored. Unknown and disabled ids are ignored.
void PropertyEditor::setInspectorCategory(const QString &categoryId)
{
    if (!m_tabBar || !InspectorTabBar::defaultCategories().contains(categoryId) || !m_tabBar->isCategoryEnabled(categoryId))
        return;
    m_currentCategory = categoryId;
    m_categoryMemory.insert(categoryKey(), categoryId);
    m_tabBar->setCurrentCategory(categoryId);
    for (QWidget *section : std::as_const(m_registeredSections))
        section->setVisible(m_applicable.value(section) && section->property("inspectorCategory").toString() == categoryId);
    // Copied into a QVariantMap because that is the type buildUi accepts when it reads the setting
    // back.
    QVariantMap memory;
    for (auto it = m_categoryMemory.cbegin(); it != m_categoryMemory.cend(); ++it)
        memory.insert(it.key(), it.value());
    ostrel::shell::kitSettings::setValue(QString::fromLatin1(kCategoryMemoryKey), memory);
}

void PropertyEditor::showInspectorPage()
{
    // Index 1 exists only once buildUi has added both pages to the stack.
    if (m_pageStack->count() >= 2)
        m_pageStack->setCurrentIndex(1);
}

// Gives the parameters of the first screen with this name, each with its default. A parameter may
// be a map holding "defaultValue" or the bare value: {speed: {defaultValue: 5}, mode: "auto"}
// becomes {speed: 5, mode: "auto"}. A map without "defaultValue" is passed on whole. An empty or
// unknown name gives an empty map.
QVariantMap PropertyEditor::screenParamDefaults(const QString &screenName) const
{
    if (screenName.isEmpty())
        return {};
    for (const QVariant &entry : m_projectScreens) {
        const QVariantMap screen = entry.toMap();
        if (screen.value(QStringLiteral("name")).toString() != screenName)
            continue;
        QVariantMap defaults;
        const QVariantMap params = screen.value(QStringLiteral("params")).toMap();
        for (auto it = params.cbegin(); it != params.cend(); ++it) {
            const QVariant value = it.value();
            if (value.typeId() == QMetaType::QVariantMap && value.toMap().contains(QStringLiteral("defaultValue")))
                defaults.insert(it.key(), value.toMap().value(QStringLiteral("defaultValue")));
            else
                defaults.insert(it.key(), value);
        }
        return defaults;
    }
    return {};
}

// Serves the column, the two header labels, and the row fields and labels that carry the dynamic
// properties tested here. Events it does not use up go on to the base class, so the watched widget
// still receives them.
bool PropertyEditor::eventFilter(QObject *watched, QEvent *event)
{
    // A value box laid out anew: once the layout settles, the names' column may give it room.
    const bool relaid = watched == m_column && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize);
    if ((relaid || (event->type() == QEvent::Resize && watched->property("fitsKeyColumn").toBool())) && !m_keyFitQueued) {
        // The flag folds a burst of layout and resize events into one fit. The zero timer runs it
        // after the current event is handled, and fitKeyColumnToValues clears the flag when it
        // starts.
        m_keyFitQueued = true;
        QTimer::singleShot(0, this, &PropertyEditor::fitKeyColumnToValues);
    }
    if ((watched == m_nameLabel || watched == m_pathLabel) && event->type() == QEvent::Resize) {
        if (m_nameLabel && m_pathLabel) {
            elideToFullText(m_nameLabel, Qt::ElideMiddle);
            elideToFullText(m_pathLabel, Qt::ElideLeft);
        }
        return QWidget::eventFilter(watched, event);
    }
    if ((event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress)
        && watched->property("escapeCancels").toBool()) {
        auto *key = static_cast<QKeyEvent *>(event);
        auto *edit = qobject_cast<QLineEdit *>(watched);
        if (edit && key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
            // The key is this field's, not the window's.
            event->accept();
            // Qt sends ShortcutOverride before it looks for a shortcut. Accepting it makes Escape
            // arrive as an ordinary key press, and the rename is cancelled then, not here, so it
            // happens once.
            if (event->type() == QEvent::ShortcutOverride)
                return false;
            cancelInlineRename(edit);
            // The key press ends here, so the field itself does not handle the Escape again.
            return true;
        }
    }
    if (event->type() == QEvent::MouseButtonDblClick && m_single) {
        if (auto *label = qobject_cast<QLabel *>(watched)) {
            // Only labels of rows that can be renamed have a "propPath"; a double click on another
            // label passes through unchanged.
            const QString path = label->property("propPath").toString();
            if (!path.isEmpty()) {
                startInlineRename(path, label->property("propDisplayName").toString(), label);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Takes 36 percent of the inspector's width, at most baseWidth, less what the value boxes have
// claimed, but not under 48 or a smaller baseWidth. With baseWidth 120, a 300 px dock gives 108,
// or 56 with a shrink of 52; a 120 px dock gives 43, raised to 48.
int PropertyEditor::keyColumnWidth(int baseWidth) const
{
    // A narrow dock (a laptop screen) gives the value column room before the names.
    return std::clamp(std::min(width() * 36 / 100, baseWidth) - m_keyShrink, std::min(baseWidth, 48), baseWidth);
}

// Finds the value box that lacks the most room for its text and moves the names' column by that
// much, widening single boxes only when the names do not move. The outcome is kept in m_keyShrink,
// from which keyColumnWidth works out each name's width.
void PropertyEditor::fitKeyColumnToValues()
{
    m_keyFitQueued = false;
    if (!m_column)
        return;
    QList<QPair<QWidget *, int>> short_;
    // Starts at the lowest int and not at 0, since a negative figure is meaningful: it lets the
    // names take room back.
    int missing = std::numeric_limits<int>::min();
    for (QWidget *editor : m_column->findChildren<QWidget *>()) {
        const int lacking = missingTextWidth(editor);
        missing = std::max(missing, lacking);
        if (lacking > 0)
            short_.append({editor, lacking});
    }
    // No box gave a figure, so the names keep their width and just the scroll bar is brought up to
    // date.
    if (missing == std::numeric_limits<int>::min()) {
        scrollSidewaysForWidened();
        return;
    }
    // The names give up at most what takes them from their full width to the narrowest.
    const int shrink = std::clamp(m_keyShrink + missing, 0, 52);
    bool namesMoved = false;
    if (shrink != m_keyShrink) {
        m_keyShrink = shrink;
        // A name label carries its full width in "keyColumnWidth"; labels without the property
        // read as 0 and are passed over.
        for (QLabel *label : findChildren<QLabel *>())
            if (const int base = label->property("keyColumnWidth").toInt(); base > 0) {
                const int width = keyColumnWidth(base);
                // Only a name on show gives its box room now.
                namesMoved = namesMoved || (label->isVisible() && label->width() != width);
                label->setFixedWidth(width);
                fitNameToColumn(label);
            }
    }
    // The names are as narrow as they go: a box still short of its text widens the form, which
    // then scrolls sideways.
    if (!namesMoved)
        for (const auto &[editor, lacking] : std::as_const(short_)) {
            // Reached only if no visible name changed width. When one did, its box gains room in
            // the next layout, whose events queue another fit, and widening it now would use the
            // old measure.
            editor->setMinimumWidth(editor->width() + lacking);
            editor->setProperty("widenedToText", true);
        }
    scrollSidewaysForWidened();
}

// Allows the sideways scroll bar only while something on show is wider than the viewport can hold.
// Boxes on hidden tabs do not count, as isVisible is false for them.
void PropertyEditor::scrollSidewaysForWidened()
{
    // Only for a box shown widened: a form that merely ends in a row's margin stays as it was.
    bool widened = false;
    for (QWidget *editor : m_column->findChildren<QWidget *>())
        widened = widened || (editor->isVisible() && editor->property("widenedToText").toBool());
    if (auto *scroll = findChild<QScrollArea *>(QStringLiteral("inspectorScroll"))) {
        // Also a row that cannot go narrower than the dock (a margin's four fields): past the edge
        // with no scroll bar its fields could not be reached.
        widened = widened || m_column->minimumSizeHint().width() > scroll->viewport()->width();
        scroll->setHorizontalScrollBarPolicy(widened ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    }
}

// Keeps the names' column in proportion to the dock's width; a change of height alone leaves the
// names untouched.
void PropertyEditor::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (event->size().width() != event->oldSize().width())
        for (QLabel *label : findChildren<QLabel *>())
            if (const int base = label->property("keyColumnWidth").toInt(); base > 0) {
                // Worked out from the full width kept in the property, not from the label's
                // present width, so a name grows back when the dock is widened.
                label->setFixedWidth(keyColumnWidth(base));
                fitNameToColumn(label);
            }
    if (m_nameLabel && m_pathLabel) {
        elideToFullText(m_nameLabel, Qt::ElideMiddle);
        elideToFullText(m_pathLabel, Qt::ElideLeft);
    }
}

// Context handed over by the main window.

void PropertyEditor::setKestorContext(const QString &baseUrl, const QString &token, const QString &projectName)
{
    m_baseUrl = baseUrl;
    m_token = token;
    // An empty name keeps the one already known. The overload without a project name relies on
    // this, passing an empty string to change just the address and token.
    if (!projectName.isEmpty())
        m_projectName = projectName;
}

void PropertyEditor::setKestorContext(const QString &baseUrl, const QString &token)
{
    setKestorContext(baseUrl, token, QString());
}

void PropertyEditor::setTagClient(KestorTagClient *client)
{
    m_tagClient = client;
}

// Keeps a reduced copy of each screen with its name, kind and params; other members are dropped. A
// screen without a kind becomes a "view". screenParamDefaults reads this copy, so a member it
// needs has to be kept here.
void PropertyEditor::setProjectScreens(const QVariantList &screens)
{
    m_projectScreens.clear();
    m_projectScreens.reserve(screens.size());
    for (const QVariant &entry : screens) {
        const QVariantMap screen = entry.toMap();
        m_projectScreens << QVariantMap{
            {QStringLiteral("name"), screen.value(QStringLiteral("name"))},
            {QStringLiteral("kind"), screen.contains(QStringLiteral("kind")) ? screen.value(QStringLiteral("kind"))
                                                                             : QVariant(QStringLiteral("view"))},
            {QStringLiteral("params"), screen.value(QStringLiteral("params"))}};
    }
}

void PropertyEditor::setProjectPages(const QVariantList &pages)
{
    m_projectPages = pages;
}

// An unchanged list returns early and spares the shown rows a rebuild. A real change rebuilds the
// style section only while a single component is shown, through the variant that keeps what is
// being typed.
void PropertyEditor::setProjectStyleClasses(const QStringList &classNames)
{
    if (classNames == m_styleClasses)
        return;
    m_styleClasses = classNames;
    if (m_single && !m_multi && !m_pageMode)
        rebuildStyleSectionKeepingTyping();
}

// Only stored: rows already on show are not rebuilt by this call.
void PropertyEditor::setNamedQueries(const QVariantList &namedQueries)
{
    m_namedQueries = namedQueries;
}

// The schemas shape the props rows, so a single shown component has them rebuilt at once. Values
// and binding marks are refreshed afterwards, since the rebuilt rows are new widgets.
void PropertyEditor::setComponentSchemas(const QVariantMap &schemas)
{
    m_schemas = schemas;
    if (m_single && !m_multi && !m_pageMode && !m_selectedId.isEmpty()) {
        // The earlier value is put back instead of false, so a call made while the inspector is
        // already filling itself does not end that state early. While the flag is set,
        // writeTypingOfShown does nothing.
        const bool saved = m_populating;
        m_populating = true;
        rebuildPropsSection(m_current.value(QStringLiteral("props")).toMap());
        m_populating = saved;
        refreshRowValues(m_current);
        refreshBindingIndicators();
    }
}

// Stored without touching the rows on show, unlike setComponentSchemas.
void PropertyEditor::setScreenComponents(const QVariantList &components)
{
    m_screenComponents = components;
}

void PropertyEditor::setScreenPropertyScopes(const QVariantMap &customMap, const QVariantMap &paramsMap)
{
    m_screenCustom = customMap;
    m_screenParams = paramsMap;
}

void PropertyEditor::setSessionCustom(const QVariantMap &sessionCustom)
{
    m_sessionCustom = sessionCustom;
}

void PropertyEditor::setActiveScreenName(const QString &screenName)
{
    m_activeScreen = screenName;
}

void PropertyEditor::setTemplateProvenance(const QString &note)
{
    if (!m_templateNote)
        return;
    m_templateNote->setText(note);
    // The label takes whatever width the header has, so the tool tip is where a note too long for
    // it can be read in full.
    m_templateNote->setToolTip(ui::plainToolTip(note));
    // An empty note hides the label, which gives its line in the header back.
    m_templateNote->setVisible(!note.isEmpty());
}

