#pragma once

#include "ostrel/theme/OstrelTheme.h"

#include <QBrush>
#include <QColor>
#include <QHash>
#include <QString>

class QTreeWidgetItem;
class QWidget;

namespace ostrel::tessan {

// Old-theme colours to new-theme colours, built for one switch.
struct ThemeColorMap {
    QHash<QString, QString> hexMap;
    QHash<QRgb, QColor> rgbMap;
};

// A widget carrying this property (true) holds the user's own content: the
// switch leaves its sheet, palette and items alone, and those of its children.
inline constexpr const char kUserContentProperty[] = "ostrelUserContent";
// Item data role (column 0) marking a tree, list or table item as user content.
inline constexpr int kUserContentItemRole = 0x0100 + 0x4f55; // Qt::UserRole + offset

ThemeColorMap buildThemeColorMap(OstrelTheme from, OstrelTheme to);
QString remapStyleSheetColors(const QString &text, const ThemeColorMap &map);
QColor remapColor(const QColor &color, const ThemeColorMap &map);
QBrush remapBrush(const QBrush &brush, const ThemeColorMap &map);
void remapWidgetPalette(QWidget *widget, const ThemeColorMap &map);
void remapTreeItem(QTreeWidgetItem *item, int columnCount, const ThemeColorMap &map);
void remapAllWidgets(const ThemeColorMap &map);
bool isUserContent(const QWidget *widget);

} // namespace ostrel::tessan
