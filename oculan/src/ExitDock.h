/*
 * Puts a tab and a panel over a host widget and moves them together, from a controller that is
 * itself no widget. The connection state and the arrow's visibility come from outside, and
 * hubReturnRequested() and exitRequested() go back out, as the dock only asks for these and
 * carries out neither. The four widget classes just draw or set a size; the open and closed logic
 * is the dock's.
 */
#pragma once
// The discreet way out of a full-screen kiosk: an arrow tab and a sliding panel.
#include <QAbstractButton>
#include <QFrame>
#include <QObject>
#include <QPointer>
#include <QPushButton>

class QLabel;
class QVariantAnimation;

namespace ostrel::oculan {

class ExitArrowTab : public QAbstractButton
{
    Q_OBJECT
public:
    explicit ExitArrowTab(QWidget *parent);
    void setOpen(bool open);
    bool isOpen() const { return m_open; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_open = false;
};

class DockPanel : public QFrame
{
    Q_OBJECT
public:
    using QFrame::QFrame;

protected:
    void paintEvent(QPaintEvent *event) override;
};

class StatusDot : public QWidget
{
    Q_OBJECT
public:
    explicit StatusDot(QWidget *parent);
    void setStatus(int status);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_status = 0;
};

class TouchButton : public QPushButton
{
    Q_OBJECT
public:
    using QPushButton::QPushButton;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};

class OculanExitDock : public QObject
{
    Q_OBJECT
public:
    OculanExitDock(QWidget *host, bool hubAvailable, bool exitAllowed, const QString &version, const QString &project,
                   const QString &gateway);
    ~OculanExitDock() override;

    void open();
    void close();
    void toggle();
    void setExitArrowVisible(bool visible);
    // 1 is connected, 2 gateway starting, 3 disconnected; 0 and any other value read as still
    // checking.
    void setStatus(int status);
    void raise();

    bool isOpen() const { return m_isOpen; }
    bool arrowVisible() const { return m_arrowVisible; }
    int status() const { return m_status; }
    QAbstractButton *tab() const { return m_tab; }
    QFrame *panel() const { return m_panel; }
    // Null when the dock was built without a Hub; exitButton() likewise when exit was not allowed.
    QPushButton *backButton() const { return m_backButton; }
    QPushButton *exitButton() const { return m_exitButton; }
    QString connectionText() const;

signals:
    void hubReturnRequested();
    void exitRequested();
    void opened();
    void closed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void reposition();
    void updateAppFilter();
    void renderMark();
    void startAnimation(double to, int durationMs);
    bool insideDock(const QPoint &globalPos) const;

    QPointer<QWidget> m_host;
    ExitArrowTab *m_tab = nullptr;
    DockPanel *m_panel = nullptr;
    QLabel *m_markLabel = nullptr;
    QLabel *m_connectionLabel = nullptr;
    StatusDot *m_statusDot = nullptr;
    QPushButton *m_backButton = nullptr;
    QPushButton *m_exitButton = nullptr;
    QVariantAnimation *m_animation = nullptr;
    // 0 is shut and 1 fully up; it holds the current point of a slide, so a reversal starts there.
    double m_progress = 0.0;
    int m_status = 0;
    bool m_isOpen = false;
    bool m_arrowVisible = true;
    // True from the outside press that closed the dock until its release, a new press or the
    // window's deactivation.
    bool m_swallowing = false;
    bool m_appFilterInstalled = false;
};

} // namespace ostrel::oculan
