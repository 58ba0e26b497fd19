#include "ostrel/widgets/ScreenFit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QScreen>
#include <QScrollArea>
#include <QWidget>

#include <algorithm>

namespace ostrel::tessan::ui {

namespace {

// The frame of a window not yet shown, when no shown window tells the real one.
constexpr QMargins kFitGuessedFrame(4, 30, 4, 4);

const QScreen *fitScreenOf(const QWidget *window)
{
    if (const QWidget *parent = window->parentWidget())
        return parent->window()->screen();
    if (const QScreen *screen = window->screen())
        return screen;
    return QGuiApplication::primaryScreen();
}

QMargins fitFrameOf(const QWidget *window)
{
    // A shown window tells its real frame; a maximized parent's lacks the borders a dialog gets,
    // so the guess stays the least.
    QMargins frame = kFitGuessedFrame;
    const QWidget *parent = window->parentWidget() ? window->parentWidget()->window() : nullptr;
    for (const QWidget *w : {window, parent}) {
        if (!w || !w->isVisible())
            continue;
        const QRect outer = w->frameGeometry();
        const QRect inner = w->geometry();
        frame = QMargins(std::max(frame.left(), inner.left() - outer.left()), std::max(frame.top(), inner.top() - outer.top()),
                         std::max(frame.right(), outer.right() - inner.right()),
                         std::max(frame.bottom(), outer.bottom() - inner.bottom()));
    }
    return frame;
}

QRect fitRoomRect(const QWidget *window)
{
    const QScreen *screen = fitScreenOf(window);
    if (!screen)
        return {};
    return screen->availableGeometry().marginsRemoved(fitFrameOf(window));
}

void fitBound(QWidget *window, QSize preferred)
{
    const QRect room = fitRoomRect(window);
    if (room.isEmpty())
        return;
    const QSize minimum = window->minimumSize();
    if (minimum.width() > room.width() || minimum.height() > room.height())
        window->setMinimumSize(minimum.boundedTo(room.size()));
    window->resize(preferred.boundedTo(room.size()).expandedTo(window->minimumSize()));
}

// Keeps the window inside its room each time it is shown: the screen may have changed, or a
// geometry remembered from a larger screen may have been restored.
class FitScreenKeeper : public QObject
{
public:
    explicit FitScreenKeeper(QWidget *window)
        : QObject(window)
    {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched == parent())
            keepOnScreen(static_cast<QWidget *>(watched));
        return false;
    }

private:
    static void keepOnScreen(QWidget *window)
    {
        const QScreen *screen = fitScreenOf(window);
        if (!screen)
            return;
        fitBound(window, window->size());
        const QRect available = screen->availableGeometry();
        const QRect outer = window->geometry().marginsAdded(fitFrameOf(window));
        QPoint at = outer.topLeft();
        at.setX(std::clamp(at.x(), available.left(), std::max(available.left(), available.right() - outer.width() + 1)));
        at.setY(std::clamp(at.y(), available.top(), std::max(available.top(), available.bottom() - outer.height() + 1)));
        if (at != outer.topLeft())
            window->move(at);
    }
};

// Sets the label's minimum height to what its text needs whenever its width changes, lower too
// when it widens.
class WrappedTextKeeper : public QObject
{
public:
    explicit WrappedTextKeeper(QLabel *label)
        : QObject(label)
    {
        label->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parent() && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
            auto *label = static_cast<QLabel *>(watched);
            if (!label->wordWrap())
                return false;
            // The label's height for a width never falls below its minimum, so ask without it.
            const int kept = label->minimumHeight();
            label->setMinimumHeight(0);
            const int needed = label->heightForWidth(label->width());
            label->setMinimumHeight(needed > 0 ? needed : kept);
        }
        return false;
    }
};

} // namespace

void keepWrappedTextWhole(QLabel *label)
{
    if (label)
        new WrappedTextKeeper(label);
}

QSize roomOnScreen(const QWidget *window)
{
    return window ? fitRoomRect(window).size() : QSize();
}

void fitToScreen(QWidget *window, QSize preferred)
{
    if (!window)
        return;
    fitBound(window, preferred);
    new FitScreenKeeper(window);
}

QScrollArea *scrollingBody(QLayout *content, QWidget *parent)
{
    auto *area = new QScrollArea(parent);
    area->setObjectName(QStringLiteral("scrollingBody"));
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setFocusPolicy(Qt::NoFocus);
    auto *body = new QWidget(area);
    body->setObjectName(QStringLiteral("scrollingBodyContent"));
    body->setLayout(content);
    area->setWidget(body);
    return area;
}

} // namespace ostrel::tessan::ui
