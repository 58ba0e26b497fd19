// Page records of the page configuration editors: defaults, JSON read and write.
#include "ShellTests.h"

#include "app/PageEntry.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace ostrel::tessan;

// The tests turn JSON into a PageEntry and back with pageFromJson() and pageToJson(), without a
// window or a server. They rely on the equality operators of the page, slot and rule types, so a
// field those leave out would go unchecked in the whole-object comparisons.
class TestPageEntry : public QObject
{
    Q_OBJECT
private slots:
    void defaults()
    {
        const PageEntry page;
        QVERIFY(page.route.isEmpty() && page.pageTitle.isEmpty() && page.primaryView.isEmpty());
        QCOMPARE(page.cornerPriority, QStringLiteral("inherited"));
        for (const PageDockSlot &slot : {page.dockTop, page.dockBottom, page.dockLeft, page.dockRight})
            QCOMPARE(slot, PageDockSlot());
        // A page starts with no rule at all, which differs from having a rule with default values.
        QVERIFY(!page.security);
        const PageSecurityRule rule;
        QVERIFY(rule.capability.isEmpty());
        QCOMPARE(rule.effect, QStringLiteral("login"));
        QCOMPARE(rule.timeoutMinutes, 15);
        QCOMPARE(pageFromJson({}), page);
    }

    // The page object written back after reading: the page's own keys only, and
    // "security" exactly when the rule names a capability.
    void roundTrip_data()
    {
        // The texts are compared byte for byte and QJsonObject writes its keys in sorted order, so
        // the keys here must be in that order too.
        const QByteArray slot = R"({"content":"push","display":"visible","modal":false,"size":0,"useShared":false,"view":""})";
        // head holds what sorts before "dockBottom" and tail what sorts after "route"; a new page
        // key must go in at its sorted place.
        const auto page = [&slot](const QByteArray &head, const QByteArray &tail = {}) {
            return "{" + head + R"(,"dockBottom":)" + slot + R"(,"dockLeft":)" + slot + R"(,"dockRight":)" + slot
                   + R"(,"dockTop":)" + slot + R"(,"pageTitle":"","primaryView":"","route":"/a")" + tail + "}";
        };
        QTest::addColumn<QByteArray>("in");
        QTest::addColumn<QByteArray>("out");
        QTest::newRow("route only") << QByteArray(R"({"route":"/a"})") << page(R"("cornerPriority":"inherited")");
        // Without a capability the whole rule is dropped, its "deny" included.
        QTest::newRow("effect without capability")
            << QByteArray(R"({"route":"/a","cornerPriority":"left-right","security":{"effect":"deny"}})")
            << page(R"("cornerPriority":"left-right")");
        // The effect and timeout missing from the input come back written out with their defaults.
        QTest::newRow("capability only")
            << QByteArray(R"({"route":"/a","security":{"capability":"TagWrite"}})")
            << page(R"("cornerPriority":"inherited")",
                    R"(,"security":{"capability":"TagWrite","effect":"login","timeoutMinutes":15})");
        // The text "Nav" in place of a slot object reads as a default slot, and "legacy" is not
        // carried over.
        QTest::newRow("unknown keys and a slot that is no object")
            << QByteArray(R"({"route":"/a","dockTop":"Nav","legacy":true})") << page(R"("cornerPriority":"inherited")");
    }
    void roundTrip()
    {
        QFETCH(QByteArray, in);
        QFETCH(QByteArray, out);
        const QVariantMap written = pageToJson(pageFromJson(QJsonDocument::fromJson(in).object().toVariantMap()));
        QCOMPARE(QJsonDocument(QJsonObject::fromVariantMap(written)).toJson(QJsonDocument::Compact), out);
    }

    void fieldsReadAndWritten()
    {
        const QVariantMap json = QJsonDocument::fromJson(R"({"route":"/circuit/:id","pageTitle":"Circuit",
            "primaryView":"Circuit","cornerPriority":"top-bottom","dockLeft":{"view":"Nav","size":220,"dockId":"left"},
            "security":{"capability":"HistoryRead","effect":"hide","timeoutMinutes":60}})")
                                     .object()
                                     .toVariantMap();
        const PageEntry page = pageFromJson(json);
        QCOMPARE(page.primaryView, QStringLiteral("Circuit"));
        QCOMPARE(page.dockLeft.view, QStringLiteral("Nav"));
        QCOMPARE(page.dockLeft.size, 220);
        // A dock the JSON does not mention keeps its defaults.
        QCOMPARE(page.dockRight, PageDockSlot());
        // QVERIFY leaves the test on failure, so the next line never dereferences a missing rule.
        QVERIFY(page.security);
        QCOMPARE(*page.security, (PageSecurityRule{QStringLiteral("HistoryRead"), QStringLiteral("hide"), 60}));
        // Reading back what was written must give an equal page, so saving an unchanged page loses
        // none of the compared fields.
        QCOMPARE(pageFromJson(pageToJson(page)), page);

        // A rule left with an empty capability is no rule.
        PageEntry cleared = page;
        // The effect "hide" and the 60 minutes are still set; the empty capability alone keeps the
        // rule from being written.
        cleared.security->capability.clear();
        QVERIFY(!pageToJson(cleared).contains(QStringLiteral("security")));
    }
};

SHELL_TEST(TestPageEntry)
#include "TestPageEntry.moc"
