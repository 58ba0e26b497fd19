#include "ostrel/widgets/WheelGuard.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

namespace ostrel::tessan::ui {

namespace {

class WheelFilter : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Wheel)
            return false;
        const auto *widget = qobject_cast<QWidget *>(watched);
        if (!widget || widget->hasFocus())
            return false;
        // Ignored, the wheel goes on to the scrolled panel around the box.
        event->ignore();
        return true;
    }
};

} // namespace

void wheelOnlyWithFocus(QWidget *editor)
{
    if (!editor)
        return;
    // One filter for every box, gone with the application.
    static QPointer<WheelFilter> filter;
    if (!filter)
        filter = new WheelFilter(QCoreApplication::instance());
    editor->setFocusPolicy(Qt::StrongFocus);
    editor->installEventFilter(filter);
}

} // namespace ostrel::tessan::ui
