#include "namedqueries/ScrollingPart.h"

#include <QEvent>
#include <QLayout>
#include <QObject>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include <algorithm>

namespace ostrel::tessan {

namespace {

// The scroll area makes its widget as tall as the widget's height for the width it gets; a
// layout with a wrapped text would answer with what its rows prefer, not what they need.
class LeastHeightBody : public QWidget
{
public:
    using QWidget::QWidget;

    int heightForWidth(int width) const override
    {
        const int least = layout() ? layout()->minimumHeightForWidth(width) : -1;
        return least > 0 ? least : QWidget::heightForWidth(width);
    }
};

class ScrollingPartKeeper : public QObject
{
public:
    ScrollingPartKeeper(QScrollArea *part, QWidget *below, QWidget *column)
        : QObject(part), m_part(part), m_below(below)
    {
        part->installEventFilter(this);
        part->widget()->installEventFilter(this);
        column->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The layouts have placed their children by the time a resize reaches here.
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show || event->type() == QEvent::LayoutRequest)
            fit();
        return QObject::eventFilter(watched, event);
    }

private:
    void fit()
    {
        if (!m_part || !m_below)
            return;
        QWidget *body = m_part->widget();
        if (!body || !body->layout())
            return;
        // As wide as the rows need with the scroll bar beside them.
        const int frame = 2 * m_part->frameWidth();
        m_part->setMinimumWidth(body->minimumSizeHint().width() + m_part->verticalScrollBar()->sizeHint().width() + frame);
        // What its rows prefer at its width (a wrapped text takes more lines when narrow).
        const int width = m_part->width() - frame;
        const int preferred = body->layout()->hasHeightForWidth() ? body->layout()->totalHeightForWidth(width)
                                                                  : body->sizeHint().height();
        // The part and the widget under it share what the column leaves the two.
        const int leftBelow = m_part->height() + m_below->height() - preferred - frame;
        m_below->setMaximumHeight(std::max(leftBelow, m_below->minimumSizeHint().height()));
    }

    QPointer<QScrollArea> m_part;
    QPointer<QWidget> m_below;
};

} // namespace

QScrollArea *scrollingPart(QLayout *content, QWidget *below, QWidget *parent)
{
    auto *area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setFocusPolicy(Qt::NoFocus);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *body = new LeastHeightBody(area);
    body->setLayout(content);
    area->setWidget(body);
    new ScrollingPartKeeper(area, below, parent);
    return area;
}

} // namespace ostrel::tessan
