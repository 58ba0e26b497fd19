/*
 * Shows a component's style as one row per known property, grouped behind a side list, with a
 * search, a live preview and a binding button on each row. A row's value lives in its editor
 * widget and is read back through styleEditorValue; the text shown at opening is kept beside it to
 * tell whether the user changed anything. Edits run through refresh, which renews the markers, the
 * group counts and the preview. OK first checks the changed values and then asks the save check.
 * The dialog writes no style itself: resultStyle merges the changed rows into a style map passed
 * to it.
 */
#include "inspector/StyleEditorDialog.h"

#include "inspector/DialogBands.h"
#include "inspector/HoverEventFilter.h"
#include "inspector/InspectorStyle.h"
#include "inspector/InspectorValues.h"
#include "inspector/PropertyOptionCatalogue.h"
#include "inspector/StyleCatalogue.h"
#include "inspector/StyleRules.h"
#include "ostrel/widgets/WheelGuard.h"

#include "ostrel/icons/IconEngines.h"
#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/DiscardQuestion.h"
#include "ostrel/widgets/ModalPrompts.h"
#include "ostrel/widgets/ScreenFit.h"
#include "ostrel/widgets/UiFactories.h"

#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace ostrel::tessan::inspector {

namespace {

QString hexOf(ColorToken token)
{
    return tokenHex(token);
}

// The text kept in the "styleValue" property is the row's value; the swatch is only its picture.
// An empty text is kept as empty and paints an invalid color. No signal tells of the change, so a
// caller that changes a shown row must call refresh afterwards.
void setStyleColorValue(QPushButton *button, const QString &text)
{
    const QString trimmed = text.trimmed();
    button->setProperty("styleValue", trimmed);
    setColorSwatchIcon(button, trimmed.isEmpty() ? QColor() : colorFromText(trimmed));
}

QString boundBindButtonStyle()
{
    // The numbers in the text, not their places, decide which argument goes where: %5, the font
    // size, stands before %4, the hover color.
    return QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-right: 1px solid %3; %5 margin: 0; "
                          "padding: 0; }QPushButton:hover { color: %4; }")
        .arg(hexOf(ColorToken::bg), hexOf(ColorToken::accent), hexOf(ColorToken::surface), hexOf(ColorToken::text),
             fontSizeStyle(0));
}

// The row's buttons are Tab stops here, so a row can be bound or reset without a mouse.
QString focusRingStyle()
{
    return QStringLiteral("QPushButton:focus { border: 1px solid %1; border-radius: 3px; }").arg(hexOf(ColorToken::accent));
}

// Gives a list of choices only for a key entered under "style." with kind Choice, and null
// otherwise. The pointer leads into the shared catalogue, so the caller does not own it.
const PropertyOptionSpec *styleChoiceSpec(const QString &key)
{
    const auto &catalogue = propertyOptionCatalogue();
    const auto it = catalogue.constFind(QStringLiteral("style.") + key);
    return it != catalogue.constEnd() && it->kind == Choice ? &it.value() : nullptr;
}

// Raises the first letter of each word and leaves the others as they are. Splitting keeps empty
// parts, so double spaces come back unchanged from the join.
QString capitalized(const QString &text)
{
    QStringList parts = text.split(QLatin1Char(' '));
    for (QString &part : parts)
        if (!part.isEmpty())
            part[0] = part.at(0).toUpper();
    return parts.join(QLatin1Char(' '));
}

} // namespace

// The one way to read a row, whatever its editor: an item's data for a combo box, the typed text
// for a field, the stored text for a color row. Comparisons with shownAtOpen rely on both sides
// coming from here. A null or unknown widget gives an empty text.
QString styleEditorValue(QWidget *editor)
{
    if (auto *combo = qobject_cast<QComboBox *>(editor))
        return combo->currentData(Qt::UserRole).toString().trimmed();
    if (auto *line = qobject_cast<QLineEdit *>(editor))
        return line->text().trimmed();
    // A color row's editor is a plain container, so the button is reached through the property
    // that makeEditor set on it.
    if (editor)
        if (auto *button = qobject_cast<QPushButton *>(editor->property("colorButton").value<QObject *>()))
            return button->property("styleValue").toString().trimmed();
    return {};
}

