#pragma once
// What the node-graph editor's tests share: graphs written as JSON, and a view on a
// scene that real mouse events drive.
#include "scriptgraph/ScriptGraphItems.h"
#include "scriptgraph/ScriptGraphScene.h"

#include <QGraphicsView>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

namespace scriptgraphtest {

using namespace ostrel::tessan;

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

inline QJsonObject graphJson(const QJsonArray &nodes, const QJsonArray &edges = {})
{
    return {{QStringLiteral("nodes"), nodes}, {QStringLiteral("edges"), edges}};
}

// Drags from one scene point to another on a view's viewport with real mouse events.
inline void dragOn(QGraphicsView &view, const QPointF &from, const QPointF &to)
{
    QWidget *viewport = view.viewport();
    QTest::mousePress(viewport, Qt::LeftButton, {}, view.mapFromScene(from));
    const QPointF step = (to - from) / 4;
    for (int i = 1; i <= 4; ++i)
        QTest::mouseMove(viewport, view.mapFromScene(from + step * i));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, view.mapFromScene(to));
}

// A scene shown at 100 % with its origin at the view's top left.
class GraphView
{
public:
    GraphView()
        : view(&scene)
    {
        scene.setSceneRect(0, 0, 1200, 700);
        view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.resize(1200, 700);
        view.show();
        (void)QTest::qWaitForWindowExposed(&view);
    }
    QPointF pin(const QString &nodeId, const QString &pinName) const
    {
        return scene.nodeItem(nodeId)->pinScenePos(pinName);
    }
    void drag(const QPointF &from, const QPointF &to) { dragOn(view, from, to); }
    ScriptGraphScene scene;
    QGraphicsView view;
};

} // namespace scriptgraphtest
