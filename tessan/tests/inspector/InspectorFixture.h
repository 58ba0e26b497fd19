#pragma once
// What the inspector's tests share: a small set of component schemas as the canvas
// page reports them, component builders, a binding manager stand-in that records
// what it is asked, and ways to find and drive a row's editor.
#include "inspector/IPropertyBindings.h"
#include "inspector/PropertyEditor.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QHash>
#include <QLineEdit>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QVariantMap>
#include <QWheelEvent>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace inspectortest {

inline QVariantMap schemaEntry(const char *key, const char *type, const QVariant &def, QVariantMap extra = {})
{
    extra.insert(QStringLiteral("key"), QString::fromLatin1(key));
    extra.insert(QStringLiteral("type"), QString::fromLatin1(type));
    extra.insert(QStringLiteral("default"), def);
    return extra;
}

// Label, trend chart and button schemas, small enough to read in a test.
inline QVariantMap schemaFixture()
{
    const QVariantList labelProps{
        schemaEntry("text", "string", QStringLiteral("Label")),
        schemaEntry("fontSize", "number", 14, {{QStringLiteral("min"), 6}, {QStringLiteral("max"), 96}}),
        schemaEntry("align", "select", QStringLiteral("left"),
                    {{QStringLiteral("options"), QVariantList{QStringLiteral("left"), QStringLiteral("center"), QStringLiteral("right")}}}),
        schemaEntry("wrap", "select", QStringLiteral("false"),
                    {{QStringLiteral("options"), QVariantList{QStringLiteral("true"), QStringLiteral("false")}}}),
        schemaEntry("color", "color", QStringLiteral("#a9b7c6")),
    };
    const QVariantList chartProps{schemaEntry("title", "string", QString()),
                                  schemaEntry("timeRange", "number", 60)};
    const QVariantList buttonProps{schemaEntry("label", "string", QStringLiteral("Button")),
                                   schemaEntry("enabled", "select", QStringLiteral("true"),
                                               {{QStringLiteral("options"), QVariantList{QStringLiteral("true"), QStringLiteral("false")}}})};
    return {{QStringLiteral("label"), QVariantMap{{QStringLiteral("props"), labelProps}}},
            {QStringLiteral("trend-chart"), QVariantMap{{QStringLiteral("props"), chartProps}}},
            {QStringLiteral("button"), QVariantMap{{QStringLiteral("props"), buttonProps}}}};
}

inline QVariantMap component(const QString &id, const QString &type, const QVariantMap &props = {},
                             const QVariantMap &extra = {})
{
    QVariantMap map{{QStringLiteral("id"), id},     {QStringLiteral("type"), type},  {QStringLiteral("x"), 10},
                    {QStringLiteral("y"), 20},      {QStringLiteral("width"), 120}, {QStringLiteral("height"), 32},
                    {QStringLiteral("props"), props}};
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

inline QVariantMap label(const QString &id, const QString &text)
{
    return component(id, QStringLiteral("label"), {{QStringLiteral("text"), text}});
}

// Stands in for the binding manager: answers the editor with a prepared result and
// keeps the drop handlers of the rows, so a test can drop a tag on one.
class RecordingBindings : public QObject, public ostrel::tessan::IPropertyBindings
{
public:
    // Answers at once, as an editor closed straight away would.
    void editBinding(const ostrel::tessan::PropertyBindingRequest &request, QWidget *parent,
                     std::function<void(const std::optional<QVariantMap> &)> answered) override
    {
        requests << request;
        const QPointer<QWidget> over(parent);
        if (whileOpen)
            whileOpen();
        if (over)
            answered(answer);
    }
    void installTagDropTarget(QWidget *widget, std::function<void(const QString &)> onDrop) override
    {
        handlers.insert(widget, std::move(onDrop));
        QObject::connect(widget, &QObject::destroyed, this, [this, widget] { handlers.remove(widget); });
    }
    // A tag dropped on the row that holds the widget.
    bool drop(QWidget *inRow, const QString &tagPath)
    {
        for (QWidget *w = inRow; w; w = w->parentWidget()) {
            const auto it = handlers.constFind(w);
            if (it != handlers.constEnd()) {
                it.value()(tagPath);
                return true;
            }
        }
        return false;
    }

    std::optional<QVariantMap> answer;
    // Runs while the editor would be up, as a window closing under it would.
    std::function<void()> whileOpen;
    QList<ostrel::tessan::PropertyBindingRequest> requests;
    QHash<QWidget *, std::function<void(const QString &)>> handlers;
};

// Rows a rebuild left behind are deleted and the new ones shown.
inline void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

// The editor of the row with that key path.
template <typename T = QWidget>
T *editorFor(QWidget *inspector, const QString &path)
{
    const QList<T *> all = inspector->findChildren<T *>();
    for (T *widget : all)
        if (widget->property("propertyName").toString() == path)
            return widget;
    return nullptr;
}

// One notch of the mouse wheel over the widget's centre, down the list or the numbers.
inline void wheelDownOver(QWidget *widget)
{
    const QPointF centre = QRectF(widget->rect()).center();
    QWheelEvent wheel(centre, widget->mapToGlobal(centre), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &wheel);
}

// Types into a line edit as the engineer does, then leaves it.
inline void typeAndLeave(QLineEdit *edit, const QString &text)
{
    edit->setFocus(Qt::OtherFocusReason);
    edit->selectAll();
    QTest::keyClicks(edit, text);
    emit edit->editingFinished();
}

// Runs once the next modal dialog or popup menu is up, then lets the test go on.
// A filter waits for that one, as a dialog opened from another modal one.
inline void whenModal(std::function<void(QWidget *)> act, std::function<bool(QWidget *)> wanted = {})
{
    auto *timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act, wanted] {
        QWidget *top = QApplication::activePopupWidget();
        if (!top)
            top = QApplication::activeModalWidget();
        if (!top || (wanted && !wanted(top)))
            return;
        timer->stop();
        timer->deleteLater();
        act(top);
    });
    timer->start();
}

// While the returned guard lives, a dialog or box of that name shown with a loop of its own would
// hold the call that opened it: it is closed from inside that loop then, so the test fails where it
// looks for the dialog instead of waiting.
inline std::unique_ptr<QTimer> closeIfNested(const QString &name)
{
    const int level = QThread::currentThread()->loopLevel();
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(20);
    QObject::connect(timer.get(), &QTimer::timeout, timer.get(), [level, name] {
        auto *top = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (top && top->objectName() == name && QThread::currentThread()->loopLevel() > level)
            top->done(QDialog::Rejected);
    });
    timer->start();
    return timer;
}

} // namespace inspectortest