// The style is copied before any row is built, because buildRow and makeEditor use it to tell a
// stored value from a default. The signals of the side list and the search are connected last,
// when the groups and rows they work on exist.
StyleEditorDialog::StyleEditorDialog(const QVariantMap &component, bool isRoot, QWidget *parent)
    : QDialog(parent)
    , m_component(component)
    , m_isRoot(isRoot)
    , m_styleAtOpen(component.value(QStringLiteral("style")).toMap())
{
    setObjectName(QStringLiteral("styleEditorDialog"));
    setWindowTitle(tr("Style"));
    setMinimumSize(560, 420);
    ui::fitToScreen(this, {680, 640});
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    const auto [header, headerLayout] =
        dialogHeader(this, tr("Style"), isRoot ? tr("Screen") : component.value(QStringLiteral("type")).toString(),
                     QStringLiteral("styleEditorSubtitle"));
    m_search = new QLineEdit(header);
    m_search->setObjectName(QStringLiteral("styleEditorSearch"));
    m_search->setPlaceholderText(tr("Search properties…"));
    m_search->setClearButtonEnabled(true);
    m_search->setFixedWidth(180);
    m_search->installEventFilter(this);
    headerLayout->addWidget(m_search);
    layout->addWidget(header);

    auto *body = new QWidget(this);
    auto *bodyLayout = new QHBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(0);
    m_nav = new QListWidget(body);
    m_nav->setObjectName(QStringLiteral("styleEditorGroups"));
    m_nav->setFixedWidth(140);
    m_nav->setFrameShape(QFrame::NoFrame);
    m_nav->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_nav->setStyleSheet(dialogSidebarStyle());
    bodyLayout->addWidget(m_nav);
    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *previewBox = new QWidget(body);
    previewBox->setFixedHeight(96);
    setFlagStyleSheet(previewBox, "peStylePreview",
                      QStringLiteral("background: %2; border: 1px solid %1; %3")
                          .arg(hexOf(ColorToken::borderSubtle), hexOf(ColorToken::inputBg), borderRadiusCss(8)));
    auto *previewLayout = new QVBoxLayout(previewBox);
    previewLayout->setContentsMargins(10, 10, 10, 10);
    m_preview = new QLabel(QStringLiteral("Preview 123"), previewBox);
    m_preview->setObjectName(QStringLiteral("styleEditorPreview"));
    m_preview->setAlignment(Qt::AlignCenter);
    // Opacity is shown through this effect, not through the style sheet. The label owns it, and
    // updatePreview casts the label's effect to this type without a check, so it must not be
    // replaced by another kind.
    m_preview->setGraphicsEffect(new QGraphicsOpacityEffect(m_preview));
    static_cast<QGraphicsOpacityEffect *>(m_preview->graphicsEffect())->setOpacity(1);
    previewLayout->addWidget(m_preview, 0, Qt::AlignCenter);
    column->addWidget(previewBox);
    auto *scroll = m_scroll = new QScrollArea(body);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // No Tab stop of its own, which would show nothing: Tab goes through its fields and scrolls to them.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: %1; border: none; }").arg(hexOf(ColorToken::bg)));
    auto *content = new QWidget;
    setFlagStyleSheet(content, "peFill", QStringLiteral("background: %1;").arg(hexOf(ColorToken::bg)));
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(0);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);
    bodyLayout->addLayout(column, 1);
    layout->addWidget(body, 1);

    QString previousGroup;
    for (const StylePropertySpec &spec : styleProperties()) {
        // A new section starts when the group name changes, so side list row i and m_groups[i] are
        // the same group. The check for an empty list covers the first entry, whose group has no
        // predecessor to differ from.
        if (m_groups.isEmpty() || spec.group != previousGroup) {
            previousGroup = spec.group;
            Group group;
            group.name = spec.group;
            auto *item = new QListWidgetItem(m_nav);
            item->setSizeHint(QSize(140, 30));
            auto *itemWidget = new QWidget(m_nav);
            auto *itemLayout = new QHBoxLayout(itemWidget);
            itemLayout->setContentsMargins(12, 0, 10, 0);
            itemLayout->setSpacing(6);
            group.navLabel = new QLabel(spec.group, itemWidget);
            group.navLabel->setStyleSheet(QStringLiteral("color: %1; background: transparent; %2")
                                              .arg(hexOf(ColorToken::textSecondary), fontSizeStyle(1)));
            itemLayout->addWidget(group.navLabel);
            itemLayout->addStretch(1);
            group.countBadge = new QLabel(itemWidget);
            group.countBadge->setObjectName(QStringLiteral("styleEditorBadge_") + spec.group);
            group.countBadge->setAlignment(Qt::AlignCenter);
            group.countBadge->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; %3 padding: 1px 6px; %4 }")
                                                .arg(hexOf(ColorToken::accent), hexOf(ColorToken::accentSoft),
                                                     borderRadiusCss(8), fontSizeStyle(0)));
            group.countBadge->hide();
            itemLayout->addWidget(group.countBadge);
            m_nav->setItemWidget(item, itemWidget);
            group.section = new QWidget(content);
            group.section->setObjectName(QStringLiteral("styleEditorSection_") + spec.group);
            auto *sectionLayout = new QVBoxLayout(group.section);
            sectionLayout->setContentsMargins(0, 0, 0, 0);
            sectionLayout->setSpacing(0);
            group.header = new QWidget(group.section);
            auto *headerRow = new QHBoxLayout(group.header);
            headerRow->setContentsMargins(14, 10, 8, 4);
            auto *headerText = new QLabel(spec.group.toUpper(), group.header);
            headerText->setStyleSheet(QStringLiteral("color: %1; %2 font-weight: 700; letter-spacing: 1px; background: transparent;")
                                          .arg(hexOf(ColorToken::accent), fontSizeStyle(0)));
            headerRow->addWidget(headerText);
            headerRow->addStretch(1);
            sectionLayout->addWidget(group.header);
            // The heading inside a section shows only during a search, when several groups can
            // stand below each other; otherwise the side list names the group. The section itself
            // waits for selectGroup.
            group.header->hide();
            group.section->hide();
            contentLayout->addWidget(group.section);
            m_groups << group;
        }
        // The group in the list is passed, not the local one it was copied from, since buildRow
        // adds the row's index to it.
        buildRow(m_groups.last(), spec, m_groups.last().section);
    }
    // Takes up the spare height, so a short group stays at the top and its rows do not spread out.
    contentLayout->addStretch(1);

    const auto [footer, footerLayout] = dialogFooter(this);
    m_problem = new QLabel(footer);
    m_problem->setObjectName(QStringLiteral("styleEditorProblem"));
    // Plain text shows angle brackets in a message as they are and does not read them as markup.
    m_problem->setTextFormat(Qt::PlainText);
    m_problem->setWordWrap(true);
    ui::setState(m_problem, "warning");
    m_problem->hide();
    footerLayout->addWidget(m_problem, 1);
    auto *box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, footer);
    ui::setVariant(box->button(QDialogButtonBox::Ok), "primary");
    // Both slots are virtual, so the buttons reach this class's accept and reject with their
    // checks, though the base class is named here.
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    footerLayout->addWidget(box);
    layout->addWidget(footer);

    connect(m_nav, &QListWidget::currentRowChanged, this, &StyleEditorDialog::selectGroup);
    connect(m_search, &QLineEdit::textChanged, this, &StyleEditorDialog::search);
    if (!m_groups.isEmpty())
        m_nav->setCurrentRow(0);
    // Sets the first markers, counts and preview; the rows were built with their markers and reset
    // buttons hidden.
    refresh();
}

