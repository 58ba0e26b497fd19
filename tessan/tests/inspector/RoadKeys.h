#pragma once
// Real keys and pointer on the test's X server, for the classes that run there.
#include <QPoint>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace inspectortest {

inline QString roadXdo(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    p.waitForFinished(15000);
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

// Clicks into the widget with the real pointer.
inline void clickInto(QWidget *widget)
{
    const QPoint centre = widget->mapToGlobal(widget->rect().center());
    roadXdo({QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y())});
    roadXdo({QStringLiteral("click"), QStringLiteral("1")});
}

} // namespace inspectortest
