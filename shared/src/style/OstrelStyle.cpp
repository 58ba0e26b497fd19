/*
 * Gives the application its look: a style over Qt's Fusion, a palette, bundled fonts and a style
 * sheet made from a template with "@name" tokens. Installing sets the current theme first, since
 * the colours and the resolved sheet are taken from it, and keeps the raw template for later
 * resolving. Afterwards Qt calls polish() for widgets, which rounds popups, picks a variant for
 * dialog buttons and, with the module accent on, gives push buttons a small sheet of their own.
 */
#include "ostrel/style/OstrelStyle.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QFontDatabase>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyleFactory>
#include <QStyleHints>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <utility>

namespace ostrel::tessan {

namespace {

QString &templateStorage()
{
    // Holds the text with its tokens unresolved; empty until install() has read the sheet.
    static QString text;
    return text;
}

const char *const kFonts[] = {
    ":/ostrel/fonts/Geist-Regular.ttf",    ":/ostrel/fonts/Geist-Medium.ttf",
    ":/ostrel/fonts/Geist-SemiBold.ttf",   ":/ostrel/fonts/Geist-Bold.ttf",
    ":/ostrel/fonts/GeistMono-Regular.ttf", ":/ostrel/fonts/GeistMono-Medium.ttf",
};

void setColorScheme(QApplication &app, OstrelTheme theme)
{
    if (QStyleHints *hints = app.styleHints())
        hints->setColorScheme(theme == OstrelTheme::Night ? Qt::ColorScheme::Dark : Qt::ColorScheme::Light);
}

} // namespace

OstrelStyle::OstrelStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("fusion")))
{
    setObjectName(QStringLiteral("OstrelStyle"));
}

OstrelStyle::~OstrelStyle() = default;

const QString &OstrelStyle::styleSheetTemplate() { return templateStorage(); }

void OstrelStyle::apply(QApplication &app)
{
    // Set before install(), because polish() reads the switch and can run as soon as the style is
    // in place.
    setModuleAccentSwitch(moduleAccentEnabled());
    install(app, storedTheme());
}

void OstrelStyle::install(QApplication &app, OstrelTheme theme)
{
    // Has to come first: the colour scheme below and the template's token values both ask
    // currentTheme().
    setCurrentThemeState(theme);
    setColorScheme(app, currentTheme());
    auto *style = new OstrelStyle;
    app.setStyle(style); // the application takes ownership
    app.setPalette(ostrelPalette());

    // Loaded before the application font is set, so that "Geist" can be found by name. A font that
    // fails costs a warning and no more.
    for (const char *path : kFonts) {
        if (QFontDatabase::addApplicationFont(QString::fromLatin1(path)) < 0)
            qWarning("[OstrelStyle] Failed to load bundled font %s", path);
    }
    QFont font(QStringLiteral("Geist"));
    font.setPixelSize(13);
    font.setWeight(QFont::Normal);
    app.setFont(font);

    // If the sheet cannot be opened, the style, palette and font set above stay in force.
    QFile qss(QStringLiteral(":/ostrel/styles/ostrel.qss"));
    if (qss.open(QIODevice::ReadOnly | QIODevice::Text)) {
        templateStorage() = QString::fromUtf8(qss.readAll());
        app.setStyleSheet(resolveStyleSheetTemplate(templateStorage()));
    } else {
        qWarning("[OstrelStyle] Could not open :/ostrel/styles/ostrel.qss -falling back to QProxyStyle-only painting.");
    }
}

QPalette OstrelStyle::ostrelPalette()
{
    QPalette p;
    // Without a group, setBrush() sets the role for the active, inactive and disabled states
    // together.
    auto all = [&p](QPalette::ColorRole role, const QColor &c) { p.setBrush(role, QBrush(c)); };
    auto col = [](const char *hex) { return QColor(QLatin1StringView(hex)); };
    all(QPalette::Window, col(ThemeColors::bg));
    all(QPalette::WindowText, col(ThemeColors::text));
    all(QPalette::Base, col(ThemeColors::inputBg));
    all(QPalette::AlternateBase, col(ThemeColors::surface));
    all(QPalette::Text, col(ThemeColors::text));
    all(QPalette::Button, col(ThemeColors::surface));
    all(QPalette::ButtonText, col(ThemeColors::text));
    all(QPalette::Highlight, selectionBgColor());
    all(QPalette::HighlightedText, col(ThemeColors::textBright));
    all(QPalette::ToolTipBase, col(ThemeColors::surface));
    all(QPalette::ToolTipText, col(ThemeColors::text));
    all(QPalette::PlaceholderText, col(ThemeColors::muted));
    // The disabled entries must follow the general ones, which would otherwise overwrite them.
    p.setBrush(QPalette::Disabled, QPalette::Base, QBrush(col(ThemeColors::inputBg)));
    p.setBrush(QPalette::Disabled, QPalette::Button, QBrush(col(ThemeColors::surface)));
    p.setBrush(QPalette::Disabled, QPalette::WindowText, QBrush(col(ThemeColors::textDisabled)));
    p.setBrush(QPalette::Disabled, QPalette::Text, QBrush(col(ThemeColors::textDisabled)));
    p.setBrush(QPalette::Disabled, QPalette::ButtonText, QBrush(col(ThemeColors::textDisabled)));
    return p;
}

