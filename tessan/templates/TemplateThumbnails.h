#pragma once

#include <QByteArray>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QString>

class QPainter;

// The small pictures of templates: each component type sketched as a simple
// shape, scaled into a rounded card. Always in the Daylight colours, so a
// stored picture looks the same for everyone.
namespace ostrel::tessan::palettetemplate {

// size in logical pixels; the image carries the ratio.
QImage renderThumbnail(const QJsonArray &components, const QSize &size, qreal devicePixelRatio);
QByteArray renderThumbnailPng(const QJsonArray &components, const QSize &size, qreal devicePixelRatio);
// Containers open their children down to depth 3.
void paintComponent(QPainter &painter, const QJsonObject &component, const QPointF &origin, qreal scale, int depth);
void paintComponentShape(QPainter &painter, const QString &type, const QRectF &rect);

} // namespace ostrel::tessan::palettetemplate
