/*
 * Declares two painted widgets: a row of segments of which one is current, and a clickable pill
 * that shows one text. The row keeps its segments in a list and refers to them by index, with
 * separate indexes for the current, the hovered and the focused segment. It has one signal for an
 * activated segment and another that notifies the currentIndex property.
 */
#pragma once

#include <QList>
#include <QWidget>

namespace ostrel::tessan::ui {

// A pill-shaped row of mutually exclusive segments.
class SegmentedControl : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int currentIndex READ currentIndex WRITE setCurrentIndex NOTIFY currentIndexChanged)
public:
    struct Segment {
        QString label;
        QString toolTip;
        QString disabledReason;
        bool enabled = true;
        QString glyph;
    };

    explicit SegmentedControl(QWidget *parent = nullptr);
    int addSegment(const QString &label, const QString &toolTip, const QString &glyph = QString());
    void setSegmentEnabled(int index, bool enabled, const QString &reason = QString());
    void setCurrentIndex(int index);
    int currentIndex() const { return m_current; }
    int focusIndex() const { return m_focus; }
    int count() const { return int(m_segments.size()); }
    // The index must lie in 0 to count() - 1, as QList::at takes no other. The reference points
    // into the list, so do not keep it across a call that changes the list.
    const Segment &segment(int index) const { return m_segments.at(index); }
    int segmentWidth(int index) const;
    QRect segmentRect(int index) const;
    int segmentAt(const QPointF &pos) const;
    QString toolTipAt(const QPointF &pos) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void segmentActivated(int index);
    void currentIndexChanged(int index);

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void activateSegment(int index);

    QList<Segment> m_segments;
    // Starts at 0 even while the list is empty, so check count() before passing currentIndex() to
    // segment().
    int m_current = 0;
    // -1 is no segment's index, so nothing counts as hovered at first, while the focus starts at
    // index 0.
    int m_hover = -1;
    int m_focus = 0;
};

// A pill showing a binding's target with a coloured dot.
class BindingChip : public QWidget
{
    Q_OBJECT
public:
    explicit BindingChip(const QString &text, QWidget *parent = nullptr);
    void setBinding(const QString &text, const QString &kind);
    QString text() const { return m_text; }
    static QFont chipFont();
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    QString m_text;
    bool m_hover = false;
};

} // namespace ostrel::tessan::ui
