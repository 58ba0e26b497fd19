/*
 * Switches the theme while the application's widgets are live. applyTheme builds a map from old
 * colours to new ones, stores the new theme, resets the application's palette and style sheet, and
 * then has remapAllWidgets rewrite the colours that single widgets hold in style sheets, palettes
 * and item brushes. Colours are matched by value alone, so widgets or items whose colours must not
 * follow the theme need the user content marker. reapplyModuleAccent handles the smaller case
 * where the theme stays the same.
 */
#include "ostrel/style/ThemeSwitch.h"

#include "ostrel/style/OstrelStyle.h"

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyleHints>
#include <QTableWidget>
#include <QTreeWidget>

namespace ostrel::tessan {

namespace {

// The first entry for a colour wins, so if two tokens share an old value, both follow the earlier
// one. Translucent colours go into the text map only, since the other is keyed by red, green and
// blue.
void enter(ThemeColorMap &map, const QString &fromText, const QString &toText, const QColor &fromColor,
           const QColor &toColor)
{
    const QString key = fromText.toLower();
    if (!map.hexMap.contains(key))
        map.hexMap.insert(key, toText);
    if (fromColor.alpha() == 255 && !map.rgbMap.contains(fromColor.rgb()))
        map.rgbMap.insert(fromColor.rgb(), toColor);
}

bool itemIsUserContent(const QVariant &marker) { return marker.isValid() && marker.toBool(); }

} // namespace

// Looks up through the parents, so marking a container covers everything inside it.
bool isUserContent(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (w->property(kUserContentProperty).toBool())
            return true;
    }
    return false;
}

ThemeColorMap buildThemeColorMap(OstrelTheme from, OstrelTheme to)
{
    ThemeColorMap map;
    for (int i = 0; i < kColorTokenCount; ++i) {
        const ColorToken t = ColorToken(i);
        enter(map, QString::fromLatin1(paletteHex(from, t)), QString::fromLatin1(paletteHex(to, t)),
              paletteColor(from, t), paletteColor(to, t));
    }
    const bool fromNight = from == OstrelTheme::Night;
    const bool toNight = to == OstrelTheme::Night;
    // Entered after the tokens, so a module accent equal to a token colour does not replace that
    // token's entry.
    for (int module : {2, 3, 4, 5, 6}) {
        const ModuleAccentPalette p = moduleAccentPalette(module);
        const char *a = fromNight ? p.accentNight : p.accentDaylight;
        const char *b = toNight ? p.accentNight : p.accentDaylight;
        if (!a || !b)
            continue;
        const QColor ca(QLatin1StringView{a}), cb(QLatin1StringView{b});
        enter(map, QString::fromLatin1(a), QString::fromLatin1(b), ca, cb);
    }
    return map;
}

// Works in a single pass and never rescans its own output. That matters when the map swaps two
// colours: with black to white and white to black, replacing one after the other would turn both
// into the same colour.
QString remapStyleSheetColors(const QString &text, const ThemeColorMap &map)
{
    if (text.isEmpty())
        return text;
    // The word boundary stops the pattern from taking the first six digits of an eight-digit
    // colour. An rgba() text is looked up as written apart from case, so its spacing must match
    // the key.
    static const QRegularExpression re(
        QStringLiteral("#[0-9a-fA-F]{6}\\b|rgba\\(\\s*\\d+\\s*,\\s*\\d+\\s*,\\s*\\d+\\s*,\\s*\\d+\\s*\\)"));
    QString out;
    out.reserve(text.size());
    qsizetype pos = 0;
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        out += QStringView(text).mid(pos, m.capturedStart() - pos);
        const QString found = m.captured();
        const auto hit = map.hexMap.constFind(found.toLower());
        out += hit != map.hexMap.constEnd() ? *hit : found;
        pos = m.capturedEnd();
    }
    out += QStringView(text).mid(pos);
    return out;
}

QColor remapColor(const QColor &color, const ThemeColorMap &map)
{
    // Only opaque colours are in rgbMap, and rgb() drops the alpha, so a translucent colour would
    // otherwise match an opaque one.
    if (color.isValid() && color.alpha() == 255) {
        const auto hit = map.rgbMap.constFind(color.rgb());
        if (hit != map.rgbMap.constEnd())
            return *hit;
    }
    return color;
}

QBrush remapBrush(const QBrush &brush, const ThemeColorMap &map)
{
    // A gradient has no single colour to swap, so it is returned unchanged.
    if (brush.style() == Qt::NoBrush || brush.gradient())
        return brush;
    QBrush b(brush);
    b.setColor(remapColor(brush.color(), map));
    return b;
}

void remapWidgetPalette(QWidget *widget, const ThemeColorMap &map)
{
    if (!widget)
        return;
    QPalette pal = widget->palette();
    bool changed = false;
    for (auto group : {QPalette::Active, QPalette::Disabled, QPalette::Inactive}) {
        for (int role = QPalette::WindowText; role <= QPalette::Accent; ++role) {
            const auto r = QPalette::ColorRole(role);
            const QColor before = pal.color(group, r);
            const QColor after = remapColor(before, map);
            if (after != before) {
                pal.setBrush(group, r, QBrush(after));
                changed = true;
            }
        }
    }
    // Setting a palette marks the widget as having its own and sends change events, so this is
    // done only when a colour really differs.
    if (changed)
        widget->setPalette(pal);
}

