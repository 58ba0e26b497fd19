/*
 * Gives the cards and links on the canvas their shape, colours and text. A node's pin list decides
 * where its pins are drawn, where a click finds them, where links end and how tall the card is, so
 * these agree as long as they all read the same list. Catalogue kinds take pins and colour from
 * their catalogue row, while the other kinds are spelled out in switches by kind. A node item
 * holds the data of one graph node and gives it back through nodeData with its present position. A
 * link item stores no points of its own data; it works out its path from the two cards at its
 * ends.
 */
#include "scriptgraph/ScriptGraphItems.h"

#include "graphtools/GraphLinks.h"
#include "graphtools/NodePainters.h"

#include "ostrel/net/TextCut.h"
#include "ostrel/theme/OstrelTheme.h"

#include <QPainter>
#include <QStyleOptionGraphicsItem>

#include <algorithm>
#include <iterator>

namespace ostrel::tessan {

namespace {

constexpr double kPinSide = 14;
// Widens the area that answers to a click to 14 + 2 * 4 = 22, exactly one row, so the areas of
// neighbouring pins meet without overlapping.
constexpr double kPinHitGrow = 4;
constexpr double kRowHeight = 22;
// Height added to a card for the strip with its first issue; bodyHeight and paint both count on
// it.
constexpr double kIssueFooter = 16;
constexpr qsizetype kSummaryLimit = 22;

// Null means that the kind is not in the catalogue, and callers then fall back on their own rules.
// The pointer leads into the catalogue, so it is good only while that list stays in place.
const ScriptGraphNodeSpec *catalogRow(ScriptGraphNodeType kind)
{
    for (const ScriptGraphNodeSpec &spec : scriptGraphNodeCatalog())
        if (spec.kind == kind)
            return &spec;
    return nullptr;
}

// Pins sit on the card's left or right edge. Row 0 is centred at 35 + 11 = 46 and row 1 at 68, in
// the card's own coordinates.
QPointF pinCentre(const ScriptGraphPin &pin)
{
    return {pin.isInput ? 0.0 : ScriptGraphNodeItem::kWidth, 35 + (pin.row + 0.5) * kRowHeight};
}

QRectF pinSquare(const ScriptGraphPin &pin)
{
    return graphtools::portSquare(pinCentre(pin), kPinSide);
}

// A number or a missing key reads as empty, so the card shows its placeholder or nothing.
QString propText(const QJsonObject &props, const char *key)
{
    const QJsonValue value = props.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

QString orPlaceholder(const QString &text, const QString &placeholder)
{
    return text.isEmpty() ? placeholder : text;
}

// Flow pins take the card's accent whatever their value kind says. For the others, 1 and 2 have
// colours of their own and the rest share one.
QColor pinColor(const ScriptGraphPin &pin, const QColor &accent)
{
    if (pin.pinKind == ScriptGraphPinKind::Flow)
        return accent;
    if (pin.valueKind == 1)
        return tokenColor(ColorToken::statusInfo);
    if (pin.valueKind == 2)
        return tokenColor(ColorToken::muted);
    return tokenColor(ColorToken::success);
}

} // namespace

QColor scriptGraphGroupColor(const QString &group)
{
    if (group == QLatin1String("Sources"))
        return {21, 101, 192};
    if (group == QLatin1String("Comparison"))
        return {230, 92, 0};
    if (group == QLatin1String("Arithmetic"))
        return {0, 121, 107};
    if (group == QLatin1String("Functions"))
        return {81, 45, 168};
    if (group == QLatin1String("Logic"))
        return {173, 20, 87};
    return {66, 66, 66};
}

QColor scriptGraphNodeColor(ScriptGraphNodeType kind)
{
    // The catalogue is asked first, so a switch case for a kind it lists would have no effect. A
    // kind without a case gets the same grey as an unknown group.
    if (const ScriptGraphNodeSpec *row = catalogRow(kind))
        return scriptGraphGroupColor(row->category);
    switch (kind) {
    case scriptnode::Start: return {46, 125, 50};
    case scriptnode::End: return {198, 40, 40};
    case scriptnode::ReadTag: return {21, 101, 192};
    case scriptnode::WriteTag: return {109, 76, 65};
    case scriptnode::SetVariable: return {40, 53, 147};
    case scriptnode::If: return {230, 92, 0};
    case scriptnode::Delay: return {0, 121, 107};
    case scriptnode::CallScript: return {0, 151, 167};
    case scriptnode::Script: return {81, 45, 168};
    case scriptnode::Return: return {173, 20, 87};
    default: return {66, 66, 66};
    }
}

// The kind's number is the index into the table, so the order of the names has to follow the
// numbering of the kinds: 12 gives "numbers" and 14 gives "casino". A name inserted in the middle
// would shift the icons of all later kinds.
const char *scriptGraphNodeIconName(ScriptGraphNodeType kind)
{
    static const char *const names[] = {
        "play_arrow", "stop", "download", "upload", "data_object", "call_split", "format_list_bulleted", "timer",
        "call_made", "code", "keyboard_return", "input", "numbers", "sensors", "casino", "variables", "add", "remove",
        "close", ":/icons/node-divide.svg", "percent", "superscript", "exposure_neg_1", "ssid_chart", "waves",
        "show_chart", "function", "vertical_align_center", "rounded_corner", "vertical_align_bottom",
        "vertical_align_top", "keyboard_double_arrow_down", "keyboard_double_arrow_up", "height", "linear_scale",
        "compare_arrows", "keyboard_arrow_right", "keyboard_arrow_left", "drag_handle", "block",
        "keyboard_double_arrow_right", "keyboard_double_arrow_left", "join_inner", "join", "do_not_disturb_on",
        "alt_route"};
    // Also catches negative numbers, which would read before the table.
    if (kind >= 0 && kind < ScriptGraphNodeType(std::size(names)))
        return names[kind];
    return "circle";
}

// The accent is fitted to the theme in force now; an icon kept across a theme change has to be
// made again.
QIcon scriptGraphNodeIcon(ScriptGraphNodeType kind)
{
    const graphtools::NodePalette palette = graphtools::nodePaletteForAccent(currentTheme(), scriptGraphNodeColor(kind));
    return graphtools::nodeIcon(QString::fromLatin1(scriptGraphNodeIconName(kind)), 16, palette.kindAccent);
}

// The number beside each name is the value kind that pinColor reads. Names and order here become
// pins in scriptGraphPins, where links find them by name.
QList<QPair<QString, int>> scriptGraphValueInputs(ScriptGraphNodeType kind)
{
    switch (kind) {
    case scriptnode::WriteTag: return {{QStringLiteral("value"), 2}};
    case scriptnode::SetVariable: return {{QStringLiteral("expression"), 2}};
    case scriptnode::If: return {{QStringLiteral("condition"), 1}};
    case scriptnode::Delay: return {{QStringLiteral("seconds"), 0}};
    case scriptnode::Return: return {{QStringLiteral("value"), 2}};
    default: return {};
    }
}

// Inputs and outputs count their rows separately, since they sit on opposite edges. If has "in"
// and "condition" on rows 0 and 1 to the left, and "true" and "false" on rows 0 and 1 to the
// right.
QList<ScriptGraphPin> scriptGraphPins(ScriptGraphNodeType kind)
{
    QList<ScriptGraphPin> pins;
    if (const ScriptGraphNodeSpec *row = catalogRow(kind)) {
        // Catalogue kinds have no flow pins: their inputs are followed by a single value output on
        // row 0.
        for (int i = 0; i < row->inputs.size(); ++i)
            pins.append({row->inputs.at(i).name, true, i, ScriptGraphPinKind::Value, int(row->inputs.at(i).type)});
        pins.append({QStringLiteral("out"), false, 0, ScriptGraphPinKind::Value, int(row->outputType)});
        return pins;
    }
    int row = 0;
    // Nothing can lead into Start. Without that pin the counter stays at 0, and a value input
    // would move up to the first row.
    if (kind != scriptnode::Start)
        pins.append({QStringLiteral("in"), true, row++, ScriptGraphPinKind::Flow, 2});
    for (const auto &[name, valueKind] : scriptGraphValueInputs(kind))
        pins.append({name, true, row++, ScriptGraphPinKind::Value, valueKind});
    // These two finish a path, so they have nothing to link onwards from.
    if (kind == scriptnode::End || kind == scriptnode::Return)
        return pins;
    if (kind == scriptnode::If) {
        pins.append({QStringLiteral("true"), false, 0, ScriptGraphPinKind::Flow, 2});
        pins.append({QStringLiteral("false"), false, 1, ScriptGraphPinKind::Flow, 2});
    } else {
        pins.append({QStringLiteral("out"), false, 0, ScriptGraphPinKind::Flow, 2});
    }
    return pins;
}

// The line shown under a card's title; an empty result leaves it out. paint shortens the text
// again to its own limit.
QString scriptGraphNodeSummary(ScriptGraphNodeType kind, const QJsonObject &props)
{
    switch (kind) {
    case scriptnode::ReadTag:
    case scriptnode::WriteTag:
    case scriptnode::TagValue:
        return orPlaceholder(propText(props, "path"), QStringLiteral("(no tag)"));
    case scriptnode::Log: return orPlaceholder(propText(props, "message"), QStringLiteral("(no message)"));
    case scriptnode::CallScript: return orPlaceholder(propText(props, "function"), QStringLiteral("(no function)"));
    case scriptnode::Script: return orPlaceholder(cutWithEllipsis(propText(props, "code"), 19), QStringLiteral("(empty)"));
    case 12: return propText(props, "value");
    // Settings of 0 and 10 held as text show as "0..10"; a missing one leaves its side blank.
    case 14: return propText(props, "min") + QStringLiteral("..") + propText(props, "max");
    case scriptnode::Variable: return orPlaceholder(propText(props, "name"), QStringLiteral("(no name)"));
    default: return QString();
    }
}

ScriptGraphNodeItem::ScriptGraphNodeItem(const ScriptGraphNode &node, QGraphicsItem *parent)
    : graphtools::GraphNodeItem(parent)
    , m_id(node.id)
    , m_type(node.type)
    , m_props(node.props)
    , m_source(node.source)
{
    // Once the item knows its kind: a position change may ask for its size.
    setPos(node.x, node.y);
}

// The position is read from the item, so a card that was dragged is saved where it now stands and
// not where it was loaded.
ScriptGraphNode ScriptGraphNodeItem::nodeData() const
{
    ScriptGraphNode node;
    node.id = m_id;
    node.type = m_type;
    node.props = m_props;
    node.source = m_source;
    const QPointF at = scenePos();
    node.x = at.x();
    node.y = at.y();
    return node;
}

void ScriptGraphNodeItem::setProps(const QJsonObject &props)
{
    m_props = props;
    // A repaint is enough: scriptGraphPins goes by kind alone, so new settings move no pin and do
    // not change the height.
    update();
}

// An unknown name gives a default pin, so a caller has to check what it got before using it.
ScriptGraphPin ScriptGraphNodeItem::pin(const QString &name) const
{
    for (const ScriptGraphPin &p : pins())
        if (p.name == name)
            return p;
    return {};
}

// Takes a point in the card's own coordinates and returns the first pin whose widened square holds
// it, or an empty string. Only the name comes back, so pins of one kind need different names even
// on opposite sides.
QString ScriptGraphNodeItem::pinAt(const QPointF &local) const
{
    for (const ScriptGraphPin &p : pins())
        if (pinSquare(p).adjusted(-kPinHitGrow, -kPinHitGrow, kPinHitGrow, kPinHitGrow).contains(local))
            return p.name;
    return QString();
}

QPointF ScriptGraphNodeItem::pinScenePos(const QString &name) const
{
    for (const ScriptGraphPin &p : pins())
        if (p.name == name)
            return mapToScene(pinCentre(p));
    // A link may name a pin this kind does not have. It then ends halfway between the header and
    // the card's lower edge, so it is still visible.
    return mapToScene(QPointF(kWidth / 2, (bodyHeight() + kHeaderHeight) / 2));
}

// The full card height, set by the side with more pins and by at least one row. Start gives 22 +
// 42 = 64 and If 2 * 22 + 42 = 86, or 102 with an issue strip.
qreal ScriptGraphNodeItem::bodyHeight() const
{
    int inputs = 0;
    int outputs = 0;
    for (const ScriptGraphPin &p : pins())
        (p.isInput ? inputs : outputs)++;
    return std::max({inputs, outputs, 1}) * kRowHeight + 42 + (m_issues.isEmpty() ? 0 : kIssueFooter);
}

void ScriptGraphNodeItem::setIssues(const QStringList &messages, bool hasError, bool softOnly)
{
    // refreshValidation calls this on every card after each edit, so unchanged cards are spared
    // the repaint.
    if (messages == m_issues && hasError == m_hasError && softOnly == m_softOnly)
        return;
    // Has to come before m_issues changes: the first issue makes the card 16 taller, and the scene
    // must learn of the old bounds before they are replaced.
    prepareGeometryChange();
    m_issues = messages;
    m_hasError = hasError;
    m_softOnly = softOnly;
    setTextToolTip(messages.join(QLatin1Char('\n')));
    update();
}

QColor ScriptGraphNodeItem::outlineColor() const
{
    return graphtools::problemColor(!m_issues.isEmpty(), m_softOnly, m_hasError);
}

QRectF ScriptGraphNodeItem::boundingRect() const
{
    // Pins are centred on the edges and stick out by half their side of 14, hence the margin of 7
    // all round. Anything painted beyond it could leave traces when the card moves.
    return {-7, -7, kWidth + 14, bodyHeight() + 14};
}

void ScriptGraphNodeItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const graphtools::NodePalette palette = graphtools::nodePaletteForAccent(currentTheme(), scriptGraphNodeColor(m_type));
    const QColor outline = outlineColor();
    const double height = bodyHeight();
    graphtools::drawNodeCard(painter, QRectF(0, 0, kWidth, height), kHeaderHeight, kRadius, palette,
                             option->state & QStyle::State_Selected, outline);
    graphtools::drawNodeHeader(painter, kWidth, kHeaderHeight, palette, QString::fromLatin1(scriptGraphNodeIconName(m_type)),
                               scriptGraphNodeTypeLabel(m_type));

