#pragma once
// The page the kiosk shows while it waits for its gateway and page.
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <memory>

class QLabel;
class QSvgRenderer;

namespace ostrel::oculan {

struct DecodedLogo;

// The slot a project's logo takes on the boot screen.
inline constexpr QSize kBootLogoSize(360, 120);

class BootMark : public QWidget
{
    Q_OBJECT
public:
    enum class Kind { Lockup, Logo };
    BootMark(const QSize &size, bool followsTheme, QWidget *parent, Kind kind);
    ~BootMark() override;
    bool setLogo(const DecodedLogo &logo);
    bool followsTheme() const { return m_followsTheme; }
    const QImage &image() const { return m_image; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QSvgRenderer *productRenderer();
    bool m_followsTheme;
    Kind m_kind;
    std::shared_ptr<QSvgRenderer> m_svg;
    QImage m_image;
    std::unique_ptr<QSvgRenderer> m_night;
    std::unique_ptr<QSvgRenderer> m_daylight;
};

class BootBeam : public QWidget
{
    Q_OBJECT
public:
    explicit BootBeam(QWidget *parent = nullptr);
    void setState(double progress, double phase, bool reduceMotion);
    double progress() const { return m_progress; }
    double phase() const { return m_phase; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_progress = -1.0;
    double m_phase = 0.0;
    bool m_reduceMotion = false;
};

class OculanBootScreen : public QWidget
{
    Q_OBJECT
public:
    explicit OculanBootScreen(QWidget *parent = nullptr);
    void setStatusText(const QString &text);
    void setProgress(double progress);
    // A logo already decoded (decodeLogoLater, for the main mark's slot).
    bool showProjectLogo(const DecodedLogo &logo);
    void clearProjectLogo();

    QString statusText() const;
    QString releaseText() const;
    bool showsProjectLogo() const;
    // The project's picture shown (null for a drawing or the product's lockup).
    QImage projectLogoPicture() const;
    bool beamRunning() const { return m_beamTimer.isActive(); }
    double progress() const { return m_progress; }
    bool reduceMotion() const { return m_reduceMotion; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void updateBeamTimer();
    void updateReleaseLabel();
    BootMark *m_mainMark;
    BootMark *m_smallMark;
    QLabel *m_title;
    // A project's logo replaced the product's lockup, which carries the product's name.
    bool m_projectLogo = false;
    BootBeam *m_beam;
    QLabel *m_statusLabel;
    QLabel *m_releaseLabel;
    QTimer m_beamTimer;
    double m_progress = -1.0;
    double m_phase = 0.0;
    bool m_reduceMotion = false;
};

class StartupScreen : public OculanBootScreen
{
    Q_OBJECT
public:
    using OculanBootScreen::OculanBootScreen;
};

} // namespace ostrel::oculan
