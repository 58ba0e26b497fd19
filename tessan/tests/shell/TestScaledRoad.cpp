// The start-up dialogs on a 1920 x 1080 screen at 150 % (1280 x 720 to the
// program), with a window manager: each window and all of its buttons are on
// the screen.
#include "LaptopRoad.h"
#include "ShellTests.h"
#include "TestSupport.h"

#include "session/MfaChallenge.h"
#include "start/KestorConnectionEditDialog.h"
#include "start/MfaChallengeDialog.h"
#include "start/ReauthDialog.h"
#include "start/TessanHomeDialog.h"

#include "ostrel/trust/KestorTlsTrust.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

namespace scaledroad {

using namespace ostrel::tessan;
using namespace ostrel::test;

// Opens real dialogs on the scaled screen and measures where they end up, so the results depend on
// the screen and window manager the test runs under. A data-driven test builds the start-up
// dialogs one per row, passes each to a shared helper that shows it and looks for parts off the
// screen, then looks for clipped labels. The certificate question runs modally inside a static
// call, so it is measured and closed from a timer instead.
class TestScaledRoad : public QObject
{
    Q_OBJECT

    void expectOnScreen(QWidget *window)
    {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window, 30000));
        // The window manager places a new window; the check waits for where it put it.
        const QString off = offScreenParts(window);
        QVERIFY2(off.isEmpty(), qPrintable(window->windowTitle() + QStringLiteral(": ") + off));
    }

private slots:
    void screenIsScaled()
    {
        // Geometry is in device-independent pixels: 1920 / 1.5 = 1280 and 1080 / 1.5 = 720. At any
        // other scale the fit checks below would be measuring a different screen.
        QCOMPARE(QGuiApplication::primaryScreen()->devicePixelRatio(), 1.5);
        QCOMPARE(QGuiApplication::primaryScreen()->geometry().size(), QSize(1280, 720));
    }

    void dialogsFit_data()
    {
        // The number picks the case in dialogsFit's switch; 3 lands in its default branch.
        QTest::addColumn<int>("which");
        QTest::newRow("start screen") << 0;
        QTest::newRow("add connection") << 1;
        QTest::newRow("second factor") << 2;
        QTest::newRow("sign in again") << 3;
    }
    void dialogsFit()
    {
        QFETCH(int, which);
        // Declared before the window, so it is destroyed after the dialog that was given its
        // address.
        QNetworkAccessManager network;
        MfaChallenge challenge;
        challenge.challenge = QStringLiteral("ch");
        challenge.username = QStringLiteral("otto");
        std::unique_ptr<QWidget> window;
        switch (which) {
        case 0: window = std::make_unique<TessanHomeDialog>(); break;
        case 1: window = std::make_unique<KestorConnectionEditDialog>(); break;
        case 2: window = std::make_unique<MfaChallengeDialog>(QStringLiteral("https://127.0.0.1:1"), &network, challenge); break;
        default:
            window = std::make_unique<ReauthDialog>(QStringLiteral("https://127.0.0.1:1"), QStringLiteral("dev"), QString(), QString());
        }
        expectOnScreen(window.get());
        // At 150 % too, no wrapped text is cut short.
        QStringList cut;
        // heightForWidth gives the height the wrapped text needs at the label's present width: a
        // label 30 high that needs 45 is reported by its first 40 characters. Hidden labels are
        // passed over.
        for (QLabel *label : window->findChildren<QLabel *>())
            if (label->isVisible() && label->wordWrap() && !label->text().isEmpty() &&
                label->height() < label->heightForWidth(label->width()))
                cut << label->text().left(40);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
    }

    void trustQuestionFits()
    {
        QTemporaryDir dir;
        const TestCertificate cert = makeCertificate(dir, QStringLiteral("gw"), QStringLiteral("gateway.plant.local"));
        // Starts non-empty, so the last check fails unless a box was really found and measured.
        QString off = QStringLiteral("no question was asked");
        // Queued before confirmTrust, which blocks while its box is open; the box's own event loop
        // then runs this.
        QTimer::singleShot(0, this, [&] {
            std::function<void()> look = [&] {
                auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                if (!box || !box->isVisible())
                    return QTimer::singleShot(50, this, look);
                off = offScreenParts(box);
                // Measured first, then rejected: closing the box lets confirmTrust return, with
                // false as the expected answer.
                box->reject();
            };
            look();
        });
        QVERIFY(!KestorTlsTrust::confirmTrust(nullptr, QUrl(QStringLiteral("https://127.0.0.1:9")), cert.certificate));
        QVERIFY2(off.isEmpty(), qPrintable(off));
    }
};

SHELL_TEST(TestScaledRoad)

} // namespace scaledroad
#include "TestScaledRoad.moc"
