/*
 * Draws the start-up splash and decides when loading counts as finished. The widget holds one
 * state that only moves up: a loading step sets the status text and the bar, Ready arms a short
 * delay, and the end of that delay emits dismissed and closes the widget. The coordinator does not
 * know the widget; it emits signals that the main window passes on and the start-up code connects
 * to the splash. Within a fetch it expects beginFetching, then markScreensReady or
 * fallBackOffline, then markDesignerReady or scheduleCompletion.
 */
#include "app/SplashScreen.h"

#include "app/TessanVersion.h"

#include "ostrel/shell/BrandAnimation.h"
#include "ostrel/theme/OstrelTheme.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

using namespace ostrel::tessan;

SplashScreen::SplashScreen(QWidget *parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("splashScreen"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(640, 420);
    m_backdrop = QPixmap(QStringLiteral(":/tessan/images/ostrel-tessan-splash.png"));
    m_animation = new ostrel::shell::BrandAnimation(QStringLiteral(":/tessan/splash/intro.webp"),
                                                    QStringLiteral(":/tessan/splash/loop.webp"),
                                                    QStringLiteral(":/tessan/splash/still.png"), QSize(640, 231), this);
    // Placed by hand over the top 231 pixels, outside the layout. Being made before the labels, it
    // lies beneath the version text that the layout puts there.
    m_animation->move(0, 0);
    // When the animation does not start in its intro, this stays false and the dismissal does not
    // wait for an introCompleted that may never come.
    m_introRunning = m_animation->phase() == ostrel::shell::BrandAnimation::Phase::Intro;
    connect(m_animation, &ostrel::shell::BrandAnimation::introCompleted, this, [this] { m_introRunning = false; });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 16, 0, 0);
    layout->setSpacing(0);
    auto *versionRow = new QHBoxLayout;
    versionRow->setContentsMargins(24, 0, 24, 0);
    versionRow->addStretch();
    auto *version = new QLabel(QString::fromLatin1(kTessanVersionText), this);
    version->setObjectName(QStringLiteral("splashVersion"));
    QFont vf = version->font();
    vf.setPointSize(10);
    version->setFont(vf);
    version->setAlignment(Qt::AlignRight | Qt::AlignTop);
    versionRow->addWidget(version);
    layout->addLayout(versionRow);
    layout->addStretch();
    bool ok = false;
    const int year = QString::fromLatin1(kTessanReleaseYear).toInt(&ok);
    // Text that is not a number leaves ok false and the year row out; 2000 is the first year
    // shown.
    if (ok && year > 1999) {
        auto *yearRow = new QHBoxLayout;
        yearRow->setContentsMargins(24, 0, 24, 0);
        auto *yearLabel = new QLabel(QString::number(year), this);
        QFont yf = yearLabel->font();
        yf.setPointSize(30);
        yf.setWeight(QFont::Light);
        yearLabel->setFont(yf);
        yearLabel->setStyleSheet(QStringLiteral("color: %1;").arg(tokenHex(ColorToken::textSecondary)));
        yearLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        yearRow->addWidget(yearLabel);
        yearRow->addStretch();
        layout->addLayout(yearRow);
    }
    auto *statusRow = new QHBoxLayout;
    statusRow->setContentsMargins(24, 0, 8, 4);
    statusRow->setSpacing(8);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("splashStatus"));
    QFont sf = m_status->font();
    sf.setPointSize(9);
    m_status->setFont(sf);
    m_status->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    statusRow->addWidget(m_status, 1);
    layout->addLayout(statusRow);
    auto *progressRow = new QHBoxLayout;
    progressRow->setContentsMargins(24, 0, 24, 16);
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(5);
    m_progress->setStyleSheet(QStringLiteral("QProgressBar {  background-color: %1;  border: none;  border-radius: %3px;}"
                                             "QProgressBar::chunk {  background-color: %2;  border-radius: %3px;}")
                                  .arg(tokenHex(ColorToken::inputBg), tokenHex(ColorToken::accent))
                                  .arg(2));
    progressRow->addWidget(m_progress);
    layout->addLayout(progressRow);
    // On a 1920 x 1040 work area at the origin the centres are (959, 519) and (319, 209), so the
    // splash goes to (640, 310).
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

QString SplashScreen::statusText() const
{
    return m_status->text();
}

int SplashScreen::progress() const
{
    return m_progress->value();
}

