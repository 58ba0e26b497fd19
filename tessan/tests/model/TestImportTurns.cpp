// A handling that throws ends its turn only when it still holds it: one that handed its
// EndTurn on first leaves the turn to whoever took it, so no other import asks meanwhile.
#include "TessanTestRegistry.h"

#include "model/ImportTurns.h"

#include <QTest>

#include <functional>
#include <stdexcept>

namespace importturns {

using namespace ostrel::tessan;

class TestImportTurns : public QObject
{
    Q_OBJECT

private slots:
    void aThrowingHandlingEndsOnlyATurnItHolds_data()
    {
        QTest::addColumn<bool>("handsOn");
        QTest::newRow("throws holding the turn") << false;
        QTest::newRow("throws after handing it on") << true;
    }
    void aThrowingHandlingEndsOnlyATurnItHolds()
    {
        QFETCH(bool, handsOn);
        QTest::ignoreMessage(QtWarningMsg, "[OffThread] handling an import failed: the handling failed");
        ImportTurns turns;
        ImportTurns::EndTurn kept;
        turns.holdTurn([&kept, handsOn](ImportTurns::EndTurn endTurn) {
            if (handsOn)
                kept = std::move(endTurn);
            throw std::runtime_error("the handling failed");
        });
        bool nextRan = false;
        turns.handleInTurn([&nextRan] { nextRan = true; });
        QCOMPARE(nextRan, !handsOn);
        if (!handsOn)
            return;
        kept();
        QVERIFY(nextRan);
    }
};

TESSAN_TEST(TestImportTurns)

} // namespace importturns
#include "TestImportTurns.moc"
