/*
 * Paints the waiting page: a main mark, a progress beam, a status line and a release line, with a
 * small product mark under a project's logo. The screen holds the progress and the phase and
 * pushes both into the beam, which keeps a copy and draws from it. The timer advances the phase
 * only while the page is visible, the progress is unknown and motion is not reduced. Logos arrive
 * already decoded. Colours are looked up at paint time, so a theme change needs only a repaint.
 */
#include "BootScreen.h"

#include "ProjectLogo.h"

#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/UiFactories.h"

#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QVBoxLayout>

namespace ostrel::oculan {

using namespace tessan;

namespace {

// Centres the content in the box at the largest size that keeps its proportions. A 200 x 100
// drawing in the 360 x 120 slot becomes 240 x 120, starting at x = 60. Empty content has no
// proportions to keep, so it gets the whole box.
QRectF aspectFit(const QSizeF &content, const QRectF &box)
{
    if (content.isEmpty())
        return box;
    const QSizeF scaled = content.scaled(box.size(), Qt::KeepAspectRatio);
    return QRectF(box.center().x() - scaled.width() / 2, box.center().y() - scaled.height() / 2, scaled.width(),
                  scaled.height());
}

bool motionReduced()
{
    // ok stays false when the variable is unset or not a whole number, so a value such as "true"
    // leaves motion on.
    bool ok = false;
    const int value = qEnvironmentVariableIntValue("OSTREL_REDUCE_MOTION", &ok);
    // Linux has no system-wide switch for window animations that Qt reports.
    return ok && value >= 1;
}

} // namespace

BootMark::BootMark(const QSize &size, bool followsTheme, QWidget *parent, Kind kind)
    : QWidget(parent)
    , m_followsTheme(followsTheme)
    , m_kind(kind)
{
    setFixedSize(size);
    setAttribute(Qt::WA_TranslucentBackground);
    if (followsTheme)
        connect(OstrelThemeNotifier::instance(), &OstrelThemeNotifier::themeChanged, this, [this] { update(); });
}

// Defined here, where QSvgRenderer is a complete type; the header only forward-declares it, and
// the unique_ptr members need the full type to delete it.
BootMark::~BootMark() = default;

QSvgRenderer *BootMark::productRenderer()
{
    const bool night = currentTheme() == OstrelTheme::Night;
    // One renderer per theme, loaded at first use and kept, so switching back and forth does not
    // parse the drawing again. The mark keeps ownership of the returned pointer.
    auto &slot = night ? m_night : m_daylight;
    if (!slot) {
        QString path;
        if (m_kind == Kind::Lockup)
            path = night ? QStringLiteral(":/oculan/brand/ostrel-oculan-dark-transparent.svg")
                         : QStringLiteral(":/oculan/brand/ostrel-oculan-light-transparent.svg");
        else
            path = night ? QStringLiteral(":/oculan/boot/ostrel-logo-dark-transparent.svg")
                         : QStringLiteral(":/oculan/boot/ostrel-logo-light-transparent.svg");
        slot = std::make_unique<QSvgRenderer>(path);
    }
    return slot.get();
}

// A null logo is refused and leaves the mark as it was. Once a logo is taken the mark stops
// following the theme for good: nothing here sets the flag back.
bool BootMark::setLogo(const DecodedLogo &logo)
{
    if (logo.isNull())
        return false;
    m_svg = logo.svg;
    // A drawing wins over a picture, and the picture is cleared so that image() never returns one
    // that is not shown.
    m_image = logo.svg ? QImage() : logo.image;
    m_followsTheme = false;
    update();
    return true;
}

void BootMark::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box = rect();
    if (m_followsTheme) {
        QSvgRenderer *renderer = productRenderer();
        if (renderer && renderer->isValid())
            renderer->render(&p, aspectFit(renderer->defaultSize(), box));
    } else if (m_svg) {
        m_svg->render(&p, aspectFit(m_svg->defaultSize(), box));
    } else if (!m_image.isNull()) {
        const QSizeF logical = QSizeF(m_image.size()) / m_image.devicePixelRatio();
        p.drawImage(aspectFit(logical, box), m_image);
    }
}