bool StyleEditorDialog::eventFilter(QObject *watched, QEvent *event)
{
    // Return in the search only ends the search: it would otherwise press OK and write the style.
    if (watched == m_search && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            event->accept();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Stops at the first changed row with a problem, brings it into view and leaves the dialog open.
// Rows are walked group by group, so the side list entry to open is known when one fails. Only
// when all changed rows pass does the save check run.
void StyleEditorDialog::accept()
{
    for (int g = 0; g < m_groups.size(); ++g) {
        for (int index : std::as_const(m_groups.at(g).rows)) {
            const Row &row = m_rows.at(index);
            const QString value = styleEditorValue(row.editor);
            // Bound rows, whose editor is disabled, and rows still showing their opening text are
            // not checked, so an odd value that was already stored does not block OK.
            if (!row.editor->isEnabled() || value == row.shownAtOpen)
                continue;
            const QString problem = styleValueProblem(value);
            if (problem.isEmpty())
                continue;
            m_problem->setText(row.spec->label + QStringLiteral(": ") + problem);
            m_problem->show();
            // Without a search, choosing the group shows its section. During a search selectGroup
            // leaves the sections alone, so the row is uncovered by hand instead.
            if (m_search->text().trimmed().isEmpty()) {
                m_nav->setCurrentRow(g);
            } else {
                // Shown among the search's matches, though the search left it out.
                m_groups.at(g).section->show();
                m_groups.at(g).header->show();
                row.rowWidget->show();
            }
            // A color row's container is not what the user works with, so the focus goes to the
            // button inside it.
            QWidget *field = row.editor;
            if (auto *button = qobject_cast<QPushButton *>(row.editor->property("colorButton").value<QObject *>()))
                field = button;
            field->setFocus(Qt::OtherFocusReason);
            m_scroll->ensureWidgetVisible(field);
            if (auto *line = qobject_cast<QLineEdit *>(field))
                line->selectAll();
            return;
        }
    }
    // Clears the message of an earlier failed try, which would otherwise stay up beside the
    // question asked below.
    m_problem->hide();
    // An empty text means nothing stands in the way, and it is also the answer when no check was
    // set.
    const QString changedMeanwhile = m_saveCheck ? m_saveCheck() : QString();
    if (changedMeanwhile.isEmpty()) {
        QDialog::accept();
        return;
    }
    // Asked without waiting: Keep editing leaves the dialog up as it is.
    askReplaceChangedMeanwhile(this, changedMeanwhile, [this] { QDialog::accept(); });
}

// Turns a style key into the label its row shows, such as "fontSize" into "Font Size"; a key
// without a row comes back unchanged.
QString StyleEditorDialog::fieldLabel(const QString &key) const
{
    const auto it = m_rowByKey.constFind(key);
    return it == m_rowByKey.constEnd() ? key : m_rows.at(it.value()).spec->label;
}

// Compares with what the editor showed at opening, not with the default, so a value changed and
// then typed back is no change.
bool StyleEditorDialog::hasChanges() const
{
    // A bound row keeps its stored value whatever its field shows; its binding is written at once.
    return std::any_of(m_rows.cbegin(), m_rows.cend(), [](const Row &row) {
        return row.editor->isEnabled() && styleEditorValue(row.editor) != row.shownAtOpen;
    });
}

// Cancel, Escape and the window's close button all lead here, so unsaved edits are asked about
// whichever way the dialog is left.
void StyleEditorDialog::reject()
{
    if (hasChanges()) {
        // Asked without waiting; the dialog may have been closed unasked meanwhile.
        ui::askDiscardChangesThen(this, [this] {
            if (isVisible())
                QDialog::reject();
        });
        return;
    }
    QDialog::reject();
}

// Depends on the component as well as the key: fontSize gives "32px" for an "icon" and "14px" for
// a "label". A key without a default gives an empty text.
QString StyleEditorDialog::defaultText(const QString &key) const
{
    return defaultStyleValue(m_component, m_isRoot, key).toString();
}

// Builds the widgets of one property, records the row under its key and in its group, then
// connects its buttons. The spec is kept by address, which works because styleProperties returns a
// list that lives on after the dialog.
void StyleEditorDialog::buildRow(Group &group, const StylePropertySpec &spec, QWidget *section)
{
    const QString path = QStringLiteral("style.") + spec.key;
    const QString fallback = defaultText(spec.key);
    // Presence in the map decides, not content: a stored empty text counts as stored and is not
    // replaced by the default here.
    const bool stored = m_styleAtOpen.contains(spec.key);
    const QString value = stored ? m_styleAtOpen.value(spec.key).toString() : fallback;
    const bool bound = m_component.value(QStringLiteral("bindings")).toMap().contains(path);

    Row row;
    row.spec = &spec;
    row.rowWidget = new QWidget(section);
    row.rowWidget->setObjectName(QStringLiteral("styleEditorRow_") + spec.key);
    row.rowWidget->setProperty("styleRow", true);
    row.rowWidget->setAttribute(Qt::WA_Hover);
    auto *layout = new QHBoxLayout(row.rowWidget);
    layout->setContentsMargins(0, 2, 8, 2);
    layout->setSpacing(6);
    row.bindButton = new QPushButton(row.rowWidget);
    row.bindButton->setFixedSize(20, 24);
    row.bindButton->setIconSize(QSize(12, 12));
    row.bindButton->setObjectName(QStringLiteral("styleEditorBind_") + spec.key);
    row.bindButton->setFocusPolicy(Qt::TabFocus);
    row.bindButton->setToolTip(QStringLiteral("Bind…"));
    row.bindButton->setAccessibleName(QStringLiteral("Bind…"));
    row.bindButton->installEventFilter(new HoverEventFilter(QIcon(inspectorGlyphPixmap(3, hexOf(ColorToken::text))),
                                                            QIcon(inspectorGlyphPixmap(2, hexOf(ColorToken::textDisabled))),
                                                            row.bindButton));
    layout->addWidget(row.bindButton);
    row.modifiedMarker = new QLabel(QStringLiteral("\u25CF"), row.rowWidget);
    row.modifiedMarker->setObjectName(QStringLiteral("styleEditorModified_") + spec.key);
    row.modifiedMarker->setFixedWidth(10);
    row.modifiedMarker->setAlignment(Qt::AlignCenter);
    row.modifiedMarker->setStyleSheet(
        QStringLiteral("color: %1; background: transparent; %2").arg(hexOf(ColorToken::accent), fontSizeStyle(0)));
    row.modifiedMarker->hide();
    layout->addWidget(row.modifiedMarker);
    auto *label = new QLabel(spec.label, row.rowWidget);
    label->setFixedWidth(130);
    label->setProperty("styleRowLabel", true);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(hexOf(ColorToken::muted)));
    layout->addWidget(label);
    row.editor = makeEditor(spec, value, fallback, row.rowWidget);
    row.editor->setObjectName(QStringLiteral("styleEditorField_") + spec.key);
    layout->addWidget(row.editor, 1);
    row.resetButton = new QPushButton(row.rowWidget);
    row.resetButton->setObjectName(QStringLiteral("styleEditorReset_") + spec.key);
    row.resetButton->setIcon(QIcon(new ThemedGlyphIconEngine(QStringLiteral("restart_alt"), 2)));
    row.resetButton->setIconSize(QSize(14, 14));
    row.resetButton->setToolTip(tr("Reset to default"));
    row.resetButton->setAccessibleName(tr("Reset to default"));
    row.resetButton->setFixedSize(20, 20);
    row.resetButton->setFocusPolicy(Qt::TabFocus);
    row.resetButton->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none; %3 padding: 0; }"
                                                  "QPushButton:hover { color: %2; }QPushButton:disabled { color: transparent; }")
                                       .arg(hexOf(ColorToken::muted), hexOf(ColorToken::accent), fontSizeStyle(1))
                                   + focusRingStyle());
    row.resetButton->hide();
    layout->addWidget(row.resetButton);
    // Needs both the bind button and the editor to exist, and so comes after both are made.
    setRowBound(row, bound);
    row.rowWidget->setStyleSheet(
        QStringLiteral("QWidget[styleRow=\"true\"] { background: transparent; border-bottom: 1px solid %1; }"
                       "QWidget[styleRow=\"true\"]:hover { background: %4; }"
                       "QWidget[styleRow=\"true\"] QLabel[styleRowLabel=\"true\"] { color: %2; }"
                       "QWidget[styleRow=\"true\"]:hover QLabel[styleRowLabel=\"true\"] { color: %3; }")
            .arg(hexOf(ColorToken::borderSubtle), hexOf(ColorToken::muted), hexOf(ColorToken::textSecondary),
                 hexOf(ColorToken::fill)));
    section->layout()->addWidget(row.rowWidget);
    // Read back from the editor, not taken from the stored text, because the editor may spell it
    // differently: a stored "Bold" opens as the item "bold". Keeping "Bold" would make an
    // untouched row look changed.
    row.shownAtOpen = styleEditorValue(row.editor);
    // The connections below hold this index and look the row up again. A reference to the row
    // could dangle once later rows make the list grow.
    const int index = int(m_rows.size());
    m_rows << row;
    m_rowByKey.insert(spec.key, index);
    group.rows << index;

    connect(row.bindButton, &QPushButton::clicked, this, [this, index, path] {
        if (!m_bind)
            return;
        // The answer may come after the dialog is gone, so the callback holds a guarded pointer
        // and does nothing once that is null.
        const QPointer<StyleEditorDialog> self(this);
        m_bind(path, [self, index, path](const QVariantMap &bindings) {
            // The new bindings decide the state, so the same callback serves for a binding that
            // was added and for one that was removed.
            if (self)
                self->setRowBound(self->m_rows[index], bindings.contains(path));
        });
    });
    connect(row.resetButton, &QPushButton::clicked, this, [this, index] {
        Row &target = m_rows[index];
        // Asked before the reset, because hiding the button takes the focus away from it.
        const bool keys = target.resetButton->hasFocus();
        reset(target);
        // The button hides once the row is back to its default; the keys go on in the row's field.
        if (keys && target.editor->isEnabled()) {
            QWidget *field = target.editor;
            if (auto *button = qobject_cast<QWidget *>(field->property("colorButton").value<QObject *>()))
                field = button;
            field->setFocus(Qt::TabFocusReason);
        }
    });
}

