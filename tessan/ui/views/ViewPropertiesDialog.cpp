/*
 * Turns a view's property map into an editable modal form and turns the form back into a compact
 * popup-defaults map. The constructor fills the widgets, and from then on they are the only store
 * for the settings the form knows, while other keys wait untouched in m_unknownDefaults. Save runs
 * validateName, then accept, which hands the final close to the optional save check. viewName and
 * popupDefaults read the widgets on demand, so their results follow every edit.
 */
#include "ui/views/ViewPropertiesDialog.h"

#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/ScreenFit.h"
#include "ostrel/widgets/UiFactories.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace ostrel::tessan {

namespace {

// The error text in validateName spells this number out, so the two must change together.
constexpr int kMaxViewNameChars = 64;

// A key listed here is not carried over in m_unknownDefaults, so popupDefaults must write it
// itself; a key added here without a widget and an insert there would vanish on save.
const QStringList &knownPopupKeys()
{
    static const QStringList keys{QStringLiteral("title"),     QStringLiteral("width"),     QStringLiteral("height"),
                                  QStringLiteral("modal"),     QStringLiteral("draggable"), QStringLiteral("resizable"),
                                  QStringLiteral("showClose"), QStringLiteral("frameless"), QStringLiteral("presentation"),
                                  QStringLiteral("side")};
    return keys;
}

// A type outside the table is shown as it is stored: "flex-row" reads "Flex Row", while "grid"
// stays "grid".
QString rootDisplayName(const QString &type)
{
    static const QHash<QString, QString> names{{QStringLiteral("canvas"), QStringLiteral("Canvas")},
                                               {QStringLiteral("coordinate"), QStringLiteral("Coordinate Container")},
                                               {QStringLiteral("flex-row"), QStringLiteral("Flex Row")},
                                               {QStringLiteral("flex-column"), QStringLiteral("Flex Column")}};
    return names.value(type, type);
}

// Zero means "auto", because a spin box shows its special text at its minimum. A missing size also
// arrives as 0 through toInt.
QSpinBox *autoSpinBox(QWidget *parent, int value)
{
    auto *box = new QSpinBox(parent);
    // The range must come before the value: a new spin box stops at 99, so 640 would be cut down
    // to 99. Values outside the range are clamped, for example -5 to 0.
    box->setRange(0, 10000);
    box->setSpecialValueText(QStringLiteral("auto"));
    box->setValue(value);
    return box;
}

// Item 0 must be the default entry: findData gives -1 for a value the combo lacks, and that falls
// back to 0. For the side combo, "left" selects index 1 and "top" selects index 0.
void selectByData(QComboBox *combo, const QString &value)
{
    const int index = combo->findData(value);
    combo->setCurrentIndex(index > 0 ? index : 0);
}

} // namespace