BootBeam::BootBeam(QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(240, 4);
}

void BootBeam::setState(double progress, double phase, bool reduceMotion)
{
    m_progress = progress;
    m_phase = phase;
    m_reduceMotion = reduceMotion;
    update();
}

void BootBeam::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = rect();
    QPainterPath pill;
    pill.addRoundedRect(track, track.height() / 2, track.height() / 2);
    p.fillPath(pill, tokenColor(ColorToken::fill));
    // Keeps the square-cornered segment inside the track's rounded ends.
    p.setClipPath(pill);
    const double w = track.width();
    double left = 0;
    double width = 0;
    // Zero or more is a known share of the track; a negative value means unknown and shows a
    // sweeping segment.
    if (m_progress >= 0) {
        width = std::clamp(m_progress, 0.0, 1.0) * w;
    } else {
        width = 0.36 * w;
        // The sweep starts just off the left edge and ends just past the right. On the 240 wide
        // track the segment is 86.4 wide, so left runs from -86.4 at phase 0 to 240 at phase 1.
        // With reduced motion it rests in the middle, at 76.8.
        left = m_reduceMotion ? (w - width) / 2 : (w + width) * m_phase - width;
    }
    if (width <= 0)
        return;
    const QRectF segment(left, 0, width, track.height());
    // The gradient spans the segment, not the track, so all the colours show at any progress.
    QLinearGradient gradient(segment.topLeft(), segment.topRight());
    static const std::pair<double, const char *> stops[] = {{0.0, "#cb1eff"},  {0.16, "#2a42ff"}, {0.32, "#15e4ff"},
                                                            {0.48, "#06aa00"}, {0.64, "#fff805"}, {0.80, "#ff5502"},
                                                            {1.0, "#ff0000"}};
    for (const auto &[at, colour] : stops)
        gradient.setColorAt(at, QColor(QLatin1String(colour)));
    p.fillRect(segment, gradient);
}

OculanBootScreen::OculanBootScreen(QWidget *parent)
    : QWidget(parent)
    , m_reduceMotion(motionReduced())
{
    // Qt does not clear the background under this attribute, so paintEvent must fill the whole
    // rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
    m_mainMark = new BootMark(kBootLogoSize, true, this, BootMark::Kind::Lockup);
    m_smallMark = new BootMark(QSize(112, 28), true, this, BootMark::Kind::Logo);
    m_smallMark->hide();
    m_title = new QLabel(QStringLiteral("Ostrel Oculan"), this);
    m_title->setObjectName(QStringLiteral("oculanBootLockup"));
    m_title->setFont(uiFont(TextStyle::Xl));
    m_title->setAlignment(Qt::AlignHCenter);
    // The product's lockup already spells its name; once is enough.
    m_title->hide();
    m_beam = new BootBeam(this);
    m_statusLabel = new QLabel(this);
    m_statusLabel->setObjectName(QStringLiteral("oculanBootStatus"));
    m_statusLabel->setAlignment(Qt::AlignHCenter);
    m_statusLabel->setWordWrap(true);
    // Read across a control room: large, in the full text colour.
    m_statusLabel->setFont(uiFont(TextStyle::Xl));
    m_releaseLabel = new QLabel(this);
    m_releaseLabel->setObjectName(QStringLiteral("oculanStartupEdition"));
    m_releaseLabel->setAlignment(Qt::AlignHCenter);
    ui::setRole(m_releaseLabel, "hint");

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(0);
    layout->addStretch(3);
    layout->addWidget(m_mainMark, 0, Qt::AlignHCenter);
    layout->addSpacing(4);
    layout->addWidget(m_title);
    layout->addSpacing(28);
    layout->addWidget(m_beam, 0, Qt::AlignHCenter);
    layout->addSpacing(16);
    layout->addWidget(m_statusLabel);
    layout->addStretch(4);
    layout->addWidget(m_smallMark, 0, Qt::AlignHCenter);
    layout->addSpacing(8);
    layout->addWidget(m_releaseLabel);

    m_beamTimer.setInterval(16);
    connect(&m_beamTimer, &QTimer::timeout, this, [this] {
        // About 114 ticks of 16 ms make one sweep, some 1.8 s. Taking off 1 instead of resetting
        // to 0 keeps the remainder, so the pace stays even.
        m_phase += 0.0088;
        if (m_phase > 1)
            m_phase -= 1;
        m_beam->setState(m_progress, m_phase, false);
    });
    connect(OstrelThemeNotifier::instance(), &OstrelThemeNotifier::themeChanged, this, [this] { update(); });
    // Gives the beam the reduced-motion choice before its first paint; the timer does not start in
    // that case.
    m_beam->setState(m_progress, m_phase, m_reduceMotion);
    updateReleaseLabel();
}