// Picks the editor by looking the key up: a combo box if the option catalogue has choices for it,
// a color button if isColorKey accepts it, else a text field. The spec's own kind, options and
// units are not read here, so a new choice needs an entry in the option catalogue as well.
QWidget *StyleEditorDialog::makeEditor(const StylePropertySpec &spec, const QString &value, const QString &defaultValue,
                                       QWidget *parent)
{
    if (const PropertyOptionSpec *choice = styleChoiceSpec(spec.key)) {
        auto *combo = new QComboBox(parent);
        combo->setMinimumHeight(24);
        combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        combo->setMinimumContentsLength(4);
        combo->setSizePolicy(QSizePolicy::Expanding, combo->sizePolicy().verticalPolicy());
        for (const QString &option : choice->options) {
            // The same rule as splitChoice: two parts are label and value, and anything else
            // serves as both. The value goes into the item's data, where styleEditorValue reads
            // it.
            const QStringList parts = option.split(QLatin1Char('|'));
            if (parts.size() == 2)
                combo->addItem(parts.at(0), parts.at(1));
            else
                combo->addItem(option, option);
        }
        // The lookup is exact, so the value is lowered to match the lower-case items of the style
        // lists: "Bold" finds "bold".
        int index = combo->findData(value.toLower());
        // A stored value the list does not offer stays what it is: shown as an item of its own.
        if (index < 0 && m_styleAtOpen.contains(spec.key) && !value.trimmed().isEmpty()) {
            // A stored font weight of "950", say, joins the eleven listed weights as index 11 and
            // is selected.
            combo->addItem(value.trimmed(), value.trimmed());
            index = combo->count() - 1;
        }
        // Reached when a stored text is empty or a value that is not stored is missing from the
        // list. The default is tried next, then the first item, so a non-empty list has a
        // selection.
        if (index < 0)
            index = combo->findData(defaultValue.toLower());
        combo->setCurrentIndex(index < 0 ? 0 : index);
        // Scrolling the list of rows passes over the boxes: OK would write what a pass changed.
        ui::wheelOnlyWithFocus(combo);
        // Connected after the selection is made, so filling the box does not start a refresh while
        // the rows are still being built.
        connect(combo, &QComboBox::currentIndexChanged, this, &StyleEditorDialog::refresh);
        return combo;
    }
    if (isColorKey(QStringLiteral("style.") + spec.key)) {
        auto *container = new QWidget(parent);
        auto *layout = new QHBoxLayout(container);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(4);
        auto *button = new QPushButton(container);
        button->setObjectName(QStringLiteral("styleEditorColor_") + spec.key);
        button->setFixedHeight(24);
        layout->addWidget(button, 1);
        // Links the container to its button for the code that handles rows in general. Disabling
        // the container disables the button too, so a bound color row needs no special care.
        container->setProperty("colorButton", QVariant::fromValue<QObject *>(button));
        setStyleColorValue(button, value);
        connect(button, &QPushButton::clicked, this, [this, button] { pickRowColor(button); });
        return container;
    }
    // A value that is not stored opens as the default's text, not as an empty field. The
    // placeholder shows the same default once the user clears it.
    auto *line = new QLineEdit(value, parent);
    line->setMinimumHeight(24);
    if (!defaultValue.isEmpty())
        line->setPlaceholderText(defaultValue);
    connect(line, &QLineEdit::textChanged, this, &StyleEditorDialog::refresh);
    return line;
}

