// The notice of a views file the Hub cannot read, in a process of its own: it is said once a run.
#include "KioskFixture.h"
#include "TestRegistry.h"
#include "TestSupport.h"
#include "WebPageSupport.h"

#include "HubDialog.h"
#include "OculanViewStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QScopeGuard>
#include <QTest>

#include <sys/stat.h>

namespace hubnoticescreens {

using namespace ostrel::oculan;

class TestHubNoticeScreens : public QObject
{
    Q_OBJECT

private slots:
    // A Hub that goes before its notice of a file left where it is could open leaves it to the
    // next Hub, which says it; the one after says nothing.
    void aHubGoneBeforeItsNoticeLeavesItToTheNext()
    {
        OculanViewStore paths;
        paths.resolvePath();
        QFile::remove(paths.path);
        QVERIFY(QDir().mkpath(QFileInfo(paths.path).absolutePath()));
        QCOMPARE(::mkfifo(QFile::encodeName(paths.path).constData(), 0600), 0);
        const auto tidy = qScopeGuard([&paths] { QFile::remove(paths.path); });

        DialogAnswerer ok({QStringLiteral("OK"), QStringLiteral("OK")});
        {
            OculanHubDialog first;
            QVERIFY(waitFor([&first] { return first.viewsShown(); }, 30000));
            // Launched before the notice could open: shown and hidden within one turn of the loop.
            first.show();
            first.hide();
            QTest::qWait(0);
            QVERIFY(!first.findChild<QMessageBox *>());
        }
        OculanHubDialog next;
        QVERIFY(waitFor([&next] { return next.viewsShown(); }, 30000));
        next.show();
        QVERIFY(waitFor([&ok] { return ok.seen.size() == 1; }, 30000));
        QCOMPARE(ok.seen.first().title, QStringLiteral("Views not read"));
        QVERIFY2(ok.seen.first().text.contains(QLatin1String("left where it is")), qPrintable(ok.seen.first().text));
        next.hide();

        OculanHubDialog last;
        QVERIFY(waitFor([&last] { return last.viewsShown(); }, 30000));
        last.show();
        QVERIFY(QTest::qWaitForWindowExposed(&last, 30000));
        QCoreApplication::processEvents();
        QVERIFY(!last.findChild<QMessageBox *>());
        QCOMPARE(ok.seen.size(), 1);
    }
};

UIKIT_TEST(TestHubNoticeScreens)

} // namespace hubnoticescreens
#include "TestHubNoticeScreens.moc"
