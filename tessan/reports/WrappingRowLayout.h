#pragma once

#include <QLayout>
#include <QList>

#include <functional>

namespace ostrel::tessan {

// A row of controls that goes on in a second line (and more) where the width runs out,
// so on a narrow or scaled screen every control stays in view instead of past the edge.
// It takes as few lines as the controls fit on; each line is as tall as its tallest control,
// and controls sit centred on their line.
class WrappingRowLayout : public QLayout
{
public:
    explicit WrappingRowLayout(QWidget *parent = nullptr, int spacing = 2);
    ~WrappingRowLayout() override;

    void addItem(QLayoutItem *item) override;
    int count() const override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    int spacing() const;

    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect &rect) override;

private:
    // Places the items (when `place`) and answers the height the lines take at that width.
    int arrange(const QRect &rect, bool place) const;
    // The line of each of `count` controls of these widths in that much room.
    QList<int> assignLines(qsizetype count, const std::function<int(qsizetype)> &widthOf, int room) const;

    // Puts the Tab order of the controls' widgets in the order they read on screen.
    void followReadingOrder(const QList<QLayoutItem *> &reading) const;

    QList<QLayoutItem *> m_items;
    mutable QList<QWidget *> m_tabbedOrder; // the order Tab was last put in
    int m_spacing;
};

} // namespace ostrel::tessan
