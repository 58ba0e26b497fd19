#pragma once
// A double-click with the real pointer, as the road tests make it through xdotool.
//
// Both clicks from one "xdotool click --repeat 2" left xdotool, yet on a loaded host the second
// at times never reached the program, not even its X input: each press passes the window
// manager's click-to-focus grab first, and the one sent right behind the click before it stayed
// there. So the second click goes only once the widget has had the first, the desktop's interval
// is wide meanwhile (Qt pairs the presses by the X server's times of them), and the double-click
// is done when the widget has had it; a step that did not happen is named, with its deadline.
#include "RoadXdotool.h"
#include "TreeRows.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QStyleHints>
#include <QTest>
#include <QTreeWidget>
#include <QWidget>

namespace ostrel::tessan::test {

inline constexpr int kRoadClickWaitMs = 30000;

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

    static constexpr int kIntervalMs = kRoadClickWaitMs;

private:
    int m_was;
};

namespace roadclicks {

// Counts the left-button events the widget is given.
class ClickCount : public QObject
{
public:
    explicit ClickCount(QWidget *widget)
        : m_widget(widget)
    {
        widget->installEventFilter(this);
    }
    ~ClickCount() override
    {
        if (m_widget)
            m_widget->removeEventFilter(this);
    }
    int presses = 0;
    int releases = 0;
    int doubleClicks = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_widget) {
            switch (event->type()) {
            case QEvent::MouseButtonPress: ++presses; break;
            case QEvent::MouseButtonRelease: ++releases; break;
            case QEvent::MouseButtonDblClick: ++doubleClicks; break;
            default: break;
            }
        }
        return false;
    }

private:
    QPointer<QWidget> m_widget;
};

// The widget as a failure names it: a view's viewport by its view.
inline QString nameOf(const QWidget *widget)
{
    const QWidget *named = widget->objectName() == QLatin1String("qt_scrollarea_viewport") && widget->parentWidget()
                               ? widget->parentWidget()
                               : widget;
    return named->objectName().isEmpty() ? QString::fromLatin1(named->metaObject()->className()) : named->objectName();
}

} // namespace roadclicks

// Moves the pointer to the point of the widget and waits until Qt has it there. Empty when done,
// else what did not happen.
inline QString pointAt(QWidget *widget, const QPoint &local, int timeoutMs = kRoadClickWaitMs)
{
    const QPoint global = widget->mapToGlobal(local);
    if (!::ostrel::test::xdo({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(global.x()),
                              QString::number(global.y())}))
        return QStringLiteral("the pointer was not moved to %1,%2").arg(global.x()).arg(global.y());
    if (!QTest::qWaitFor([widget] { return widget->underMouse(); }, timeoutMs))
        return QStringLiteral("Qt did not have the pointer on %1").arg(roadclicks::nameOf(widget));
    return {};
}

// Double-clicks the left button where the pointer is, on the widget under it. Empty once the
// widget has had the double-click, else the step that did not happen.
inline QString doubleClickHere(QWidget *widget, int timeoutMs = kRoadClickWaitMs)
{
    const PatientDoubleClicks patient;
    roadclicks::ClickCount seen(widget);
    const QStringList click{QStringLiteral("click"), QStringLiteral("1")};
    if (!::ostrel::test::xdo(click))
        return QStringLiteral("xdotool did not make the first click");
    if (!QTest::qWaitFor([&seen] { return seen.presses == 1 && seen.releases == 1; }, timeoutMs))
        return QStringLiteral("the first click did not reach %1 (%2 presses, %3 releases)")
            .arg(roadclicks::nameOf(widget)).arg(seen.presses).arg(seen.releases);
    if (!::ostrel::test::xdo(click))
        return QStringLiteral("xdotool did not make the second click");
    // What the double-click opens may take the release that follows it.
    if (!QTest::qWaitFor([&seen] { return seen.doubleClicks > 0; }, timeoutMs))
        return QStringLiteral("the second click did not reach %1 as a double-click (%2 presses, %3 releases)")
            .arg(roadclicks::nameOf(widget)).arg(seen.presses).arg(seen.releases);
    return {};
}

// Double-clicks the point of the widget with the real pointer.
inline QString doubleClickAt(QWidget *widget, const QPoint &local, int timeoutMs = kRoadClickWaitMs)
{
    const QString moved = pointAt(widget, local, timeoutMs);
    return moved.isEmpty() ? doubleClickHere(widget, timeoutMs) : moved;
}

// Double-clicks the middle of the row once the tree is still: a press while it animates a folder
// sets no row for the second to pair with.
inline QString doubleClickRow(QTreeWidget *tree, QTreeWidgetItem *row, int timeoutMs = kRoadClickWaitMs)
{
    if (!QTest::qWaitFor([tree] { return treeSettled(tree); }, timeoutMs))
        return QStringLiteral("the tree did not settle");
    QWidget *viewport = tree->viewport();
    const QString moved = pointAt(viewport, tree->visualItemRect(row).center(), timeoutMs);
    if (!moved.isEmpty())
        return moved;
    if (tree->itemAt(viewport->mapFromGlobal(QCursor::pos())) != row)
        return QStringLiteral("the pointer is not on the row \"%1\"").arg(row->text(0));
    return doubleClickHere(viewport, timeoutMs);
}

} // namespace ostrel::tessan::test
