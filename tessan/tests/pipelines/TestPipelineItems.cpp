// The node and link items: port places and hit areas, summaries, the problem badge
// and its colours on the card, and the link's curve and ends.
#include "PipelineTestSupport.h"
#include "TessanTestRegistry.h"

#include "ostrel/theme/OstrelTheme.h"

#include <QImage>
#include <QPainter>
#include <QStyleOptionGraphicsItem>

#include <climits>

namespace pipelineitems {

using namespace pipelinetest;

namespace {

// Builds the smallest node the tests need: every one gets the id "n", and position stays at its
// default unless the caller sets it, as the card centre test does. Ids would only matter once
// several nodes meet in a scene, and those tests load a record instead.
PipelineNodeData nodeOf(PipelineNodeType kind, const QJsonObject &props = {})
{
    PipelineNodeData data;
    data.id = QStringLiteral("n");
    data.type = kind;
    data.props = props;
    return data;
}

// The card painted on white at 1:1, the item's origin at (10, 10).
QImage paintCard(PipelineNodeItem &item, bool selected)
{
    // A new QImage holds undefined pixels, so the fill has to come before painting. The 10 pixel
    // shift leaves room around the card for anything drawn on or over its edge.
    QImage image(200, 120, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.translate(10, 10);
    // The item is in no scene here, so selection reaches paint() through the option's state and
    // not through the item itself.
    QStyleOptionGraphicsItem option;
    if (selected)
        option.state |= QStyle::State_Selected;
    item.paint(&painter, &option, nullptr);
    // Painting must be finished before the image is handed out, as the painter still refers to it
    // until then.
    painter.end();
    return image;
}

// Which of the card's possible outline colours a (blended) pixel is nearest to.
ColorToken nearestOutline(const QColor &pixel)
{
    // Order matters on a tie: the comparison below is strict, so the earlier candidate stays. A
    // new outline colour has to be listed here, or its pixels will be reported as one of these
    // five.
    const QList<ColorToken> candidates{ColorToken::border, ColorToken::textSecondary, ColorToken::error,
                                       ColorToken::warning, ColorToken::accent};
    ColorToken best = candidates.first();
    int bestDistance = INT_MAX;
    for (ColorToken token : candidates) {
        const QColor c = tokenColor(token);
        // Squared distance in RGB is enough for ranking, so no root is taken; alpha is ignored.
        // The largest possible value is 3 * 255 * 255 = 195075, far below INT_MAX, so the first
        // candidate always replaces the starting distance.
        const int d = (c.red() - pixel.red()) * (c.red() - pixel.red()) +
                      (c.green() - pixel.green()) * (c.green() - pixel.green()) +
                      (c.blue() - pixel.blue()) * (c.blue() - pixel.blue());
        if (d < bestDistance) {
            bestDistance = d;
            best = token;
        }
    }
    return best;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot named with the suffix _data fills the table
// for the slot of the same name. The two names must stay in step, and so must the column names and
// the QFETCH or QTEST that read them.
class TestPipelineItems : public QObject
{
    Q_OBJECT

private slots:
    void portsAndHitAreas_data()
    {
        // The kind travels as an int, which also lets a row pass 42, a number that stands for an
        // unknown kind.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<QString>("port");
        QTest::newRow("start has no input") << int(PipelineNodeType::Start) << QPointF(-10, 55) << "";
        // Output ports sit on the right edge at x = 160. A point 10 to the right still hits, while
        // the next row, 12 away, gives the empty string that means no port.
        QTest::newRow("start output within the hit area") << int(PipelineNodeType::Start) << QPointF(170, 55) << "out";
        QTest::newRow("just outside it") << int(PipelineNodeType::Start) << QPointF(172, 55) << "";
        // Ports on one side are spread around y = 55 in steps of 18: two inputs lie at 46 and 64,
        // and the first of three outputs at 37, with the second back at 55.
        QTest::newRow("delay in") << int(PipelineNodeType::Delay) << QPointF(0, 46) << "in";
        QTest::newRow("delay duration") << int(PipelineNodeType::Delay) << QPointF(0, 64) << "duration";
        QTest::newRow("splitter first output") << int(PipelineNodeType::Splitter) << QPointF(160, 37) << "out0";
        QTest::newRow("switch second output") << int(PipelineNodeType::Switch) << QPointF(160, 55) << "false";
        QTest::newRow("end has no output") << int(PipelineNodeType::End) << QPointF(160, 55) << "";
        QTest::newRow("unknown kind has in") << 42 << QPointF(0, 55) << "in";
    }

    void portsAndHitAreas()
    {
        QFETCH(int, kind);
        QFETCH(QPointF, point);
        PipelineNodeItem item(nodeOf(PipelineNodeType(kind)));
        QTEST(item.portAt(point), "port");
    }

    void aPortTheKindLacksIsTheCardCentre()
    {
        PipelineNodeData data = nodeOf(PipelineNodeType::End);
        data.x = 100;
        data.y = 50;
        PipelineNodeItem item(data);
        // The input is at (0, 55) within the card, so a node at (100, 50) has it at (100, 105) in
        // the scene.
        QCOMPARE(item.portScenePos(QStringLiteral("in")), QPointF(100, 105));
        // Port names are case-sensitive, so "IN" is unknown and falls back to the centre, (80, 41)
        // within the card.
        QCOMPARE(item.portScenePos(QStringLiteral("IN")), QPointF(180, 91));
    }

    void summaries_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QJsonObject>("props");
        QTest::addColumn<QString>("summary");
        const QString forty(40, QLatin1Char('x'));
        // A missing method reads as POST, with two spaces before the URL. An empty method that is
        // present, two rows down, is not replaced and leaves just the spaces.
        QTest::newRow("webhook without method")
            << int(PipelineNodeType::Webhook) << QJsonObject{{"url", "https://h/a"}} << "POST  https://h/a";
        QTest::newRow("webhook without url") << int(PipelineNodeType::Webhook) << QJsonObject{{"method", "GET"}} << "(no URL)";
        QTest::newRow("webhook with an empty method")
            << int(PipelineNodeType::Webhook) << QJsonObject{{"url", "u"}, {"method", ""}} << "  u";
        // The limit is 19 UTF-16 units plus the ellipsis, so a cut text is 20 long; the next row
        // pins the boundary, where nothing is added.
        QTest::newRow("script cut to 19") << int(PipelineNodeType::Script) << QJsonObject{{"script", forty}}
                                          << forty.left(19) + QChar(0x2026);
        QTest::newRow("script of 19 kept whole")
            << int(PipelineNodeType::Script) << QJsonObject{{"script", forty.left(19)}} << forty.left(19);
        // A pair of UTF-16 units across the cut goes whole or not at all.
        const QString emoji = QString(18, QLatin1Char('x')) + QString::fromUtf8("\xF0\x9F\x98\x80") + QStringLiteral("yy");
        // The emoji fills units 19 and 20, so a cut after 19 would leave half a pair. The text
        // backs off to 18 units instead.
        QTest::newRow("script not cut inside a character")
            << int(PipelineNodeType::Script) << QJsonObject{{"script", emoji}} << QString(18, QLatin1Char('x')) + QChar(0x2026);
        QTest::newRow("set property by target")
            << int(PipelineNodeType::SetProperty) << QJsonObject{{"target", "[DEFAULT]A"}} << "[DEFAULT]A";
        // A profile that is not a string counts as absent.
        QTest::newRow("notification without profile")
            << int(PipelineNodeType::Notification) << QJsonObject{{"profile", 5}} << "(no profile)";
        // With both keys set, the policy wins over the profile.
        QTest::newRow("notification by policy")
            << int(PipelineNodeType::Notification) << QJsonObject{{"policy", "night"}, {"profile", "day"}} << "night";
        QTest::newRow("delay has none") << int(PipelineNodeType::Delay) << QJsonObject{} << "";
        QTest::newRow("unknown kind has none") << 42 << QJsonObject{} << "";
    }

    void summaries()
    {
        QFETCH(int, kind);
        QFETCH(QJsonObject, props);
        QTEST(pipelineNodeSummary(PipelineNodeType(kind), props), "summary");
    }

    void delaySeconds_data()
    {
        QTest::addColumn<QJsonObject>("props");
        QTest::addColumn<double>("seconds");
        // What Kestor waits: the card must not promise another delay.
        QTest::newRow("milliseconds") << QJsonObject{{"delayMs", 2500}} << 2.5;
        // The expected value is written 7.0 because the type streamed in must match the column's
        // type, double.
        QTest::newRow("seconds") << QJsonObject{{"duration", 7}} << 7.0;
        QTest::newRow("milliseconds win") << QJsonObject{{"delayMs", 5000}, {"duration", 7}} << 5.0;
        QTest::newRow("text is no number") << QJsonObject{{"delayMs", "300"}} << 0.0;
        // A fractional count is dropped whole, not rounded: the result is 0 and not 2.5 or 2.5005.
        QTest::newRow("fraction is skipped") << QJsonObject{{"delayMs", 2500.5}} << 0.0;
        QTest::newRow("whole seconds key") << QJsonObject{{"delaySec", 60}} << 60.0;
        QTest::newRow("neither") << QJsonObject{} << 0.0;
    }

    void delaySeconds()
    {
        QFETCH(QJsonObject, props);
        QTEST(pipelineDelaySeconds(props), "seconds");
    }

    void problemsDecideTheBadgeAndTheBorder_data()
    {
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<bool>("hasError");
        QTest::addColumn<bool>("hintsOnly");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<int>("token");
        QTest::newRow("no problems") << QStringList{} << false << false << false << int(ColorToken::border);
        QTest::newRow("hints") << QStringList{"Add a message"} << false << true << false << int(ColorToken::textSecondary);
        QTest::newRow("error") << QStringList{"No profile"} << true << false << false << int(ColorToken::error);
        QTest::newRow("warning") << QStringList{"Unreachable"} << false << false << false << int(ColorToken::warning);
        // Same problem as the error row, but selection outranks it for the border.
        QTest::newRow("selected keeps the accent") << QStringList{"No profile"} << true << false << true
                                                   << int(ColorToken::accent);
    }

    void problemsDecideTheBadgeAndTheBorder()
    {
        QFETCH(QStringList, messages);
        QFETCH(bool, hasError);
        QFETCH(bool, hintsOnly);
        QFETCH(bool, selected);
        QFETCH(int, token);
        PipelineNodeItem item(nodeOf(PipelineNodeType::Notification));
        item.setProblems(messages, hasError, hintsOnly);
        // Joining an empty list gives an empty string, so the row without problems also checks
        // that there is no tooltip.
        QCOMPARE(item.toolTip(), messages.join(QLatin1Char('\n')));
        // The top edge of the card, away from the corners and the kind's stripe.
        const QColor edge = paintCard(item, selected).pixelColor(10 + 80, 10);
        // The outline is blended with what lies beneath it, so an exact colour match would fail;
        // the nearest token is compared, and the raw colour is printed on failure.
        QVERIFY2(nearestOutline(edge) == ColorToken(token), qPrintable(edge.name()));
    }

    void sameProblemsChangeNothing()
    {
        PipelineNodeItem item(nodeOf(PipelineNodeType::Log));
        item.setProblems({QStringLiteral("a")}, false, true);
        // The marker is a probe: had the repeated call below rebuilt the tooltip, it would read
        // "a" again.
        item.setToolTip(QStringLiteral("marker"));
        item.setProblems({QStringLiteral("a")}, false, true);
        QCOMPARE(item.toolTip(), QStringLiteral("marker"));
        // The hints flag stays true while the list empties, which shows that without messages the
        // flag alone gives no badge colour.
        item.setProblems({}, false, true);
        QCOMPARE(item.toolTip(), QString());
        QVERIFY(!item.badgeColor().isValid());
    }

    void linksBendEvenBetweenPortsAtOneX()
    {
        PipelineScene scene;
        // The output of "a" is at (160, 55) and the input of "b" at (160, 255), so the horizontal
        // distance is 0. A bend derived from that distance alone would collapse into a straight
        // line; the controls are expected at 160 + 60 and 160 - 60.
        scene.loadPipeline(record({node("a", "start", 0, 0), node("b", "end", 160, 200)},
                                  {link("l", "a", "out", "b", "in")}));
        const QPainterPath path = scene.edgeItems().first()->path();
        // Start, two control points, end: the controls stand 60 out whatever the distance.
        QCOMPARE(QPointF(path.elementAt(0)), QPointF(160, 55));
        QCOMPARE(QPointF(path.elementAt(1)), QPointF(220, 55));
        QCOMPARE(QPointF(path.elementAt(2)), QPointF(100, 255));
        QCOMPARE(QPointF(path.elementAt(3)), QPointF(160, 255));
        // The curve takes four elements, a move and three for the cubic, and each arrow stroke
        // takes two, a move and a line: 4 + 2 * 2 = 8.
        QCOMPARE(path.elementCount(), 8); // and the two strokes of the arrow head
    }

    void aLinkToAPortTheKindLacksEndsAtTheCardCentre()
    {
        PipelineScene scene;
        scene.loadPipeline(record({node("a", "start", 0, 0), node("b", "log", 400, 0)},
                                  {link("l", "a", "out", "b", "nowhere")}));
        // Element 3 is the curve's end point. The card at (400, 0) has its centre at (480, 41).
        QCOMPARE(QPointF(scene.edgeItems().first()->path().elementAt(3)), QPointF(480, 41));
        // The fallback affects drawing only: the link survives loading and keeps the port name it
        // came with.
        QCOMPARE(scene.pipeline().edges.first().toPort, QStringLiteral("nowhere"));
    }
};

TESSAN_TEST(TestPipelineItems)

} // namespace pipelineitems
#include "TestPipelineItems.moc"