// The original name is trimmed just as viewName trims the field, so a stored name with outer
// spaces still counts as unchanged in validateName.
ViewPropertiesDialog::ViewPropertiesDialog(const QVariantMap &view, QWidget *parent)
    : QDialog(parent)
    , m_originalName(view.value(QStringLiteral("name")).toString().trimmed())
{
    setWindowTitle(QStringLiteral("View properties"));
    setObjectName(QStringLiteral("viewPropertiesDialog"));
    setMinimumWidth(420);
    setModal(true);
    // A view without popup defaults yields an empty map here, and the form opens on its fallbacks.
    const QVariantMap defaults = view.value(QStringLiteral("popupDefaults")).toMap();
    for (auto it = defaults.begin(); it != defaults.end(); ++it)
        if (!knownPopupKeys().contains(it.key()))
            m_unknownDefaults.insert(it.key(), it.value());

    QVBoxLayout *layout = ui::dialogLayout(this);
    auto *heading = new QLabel(QStringLiteral("View properties"), this);
    heading->setFont(uiFont(TextStyle::Lg));
    layout->addWidget(heading);

    // The form scrolls on a short screen; the error line and the buttons stay in view below it.
    auto *body = new QVBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(layout->spacing());
    QScrollArea *scroll = ui::scrollingBody(body, this);
    layout->addWidget(scroll, 1);

    auto *form = new QFormLayout;
    form->setSpacing(8);
    form->setContentsMargins(0, 0, 0, 0);
    m_name = new QLineEdit(view.value(QStringLiteral("name")).toString(), this);
    m_name->setObjectName(QStringLiteral("viewPropertiesName"));
    form->addRow(QStringLiteral("Name:"), m_name);
    // Older views name the root type in "rootComponent"; the others carry it in their root.
    QString rootType = view.value(QStringLiteral("rootComponent")).toString();
    if (rootType.isEmpty())
        rootType = view.value(QStringLiteral("root")).toMap().value(QStringLiteral("type")).toString();
    // With no type in either place the row is left out.
    if (!rootType.isEmpty()) {
        auto *root = new QLabel(rootDisplayName(rootType), this);
        root->setObjectName(QStringLiteral("viewPropertiesRoot"));
        ui::setRole(root, "hint");
        form->addRow(QStringLiteral("Root component:"), root);
    }
    body->addLayout(form);

    auto *group = new QGroupBox(QStringLiteral("Popup defaults"), this);
    group->setToolTip(QStringLiteral("Used when this view is opened as a popup. Any view can be. Width/height are the "
                                     "CONTENT size — the window frame wraps around them."));
    auto *popup = new QFormLayout(group);
    popup->setSpacing(8);
    m_title = new QLineEdit(defaults.value(QStringLiteral("title")).toString(), group);
    m_title->setObjectName(QStringLiteral("popupTitle"));
    m_title->setPlaceholderText(QStringLiteral("(view name)"));
    m_title->setToolTip(QStringLiteral("Title-bar text. An Open Popup action's Title overrides it. {view.params.X} is "
                                       "filled from the opening component."));
    popup->addRow(QStringLiteral("Title:"), m_title);
    m_width = autoSpinBox(group, defaults.value(QStringLiteral("width")).toInt());
    m_width->setObjectName(QStringLiteral("popupWidth"));
    popup->addRow(QStringLiteral("Width:"), m_width);
    m_height = autoSpinBox(group, defaults.value(QStringLiteral("height")).toInt());
    m_height->setObjectName(QStringLiteral("popupHeight"));
    popup->addRow(QStringLiteral("Height:"), m_height);
    // The fallback applies only when the key is absent, which an invalid variant reveals; a stored
    // false is kept. So Draggable is ticked for a missing key and unticked for false. Each
    // fallback must agree with the matching test in popupDefaults, which writes a box only when it
    // differs from that value.
    const auto check = [&](const QString &text, const char *key, bool fallback, const char *name) {
        auto *box = new QCheckBox(text, group);
        box->setObjectName(QLatin1String(name));
        const QVariant stored = defaults.value(QLatin1String(key));
        box->setChecked(stored.isValid() ? stored.toBool() : fallback);
        popup->addRow(box);
        return box;
    };
    m_modal = check(QStringLiteral("Modal"), "modal", false, "popupModal");
    m_draggable = check(QStringLiteral("Draggable"), "draggable", true, "popupDraggable");
    m_resizable = check(QStringLiteral("Resizable"), "resizable", false, "popupResizable");
    m_showClose = check(QStringLiteral("Show close button"), "showClose", true, "popupShowClose");
    m_frameless = check(QStringLiteral("Frameless (no title bar)"), "frameless", false, "popupFrameless");
    m_frameless->setToolTip(QStringLiteral("No window chrome at all. The view must provide its own way to close, via a "
                                           "closePopup action."));
    m_presentation = new QComboBox(group);
    m_presentation->setObjectName(QStringLiteral("popupPresentation"));
    // Empty item data marks the default choice, which popupDefaults leaves out of the map.
    m_presentation->addItem(QStringLiteral("Dialog (default)"), QString());
    m_presentation->addItem(QStringLiteral("Bottom sheet"), QStringLiteral("sheet"));
    m_presentation->addItem(QStringLiteral("Side panel"), QStringLiteral("panel"));
    m_presentation->setToolTip(QStringLiteral("Bottom sheet: full width, slides up from the bottom. Side panel: full "
                                              "height, slides in from an edge. Both ignore Draggable and Resizable."));
    selectByData(m_presentation, defaults.value(QStringLiteral("presentation")).toString());
    popup->addRow(QStringLiteral("Presentation:"), m_presentation);
    m_side = new QComboBox(group);
    m_side->setObjectName(QStringLiteral("popupSide"));
    m_side->addItem(QStringLiteral("Right (default)"), QString());
    m_side->addItem(QStringLiteral("Left"), QStringLiteral("left"));
    selectByData(m_side, defaults.value(QStringLiteral("side")).toString());
    popup->addRow(QStringLiteral("Panel side:"), m_side);
    body->addWidget(group);
    body->addStretch(1);

    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("viewPropertiesError"));
    ui::setRole(m_error, "hint");
    ui::setState(m_error, "error");
    m_error->setWordWrap(true);
    m_error->hide();
    layout->addWidget(m_error);

    auto *cancel = ui::secondaryButton(QStringLiteral("Cancel"), this);
    m_save = ui::primaryButton(QStringLiteral("Save"), this);
    m_save->setObjectName(QStringLiteral("viewPropertiesSave"));
    ui::dialogButtonRow(layout, {cancel, m_save});

    // validateName accepts an empty name when the original was empty too, so disabling the button
    // is what keeps Save from submitting one. Any edit also hides the error, since it spoke of the
    // previous text.
    const auto nameEdited = [this] {
        m_save->setEnabled(!m_name->text().trimmed().isEmpty());
        m_error->hide();
    };
    // Disabling the side combo keeps its selection, so switching away from the panel and back
    // restores it.
    const auto presentationChanged = [this] {
        m_side->setEnabled(m_presentation->currentData().toString() == QLatin1String("panel"));
    };
    connect(m_name, &QLineEdit::textChanged, this, nameEdited);
    connect(m_presentation, &QComboBox::currentIndexChanged, this, presentationChanged);
    // Save goes through validateName rather than straight to accept, so the save check is not run
    // for a name that was just refused.
    connect(m_save, &QPushButton::clicked, this, &ViewPropertiesDialog::validateName);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The fields were filled before the signals were connected, so both handlers run once by hand
    // to set the opening state.
    nameEdited();
    presentationChanged();
    // Preferred: the whole form without scrolling, as before it scrolled; a scroll area's own hint caps its height.
    QSize whole = sizeHint();
    // Adds the height the scroll area's hint leaves out: content of 700 against a hint of 480 adds
    // 220. The lower bound of 0 keeps a hint larger than the content from shrinking the dialog.
    whole.rheight() += std::max(0, scroll->widget()->sizeHint().height() - scroll->sizeHint().height());
    ui::fitToScreen(this, whole);
}

