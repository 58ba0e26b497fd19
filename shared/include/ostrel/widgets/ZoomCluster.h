/*
 * Declares a painted widget that holds just a zoom factor and a hovered button, and hands a
 * request to its owner as a string through one signal; the region rectangles and the hit test are
 * static, so they depend on no instance's state.
 */
#pragma once

#include <QWidget>

namespace ostrel::tessan {

// The canvas zoom box: shows the owner's zoom and asks it for zoom steps.
class ZoomCluster : public QWidget
{
    Q_OBJECT
public:
    explicit ZoomCluster(QWidget *parent = nullptr);
    void setZoom(double factor);
    double zoom() const { return m_zoom; }
    static QRect regionRect(int region);
    static int hitTest(const QPoint &pos);
    static QString percentText(double factor);
    int hoverButton() const { return m_hover; }
    QSize sizeHint() const override;

signals:
    void zoomOpRequested(const QString &op);

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    double m_zoom = 1.0;
    int m_hover = -1;
};

} // namespace ostrel::tessan
