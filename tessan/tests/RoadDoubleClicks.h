#pragma once
// Qt pairs two presses into a double-click by the X server's times of them. xdotool sends them
// from a process of its own, which a loaded host can set aside between the two for longer than
// the desktop's interval: a double-click a road test makes is then two single clicks. While one
// of these lives, such a pair still counts.
#include <QGuiApplication>
#include <QStyleHints>

namespace ostrel::tessan::test {

class PatientDoubleClicks
{
public:
    PatientDoubleClicks()
        : m_was(QGuiApplication::styleHints()->mouseDoubleClickInterval())
    {
        QGuiApplication::styleHints()->setMouseDoubleClickInterval(kIntervalMs);
    }
    ~PatientDoubleClicks() { QGuiApplication::styleHints()->setMouseDoubleClickInterval(m_was); }
    PatientDoubleClicks(const PatientDoubleClicks &) = delete;
    PatientDoubleClicks &operator=(const PatientDoubleClicks &) = delete;

    static constexpr int kIntervalMs = 10000;

private:
    int m_was;
};

} // namespace ostrel::tessan::test