// Changes the bind button's look and enables or disables the editor. That enabled state is what
// accept, hasChanges and resultStyle read as "not bound", so disabling an editor or one of its
// parents for another reason would make them skip its value.
void StyleEditorDialog::setRowBound(Row &row, bool bound)
{
    row.bindButton->setProperty("isBound", bound);
    row.bindButton->setStyleSheet((bound ? boundBindButtonStyle() : inspectorButtonStyle()) + focusRingStyle());
    row.bindButton->setIcon(bound ? QIcon(inspectorGlyphPixmap(0, hexOf(ColorToken::accent)))
                                  : QIcon(inspectorGlyphPixmap(2, hexOf(ColorToken::textDisabled))));
    row.editor->setEnabled(!bound);
    if (auto *line = qobject_cast<QLineEdit *>(row.editor))
        setBoundEditorStyle(line, bound);
}

// Works through all rows on each edit, which keeps the counts free of drift. The marker compares
// with the default while hasChanges compares with the opening text, so a row stored as "20px" is
// marked at once though nothing has been edited.
void StyleEditorDialog::refresh()
{
    for (Group &group : m_groups) {
        int count = 0;
        for (int index : std::as_const(group.rows)) {
            Row &row = m_rows[index];
            const bool modified =
                differsFromStyleDefault(m_component, m_isRoot, row.spec->key, styleEditorValue(row.editor));
            row.modifiedMarker->setVisible(modified);
            row.resetButton->setVisible(modified);
            row.resetButton->setEnabled(modified);
            count += modified ? 1 : 0;
        }
        group.countBadge->setText(QString::number(count));
        group.countBadge->setVisible(count > 0);
    }
    updatePreview();
}

