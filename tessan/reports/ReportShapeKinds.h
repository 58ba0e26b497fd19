#pragma once

#include "reports/ReportShapeItem.h"

#include <QFont>
#include <QJsonObject>
#include <QPixmap>

#include <memory>

class QObject;

namespace ostrel::tessan {

// Font and alignment of a label's or text field's properties.
QFont shapeFont(const QJsonObject &properties);
Qt::Alignment shapeTextAlignment(const QJsonObject &properties);

// The items of the shape kinds; each draws its kind and differs from the base in nothing else.
#define OSTREL_REPORT_SHAPE_KIND(Name)                                                                            \
    class Name : public ReportShapeItem                                                                           \
    {                                                                                                             \
    public:                                                                                                       \
        using ReportShapeItem::ReportShapeItem;                                                                   \
        void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;          \
    };

OSTREL_REPORT_SHAPE_KIND(LabelShapeItem)
OSTREL_REPORT_SHAPE_KIND(TextFieldShapeItem)
OSTREL_REPORT_SHAPE_KIND(RectangleShapeItem)
OSTREL_REPORT_SHAPE_KIND(LineShapeItem)
OSTREL_REPORT_SHAPE_KIND(EllipseShapeItem)
OSTREL_REPORT_SHAPE_KIND(StarShapeItem)
OSTREL_REPORT_SHAPE_KIND(PolygonShapeItem)
OSTREL_REPORT_SHAPE_KIND(DataComponentShapeItem)

#undef OSTREL_REPORT_SHAPE_KIND

// A picture from the assets folder. It is read off the GUI thread once per file, and again when
// the canvas tells of a change to that file; until the first read arrives, and when the first
// read fails, the placeholder shows. A later read that fails keeps the picture shown.
class ImageShapeItem : public ReportShapeItem
{
public:
    ImageShapeItem(const ReportShape &shape, QUndoStack *undoStack, std::function<void()> refresh, QGraphicsItem *parent);
    ~ImageShapeItem() override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;
    // Whether the picture for the current source has been read (or failed to read).
    bool pictureSettled() const { return m_cached && !m_loading; }
    QString pictureSource() const { return m_cachedSource; }
    const QPixmap &picture() const { return m_picture; }
    // The file a stored (unbound) source names, as it is read; empty for none or a bound one.
    QString storedPicturePath() const;

private:
    QString picturePath(const QString &src) const;
    void loadPicture(const QString &path, bool watch);

    QPixmap m_picture;
    bool m_cached = false;
    bool m_loading = false;
    QString m_cachedSource;
    QString m_cachedPath;
    bool m_cachedBound = false;
    quint64 m_cachedStamp = 0;
    // Context of the pending read, so that an answer after the item is gone is dropped.
    std::unique_ptr<QObject> m_reads;
};

} // namespace ostrel::tessan
