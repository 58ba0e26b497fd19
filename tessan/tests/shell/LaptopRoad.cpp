/*
 * Drives and observes the program through X11 command-line tools: xdotool for keys and activation,
 * xprop for a window's frame and import for shots of the whole screen. StepRunner puts such
 * actions in order: steps are added, start() sets a 50 ms timer going, and each tick checks the
 * next step's condition and runs its action once it holds. A run ends when the steps are used up
 * or at fail(), and only the latter sets a failure text.
 */
#include "LaptopRoad.h"

#include "ostrel/theme/OstrelTheme.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDebug>
#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QtMath>
#include <QScreen>
#include <QTest>
#include <QWidget>

namespace ostrel::test {

void pressKeys(const QStringList &keys, const std::source_location &where)
{
    xdo(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("60")} + keys, where);
}

void typeText(const QString &text, const std::source_location &where)
{
    xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), text}, where);
}

void activate(QWidget *window, const std::source_location &where)
{
    // A child widget may be passed, as its top-level window is the one used; --sync makes xdotool
    // wait until the window is active.
    xdo({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window->window()->winId())}, where);
}

QRect frameOnScreen(QWidget *window)
{
    const QRect frame = window->frameGeometry();
    // A frame that encloses the window's own area is believed. Otherwise the window manager is
    // asked, and if that fails in any way Qt's frame is returned unchanged.
    if (frame.contains(window->geometry()))
        return frame;
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window->winId()), QStringLiteral("_NET_FRAME_EXTENTS")});
    if (!xprop.waitForFinished(10000) || xprop.exitCode() != 0) {
        // The process is killed and waited for so that the QProcess isn't destroyed while it still
        // runs.
        xprop.kill();
        xprop.waitForFinished(2000);
        return frame;
    }
    // "_NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom", in the screen's pixels.
    static const QRegularExpression extents(QStringLiteral("=\\s*(\\d{1,5}),\\s*(\\d{1,5}),\\s*(\\d{1,5}),\\s*(\\d{1,5})"));
    const QRegularExpressionMatch m = extents.match(QString::fromLatin1(xprop.readAllStandardOutput().left(512)));
    if (!m.hasMatch())
        return frame;
    const qreal ratio = window->devicePixelRatioF() > 0 ? window->devicePixelRatioF() : 1.0;
    // Screen pixels become the program's pixels, rounded up so that the frame isn't made too
    // small: 37 at a ratio of 1.5 gives 25.
    const auto side = [&m, ratio](int i) { return qCeil(m.captured(i).toInt() / ratio); };
    // The property lists left, right, top, bottom, but QMargins takes left, top, right, bottom;
    // hence the order 1, 3, 2, 4.
    const QRect read = window->geometry().marginsAdded(QMargins(side(1), side(3), side(2), side(4)));
    qInfo().noquote() << "[road] frame read from the window manager:" << read << "for" << frame;
    return read;
}

void screenshotAs(const QString &name)
{
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    // Painted before the shot: pending updates reach the X server first.
    QTest::qWait(250);
    QProcess::execute(QStringLiteral("import"),
                      {QStringLiteral("-window"), QStringLiteral("root"), dir + QLatin1Char('/') + name});
}

void screenshotBothThemes(const QString &name)
{
    using tessan::OstrelTheme;
    const OstrelTheme was = tessan::currentTheme();
    tessan::setTheme(OstrelTheme::Daylight);
    screenshotAs(name + QStringLiteral("-daylight.png"));
    tessan::setTheme(OstrelTheme::Night);
    screenshotAs(name + QStringLiteral("-night.png"));
    tessan::setTheme(was);
}

StepRunner::StepRunner(int stepTimeoutMs)
    : m_stepTimeoutMs(stepTimeoutMs)
{
    m_timer.setInterval(50);
    connect(&m_timer, &QTimer::timeout, this, &StepRunner::tick);
}

void StepRunner::add(const QString &what, std::function<bool()> ready, std::function<void()> act)
{
    m_steps.append({what, std::move(ready), std::move(act)});
}

void StepRunner::start()
{
    m_since.start();
    m_timer.start();
}

void StepRunner::fail(const QString &why)
{
    // The first reason is kept if fail() is called again.
    if (m_failure.isEmpty())
        m_failure = why;
    m_finished = true;
    m_timer.stop();
    qWarning().noquote() << "[road] failed:" << why;
    // The test's own wait runs under the modal dialogs and menus the script opened: close them so it can report.
    for (int i = 0; i < 10; ++i) {
        if (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
        if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
            QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
        QApplication::processEvents();
    }
}

void StepRunner::tick()
{
    // A step that waits (a key press, a shot) must not let the next one start inside it;
    // a modal dialog that a step's keys open later is driven by later steps.
    if (m_busy || m_finished)
        return;
    if (m_next >= m_steps.size()) {
        m_finished = true;
        m_timer.stop();
        return;
    }
    // Copied, so the step stays valid if its action adds steps and the list reallocates.
    const Step step = m_steps.at(m_next);
    // A step without a condition is ready at once.
    if (step.ready && !step.ready()) {
        // The time runs from the start of the previous action, so that action's length counts too:
        // with a 60 s limit, one that took 20 s leaves about 40 s for this condition.
        if (m_since.elapsed() > m_stepTimeoutMs) {
            QWidget *modal = QApplication::activeModalWidget();
            QWidget *focus = QApplication::focusWidget();
            fail(QStringLiteral("timed out waiting for: %1 (modal: %2, focus: %3 %4)")
                     .arg(step.what, modal ? modal->windowTitle() : QStringLiteral("none"),
                          focus ? QString::fromLatin1(focus->metaObject()->className()) : QStringLiteral("none"),
                          focus ? focus->objectName() + QLatin1Char(' ') + focus->property("text").toString() : QString()));
        }
        return;
    }
    ++m_next;
    m_since.restart();
    qInfo().noquote() << "[road]" << step.what;
    // Ticks that arrive while the action runs return early, so an action must return before the
    // next step can begin.
    m_busy = true;
    if (step.act)
        step.act();
    m_busy = false;
}

} // namespace ostrel::test
