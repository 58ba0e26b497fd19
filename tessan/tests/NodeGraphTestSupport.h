#pragma once
// What the tests of the node editors (script graphs, alarm pipelines) share: nodes and
// links written as JSON, and a view on a scene that real mouse events drive.
#include <QGraphicsView>
#include <QJsonObject>
#include <QTest>

namespace nodegraphtest {

inline QJsonObject node(const QString &id, const char *type, double x, double y, const QJsonObject &props = {})
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("type"), QString::fromLatin1(type)},
            {QStringLiteral("x"), x},
            {QStringLiteral("y"), y},
            {QStringLiteral("props"), props}};
}

inline QJsonObject link(const QString &id, const QString &from, const char *fromPort, const QString &to,
                        const char *toPort)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("fromNode"), from},
            {QStringLiteral("fromPort"), QString::fromLatin1(fromPort)},
            {QStringLiteral("toNode"), to},
            {QStringLiteral("toPort"), QString::fromLatin1(toPort)}};
}

// Drags from one scene point to another on a view's viewport with real mouse events.
inline void dragOn(QGraphicsView &view, const QPointF &from, const QPointF &to, Qt::KeyboardModifiers modifiers = {})
{
    QWidget *viewport = view.viewport();
    QTest::mousePress(viewport, Qt::LeftButton, modifiers, view.mapFromScene(from));
    const QPointF step = (to - from) / 4;
    for (int i = 1; i <= 4; ++i)
        QTest::mouseMove(viewport, view.mapFromScene(from + step * i));
    QTest::mouseRelease(viewport, Qt::LeftButton, modifiers, view.mapFromScene(to));
}

// A scene shown at 100 % with its origin at the view's top left, so scene points are easy to hit.
template <typename Scene>
class SceneView
{
public:
    SceneView()
        : view(&scene)
    {
        scene.setSceneRect(0, 0, 1200, 700);
        view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.resize(1200, 700);
        view.show();
        (void)QTest::qWaitForWindowExposed(&view, 30000);
    }

    QPoint at(const QPointF &scenePoint) const { return view.mapFromScene(scenePoint); }
    void drag(const QPointF &from, const QPointF &to, Qt::KeyboardModifiers modifiers = {})
    {
        dragOn(view, from, to, modifiers);
    }
    void click(const QPointF &point, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::mouseClick(view.viewport(), Qt::LeftButton, modifiers, at(point));
    }

    Scene scene;
    QGraphicsView view;
};

} // namespace nodegraphtest