QString pxValue(int px) { return QStringLiteral("%1px").arg(px); }

// Replaces tokens by plain text search: with radiusSm at 8 px, "border-radius: @radiusSm;" becomes
// "border-radius: 8px;". A token that matches no name stays in the sheet as written.
QString OstrelStyle::resolveStyleSheetTemplate(const QString &templ)
{
    QList<std::pair<QString, QString>> pairs;
    pairs.reserve(kColorTokenCount + 18);
    for (int i = 0; i < kColorTokenCount; ++i) {
        const QString name = QString::fromLatin1(kTokenTable[i].name);
        // These three come from the module accent below. Were the table's values kept as well, the
        // stable sort would put them ahead of the later pairs of the same name, and they would use
        // up every token.
        if (name == QLatin1String("accent") || name == QLatin1String("accentFill")
            || name == QLatin1String("accentFillHover"))
            continue;
        pairs.append({name, QString::fromLatin1(paletteHex(currentTheme(), ColorToken(i)))});
    }
    pairs.append({QStringLiteral("accent"), moduleAccentColor().name()});
    pairs.append({QStringLiteral("accentFill"), accentFillColor().name()});
    pairs.append({QStringLiteral("accentFillHover"), accentFillHoverColor().name()});
    pairs.append({QStringLiteral("accentFillPressed"), accentFillPressedColor().name()});
    pairs.append({QStringLiteral("selectionBg"), selectionBgColor().name()});
    pairs.append({QStringLiteral("textOnAccent"), QStringLiteral("#ffffff")});
    pairs.append({QStringLiteral("radiusXs"), pxValue(4)});
    pairs.append({QStringLiteral("radiusSm"), pxValue(8)});
    pairs.append({QStringLiteral("radiusMd"), pxValue(12)});
    pairs.append({QStringLiteral("radiusPill"), pxValue(14)});
    pairs.append({QStringLiteral("fontXxs"), pxValue(11)});
    pairs.append({QStringLiteral("fontXs"), pxValue(12)});
    pairs.append({QStringLiteral("fontSm"), pxValue(13)});
    pairs.append({QStringLiteral("fontBase"), pxValue(14)});
    pairs.append({QStringLiteral("fontLg"), pxValue(16)});
    pairs.append({QStringLiteral("fontXl"), pxValue(20)});

    // Longest name first: "@accent" is a prefix of "@accentFill".
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto &a, const auto &b) { return a.first.size() > b.first.size(); });
    // One pass over the whole text for each name. With "@accent" taken before "@accentFill", the
    // latter would turn into a colour followed by "Fill".
    QString out = templ;
    for (const auto &[name, value] : std::as_const(pairs))
        out.replace(QLatin1Char('@') + name, value, Qt::CaseSensitive);
    return out;
}

// Every variant gets the focus colour; "primary" adds the filled look, "toggle" and "icon" the
// checked one. Colours are written out as values, so the sheet must be built again when the accent
// or theme changes.
QString accentButtonStyleSheet(const QString &variant)
{
    // The marker leads the sheet, because refreshAccentButton() knows its own work by how the text
    // starts.
    QString s = QString::fromLatin1(kAccentMarker);
    s += QStringLiteral("QPushButton:focus { border-color: %1; }\n").arg(moduleAccentColor().name());
    if (variant == QLatin1String("primary")) {
        // The colour of the border, not the border itself: the box is the application sheet's, and
        // without that sheet the button keeps the style's own, as tall as the buttons beside it.
        s += QStringLiteral("QPushButton { background: %1; border-color: %1; color: %2; font-weight: 600; }\n"
                            "QPushButton:hover   { background: %3; border-color: %3; }\n"
                            "QPushButton:pressed { background: %4; border-color: %4; }\n"
                            "QPushButton:disabled { background: %5; border-color: %6; color: %7; }\n")
                 .arg(accentFillColor().name(), QStringLiteral("#ffffff"), accentFillHoverColor().name(),
                      accentFillPressedColor().name(), QString::fromLatin1(ThemeColors::fill),
                      QString::fromLatin1(ThemeColors::borderSubtle), QString::fromLatin1(ThemeColors::textDisabled));
    } else if (variant == QLatin1String("toggle") || variant == QLatin1String("icon")) {
        s += QStringLiteral("QPushButton:checked { background-color: %1; border-color: %2; color: %2; }\n")
                 .arg(selectionBgColor().name(), moduleAccentColor().name());
    }
    return s;
}

