#pragma once
// What the pipeline editor's tests share: pipeline records written as JSON, and a
// view on a scene that real mouse events drive.
#include "model/AlarmPipeline.h"
#include "pipelines/PipelineItems.h"
#include "pipelines/PipelineScene.h"

#include <QGraphicsView>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

namespace pipelinetest {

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

inline AlarmPipeline record(const QJsonArray &nodes, const QJsonArray &edges = {}, const QString &name = QStringLiteral("Main"))
{
    return pipelineFromJson({{QStringLiteral("id"), QStringLiteral("p1")},
                             {QStringLiteral("name"), name},
                             {QStringLiteral("nodes"), nodes},
                             {QStringLiteral("edges"), edges}});
}

// A scene shown at 100 % with its origin at the view's top left, so scene points are easy to hit.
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

    QPoint at(const QPointF &scenePoint) const { return view.mapFromScene(scenePoint); }
    QPointF port(const QString &nodeId, const QString &portName) const
    {
        return scene.nodeItem(nodeId)->portScenePos(portName);
    }
    void drag(const QPointF &from, const QPointF &to, Qt::KeyboardModifiers modifiers = {})
    {
        QWidget *viewport = view.viewport();
        QTest::mousePress(viewport, Qt::LeftButton, modifiers, at(from));
        const QPointF step = (to - from) / 4;
        for (int i = 1; i <= 4; ++i)
            QTest::mouseMove(viewport, at(from + step * i));
        QTest::mouseRelease(viewport, Qt::LeftButton, modifiers, at(to));
    }
    void click(const QPointF &point, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::mouseClick(view.viewport(), Qt::LeftButton, modifiers, at(point));
    }

    PipelineScene scene;
    QGraphicsView view;
};

} // namespace pipelinetest
