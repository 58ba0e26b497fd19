#pragma once
// Real keys and pointer on the test's X server, for the classes that run there.
#include "../RoadXdotool.h"

#include <QPoint>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <source_location>

namespace inspectortest {

using ostrel::test::xdo;

// Clicks into the widget with the real pointer; false when xdotool failed, which has failed the
// current test at the caller's line.
inline bool clickInto(QWidget *widget, const std::source_location &where = std::source_location::current())
{
    const QPoint centre = widget->mapToGlobal(widget->rect().center());
    return xdo({QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y())}, where)
           && xdo({QStringLiteral("click"), QStringLiteral("1")}, where);
}

} // namespace inspectortest
