#pragma once
// What the keyboard roads share: key presses through the window system (xdotool),
// screenshots of the whole screen, a check that a window and its buttons are on
// the screen, and a step runner that keeps going inside the modal dialogs it opens.
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "../RoadXdotool.h"

#include <functional>
#include <source_location>

class QWidget;

namespace ostrel::test {

// Keys as a user presses them, to the window that has the X focus. Each of these, when xdotool
// fails, has failed the current test at the caller's line (see xdo).
void pressKeys(const QStringList &keys, const std::source_location &where = std::source_location::current());
void typeText(const QString &text, const std::source_location &where = std::source_location::current());
// Raises and focuses a top-level window the way a click on it would.
void activate(QWidget *window, const std::source_location &where = std::source_location::current());
// Where a top-level window's frame is on the screen, in the program's pixels. Qt keeps the frame
// margins it read when the window manager reparented the window; a busy manager can still have had
// its frame at 1x1 then, and Qt keeps that frame, smaller than the window itself, until the window
// next moves. Such a frame is read again from the manager's _NET_FRAME_EXTENTS.
QRect frameOnScreen(QWidget *window);
// The whole screen into the screenshot folder (beside the test program).
void screenshotAs(const QString &name);
// Screenshots of the screen in both themes, "<name>-daylight.png" and "<name>-night.png".
void screenshotBothThemes(const QString &name);

// Runs steps one after another from a timer: each waits for its condition, then acts.
// The timer also fires inside the nested event loop of a modal dialog that a step opens,
// so a script can drive that dialog too.
class StepRunner : public QObject
{
public:
    struct Step {
        QString what;
        std::function<bool()> ready;
        std::function<void()> act;
    };
    explicit StepRunner(int stepTimeoutMs = 60000);
    void add(const QString &what, std::function<bool()> ready, std::function<void()> act = {});
    void start();
    bool finished() const { return m_finished; }
    QString failure() const { return m_failure; }
    // A step's act may report what went wrong; the script stops there.
    void fail(const QString &why);

private:
    void tick();
    QList<Step> m_steps;
    qsizetype m_next = 0;
    QTimer m_timer;
    QElapsedTimer m_since;
    int m_stepTimeoutMs;
    bool m_busy = false;
    bool m_finished = false;
    QString m_failure;
};

} // namespace ostrel::test