void SplashScreen::transition(SplashScreen::State newState)
{
    // Repeated or late steps end here, so dismissed is emitted once even if a failed load
    // dismisses the splash while the timer started by Ready still runs. Steps may be skipped:
    // Connecting (1) straight to Ready (4) is accepted.
    if (newState <= m_state)
        return;
    m_state = newState;
    struct Step {
        const char *text;
        int progress;
    };
    // Indexed by the state's value, so the rows must keep the enum's order; the Hidden row only
    // fills index 0. Dismissed (5) has no row, and the range check below keeps it from reading
    // past the end.
    static constexpr Step steps[] = {{"", 0},
                                     {"Connecting to Kestor…", 0},
                                     {"Fetching project screens…", 50},
                                     {"Loading designer…", 80},
                                     {"Ready", 100}};
    if (newState >= Connecting && newState <= Ready) {
        m_status->setText(QString::fromUtf8(steps[newState].text));
        m_progress->setValue(steps[newState].progress);
        // Painted at once instead of queued: the main window is built right after Connecting,
        // before the event loop runs.
        repaint();
    }
    if (newState == Ready)
        scheduleDismiss();
    if (newState == Dismissed) {
        // Emitted before closing, because the start-up code answers by showing and raising the
        // main window while the splash still stands.
        emit dismissed();
        close();
    }
}

void SplashScreen::scheduleDismiss()
{
    const auto startTimer = [this] { QTimer::singleShot(kDismissDelayMs, this, [this] { transition(Dismissed); }); };
    // With the splash visible and its intro running, the delay counts from the intro's end, so a
    // fast load does not cut the intro short.
    if (m_animation->isVisible() && m_introRunning) {
        // Shared because the lambda has to disconnect a connection that connect has not returned
        // yet; without that, another introCompleted would start a second timer.
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = connect(m_animation, &ostrel::shell::BrandAnimation::introCompleted, this, [connection, startTimer] {
            QObject::disconnect(*connection);
            startTimer();
        });
        return;
    }
    startTimer();
}

void SplashScreen::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 8, 8);
    p.setClipPath(clip);
    const QColor base = tokenColor(ColorToken::inputBg);
    p.fillRect(rect(), base);
    if (!m_backdrop.isNull())
        p.drawPixmap(rect(), m_backdrop);
    // On the 420 pixel height the fade starts at 147; above that the first stop's zero alpha
    // holds, so the picture shows unchanged there.
    QLinearGradient g(0, 0.35 * height(), 0, height());
    QColor from = base, to = base;
    from.setAlpha(0);
    to.setAlpha(225);
    g.setColorAt(0, from);
    g.setColorAt(1, to);
    p.fillRect(rect(), g);
    // The outline is centred on the clip's edge, so drawing it clipped would lose its outer half
    // at the corners.
    p.setClipping(false);
    p.setPen(QPen(tokenColor(ColorToken::surface), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(clip);
}

namespace ostrel::tessan {

TessanLoadingCoordinator::TessanLoadingCoordinator(QObject *parent)
    : QObject(parent)
{
}

void TessanLoadingCoordinator::beginFetching()
{
    m_fetching = true;
    m_screensReady = false;
    m_designerTold = false;
    // Makes completions still pending from the fetch before stale: one scheduled under 1 finds 2
    // here and returns.
    ++m_fetch;
    emit fetchingStarted();
}

void TessanLoadingCoordinator::markScreensReady()
{
    m_screensReady = true;
}

void TessanLoadingCoordinator::fallBackOffline()
{
    // Counts as ready without the gateway's screens; otherwise the checks below would hold the
    // splash up for good.
    m_screensReady = true;
    emit offlineFallback();
}

void TessanLoadingCoordinator::markDesignerReady(int delayMs)
{
    // A call that comes too early is dropped, not remembered, so completion then needs a later
    // call here or to scheduleCompletion.
    if (!m_fetching || !m_screensReady)
        return;
    m_designerTold = true;
    emit designerReady();
    scheduleCompletion(delayMs);
}

void TessanLoadingCoordinator::scheduleCompletion(int delayMs)
{
    if (!m_fetching || !m_screensReady)
        return;
    QPointer<TessanLoadingCoordinator> self(this);
    const quint64 fetch = m_fetch;
    QTimer::singleShot(delayMs, this, [self, fetch] {
        if (!self || !self->m_fetching || self->m_fetch != fetch)
            return;
        // Several completions may be pending in one fetch; the first to fire clears this and the
        // others return, so the shortest remaining delay wins.
        self->m_fetching = false;
        // A page whose bridge is silent (or slow on a loaded host) is completed by its load
        // alone: its window is still shown behind the splash first.
        if (!self->m_designerTold) {
            self->m_designerTold = true;
            emit self->designerReady();
        }
        emit self->loadingComplete();
    });
}

} // namespace ostrel::tessan
