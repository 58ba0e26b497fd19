#pragma once

#include <QListWidget>
#include <QString>

namespace ostrel::tessan {

// The glyph of a shape kind in the palette ("category" for an unknown kind).
QString shapeKindGlyph(const QString &kind);
// A kind the palette offers, or "textField".
bool isReportShapeKind(const QString &kind);

// The shape kinds under their headings; dragging one onto a band of the layout canvas
// adds a shape of that kind.
class ReportShapePalette : public QListWidget
{
    Q_OBJECT
public:
    explicit ReportShapePalette(QWidget *parent = nullptr);

    // The drag payload of the current row, empty for a heading or no row.
    QMimeData *dragData() const;

protected:
    void startDrag(Qt::DropActions supportedActions) override;
};

} // namespace ostrel::tessan
