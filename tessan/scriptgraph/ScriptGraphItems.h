#pragma once

#include "graphtools/GraphItems.h"
#include "model/ScriptGraph.h"

#include <QColor>
#include <QIcon>
#include <QList>
#include <QPair>
#include <QStringList>

// The node-graph script editor's items: a node as a card with its pins, a link as a
// curved arrow from an output pin to an input pin.
namespace ostrel::tessan {

using ScriptGraphLink = PipelineEdge;

enum class ScriptGraphPinKind : int { Flow = 0, Value = 1 };

struct ScriptGraphPin {
    QString name;
    bool isInput = false;
    int row = 0;
    ScriptGraphPinKind pinKind = ScriptGraphPinKind::Flow;
    int valueKind = 2;
};

QColor scriptGraphNodeColor(ScriptGraphNodeType kind);
QColor scriptGraphGroupColor(const QString &group);
const char *scriptGraphNodeIconName(ScriptGraphNodeType kind);
QIcon scriptGraphNodeIcon(ScriptGraphNodeType kind);
// The value inputs of a fixed kind that a setting feeds unless a link drives them.
QList<QPair<QString, int>> scriptGraphValueInputs(ScriptGraphNodeType kind);
QList<ScriptGraphPin> scriptGraphPins(ScriptGraphNodeType kind);
// The one-line summary a card shows under its title.
QString scriptGraphNodeSummary(ScriptGraphNodeType kind, const QJsonObject &props);

class ScriptGraphNodeItem : public graphtools::GraphNodeItem
{
    Q_OBJECT
public:
    enum { Type = QGraphicsItem::UserType + 11 };
    static constexpr double kWidth = 160;
    static constexpr double kHeaderHeight = 28;
    static constexpr double kRadius = 5;

    explicit ScriptGraphNodeItem(const ScriptGraphNode &node, QGraphicsItem *parent = nullptr);

    const QString &nodeId() const { return m_id; }
    ScriptGraphNodeType kind() const { return m_type; }
    const QJsonObject &props() const { return m_props; }
    ScriptGraphNode nodeData() const;
    void setProps(const QJsonObject &props);

    QList<ScriptGraphPin> pins() const { return scriptGraphPins(m_type); }
    ScriptGraphPin pin(const QString &name) const;
    QString pinAt(const QPointF &local) const;
    QPointF pinScenePos(const QString &name) const;
    qreal bodyHeight() const;

    void setIssues(const QStringList &messages, bool hasError, bool softOnly);
    const QStringList &issues() const { return m_issues; }
    bool hasError() const { return m_hasError; }
    bool softOnly() const { return m_softOnly; }

    QRectF boundingRect() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;
    int type() const override { return Type; }

private:
    QColor outlineColor() const;

    QString m_id;
    ScriptGraphNodeType m_type = scriptnode::Log;
    QJsonObject m_props;
    // The node as stored: members this editor does not know go back with it.
    JsonSource m_source;
    QStringList m_issues;
    bool m_hasError = false;
    bool m_softOnly = false;
};

class ScriptGraphEdgeItem : public graphtools::GraphLinkItem
{
public:
    enum { Type = QGraphicsItem::UserType + 12 };

    ScriptGraphEdgeItem(const ScriptGraphLink &link, ScriptGraphNodeItem *from, ScriptGraphNodeItem *to,
                        QGraphicsItem *parent = nullptr);

    void updatePath() override;
    const ScriptGraphLink &link() const { return m_link; }
    ScriptGraphNodeItem *fromItem() const { return static_cast<ScriptGraphNodeItem *>(fromEnd()); }
    ScriptGraphNodeItem *toItem() const { return static_cast<ScriptGraphNodeItem *>(toEnd()); }

    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;
    int type() const override { return Type; }

private:
    ScriptGraphLink m_link;
};

} // namespace ostrel::tessan