void OculanBootScreen::setStatusText(const QString &text)
{
    m_statusLabel->setText(text);
}

QString OculanBootScreen::statusText() const
{
    return m_statusLabel->text();
}

QString OculanBootScreen::releaseText() const
{
    return m_releaseLabel->text();
}

bool OculanBootScreen::showsProjectLogo() const
{
    return !m_mainMark->followsTheme();
}

QImage OculanBootScreen::projectLogoPicture() const
{
    return m_mainMark->followsTheme() ? QImage() : m_mainMark->image();
}

void OculanBootScreen::setProgress(double progress)
{
    // Every negative value is stored as -1, the mark for unknown progress.
    if (progress < 0)
        progress = -1.0;
    else if (progress > 1)
        progress = 1.0;
    m_progress = progress;
    m_beam->setState(m_progress, m_phase, m_reduceMotion);
    updateBeamTimer();
}

void OculanBootScreen::updateBeamTimer()
{
    const bool run = isVisible() && m_progress < 0 && !m_reduceMotion;
    // Starting a running timer would restart its interval, so frequent progress reports could hold
    // back the next tick.
    if (run && !m_beamTimer.isActive())
        m_beamTimer.start();
    else if (!run)
        m_beamTimer.stop();
}

bool OculanBootScreen::showProjectLogo(const DecodedLogo &logo)
{
    // Checked before anything changes, so a refused logo leaves the small mark and release text
    // matching the main mark.
    if (logo.isNull())
        return false;
    m_mainMark->setLogo(logo);
    m_projectLogo = true;
    m_smallMark->show();
    updateReleaseLabel();
    update();
    return true;
}

void OculanBootScreen::clearProjectLogo()
{
    if (m_mainMark->followsTheme())
        return;
    // A mark that took a logo cannot return to the theme, so a new one takes its place in the
    // layout.
    auto *fresh = new BootMark(kBootLogoSize, true, this, BootMark::Kind::Lockup);
    layout()->replaceWidget(m_mainMark, fresh);
    // Deletion waits for the event loop; hiding keeps the old mark from showing over the new one
    // until then.
    m_mainMark->hide();
    m_mainMark->deleteLater();
    m_mainMark = fresh;
    // A child added to a parent already on screen stays hidden until it is shown.
    fresh->show();
    m_smallMark->hide();
    m_projectLogo = false;
    updateReleaseLabel();
    update();
}

void OculanBootScreen::updateReleaseLabel()
{
    // Under a project's logo the small product mark has no lettering: the name goes with the year.
    m_releaseLabel->setText(m_projectLogo ? tr("Ostrel Oculan %1").arg(2026) : QStringLiteral("2026"));
}

void OculanBootScreen::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), tokenColor(ColorToken::bg));
}

void OculanBootScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updateBeamTimer();
}

void OculanBootScreen::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // The phase is kept, so the sweep goes on from the same place when the page is shown again.
    m_beamTimer.stop();
}

} // namespace ostrel::oculan
