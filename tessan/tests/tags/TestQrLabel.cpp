// The equipment QR label: the exported 900 x 900 PNG decodes (zbarimg, an
// independent reader) to exactly the deep link, and Export waits for a path and a
// gateway address a phone can open.
#include "TessanTestRegistry.h"
#include "HeldThreadPool.h"

#include "tags/QrLabelExportDialog.h"
#include "window/ModalDriver.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

namespace qrlabel {

using namespace ostrel::tessan;

class TestQrLabel : public QObject
{
    Q_OBJECT
private slots:
    void exportsALabelThatScans()
    {
        windowtest::ModalDriver driver;
        QrLabelExportDialog dialog(QStringLiteral("PlantFloor"), QStringLiteral("https://gw1:8443/"));
        dialog.show();
        auto *path = dialog.findChild<QLineEdit *>(QStringLiteral("qrLabelTagPath"));
        auto *exportPng = dialog.findChild<QPushButton *>(QStringLiteral("qrLabelExportPng"));
        auto *link = dialog.findChild<QLineEdit *>(QStringLiteral("qrLabelLinkPreview"));
        QVERIFY(!exportPng->isEnabled());
        QVERIFY(link->text().isEmpty());
        path->setText(QStringLiteral("[DEFAULT]Line1/Pump3"));
        dialog.findChild<QLineEdit *>(QStringLiteral("qrLabelAssetName"))->setText(QStringLiteral("Feed Pump 3"));
        const QString expected = QStringLiteral("https://gw1:8443/runtime/PlantFloor?equipment=%5BDEFAULT%5DLine1%2FPump3");
        QCOMPARE(link->text(), expected);
        QVERIFY(exportPng->isEnabled());
        QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("qrLabelCopyOstrelUri")), Qt::LeftButton);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("ostrel://equipment/PlantFloor/%5BDEFAULT%5DLine1%2FPump3"));

        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("pump3.png"));
        // Written on a worker: while the pool is held the dialog goes on, and the file comes after.
        PoolHold pool;
        driver.then([&pool, file](QWidget *widget) {
            pool.hold();
            windowtest::ModalDriver::pick(file)(widget);
        });
        QTest::mouseClick(exportPng, Qt::LeftButton);
        // The file is asked for without a loop of its own.
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained() && !QApplication::activeModalWidget(), 30000);
        QCOMPARE(driver.loopLevels, QList<int>{QThread::currentThread()->loopLevel()});
        bool ticked = false;
        QTimer::singleShot(0, [&ticked] { ticked = true; });
        QTRY_VERIFY_WITH_TIMEOUT(ticked, 30000);
        QVERIFY(!QFile::exists(file));
        pool.release();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(file), 20000);
        QVERIFY(driver.boxes.isEmpty());
        const QImage image(file);
        QCOMPARE(image.size(), QSize(900, 900));
        QProcess reader;
        reader.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), file});
        QVERIFY(reader.waitForFinished(30000));
        QCOMPARE(reader.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(reader.readAllStandardOutput()).trimmed(), expected);
        // Four light modules of quiet zone or more: the square's edges stay white.
        for (int x = 153; x < 153 + 594; x += 3)
            QCOMPARE(image.pixelColor(x, 171).lightness(), 255);

        // A relative address would print a label no phone can open.
        auto *gateway = dialog.findChild<QLineEdit *>(QStringLiteral("qrLabelGateway"));
        gateway->setText(QStringLiteral("gw1:8443"));
        QVERIFY(!exportPng->isEnabled());
        QVERIFY(dialog.findChild<QLabel *>(QStringLiteral("qrLabelError"))->isVisibleTo(&dialog));
        gateway->clear();
        QVERIFY(link->text().startsWith(QLatin1String("/runtime/")));
        QVERIFY(!exportPng->isEnabled());
        gateway->setText(QStringLiteral("https://gw1:8443"));
        path->setText(QStringLiteral("[DEFAULT]Line1//Pump"));
        QVERIFY(!exportPng->isEnabled());
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("qrLabelError"))->text(),
                 QStringLiteral("\"[DEFAULT]Line1//Pump\" is not a recognized equipment address — expected "
                                "[Provider]Path/To/Tag."));
    }

    // Closed while its file is written, the dialog is gone when the write fails: the window
    // it was opened from says so, instead of nothing at all.
    void aFailureAfterClosingIsStillTold()
    {
        QTemporaryDir scratch;
        const QString folder = windowtest::unwritableFolder(scratch.path());
        if (folder.isEmpty())
            QSKIP("no folder here refuses files");
        const QString file = QDir(folder).filePath(QStringLiteral("pump3.png"));
        QWidget window;
        window.show();
        QPointer<QrLabelExportDialog> dialog =
            new QrLabelExportDialog(QStringLiteral("PlantFloor"), QStringLiteral("https://gw1:8443"), &window);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->show();
        dialog->findChild<QLineEdit *>(QStringLiteral("qrLabelTagPath"))->setText(QStringLiteral("[DEFAULT]Line1/Pump3"));
        windowtest::ModalDriver driver;
        PoolHold pool;
        driver.then([&pool, file](QWidget *widget) {
                  pool.hold();
                  windowtest::ModalDriver::pick(file)(widget);
              })
            .then(windowtest::ModalDriver::press());
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("qrLabelExportPng")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(driver.loopLevels.size() == 1 && !QApplication::activeModalWidget(), 30000);
        dialog->close();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, 30000);
        pool.release();
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), 30000);
        QCOMPARE(driver.boxes, QStringList{QStringLiteral("Export failed: Could not save the label to \"%1\".").arg(file)});
        QVERIFY(!QFile::exists(file));
    }
};

TESSAN_TEST(TestQrLabel)

} // namespace qrlabel
#include "TestQrLabel.moc"
