#pragma once
// The splash shown while the main window loads; it only moves forward.
#include <QPixmap>
#include <QWidget>

class QLabel;
class QProgressBar;

namespace ostrel::shell {
class BrandAnimation;
}

class SplashScreen : public QWidget
{
    Q_OBJECT
public:
    enum State : int { Hidden = 0, Connecting = 1, FetchingScreens = 2, LoadingDesigner = 3, Ready = 4, Dismissed = 5 };
    Q_ENUM(State)
    static constexpr int kDismissDelayMs = 300;

    explicit SplashScreen(QWidget *parent = nullptr);
    State state() const { return m_state; }
    QString statusText() const;
    int progress() const;

public slots:
    void transition(SplashScreen::State newState);
    void setStepConnecting() { transition(Connecting); }
    void setStepFetchingScreens() { transition(FetchingScreens); }
    void setStepLoadingDesigner() { transition(LoadingDesigner); }
    void setStepReady() { transition(Ready); }

signals:
    void dismissed();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void scheduleDismiss();

    State m_state = Hidden;
    QPixmap m_backdrop;
    ostrel::shell::BrandAnimation *m_animation = nullptr;
    QLabel *m_status = nullptr;
    QProgressBar *m_progress = nullptr;
    bool m_introRunning = false;
};

namespace ostrel::tessan {

// Start-up loading state of the main window: decides when loading is complete.
class TessanLoadingCoordinator : public QObject
{
    Q_OBJECT
public:
    explicit TessanLoadingCoordinator(QObject *parent = nullptr);
    bool fetching() const { return m_fetching; }
    bool screensReady() const { return m_screensReady; }

    void beginFetching();
    void markScreensReady();
    void fallBackOffline();
    void markDesignerReady(int delayMs);
    void scheduleCompletion(int delayMs);

signals:
    void fetchingStarted();
    void offlineFallback();
    // The canvas page is ready and completion is scheduled: the window may be shown now.
    void designerReady();
    void loadingComplete();

private:
    bool m_fetching = false;
    bool m_screensReady = false;
    // designerReady was emitted during this fetch.
    bool m_designerTold = false;
    // Counts fetches: a completion scheduled during one never ends the next.
    quint64 m_fetch = 0;
};

} // namespace ostrel::tessan
