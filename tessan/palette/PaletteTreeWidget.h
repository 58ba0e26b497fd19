#pragma once

#include <QRect>
#include <QTreeWidget>

class QRubberBand;

namespace ostrel::tessan {

// The palette's tree: a press on empty space drags a band that selects the
// component and template rows it touches.
class PaletteTreeWidget : public QTreeWidget
{
    Q_OBJECT
public:
    explicit PaletteTreeWidget(QWidget *parent = nullptr);
    ~PaletteTreeWidget() override;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void selectItemsInBand();

    QRubberBand *m_band = nullptr;
    QPoint m_origin;
    QRect m_bandRect;
};

} // namespace ostrel::tessan
