#pragma once

#include <QList>
#include <QString>
#include <QWidget>

class QGraphicsView;

namespace ostrel::tessan {

class ReportLayoutCanvas;

// A ruler beside the layout canvas: inches, or centimetres for A4 paper, counted
// from the page's top-left corner; minor ticks follow the canvas's grid step.
class ReportRulerBase : public QWidget
{
    Q_OBJECT
public:
    ReportRulerBase(QGraphicsView *view, QWidget *parent = nullptr);
    struct Tick {
        double pixel;
        QString label; // empty for a minor tick
    };
    bool usesMetric() const;
    double zoom() const { return m_zoom; }
    // The ticks between the ruler's two ends, minor ones first.
    QList<Tick> ticks(bool horizontal) const;

public slots:
    void setZoom(double factor);
    void setScrollOffset(int offset);

protected:
    // Draws the ticks along `length` pixels; origin is the scene origin's pixel on that axis.
    void paintTicks(bool horizontal);
    ReportLayoutCanvas *canvas() const;

    QGraphicsView *m_view;
    double m_zoom = 1.0;
    int m_scrollOffset = 0;
};

class ReportRulerHorizontal : public ReportRulerBase
{
    Q_OBJECT
public:
    ReportRulerHorizontal(QGraphicsView *view, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

class ReportRulerVertical : public ReportRulerBase
{
    Q_OBJECT
public:
    ReportRulerVertical(QGraphicsView *view, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace ostrel::tessan
