// The change texts of undo steps, the free-spot search for new nodes and the cut card summaries.
#include "TessanTestRegistry.h"

#include "graphtools/GraphLayout.h"
#include "graphtools/NodePainters.h"

#include <QJsonArray>
#include <QTest>

namespace graphlayout {

using namespace ostrel::tessan::graphtools;

namespace {

// Both x and props are written even when props is left empty, so nodes built with the same
// arguments compare equal and a row differs only where it says so.
QJsonObject layoutNode(const QString &id, double x, const QJsonObject &props = {})
{
    return {{QStringLiteral("id"), id}, {QStringLiteral("x"), x}, {QStringLiteral("props"), props}};
}

// A link carries no id here, only its two ends, so the ends alone tell one link from another.
QJsonObject layoutLink(const QString &from, const QString &to)
{
    return {{QStringLiteral("fromNode"), from}, {QStringLiteral("toNode"), to}};
}

QJsonObject layoutGraph(const QJsonArray &nodes, const QJsonArray &edges = {})
{
    return {{QStringLiteral("nodes"), nodes}, {QStringLiteral("edges"), edges}};
}

} // namespace

class TestGraphLayout : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives only the graph after the step; describeChange() compares it with a fixed
    // graph of nodes a and b joined by a link from a to b. A row must repeat whatever is meant to
    // stay unchanged, as the node added row does with that link.
    void describeChange_data()
    {
        QTest::addColumn<QJsonObject>("after");
        QTest::addColumn<QString>("text");
        const QJsonArray ab{layoutNode("a", 0), layoutNode("b", 0)};
        QTest::newRow("node added") << layoutGraph({layoutNode("a", 0), layoutNode("b", 0), layoutNode("c", 0)},
                                                   {layoutLink("a", "b")})
                                    << "Add node";
        // Node b and the link are both gone, yet the text names the node: a removed node outranks
        // the link that goes with it.
        QTest::newRow("node removed, links too") << layoutGraph({layoutNode("a", 0)}) << "Delete node";
        QTest::newRow("link added") << layoutGraph(ab, {layoutLink("a", "b"), layoutLink("b", "a")}) << "Connect nodes";
        QTest::newRow("link removed") << layoutGraph(ab) << "Disconnect nodes";
        // There is one link before and one after, so comparing counts would show no change; only
        // the swapped ends do.
        QTest::newRow("link moved") << layoutGraph(ab, {layoutLink("b", "a")}) << "Reconnect nodes";
        QTest::newRow("props changed")
            << layoutGraph({layoutNode("a", 0), layoutNode("b", 0, {{QStringLiteral("delayMs"), 1}})},
                           {layoutLink("a", "b")})
            << "Edit node";
        QTest::newRow("position only") << layoutGraph({layoutNode("a", 50), layoutNode("b", 0)}, {layoutLink("a", "b")})
                                       << "Move node";
    }

    void describeChange()
    {
        QFETCH(QJsonObject, after);
        QFETCH(QString, text);
        const QJsonObject before = layoutGraph({layoutNode("a", 0), layoutNode("b", 0)}, {layoutLink("a", "b")});
        QCOMPARE(describeGraphChange(before, after), text);
    }

    void freeSpot_data()
    {
        const QSizeF card(160, 82);
        QTest::addColumn<QList<QRectF>>("occupied");
        QTest::addColumn<QPointF>("spot");
        QTest::newRow("nothing in the way") << QList<QRectF>{} << QPointF(100, 100);
        // Clearance of 12: a card ending 11 before the preferred point is in the way.
        QTest::newRow("too close, one diagonal step")
            << QList<QRectF>{QRectF(QPointF(-71, 100), card)} << QPointF(128, 128);
        // The card ends at -73 + 160 = 87, which leaves 13 before the preferred point, just over
        // the clearance.
        QTest::newRow("just clear") << QList<QRectF>{QRectF(QPointF(-73, 100), card)} << QPointF(100, 100);
        // A wall down the whole diagonal leaves the grid: its first free point in row 0 is three columns along.
        QTest::newRow("diagonal blocked, grid")
            << QList<QRectF>{QRectF(0, 0, 500, 800)} << QPointF(100 + 3 * 184, 100);
        // When the search finds no free place it falls back to the preferred point and accepts the
        // overlap.
        QTest::newRow("nowhere free") << QList<QRectF>{QRectF(-1e6, -1e6, 2e6, 2e6)} << QPointF(100, 100);
    }

    // The rows' coordinates are worked out from the preferred point and card size fixed here, so
    // they change together. In the grid row, column two starts at 100 + 2 * 184 = 468, still
    // inside the wall that ends at 500, and column three at 652 is clear.
    void freeSpot()
    {
        QFETCH(QList<QRectF>, occupied);
        QFETCH(QPointF, spot);
        QCOMPARE(findFreeSpot(occupied, QPointF(100, 100), QSizeF(160, 82)), spot);
    }

    void freeSpotTakesTheCardSize()
    {
        // A taller script-graph card is in the way where a pipeline card is not.
        const QList<QRectF> occupied{QRectF(100, 200, 160, 82)};
        // At 82 high the card ends at 182, 18 above the other one; at 108 it ends at 208 and
        // overlaps it.
        QCOMPARE(findFreeSpot(occupied, QPointF(100, 100), QSizeF(160, 82)), QPointF(100, 100));
        QVERIFY(findFreeSpot(occupied, QPointF(100, 100), QSizeF(160, 108)) != QPointF(100, 100));
    }

    // A summary comes from the project file: its cut, ellipsis included, keeps to the limit
    // and never splits a character.
    void summaryCutKeepsWholeCharacters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        const QString ellipsis(QChar(0x2026));
        QTest::newRow("fits") << QStringLiteral("abcdef") << QStringLiteral("abcdef");
        QTest::newRow("plain") << QStringLiteral("abcdefg") << QStringLiteral("abcde") + ellipsis;
        // The emoji takes two UTF-16 units, so the text is 7 long. The ellipsis leaves room for 5,
        // which would end between the two halves, so the cut moves back to 4.
        QTest::newRow("pair across the cut") << QStringLiteral("abcd\U0001F600x") << QStringLiteral("abcd") + ellipsis;
        // The accent combines with the e before it. A cut at 5 would keep a bare e, so the e goes
        // too.
        QTest::newRow("combining mark after the cut") << QStringLiteral("abcde\u0301x") << QStringLiteral("abcd") + ellipsis;
    }
    void summaryCutKeepsWholeCharacters()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(clipSummary(text, 6), shown);
    }
};

TESSAN_TEST(TestGraphLayout)

} // namespace graphlayout
#include "TestGraphLayout.moc"