QString ViewPropertiesDialog::viewName() const
{
    return m_name->text().trimmed();
}

void ViewPropertiesDialog::validateName()
{
    // Names may hold folders ("Area/Pump"); a name the view already has is always accepted.
    static const QRegularExpression rule(QStringLiteral("^[A-Za-z0-9 _-]+(/[A-Za-z0-9 _-]+)*$"));
    const QString name = viewName();
    // An unchanged name skips both the length and the pattern test. Each folder part needs at
    // least one character, so "Area/Pump" passes, while "Area//Pump", "/Pump" and "Area/" fail.
    const bool valid = name == m_originalName || (name.size() <= kMaxViewNameChars && rule.match(name).hasMatch());
    if (!valid) {
        m_error->setText(QStringLiteral("Name: only letters, numbers, spaces, hyphens, and underscores (≤64 chars)."));
        m_error->show();
        return;
    }
    m_error->hide();
    accept();
}

// Runs the map through a temporary dialog that is never shown, so clamping, trimming and dropped
// defaults match a real save. A width of 0, modal false and title " Pump " come back as just the
// title "Pump". It creates widgets, so it needs the GUI thread.
QVariantMap ViewPropertiesDialog::savedPopupDefaults(const QVariantMap &view)
{
    return ViewPropertiesDialog(view).popupDefaults();
}

void ViewPropertiesDialog::accept()
{
    if (!m_saveCheck) {
        QDialog::accept();
        return;
    }
    // The check may ask first; a dialog closed unasked meanwhile stays closed.
    const QPointer<ViewPropertiesDialog> self(this);
    // The callback may run late or twice: the guarded pointer is null once the dialog is
    // destroyed, and a closed dialog is no longer visible. It calls the base accept by name, since
    // the override would start the check again.
    m_saveCheck([self] {
        if (self && self->isVisible())
            self->QDialog::accept();
    });
}

// Starts from the unknown keys, which cannot clash with the inserts below because the constructor
// filtered the known ones out. A missing key stands for the default.
QVariantMap ViewPropertiesDialog::popupDefaults() const
{
    QVariantMap out = m_unknownDefaults;
    const QString title = m_title->text().trimmed();
    if (!title.isEmpty())
        out.insert(QStringLiteral("title"), title);
    if (m_width->value() > 0)
        out.insert(QStringLiteral("width"), m_width->value());
    if (m_height->value() > 0)
        out.insert(QStringLiteral("height"), m_height->value());
    if (m_modal->isChecked())
        out.insert(QStringLiteral("modal"), true);
    // Draggable and the close button default to on, so they are written only when unticked, the
    // reverse of the other boxes.
    if (!m_draggable->isChecked())
        out.insert(QStringLiteral("draggable"), false);
    if (m_resizable->isChecked())
        out.insert(QStringLiteral("resizable"), true);
    if (!m_showClose->isChecked())
        out.insert(QStringLiteral("showClose"), false);
    if (m_frameless->isChecked())
        out.insert(QStringLiteral("frameless"), true);
    const QString presentation = m_presentation->currentData().toString();
    if (!presentation.isEmpty())
        out.insert(QStringLiteral("presentation"), presentation);
    const QString side = m_side->currentData().toString();
    // The side is saved only for a panel, even though the disabled combo may still hold "left"; a
    // bottom sheet with "left" selected saves no side.
    if (presentation == QLatin1String("panel") && !side.isEmpty())
        out.insert(QStringLiteral("side"), side);
    return out;
}

} // namespace ostrel::tessan