// What the component would show for a key right now: the row's text, or the default when that is
// empty or the key has no row. An "icon" whose font size field is cleared still gives "32px".
QString StyleEditorDialog::effectiveValue(const QString &key) const
{
    const auto it = m_rowByKey.constFind(key);
    const QString value = it == m_rowByKey.constEnd() ? QString() : styleEditorValue(m_rows.at(it.value()).editor);
    return (value.isEmpty() ? defaultText(key) : value).trimmed();
}

// Redraws the sample from the rows' present values. Most properties pass through as style sheet
// declarations; alignment, letter case, underline, strike-out and opacity are set on the label by
// code.
void StyleEditorDialog::updatePreview()
{
    static const std::pair<const char *, const char *> declared[] = {
        {"color", "color"},           {"backgroundColor", "background-color"}, {"fontSize", "font-size"},
        {"fontWeight", "font-weight"}, {"fontStyle", "font-style"},            {"letterSpacing", "letter-spacing"},
        {"borderWidth", "border-width"}, {"borderStyle", "border-style"},      {"borderColor", "border-color"},
        {"borderRadius", "border-radius"}, {"padding", "padding"}};
    QString declarations;
    for (const auto &[key, css] : declared) {
        const QString value = effectiveValue(QString::fromLatin1(key));
        // A brace or semicolon would end the declaration or the rule early and spoil the whole
        // sheet, so such a value is left out and the other declarations still apply.
        if (value.isEmpty() || value.contains(QLatin1Char('{')) || value.contains(QLatin1Char('}')) || value.contains(QLatin1Char(';')))
            continue;
        declarations += QString::fromLatin1(css) + QLatin1Char(':') + value + QLatin1Char(';');
    }
    // The second rule has the same selector as the first, so its declarations win: a padding of
    // "2px" replaces the 6px and 14px, while a key left out above keeps the base look.
    m_preview->setStyleSheet(QStringLiteral("QLabel { min-height: 48px; padding: 6px 14px; color: %1; background: transparent; "
                                            "border: none; }")
                                 .arg(hexOf(ColorToken::textSecondary))
                             + QStringLiteral("QLabel { ") + declarations + QStringLiteral(" }"));
    const QString align = effectiveValue(QStringLiteral("textAlign"));
    Qt::Alignment horizontal = Qt::AlignLeft;
    if (align == QLatin1String("center"))
        horizontal = Qt::AlignHCenter;
    else if (align == QLatin1String("right"))
        horizontal = Qt::AlignRight;
    else if (align == QLatin1String("justify"))
        horizontal = Qt::AlignJustify;
    m_preview->setAlignment(horizontal | Qt::AlignVCenter);
    // Starts from the original wording on each run, so changing from "uppercase" to "none" brings
    // the mixed case back.
    QString text = QStringLiteral("Preview 123");
    const QString transform = effectiveValue(QStringLiteral("textTransform"));
    if (transform == QLatin1String("uppercase"))
        text = text.toUpper();
    else if (transform == QLatin1String("lowercase"))
        text = text.toLower();
    else if (transform == QLatin1String("capitalize"))
        text = capitalized(text);
    m_preview->setText(text);
    // Read after the style sheet is set, so family, size and weight are carried along. Both flags
    // are written whatever the value, so that "none" clears an earlier line.
    QFont font = m_preview->font();
    const QString decoration = effectiveValue(QStringLiteral("textDecoration"));
    font.setUnderline(decoration == QLatin1String("underline"));
    font.setStrikeOut(decoration == QLatin1String("line-through"));
    m_preview->setFont(font);
    bool ok = false;
    const double opacity = effectiveValue(QStringLiteral("opacity")).toDouble(&ok);
    // A number is held between 0 and 1, so "1.5" shows as 1 and "0.4" as 0.4. An empty text or one
    // such as "50%" is no number and shows fully opaque.
    static_cast<QGraphicsOpacityEffect *>(m_preview->graphicsEffect())->setOpacity(ok ? std::clamp(opacity, 0.0, 1.0) : 1.0);
}

