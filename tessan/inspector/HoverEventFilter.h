#pragma once

#include <QIcon>
#include <QObject>

// Swaps a bind button's icon while the pointer is over it; a bound button keeps its own.
// The button it watches is its parent, so it goes with the button.
class HoverEventFilter : public QObject
{
    Q_OBJECT
public:
    HoverEventFilter(const QIcon &hoverIcon, const QIcon &normalIcon, QObject *parent);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QIcon m_hoverIcon;
    QIcon m_normalIcon;
};