    QFont small;
    small.setPointSize(7);
    // Clipped by length, as the text goes into a box of fixed width.
    const QString summary = graphtools::clipSummary(scriptGraphNodeSummary(m_type, m_props), kSummaryLimit);
    if (!summary.isEmpty()) {
        painter->setPen(palette.textSecondary);
        painter->setFont(small);
        painter->drawText(QRectF(14, 37, 132, 18), Qt::AlignLeft | Qt::AlignVCenter, summary);
    }

    for (const ScriptGraphPin &p : pins()) {
        const QRectF square = pinSquare(p);
        const QPointF c = square.center();
        graphtools::drawPort(painter, c, pinColor(p, palette.kindAccent), palette.surface);
        // These go unlabelled, their side of the card being enough. On row 0 a label would also
        // run into the summary, whose box from 37 to 55 is centred on the same height of 46.
        if (p.name == QLatin1String("in") || p.name == QLatin1String("out"))
            continue;
        painter->setPen(palette.textSecondary);
        painter->setFont(small);
        // Labels run inwards from the pin with a gap of 4: an input's begins to the right of its
        // square, an output's ends to the left of it.
        if (p.isInput)
            painter->drawText(QRectF(square.right() + 4, square.top() - 2, 80, square.height() + 4),
                              Qt::AlignLeft | Qt::AlignVCenter, p.name);
        else
            painter->drawText(QRectF(square.left() - 64, square.top() - 2, 60, square.height() + 4),
                              Qt::AlignRight | Qt::AlignVCenter, p.name);
    }