void StyleEditorDialog::selectGroup(int index)
{
    // The search clears the side list's selection, which arrives here as -1; returning at once
    // keeps the group to go back to.
    if (index < 0)
        return;
    m_currentGroup = index;
    for (int i = 0; i < m_groups.size(); ++i)
        m_groups[i].navLabel->setStyleSheet(
            i == index ? QStringLiteral("color: %1; background: transparent; %2 font-weight: 600;")
                             .arg(hexOf(ColorToken::text), fontSizeStyle(1))
                       : QStringLiteral("color: %1; background: transparent; %2").arg(hexOf(ColorToken::textSecondary), fontSizeStyle(1)));
    // While a search is on, it alone decides which sections show; only the label's weight and
    // color follow the selection.
    if (!m_search->text().trimmed().isEmpty())
        return;
    for (int i = 0; i < m_groups.size(); ++i)
        m_groups[i].section->setVisible(i == index);
}

// Filters rows by label or key, ignoring case: "radius" finds the four rows with that word, and
// "font-value" finds "Value Font" through its key. The side list is disabled meanwhile, since
// matches can come from several groups.
void StyleEditorDialog::search(const QString &text)
{
    const QString query = text.trimmed().toLower();
    m_nav->setEnabled(query.isEmpty());
    if (query.isEmpty()) {
        for (Group &group : m_groups) {
            group.header->hide();
            for (int index : std::as_const(group.rows))
                m_rows[index].rowWidget->show();
        }
        // Selects the group from before the search, and selectGroup then hides the other sections.
        // That works only because the field is empty by now.
        m_nav->setCurrentRow(m_currentGroup);
        return;
    }
    const int remembered = m_currentGroup;
    // Dropping the selection makes the later return to the same row a real change. Otherwise no
    // signal would come when the search ends, and the sections would stay as the search left them.
    m_nav->setCurrentRow(-1);
    m_currentGroup = remembered;
    for (Group &group : m_groups) {
        bool any = false;
        for (int index : std::as_const(group.rows)) {
            Row &row = m_rows[index];
            const bool match = row.spec->label.toLower().contains(query) || row.spec->key.toLower().contains(query);
            row.rowWidget->setVisible(match);
            any = any || match;
        }
        // A group without a match disappears with its heading, so no empty section is left between
        // the hits.
        group.header->setVisible(any);
        group.section->setVisible(any);
    }
}