void refreshAccentButton(QObject *widget)
{
    auto *button = qobject_cast<QPushButton *>(widget);
    if (!button)
        return;
    const QString current = button->styleSheet();
    // A sheet written by someone else is never replaced.
    if (!current.isEmpty() && !current.startsWith(QLatin1String(kAccentMarker)))
        return;
    // The variant is read from the button's property; one that is not set gives an empty string
    // and so the focus rule alone.
    const QString sheet = accentButtonStyleSheet(button->property("variant").toString());
    // Setting a sheet polishes the button again, which leads back here through polish(). The
    // comparison ends that round.
    if (sheet != current)
        button->setStyleSheet(sheet);
}

bool looksDestructive(const QString &text)
{
    // Looks at the first word only, after spaces and one mnemonic "&". "&Delete" and "Remove file"
    // match; "Deleted items" fails at the word boundary and "Do not delete" at the anchor.
    static const QRegularExpression re(QStringLiteral("^\\s*&?(delete|remove|overwrite|discard|revoke)\\b"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re.match(text).hasMatch();
}

// An empty result means the button gets no variant. A destructive action is "danger" where it
// would have been "primary".
QString dialogButtonVariant(QDialogButtonBox *box, QAbstractButton *button)
{
    if (!box || !button)
        return {};
    const QDialogButtonBox::ButtonRole role = box->buttonRole(button);
    // In a message box the button Enter presses is the one drawn as primary,
    // also when that is the cautious choice (Cancel before trusting a certificate).
    if (auto *mb = qobject_cast<QMessageBox *>(box->parentWidget()); mb && mb->defaultButton()) {
        // With a default button set, no other button of the message box is marked, and its own
        // text alone decides on danger.
        if (mb->defaultButton() != button)
            return {};
        return looksDestructive(button->text()) ? QStringLiteral("danger") : QStringLiteral("primary");
    }
    if (role == QDialogButtonBox::ApplyRole) {
        // Apply is primary only when nothing accepts: beside OK it stays plain, beside Close alone
        // it is the main button.
        for (QAbstractButton *other : box->buttons()) {
            const auto r = box->buttonRole(other);
            if (r == QDialogButtonBox::AcceptRole || r == QDialogButtonBox::YesRole)
                return {};
        }
    } else if (role != QDialogButtonBox::AcceptRole && role != QDialogButtonBox::YesRole) {
        return {};
    }
    bool danger = looksDestructive(button->text());
    if (!danger) {
        // A plain "Yes" says nothing of what it does, so the box's title and text are asked too:
        // under "Delete file?" it becomes "danger".
        if (auto *mb = qobject_cast<QMessageBox *>(box->parentWidget()))
            danger = looksDestructive(mb->windowTitle()) || looksDestructive(mb->text());
    }
    return danger ? QStringLiteral("danger") : QStringLiteral("primary");
}

void OstrelStyle::polish(QWidget *widget)
{
    QProxyStyle::polish(widget);
    if (!widget)
        return;
    // Menus and combo box lists get different corner radii. The combo box's container is a private
    // Qt class, hence the check by class name.
    if (qobject_cast<QMenu *>(widget))
        makeRoundedPopup(widget, 12);
    else if (widget->inherits("QComboBoxPrivateContainer"))
        makeRoundedPopup(widget, 8);

    // A toolbar sets its extension button's icon once, when it is made: a theme switch
    // polishes it again and it takes the new theme's.
    if (auto *more = qobject_cast<QToolButton *>(widget); more && more->objectName() == QLatin1String("qt_toolbar_ext_button")) {
        // A button whose parent is no toolbar takes the horizontal icon.
        const auto *bar = qobject_cast<QToolBar *>(more->parentWidget());
        more->setIcon(standardIcon(bar && bar->orientation() == Qt::Vertical ? SP_ToolBarVerticalExtensionButton
                                                                              : SP_ToolBarHorizontalExtensionButton));
    }
    if (auto *button = qobject_cast<QPushButton *>(widget)) {
        // A variant set by the dialog's own code is kept, and so is one chosen at an earlier
        // polish: a default button set after that no longer changes it.
        if (!button->property("variant").isValid()) {
            if (auto *box = qobject_cast<QDialogButtonBox *>(button->parentWidget())) {
                const QString v = dialogButtonVariant(box, button);
                if (!v.isEmpty())
                    button->setProperty("variant", v);
            }
        }
    }
    // Comes after the variant is settled, since the accent sheet is built from that property.
    // Widgets other than push buttons pass through untouched.
    if (moduleAccentSwitch())
        refreshAccentButton(widget);
}

} // namespace ostrel::tessan
