#pragma once
// One row of the inspector: a name and its field side by side, the field under the name when
// the dock is too narrow for both.
#include <QLayout>

#include <memory>

class QLabel;
class QWidgetItem;

namespace ostrel::tessan::inspector {

class NameFieldLayout : public QLayout
{
public:
    // lead: where the name starts, past the lead widget (a bind button) when there is one;
    // nameWidth: the name's column when side by side; trail: a widget after the field (a remove button).
    NameFieldLayout(QWidget *row, int lead, int nameWidth, QLabel *name, QWidget *field, QWidget *leadWidget = nullptr,
                    QWidget *trail = nullptr);
    ~NameFieldLayout() override;

    // Whether a row this wide shows the field under the name.
    bool stacksAt(int width) const;
    // Whether, under the name, the field is too wide to start where the name does: it then takes
    // the row's whole width, the trail widget on the name's line.
    bool fieldTakesTheRow(int width) const;

    void addItem(QLayoutItem *item) override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    int count() const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    void setGeometry(const QRect &rect) override;

private:
    static bool shown(const std::unique_ptr<QWidgetItem> &item);
    // The name's column side by side: its usual width, narrower down to the name's own width
    // when the field needs the room.
    int nameColumn(int width) const;
    int nameTextWidth() const;
    QSize fieldLeast() const;
    int trailRoom() const;
    int nameHeight(int width) const;
    int fieldLineHeight() const;

    int m_lead;
    int m_nameWidth;
    // In the order itemAt gives them.
    std::unique_ptr<QWidgetItem> m_items[4];
    std::unique_ptr<QWidgetItem> &m_name = m_items[0];
    std::unique_ptr<QWidgetItem> &m_field = m_items[1];
    std::unique_ptr<QWidgetItem> &m_leadWidget = m_items[2];
    std::unique_ptr<QWidgetItem> &m_trail = m_items[3];
};

} // namespace ostrel::tessan::inspector
