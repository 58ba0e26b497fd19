#pragma once

#include <QHash>
#include <QPixmap>
#include <QString>
#include <QStyledItemDelegate>

namespace ostrel::tessan {

// Paints every palette row itself (headers, groups, components, templates with
// their picture, messages) in the theme's colours, and gives each kind its height.
class ComponentPaletteDelegate : public QStyledItemDelegate
{
public:
    // The palette owns the cache; the delegate only reads it.
    ComponentPaletteDelegate(const QHash<QString, QPixmap> *thumbnails, QObject *parent);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    const QHash<QString, QPixmap> *m_thumbnails;
};

} // namespace ostrel::tessan
