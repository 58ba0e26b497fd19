#pragma once

#include "ostrel/core/OstrelTokens.h"

#include <QColor>
#include <QFont>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <optional>

class QSettings;

namespace ostrel::tessan {

enum class OstrelTheme : int { Daylight = 0, Night = 1 };

// Kit-wide text forms of the current theme, for inline style sheets.
struct ThemeColors {
    static const char *bg;
    static const char *inputBg;
    static const char *surface;
    static const char *fill;
    static const char *border;
    static const char *borderSubtle;
    static const char *borderStrong;
    static const char *text;
    static const char *textBright;
    static const char *textSecondary;
    static const char *muted;
    static const char *textDisabled;
    static const char *accent;
    static const char *accentHover;
    static const char *accentSoft;
    static const char *accentFillHover;
    static const char *success;
    static const char *error;
    static const char *warning;
    static const char *statusInfoBg;
};

struct ModuleAccentPalette {
    const char *accentNight = nullptr;
    const char *accentDaylight = nullptr;
    const char *fillNight = nullptr;
    const char *fillDaylight = nullptr;
};

enum class TextStyle : int { Xxs = 0, Xs = 1, Sm = 2, Base = 3, Lg = 4, Xl = 5, Xxl = 6, Xxxl = 7 };

struct TypeSpec {
    int pixelSize;
    int weight;
    int letterSpacing; // percentage delta, 0 = none
};

OstrelTheme currentTheme();
bool themeApplied();
// Used by the style's install and switch; everyone else goes through setTheme.
void setCurrentThemeState(OstrelTheme theme);

const QColor &paletteColor(OstrelTheme theme, ColorToken token);
QColor paletteColorCopy(OstrelTheme theme, ColorToken token);
const char *paletteHex(OstrelTheme theme, ColorToken token);
QColor tokenColor(ColorToken token);
QString tokenHex(ColorToken token);
std::optional<ColorToken> tokenForColor(const QColor &color);
const char *tokenName(ColorToken token);
void applyThemeGlobals(OstrelTheme theme);

ModuleAccentPalette moduleAccentPalette(int moduleIndex);
int activeModule();
bool moduleAccentSwitch();
QColor moduleAccentColor();
bool isDefaultAccent();
QColor accentFillColor();
QColor accentFillHoverColor();
QColor accentFillPressedColor();
QColor selectionBgColor();
QColor focusRingColor();
QColor mixColors(const QColor &a, const QColor &b, double t);

TypeSpec typeScale(TextStyle style);
QFont uiFont(TextStyle style);
// The kit's typeface at a size and weight off the type scale.
QFont uiFont(int pixelSize, int weight);

void setActiveModule(int index);
void applyModuleAccentEnabled(bool enabled);
// Sets the switch without refreshing anything; the style's apply uses it before install.
void setModuleAccentSwitch(bool enabled);

// The one settings store of both programs; the caller deletes it.
QSettings *settingsStore();
// From now on the store is this INI file instead (a program that may not read the shared
// file keeps this run's keys there); an empty path goes back to the shared file.
void setSettingsStorePath(const QString &iniPath);
// The path setSettingsStorePath gave (empty for the shared file), and the store it names: for a
// store opened on another thread, named on the caller's.
QString settingsStorePath();
QSettings *settingsStoreAt(const QString &iniPath);
OstrelTheme storedTheme();
void saveTheme(OstrelTheme theme);
void setTheme(OstrelTheme theme);
bool moduleAccentEnabled();
void setModuleAccentEnabled(bool enabled);

class OstrelThemeNotifier : public QObject
{
    Q_OBJECT
public:
    static OstrelThemeNotifier *instance();

signals:
    void themeChanged(ostrel::tessan::OstrelTheme theme);

private:
    explicit OstrelThemeNotifier(QObject *parent);
};

} // namespace ostrel::tessan

Q_DECLARE_METATYPE(ostrel::tessan::OstrelTheme)
