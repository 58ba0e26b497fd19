/*
 * Supplies the colours, fonts and appearance settings of the interface. One process-wide state
 * records the theme, the active module and whether module accents are on; the colour functions
 * consult it at each call, so a colour kept by a caller goes stale after a switch. The accent
 * functions build on one another: moduleAccentColor() picks the module's accent or the theme's,
 * and the fill, hover, pressed, selection and focus colours follow from that choice. Live state
 * and stored settings have separate setters, and setTheme() is the one that deals with both.
 */
#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/shell/KitSettings.h"

#include "ostrel/shell/SharedFileSettings.h"
#include "ostrel/style/OstrelStyle.h"

#include <QApplication>
#include <QCoreApplication>
#include <QSettings>

#include <array>
#include <cmath>

namespace ostrel::tessan {

namespace {

struct KitState {
    OstrelTheme theme = OstrelTheme::Daylight;
    bool applied = false;
    int module = 0;
    bool moduleAccents = true;
};

// A function-local static is built on first use, so the state is ready even for callers that run
// during static initialisation.
KitState &kit()
{
    static KitState state;
    return state;
}

// Any value other than zero counts as night, so an out-of-range theme still selects one of the two
// columns.
bool isNight(OstrelTheme theme) { return static_cast<int>(theme) != 0; }

bool validToken(ColorToken token)
{
    const int i = static_cast<int>(token);
    return i >= 0 && i < kColorTokenCount;
}

// Row 0 is daylight and row 1 night. The table is built once from the numeric RGBA values, so
// lookups parse no hex text. The token's value is the index, so the order of kTokenTable must
// match that of ColorToken.
const std::array<std::array<QColor, kColorTokenCount>, 2> &colorTable()
{
    static const auto table = [] {
        std::array<std::array<QColor, kColorTokenCount>, 2> t;
        for (int i = 0; i < kColorTokenCount; ++i) {
            const TokenRgba d = kTokenTable[i].daylightRgba;
            const TokenRgba n = kTokenTable[i].nightRgba;
            t[0][i] = QColor(d.r, d.g, d.b, d.a);
            t[1][i] = QColor(n.r, n.g, n.b, n.a);
        }
        return t;
    }();
    return table;
}

// Does no range check: callers pass a named token or test validToken() first.
const char *hexOf(OstrelTheme theme, ColorToken token)
{
    const TokenEntry &e = kTokenTable[static_cast<int>(token)];
    return isNight(theme) ? e.night : e.daylight;
}

QColor fromHex(const char *hex) { return hex ? QColor(QLatin1StringView(hex)) : QColor(); }

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
int roundHalfAway(double v) { return static_cast<int>(std::lround(v)); }

} // namespace

// Daylight until a theme is installed; constant-initialised so other static
// initialisers may already read them.
const char *ThemeColors::bg = kTokenTable[int(ColorToken::bg)].daylight;
const char *ThemeColors::inputBg = kTokenTable[int(ColorToken::inputBg)].daylight;
const char *ThemeColors::surface = kTokenTable[int(ColorToken::surface)].daylight;
const char *ThemeColors::fill = kTokenTable[int(ColorToken::fill)].daylight;
const char *ThemeColors::border = kTokenTable[int(ColorToken::border)].daylight;
const char *ThemeColors::borderSubtle = kTokenTable[int(ColorToken::borderSubtle)].daylight;
const char *ThemeColors::borderStrong = kTokenTable[int(ColorToken::borderStrong)].daylight;
const char *ThemeColors::text = kTokenTable[int(ColorToken::text)].daylight;
const char *ThemeColors::textBright = kTokenTable[int(ColorToken::textBright)].daylight;
const char *ThemeColors::textSecondary = kTokenTable[int(ColorToken::textSecondary)].daylight;
const char *ThemeColors::muted = kTokenTable[int(ColorToken::muted)].daylight;
const char *ThemeColors::textDisabled = kTokenTable[int(ColorToken::textDisabled)].daylight;
const char *ThemeColors::accent = kTokenTable[int(ColorToken::accent)].daylight;
const char *ThemeColors::accentHover = kTokenTable[int(ColorToken::accentHover)].daylight;
const char *ThemeColors::accentSoft = kTokenTable[int(ColorToken::accentSoft)].daylight;
const char *ThemeColors::accentFillHover = kTokenTable[int(ColorToken::accentFillHover)].daylight;
const char *ThemeColors::success = kTokenTable[int(ColorToken::success)].daylight;
const char *ThemeColors::error = kTokenTable[int(ColorToken::error)].daylight;
const char *ThemeColors::warning = kTokenTable[int(ColorToken::warning)].daylight;
const char *ThemeColors::statusInfoBg = kTokenTable[int(ColorToken::statusInfoBg)].daylight;

OstrelTheme currentTheme() { return kit().theme; }
bool themeApplied() { return kit().applied; }

// Stores one of the two known themes, whatever value came in, then repoints the ThemeColors
// strings to match. It does not save the choice; saveTheme() does that.
void setCurrentThemeState(OstrelTheme theme)
{
    kit().theme = isNight(theme) ? OstrelTheme::Night : OstrelTheme::Daylight;
    kit().applied = true;
    applyThemeGlobals(kit().theme);
}

// The reference points into static storage, so it stays valid after a theme change but goes on
// showing the theme it was asked for. A token out of range yields an invalid QColor.
const QColor &paletteColor(OstrelTheme theme, ColorToken token)
{
    static const QColor invalid;
    if (!validToken(token))
        return invalid;
    return colorTable()[isNight(theme) ? 1 : 0][static_cast<int>(token)];
}

QColor paletteColorCopy(OstrelTheme theme, ColorToken token) { return paletteColor(theme, token); }

// A bad token gives an empty string and not null, so the result can be passed straight to string
// functions.
const char *paletteHex(OstrelTheme theme, ColorToken token)
{
    return validToken(token) ? hexOf(theme, token) : "";
}

QColor tokenColor(ColorToken token) { return paletteColor(currentTheme(), token); }

QString tokenHex(ColorToken token) { return QString::fromLatin1(paletteHex(currentTheme(), token)); }

const char *tokenName(ColorToken token)
{
    return validToken(token) ? kTokenTable[static_cast<int>(token)].name : "";
}

// Compares against the current theme only, alpha included. Where two tokens share a colour, the
// one with the lower index is returned, so token to colour and back need not end at the same
// token.
std::optional<ColorToken> tokenForColor(const QColor &color)
{
    if (!color.isValid())
        return std::nullopt;
    for (int i = 0; i < kColorTokenCount; ++i) {
        if (paletteColor(currentTheme(), ColorToken(i)) == color)
            return ColorToken(i);
    }
    return std::nullopt;
}

// Repoints the strings without recording the theme, so calling this alone would leave
// currentTheme() out of step; setCurrentThemeState() does both. A token added to ThemeColors needs
// a line here too, or it keeps its daylight value at night.
void applyThemeGlobals(OstrelTheme theme)
{
    ThemeColors::bg = hexOf(theme, ColorToken::bg);
    ThemeColors::inputBg = hexOf(theme, ColorToken::inputBg);
    ThemeColors::surface = hexOf(theme, ColorToken::surface);
    ThemeColors::fill = hexOf(theme, ColorToken::fill);
    ThemeColors::border = hexOf(theme, ColorToken::border);
    ThemeColors::borderSubtle = hexOf(theme, ColorToken::borderSubtle);
    ThemeColors::borderStrong = hexOf(theme, ColorToken::borderStrong);
    ThemeColors::text = hexOf(theme, ColorToken::text);
    ThemeColors::textBright = hexOf(theme, ColorToken::textBright);
    ThemeColors::textSecondary = hexOf(theme, ColorToken::textSecondary);
    ThemeColors::muted = hexOf(theme, ColorToken::muted);
    ThemeColors::textDisabled = hexOf(theme, ColorToken::textDisabled);
    ThemeColors::accent = hexOf(theme, ColorToken::accent);
    ThemeColors::accentHover = hexOf(theme, ColorToken::accentHover);
    ThemeColors::accentSoft = hexOf(theme, ColorToken::accentSoft);
    ThemeColors::accentFillHover = hexOf(theme, ColorToken::accentFillHover);
    ThemeColors::success = hexOf(theme, ColorToken::success);
    ThemeColors::error = hexOf(theme, ColorToken::error);
    ThemeColors::warning = hexOf(theme, ColorToken::warning);
    ThemeColors::statusInfoBg = hexOf(theme, ColorToken::statusInfoBg);
}

// A module without a case gets an empty palette, and a null entry means that module has no such
// colour. Both make the callers fall back, to the theme's accent or to the module's plain accent.
ModuleAccentPalette moduleAccentPalette(int moduleIndex)
{
    switch (moduleIndex) {
    case 2: return {"#22d3ee", "#0891b2", "#0e7490", "#0e7490"};
    case 3: return {"#a78bfa", "#6d28d9", "#7c3aed", nullptr};
    case 4: return {"#0ea5e9", "#0369a1", "#0a6ca8", nullptr};
    case 5: return {"#818cf8", "#4f46e5", "#5048e5", nullptr};
    case 6: return {"#3b3bf5", "#2e2ed6", nullptr, nullptr};
    default: return {};
    }
}

int activeModule() { return kit().module; }
bool moduleAccentSwitch() { return kit().moduleAccents; }

namespace {
// Null means "use the theme's accent": either the switch is off or the module has no accent for
// this theme.
const char *moduleAccentHex()
{
    if (!kit().moduleAccents)
        return nullptr;
    const ModuleAccentPalette p = moduleAccentPalette(kit().module);
    return isNight(currentTheme()) ? p.accentNight : p.accentDaylight;
}
} // namespace

QColor moduleAccentColor()
{
    if (const char *hex = moduleAccentHex())
        return fromHex(hex);
    return tokenColor(ColorToken::accent);
}

// Compares the colours and not the module index, so a module whose accent equals the theme's is
// treated as default as well.
bool isDefaultAccent() { return moduleAccentColor() == tokenColor(ColorToken::accent); }

// Tries three sources in turn: the theme's accentFill token for the default accent, then the
// module's own fill, then the module's accent itself.
QColor accentFillColor()
{
    if (isDefaultAccent())
        return tokenColor(ColorToken::accentFill);
    const ModuleAccentPalette p = moduleAccentPalette(kit().module);
    const char *fill = isNight(currentTheme()) ? p.fillNight : p.fillDaylight;
    if (kit().moduleAccents && fill)
        return fromHex(fill);
    return moduleAccentColor();
}

QColor accentFillHoverColor()
{
    if (isDefaultAccent())
        return tokenColor(ColorToken::accentFillHover);
    // darker(108) divides the HSV value by 1.08, so a value of 216 drops to about 200.
    return accentFillColor().darker(108);
}

// Starts from the resting fill, not from the hover colour, so the two darkenings do not add up.
QColor accentFillPressedColor() { return accentFillColor().darker(isDefaultAccent() ? 118 : 120); }

// The weight t belongs to a: 1 gives a and 0 gives b. With red 200 in a, red 100 in b and t =
// 0.15, the result is 100 + 100 * 0.15 = 115. Keep t between 0 and 1 so that channels stay within
// 0 to 255. The result is opaque whatever the alpha of the inputs.
QColor mixColors(const QColor &a, const QColor &b, double t)
{
    return QColor(roundHalfAway(b.red() + (a.red() - b.red()) * t),
                  roundHalfAway(b.green() + (a.green() - b.green()) * t),
                  roundHalfAway(b.blue() + (a.blue() - b.blue()) * t), 255);
}

QColor selectionBgColor()
{
    if (isDefaultAccent())
        return tokenColor(ColorToken::accentSoft);
    // Keep the relation that accentSoft has to the input background.
    const QColor a = tokenColor(ColorToken::accent);
    const QColor s = tokenColor(ColorToken::accentSoft);
    const QColor i = tokenColor(ColorToken::inputBg);
    const int av[3] = {a.red(), a.green(), a.blue()};
    const int sv[3] = {s.red(), s.green(), s.blue()};
    const int iv[3] = {i.red(), i.green(), i.blue()};
    double sum = 0;
    int n = 0;
    for (int c = 0; c < 3; ++c) {
        // Each channel gives its own estimate of how far accentSoft lies from the input background
        // towards the accent. With accent 40, soft 220 and background 250 that is -30 / -210,
        // about 0.14. Channels less than 40 apart are left out: over a gap of 2, a rounding step
        // of 1 would shift the ratio by 0.5, and a gap of 0 would divide by zero.
        if (std::abs(av[c] - iv[c]) >= 40) {
            sum += double(sv[c] - iv[c]) / double(av[c] - iv[c]);
            ++n;
        }
    }
    // Averages the usable channels, or takes 0.15 if the accent is close to the background in all
    // three.
    const double t = n > 0 ? sum / n : 0.15;
    return mixColors(moduleAccentColor(), i, t);
}

QColor focusRingColor()
{
    QColor c = moduleAccentColor();
    // 64 of 255 is about a quarter opaque, so what lies under the ring shows through.
    c.setAlpha(64);
    return c;
}

// Each entry holds pixel size, weight and letter spacing, the last as a percentage difference from
// normal. A value outside the enum falls through to the same figures as Sm.
TypeSpec typeScale(TextStyle style)
{
    switch (style) {
    case TextStyle::Xxs: return {11, 500, 0};
    case TextStyle::Xs: return {12, 400, 0};
    case TextStyle::Sm: return {13, 400, 0};
    case TextStyle::Base: return {14, 400, 0};
    case TextStyle::Lg: return {16, 600, 0};
    case TextStyle::Xl: return {20, 600, 0};
    case TextStyle::Xxl: return {26, 700, -2};
    case TextStyle::Xxxl: return {36, 700, -3};
    }
    return {13, 400, 0};
}

QFont uiFont(int pixelSize, int weight)
{
    QFont f(QStringLiteral("Geist"));
    f.setPixelSize(pixelSize);
    f.setWeight(QFont::Weight(weight));
    return f;
}

QFont uiFont(TextStyle style)
{
    const TypeSpec spec = typeScale(style);
    QFont f(QStringLiteral("Geist"));
    f.setPixelSize(spec.pixelSize);
    f.setWeight(QFont::Weight(spec.weight));
    // Percentage spacing counts 100 as normal, so the -2 of Xxl becomes 98, slightly tighter.
    // Styles with 0 keep the font's default spacing.
    if (spec.letterSpacing != 0)
        f.setLetterSpacing(QFont::PercentageSpacing, 100 + spec.letterSpacing);
    return f;
}

void setActiveModule(int index)
{
    if (index == kit().module)
        return;
    // Stored before the reapply, so accent colours computed from then on use the new module. With
    // accents off the index is only remembered, ready for when they are switched on.
    kit().module = index;
    if (kit().moduleAccents)
        reapplyModuleAccent();
}

// Changes the live switch and refreshes at once, but does not store the choice;
// setModuleAccentEnabled() does that.
void applyModuleAccentEnabled(bool enabled)
{
    if (enabled == kit().moduleAccents)
        return;
    kit().moduleAccents = enabled;
    reapplyModuleAccent();
}

// Sets the flag without a refresh, so what is already drawn keeps its colours until something
// reapplies them.
void setModuleAccentSwitch(bool enabled) { kit().moduleAccents = enabled; }

namespace {
QString &settingsStoreOverride()
{
    static QString path;
    return path;
}
} // namespace

// Every call creates a new object without a parent, which the caller has to delete. An empty path
// selects the default store named by organisation and application.
QSettings *settingsStoreAt(const QString &iniPath)
{
    // Either program may write it while the other does.
    if (!iniPath.isEmpty())
        return new shell::SharedFileSettings(iniPath, QSettings::IniFormat);
    return new shell::SharedFileSettings(QStringLiteral("Ostrel"), QStringLiteral("OstrelTessan"));
}

QSettings *settingsStore() { return settingsStoreAt(settingsStoreOverride()); }

QString settingsStorePath() { return settingsStoreOverride(); }

// Affects stores opened through settingsStore() from now on; objects already handed out keep their
// file. An empty path returns to the default store.
void setSettingsStorePath(const QString &iniPath) { settingsStoreOverride() = iniPath; }

OstrelTheme storedTheme()
{
    namespace kit = shell::kitSettings;
    // Within this function kit is the settings namespace and hides the kit() state accessor.
    const QString key = QStringLiteral("appearance/theme");
    OstrelTheme result;
    if (kit::contains(key)) {
        const QString v = kit::value(key).toString().toLower();
        if (v == QLatin1String("night"))
            return OstrelTheme::Night;
        if (v == QLatin1String("daylight"))
            return OstrelTheme::Daylight;
        // A stored value that is neither word, after lower-casing, counts as night and is
        // overwritten below, so the next start finds a valid one.
        result = OstrelTheme::Night;
    } else {
        // A store with other keys belongs to a designer that ran before.
        result = kit::isEmpty() ? OstrelTheme::Daylight : OstrelTheme::Night;
    }
    // A store left unread is not told the theme guessed without it.
    if (kit::isRead())
        kit::setValue(key, isNight(result) ? QStringLiteral("night") : QStringLiteral("daylight"));
    return result;
}

void saveTheme(OstrelTheme theme)
{
    shell::kitSettings::setValue(QStringLiteral("appearance/theme"),
                                 isNight(theme) ? QStringLiteral("night") : QStringLiteral("daylight"));
}

// The choice is saved even when there is no QApplication, as in a console program; only the
// restyling is skipped then.
void setTheme(OstrelTheme theme)
{
    saveTheme(theme);
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
        OstrelStyle::applyTheme(*app, theme);
}

// Reads the stored preference, with true when none was saved; moduleAccentSwitch() gives the live
// one, and the two can differ.
bool moduleAccentEnabled()
{
    return shell::kitSettings::value(QStringLiteral("appearance/moduleAccent"), true).toBool();
}

void setModuleAccentEnabled(bool enabled)
{
    shell::kitSettings::setValue(QStringLiteral("appearance/moduleAccent"), enabled);
}

OstrelThemeNotifier::OstrelThemeNotifier(QObject *parent)
    : QObject(parent)
{
}

// Created at the first call and owned by the application object, so that object must exist by
// then. The static pointer is not reset when the application is destroyed, so do not use the
// notifier after that. The type is registered by name so that queued connections can carry it.
OstrelThemeNotifier *OstrelThemeNotifier::instance()
{
    static OstrelThemeNotifier *notifier = [] {
        qRegisterMetaType<OstrelTheme>("ostrel::tessan::OstrelTheme");
        return new OstrelThemeNotifier(QCoreApplication::instance());
    }();
    return notifier;
}

} // namespace ostrel::tessan
