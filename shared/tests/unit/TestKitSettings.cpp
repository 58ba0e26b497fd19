#include "TestRegistry.h"

#include "ostrel/shell/KitSettings.h"
#include "ostrel/theme/OstrelTheme.h"

#include <QScopeGuard>
#include <QSemaphore>
#include <QSettings>
#include <QTest>

#include <memory>
#include <thread>

namespace kitsettings {

namespace kit = ostrel::shell::kitSettings;
using ostrel::tessan::OstrelTheme;
using ostrel::tessan::settingsStore;

class TestKitSettings : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        kit::setStoreForTest({});
        const std::unique_ptr<QSettings> s(settingsStore());
        s->clear();
    }

    void theStoreIsReadWithinAWait_data()
    {
        QTest::addColumn<bool>("stuck");
        QTest::newRow("slow disk") << false;
        QTest::newRow("stuck disk") << true;
    }

    // A store that answers late is waited for; one that does not answer holds the start only as
    // long as the wait, the run goes by the defaults, and what it changes reaches the store once
    // the store answers, without the theme guessed meanwhile.
    void theStoreIsReadWithinAWait()
    {
        QFETCH(bool, stuck);
        {
            const std::unique_ptr<QSettings> s(settingsStore());
            s->setValue(QStringLiteral("appearance/theme"), QStringLiteral("night"));
            s->setValue(QStringLiteral("canvas/showGrid"), true);
        }
        auto reached = std::make_shared<QSemaphore>(0);
        auto gate = std::make_shared<QSemaphore>(0);
        const auto release = qScopeGuard([gate] {
            gate->release(1000);
            QVERIFY(kit::finishWrites(60000));
        });
        kit::setStoreForTest([reached, gate] {
            reached->release();
            gate->acquire();
            return settingsStore();
        });
        std::thread late;
        if (stuck)
            QTest::ignoreMessage(QtWarningMsg, "[Settings] The designer's settings did not answer within 0.5 s; starting with default settings.");
        else
            late = std::thread([reached, gate] {
                reached->acquire();
                gate->release(1000);
            });
        const bool read = kit::loadWithin(stuck ? 500 : 120000);
        if (late.joinable())
            late.join();
        QCOMPARE(read, !stuck);
        QCOMPARE(kit::isRead(), !stuck);
        QCOMPARE(kit::value(QStringLiteral("canvas/showGrid"), false).toBool(), !stuck);
        QCOMPARE(ostrel::tessan::storedTheme(), stuck ? OstrelTheme::Daylight : OstrelTheme::Night);

        kit::setValue(QStringLiteral("canvas/snapToGrid"), true);
        QVERIFY(kit::value(QStringLiteral("canvas/snapToGrid")).toBool());
        if (stuck) {
            // Left unread, the store is not written at all: a list or map built on the defaults
            // (the recent projects, the inspector's pages) would go over what the user has.
            QVERIFY(kit::finishWrites(200));
            gate->release(1000);
        }
        QVERIFY(kit::finishWrites(60000));
        const std::unique_ptr<QSettings> s(settingsStore());
        QCOMPARE(s->value(QStringLiteral("canvas/snapToGrid")).toBool(), !stuck);
        QCOMPARE(s->value(QStringLiteral("appearance/theme")).toString(), QStringLiteral("night"));
        // The read that came late is left unused: the run shows what it showed.
        QCOMPARE(kit::value(QStringLiteral("canvas/showGrid"), false).toBool(), !stuck);
    }

    // Writes reach the store in the order asked, and a removal takes what lies beneath the key.
    void writesLandInTheOrderAsked()
    {
        {
            const std::unique_ptr<QSettings> s(settingsStore());
            s->setValue(QStringLiteral("recentProjects/gw"), QStringList{QStringLiteral("old")});
        }
        QVERIFY(kit::loadWithin(60000));
        kit::setValue(QStringLiteral("tree/expanded/a"), 1);
        kit::remove(QStringLiteral("tree"));
        kit::setValue(QStringLiteral("tree/expanded/b"), 2);
        kit::remove(QStringLiteral("recentProjects"));
        kit::setValue(QStringLiteral("recentProjects/gw"), QStringList{QStringLiteral("a"), QStringLiteral("b")});
        const auto check = [](const auto &value, const auto &contains) {
            QVERIFY(!contains(QStringLiteral("tree/expanded/a")));
            QCOMPARE(value(QStringLiteral("tree/expanded/b")).toInt(), 2);
            QCOMPARE(value(QStringLiteral("recentProjects/gw")).toStringList(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        };
        check([](const QString &k) { return kit::value(k); }, [](const QString &k) { return kit::contains(k); });
        QVERIFY(kit::finishWrites(60000));
        const std::shared_ptr<QSettings> s(settingsStore());
        check([s](const QString &k) { return s->value(k); }, [s](const QString &k) { return s->contains(k); });
    }
};

UIKIT_TEST(TestKitSettings)

} // namespace kitsettings
#include "TestKitSettings.moc"
