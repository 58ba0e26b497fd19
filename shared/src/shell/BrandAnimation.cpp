/*
 * Plays an intro movie once and then a loop movie, or shows a still picture if either movie is
 * invalid. The phase decides which movie is current, and showing, hiding and painting all go
 * through it. Each new frame schedules a repaint, and the intro's finished signal moves the phase
 * on.
 */
#include "ostrel/shell/BrandAnimation.h"

#include <QMovie>
#include <QPainter>

namespace ostrel::shell {

BrandAnimation::BrandAnimation(const QString &introPath, const QString &loopPath, const QString &stillPath,
                               const QSize &size, QWidget *parent)
    : QWidget(parent)
    , m_size(size)
    , m_still(stillPath)
{
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    setFixedSize(size);
    m_intro = new QMovie(introPath, QByteArray(), this);
    m_loop = new QMovie(loopPath, QByteArray(), this);
    m_intro->setCacheMode(QMovie::CacheNone);
    m_loop->setCacheMode(QMovie::CacheNone);
    if (m_intro->isValid() && m_loop->isValid()) {
        connect(m_intro, &QMovie::frameChanged, this, [this] { update(); });
        connect(m_loop, &QMovie::frameChanged, this, [this] { update(); });
        connect(m_intro, &QMovie::finished, this, &BrandAnimation::finishIntro);
        // Loads the first frame without starting the movie, so there is a picture to paint;
        // showEvent() starts it.
        m_intro->jumpToFrame(0);
    } else {
        m_phase = Phase::Still;
        m_intro->stop();
        m_loop->stop();
        update();
        emit introCompleted();
    }
}

BrandAnimation::~BrandAnimation() = default;

QSize BrandAnimation::sizeHint() const { return m_size; }

QMovie *BrandAnimation::currentMovie() const
{
    switch (m_phase) {
    case Phase::Intro: return m_intro;
    case Phase::Loop: return m_loop;
    default: return nullptr;
    }
}

void BrandAnimation::finishIntro()
{
    if (m_phase != Phase::Intro)
        return;
    m_phase = Phase::Loop;
    // A hidden widget only gets the loop's first frame loaded. The movie stays NotRunning, which
    // showEvent() takes as its cue to start it.
    if (isVisible())
        m_loop->start();
    else
        m_loop->jumpToFrame(0);
    update();
    emit introCompleted();
}

void BrandAnimation::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (QMovie *m = currentMovie()) {
        if (m->state() == QMovie::Paused)
            m->setPaused(false);
        else if (m->state() == QMovie::NotRunning)
            m->start();
    }
}

void BrandAnimation::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Only a running movie is paused, so showEvent() can tell one to resume from one that has not
    // started.
    if (QMovie *m = currentMovie(); m && m->state() == QMovie::Running)
        m->setPaused(true);
}

void BrandAnimation::paintEvent(QPaintEvent *)
{
    QPixmap frame = m_phase == Phase::Still ? m_still : (currentMovie() ? currentMovie()->currentPixmap() : QPixmap());
    if (frame.isNull() || width() <= 0)
        return;
    // Scales the frame to the widget's width through its pixel ratio: a frame 400 pixels wide in a
    // widget 200 wide gets ratio 2 and is drawn 200 wide. The height follows the frame's own
    // proportions.
    frame.setDevicePixelRatio(qreal(frame.width()) / qreal(width()));
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.drawPixmap(QPoint(0, 0), frame);
}

} // namespace ostrel::shell