    // There is room for the first message only; setIssues puts all of them in the tooltip. The
    // strip fills the height that bodyHeight added.
    if (!m_issues.isEmpty())
        graphtools::drawNodeBadge(painter, kWidth, kHeaderHeight, QRectF(8, height - kIssueFooter, 144, 14),
                                  m_issues.first(), outline, m_softOnly, m_hasError);
    painter->restore();
}

ScriptGraphEdgeItem::ScriptGraphEdgeItem(const ScriptGraphLink &link, ScriptGraphNodeItem *from, ScriptGraphNodeItem *to,
                                         QGraphicsItem *parent)
    : graphtools::GraphLinkItem(from, to, parent)
    , m_link(link)
{
    // Runs once m_link is set, because the path is looked up by the port names in it.
    updatePath();
}

// The path is in scene coordinates and does not follow the cards by itself, so this has to run
// again after either end has moved.
void ScriptGraphEdgeItem::updatePath()
{
    const ScriptGraphNodeItem *from = fromItem();
    const ScriptGraphNodeItem *to = toItem();
    if (!from || !to)
        return;
    setPath(graphtools::linkPath(from->pinScenePos(m_link.fromPort), to->pinScenePos(m_link.toPort)));
}

void ScriptGraphEdgeItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *)
{
    // A link that has lost an end still holds its last path, which must not be drawn.
    if (!fromItem() || !toItem())
        return;
    graphtools::drawLink(painter, path(), option->state & QStyle::State_Selected);
}

} // namespace ostrel::tessan