// The marker is read from column 0, and a marked item keeps its whole subtree unchanged.
void remapTreeItem(QTreeWidgetItem *item, int columnCount, const ThemeColorMap &map)
{
    if (!item || itemIsUserContent(item->data(0, kUserContentItemRole)))
        return;
    for (int c = 0; c < columnCount; ++c) {
        const QVariant fg = item->data(c, Qt::ForegroundRole);
        // The data is valid only if a brush was set on the item; other items keep following the
        // view's palette.
        if (fg.isValid() && fg.canConvert<QBrush>())
            item->setForeground(c, remapBrush(fg.value<QBrush>(), map));
        const QVariant bg = item->data(c, Qt::BackgroundRole);
        if (bg.isValid() && bg.canConvert<QBrush>())
            item->setBackground(c, remapBrush(bg.value<QBrush>(), map));
    }
    for (int i = 0; i < item->childCount(); ++i)
        remapTreeItem(item->child(i), columnCount, map);
}

namespace {

template<typename Item>
void remapItemBrushes(Item *item, const ThemeColorMap &map)
{
    // The item is null for a table cell that was never filled.
    if (!item || itemIsUserContent(item->data(kUserContentItemRole)))
        return;
    if (const QVariant fg = item->data(Qt::ForegroundRole); fg.isValid() && fg.canConvert<QBrush>())
        item->setForeground(remapBrush(fg.value<QBrush>(), map));
    if (const QVariant bg = item->data(Qt::BackgroundRole); bg.isValid() && bg.canConvert<QBrush>())
        item->setBackground(remapBrush(bg.value<QBrush>(), map));
}

} // namespace

void remapAllWidgets(const ThemeColorMap &map)
{
    const auto widgets = QApplication::allWidgets();
    for (QWidget *w : widgets) {
        // Colours the user chose (swatches, previews, their own markup) are data, not chrome.
        if (isUserContent(w))
            continue;
        const QString sheet = w->styleSheet();
        if (!sheet.isEmpty() && !sheet.startsWith(QLatin1String(kAccentMarker))) {
            const QString remapped = remapStyleSheetColors(sheet, map);
            // Setting a style sheet makes Qt restyle the widget and its children, so unchanged
            // sheets are skipped.
            if (remapped != sheet)
                w->setStyleSheet(remapped);
        }
        // Widgets without a palette of their own already get the new colours from the application.
        if (w->testAttribute(Qt::WA_SetPalette))
            remapWidgetPalette(w, map);
        if (auto *tree = qobject_cast<QTreeWidget *>(w)) {
            for (int i = 0; i < tree->topLevelItemCount(); ++i)
                remapTreeItem(tree->topLevelItem(i), tree->columnCount(), map);
        } else if (auto *list = qobject_cast<QListWidget *>(w)) {
            for (int i = 0; i < list->count(); ++i)
                remapItemBrushes(list->item(i), map);
        } else if (auto *table = qobject_cast<QTableWidget *>(w)) {
            for (int r = 0; r < table->rowCount(); ++r)
                for (int c = 0; c < table->columnCount(); ++c)
                    remapItemBrushes(table->item(r, c), map);
        }
    }
}

void OstrelStyle::applyTheme(QApplication &app, OstrelTheme theme)
{
    const OstrelTheme old = currentTheme();
    if (theme == old && themeApplied())
        return;
    const ThemeColorMap map = buildThemeColorMap(old, theme);
    // Has to come before the palette and style sheet calls below, which are not told the theme.
    // The old one was read earlier for the map.
    setCurrentThemeState(theme);
    if (QStyleHints *hints = app.styleHints())
        hints->setColorScheme(theme == OstrelTheme::Night ? Qt::ColorScheme::Dark : Qt::ColorScheme::Light);
    app.setPalette(ostrelPalette());
    if (!styleSheetTemplate().isEmpty())
        app.setStyleSheet(resolveStyleSheetTemplate(styleSheetTemplate()));
    const auto widgets = QApplication::allWidgets();
    for (QWidget *w : widgets) {
        if (qobject_cast<QPushButton *>(w))
            refreshAccentButton(w);
    }
    remapAllWidgets(map);
    for (QWidget *w : QApplication::topLevelWidgets())
        w->update();
    for (QWidget *w : QApplication::allWidgets())
        w->update();
    // Sent last, so listeners find the widgets already recoloured. Applying the current theme for
    // the first time sends nothing.
    if (theme != old)
        emit OstrelThemeNotifier::instance()->themeChanged(theme);
}

// Renews the application palette and the push buttons without remapping any stored colours.
void reapplyModuleAccent()
{
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app)
        return;
    app->setPalette(OstrelStyle::ostrelPalette());
    for (QWidget *w : QApplication::allWidgets()) {
        if (qobject_cast<QPushButton *>(w))
            refreshAccentButton(w);
    }
    for (QWidget *w : QApplication::topLevelWidgets())
        w->update();
}

} // namespace ostrel::tessan
