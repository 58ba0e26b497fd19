#pragma once
// Cells of equal standing laid out two a row, one a row when the dock is too narrow for two.
#include <QLayout>

#include <vector>

namespace ostrel::tessan::inspector {

class CellRowsLayout : public QLayout
{
public:
    explicit CellRowsLayout(QWidget *parent);
    ~CellRowsLayout() override;

    // How many cells a row holds at this width: two, or one.
    int cellsPerRow(int width) const;

    void addItem(QLayoutItem *item) override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    int count() const override { return int(m_items.size()); }
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    void setGeometry(const QRect &rect) override;

private:
    QSize cellLeast() const;
    int cellHeight() const;

    std::vector<QLayoutItem *> m_items;
};

} // namespace ostrel::tessan::inspector