// Brings a row to a state that counts as default: the default's item for a combo box, an empty
// text for the others. Either way the marker goes, and resultStyle removes the key if the row had
// opened with something else.
void StyleEditorDialog::reset(Row &row)
{
    if (auto *combo = qobject_cast<QComboBox *>(row.editor)) {
        const int index = combo->findData(defaultText(row.spec->key).toLower());
        combo->setCurrentIndex(index < 0 ? 0 : index);
    } else if (auto *line = qobject_cast<QLineEdit *>(row.editor)) {
        line->clear();
    } else if (auto *button = qobject_cast<QPushButton *>(row.editor->property("colorButton").value<QObject *>())) {
        setStyleColorValue(button, QString());
    }
    // The color button sends no signal of its own, so the markers and the preview would stay stale
    // without this call.
    refresh();
}

void StyleEditorDialog::pickRowColor(QPushButton *button)
{
    const QString current = button->property("styleValue").toString();
    const QColor initial = current.isEmpty() ? QColor() : colorFromText(current);
    // Not waited for: over the dialog, and gone with it.
    auto *picker = new QColorDialog(initial, this);
    // Frees the picker when it closes; as a child of the dialog it would otherwise stay until the
    // dialog goes, one more for each pick.
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->setObjectName(QStringLiteral("styleEditorColorPicker"));
    picker->setWindowTitle(QStringLiteral("Select Color"));
    picker->setOption(QColorDialog::ShowAlphaChannel);
    // The choice arrives later through a signal, so the button is held by a guarded pointer and
    // checked before use.
    const QPointer<QPushButton> target(button);
    connect(picker, &QColorDialog::colorSelected, this, [this, target](const QColor &chosen) {
        if (!target || !chosen.isValid())
            return;
        setStyleColorValue(target, colorToText(chosen));
        refresh();
    });
    picker->open();
}

// Applies only the user's edits to the style passed in, so keys without a row and changes made
// elsewhere to untouched keys survive. The bindings are passed in too, because a row may have been
// bound elsewhere while its editor here is still enabled.
QVariantMap StyleEditorDialog::resultStyle(const QVariantMap &current, const QVariantMap &bindings) const
{
    QVariantMap style = current;
    for (const Row &row : m_rows) {
        const QString &key = row.spec->key;
        // A bound row keeps its stored value whatever its field shows.
        if (!row.editor->isEnabled() || bindings.contains(QStringLiteral("style.") + key))
            continue;
        const QString value = styleEditorValue(row.editor);
        // A field left as it opened keeps the value there now, its type and spelling, or its absence.
        if (value == row.shownAtOpen)
            continue;
        // A default is stored as absence: on a "label", fontSize changed from "20px" to "14px"
        // removes the key, and a cleared field does the same. Anything else is written as text,
        // even where a number was stored before.
        if (value.isEmpty() || value == defaultText(key).trimmed())
            style.remove(key);
        else
            style.insert(key, value);
    }
    return style;
}

} // namespace ostrel::tessan::inspector
