// The Edit menu's project dialogs in the window against the real gateway: style
// classes whose Save refuses what the runtime would drop, the brand kit whose logo
// is named only once the gateway holds it, and the kiosk's exit arrow, saved only
// when it changed.
#include "ModalDriver.h"
#include "TessanTestRegistry.h"
#include "TestSupport.h"
#include "WindowFixture.h"

#include "app/DesignerSettings.h"
#include "app/TessanMainWindow.h"
#include "bridge/TessanBridge.h"
#include "dialogs/BrandKitRules.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUndoStack>

#include <memory>

namespace projectdialogsroad {

using namespace ostrel::tessan;
using namespace windowtest;

// Drives the window's project dialogs end to end: a slot stores a starting value, queues answers
// in a ModalDriver, triggers the menu action, waits for the save and compares what the gateway
// then holds. One gateway and one window, set up in initTestCase(), serve all slots, so a value
// stored by one slot is still there for the next; each slot therefore lays down the fields it
// relies on. Answers must be queued before the action is triggered, because the dialogs are
// answered while the slot spins the event loop.
class TestProjectDialogsRoad : public QObject
{
    Q_OBJECT

    RoadGateway gw;
    StandInPage page;
    QTemporaryDir scratch;
    // Declared after the gateway, the page and the scratch folder, so it would go before them even
    // without the reset in cleanupTestCase().
    std::unique_ptr<TessanMainWindow> window;
    StatusRecorder *status = nullptr;

    // Asks the gateway, not the window, so a comparison shows what was really stored. A missing
    // key further down the chain reads as an empty object or string instead of failing.
    QJsonObject plant() const { return gw.project(QStringLiteral("Plant")); }
    // Spins the event loop for up to 20 seconds until the window has no unsaved edit and no save
    // is under way. It returns true at once when nothing is pending, so a caller that expects a
    // save to start later must first wait for a sign of it.
    bool savedNow() { return QTest::qWaitFor([this] { return !window->isWindowModified() && !window->bridge()->saveInFlight(); }, 20000); }
    // Gives null for an unknown name. The slots trigger the result unchecked, relying on the check
    // in initTestCase(): when that fails, Qt Test runs none of them.
    QAction *command(const char *name) const
    {
        return window->findChild<QAction *>(QString::fromLatin1(name));
    }
    // The project's files on the gateway's disk, as one digest.
    QByteArray projectFilesDigest() const
    {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        QStringList files{QDir(gw.gateway.dataDir()).filePath("ostrel_project.json")};
        QDirIterator it(QDir(gw.gateway.dataDir()).filePath("projects"), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        // The iterator promises no order, and the hash depends on it; without sorting, two digests
        // of the same files could differ.
        files.sort();
        for (const QString &path : std::as_const(files)) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly)) {
                // The path is hashed too, so a renamed or moved file changes the digest even when
                // its content does not.
                hash.addData(path.toUtf8());
                hash.addData(file.readAll());
            }
        }
        return hash.result().toHex();
    }
    // Sets a field in the window's copy of the project and saves it, so the slot starts with
    // window and gateway agreeing and no unsaved edit. False means the save did not settle in
    // time.
    bool storeField(const QString &key, const QVariant &value)
    {
        window->bridge()->setActiveProjectField(key, value);
        window->saveProject();
        return savedNow();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(gw.start());
        setReportAssetsRoot(scratch.filePath(QStringLiteral("assets-root")));
        // Set before the window is built, so that anything it looks up while being constructed or
        // loaded already finds the test's values.
        qputenv("OSTREL_TESSAN_DESIGNER_URL", page.path().toLocal8Bit());
        window = std::make_unique<TessanMainWindow>(gw.developerToken, connectionFor(gw.baseUrl(), QStringLiteral("Plant")),
                                                    QStringLiteral("Plant"), QString());
        status = new StatusRecorder(window.get());
        // wait() counts only a signal that arrives while it is waiting, so loading has to finish
        // from the event loop and not inside showMaximized().
        QSignalSpy complete(window.get(), &TessanMainWindow::loadingComplete);
        window->showMaximized();
        QVERIFY(complete.wait(90000));
        QVERIFY(waitForStandIn(window.get()));
        // The null test comes first, so a missing action fails with its name as the message
        // instead of crashing.
        for (const char *name : {"actionStyleClasses", "actionBrandKit", "actionProjectSettings"})
            QVERIFY2(command(name) && command(name)->isEnabled(), name);
    }

    void cleanupTestCase()
    {
        // The window goes while the gateway and the page still exist. The reset does nothing if
        // initTestCase() failed before building it.
        window.reset();
        qunsetenv("OSTREL_TESSAN_DESIGNER_URL");
    }

    void styleClassSaveRefusesWhatTheRuntimeDrops()
    {
        QVERIFY(storeField("styleClasses", QVariantMap{{"primary", QVariantMap{{"color", "red"}}}}));
        // Taken after storeField() has settled, so any later difference comes from the dialog.
        const QByteArray digest = projectFilesDigest();
        QString refusal;
        ModalDriver driver;
        driver.then([&refusal](QWidget *widget) {
            auto *dialog = qobject_cast<QDialog *>(widget);
            // A QVERIFY in a lambda leaves only the lambda: the slot is marked as failed but runs
            // on.
            QVERIFY(dialog);
            auto *table = dialog->findChild<QTableWidget *>("styleClassProperties");
            // Row 0 is the class's only property, color, and column 1 holds its value. The
            // semicolon in "red; x" is one of the characters the refusal names.
            table->item(0, 1)->setText("red; x");
            QPushButton *save = dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Save);
            // Clicked directly, because a refusal opens no further dialog and the message can be
            // read on the next lines.
            save->click();
            auto *message = dialog->findChild<QLabel *>("styleClassMessage");
            // Text in a hidden label does not count: the refusal has to be on show.
            refusal = message->isVisible() ? message->text() : QString();
            QVERIFY(dialog->isVisible());
            // Cancel after an edit asks before dropping it: pressed from the event loop, so the
            // driver answers the question.
            QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
        });
        driver.then(ModalDriver::press(QStringLiteral("Discard")));
        command("actionStyleClasses")->trigger();
        // The dialog and its question open without waiting: answered where the test runs.
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained() && !QApplication::activeModalWidget(), 30000);
        // Parentheses matter here: they make a list of two copies of the level, while braces would
        // list the number 2 and the level. A dialog run with its own exec() would be answered one
        // level deeper and fail the comparison.
        QCOMPARE(driver.loopLevels, QList<int>(2, QThread::currentThread()->loopLevel()));
        QCOMPARE(refusal, QStringLiteral("Class \"primary\": property \"color\" contains '{', '}', ';', @import or url( — the "
                                         "runtime refuses those values."));
        QVERIFY(savedNow());
        // The refused value reached no project file, and neither did anything else.
        QCOMPARE(projectFilesDigest(), digest);
        QCOMPARE(plant().value("styleClasses").toObject().value("primary").toObject().value("color").toString(), QStringLiteral("red"));

        // With a valid value Save closes the dialog without a question, so one step is enough and
        // the click need not be queued.
        driver.then([](QWidget *widget) {
            auto *dialog = qobject_cast<QDialog *>(widget);
            dialog->findChild<QTableWidget *>("styleClassProperties")->item(0, 1)->setText("blue");
            dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Save)->click();
        });
        command("actionStyleClasses")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained() && !QApplication::activeModalWidget(), 30000);
        QVERIFY(savedNow());
        QTRY_COMPARE_WITH_TIMEOUT(plant().value("styleClasses").toObject().value("primary").toObject().value("color").toString(), QStringLiteral("blue"), 30000);
        QVERIFY(status->seen(QStringLiteral("Saving style classes…")));
    }

    // A reload while the dialog is open brings another designer's classes (laid into the project
    // here as a reload lays them): Save keeps them and lays over them only the classes changed in
    // the dialog, and asks before replacing one that both changed.
    void styleClassesSaveOnlyWhatTheDialogChanged()
    {
        const QVariantMap red{{"color", "red"}}, blue{{"color", "blue"}}, green{{"color", "green"}};
        QVERIFY(storeField("styleClasses", QVariantMap{{"mine", red}, {"theirs", red}}));
        // Converted to plain maps so that it compares directly with the QVariantMap literals
        // below.
        const auto stored = [this] { return plant().value("styleClasses").toObject().toVariantMap(); };
        // Edits the first class (mine) and lays the reload in; Save is pressed from the event loop.
        const auto editThenReload = [this](const QString &colour, const QVariantMap &reloaded) {
            // Colour and map are captured by value, since the step runs long after
            // editThenReload() has returned.
            return [this, colour, reloaded](QWidget *widget) {
                auto *list = widget->findChild<QListWidget *>("styleClassList");
                // Looked up by name, so the test does not depend on the order or the initial
                // selection of the list.
                const QList<QListWidgetItem *> mine = list->findItems(QStringLiteral("mine"), Qt::MatchExactly);
                QVERIFY(mine.size() == 1);
                list->setCurrentItem(mine.first());
                auto *table = widget->findChild<QTableWidget *>("styleClassProperties");
                QVERIFY(table && table->rowCount() == 1);
                table->item(0, 1)->setText(colour);
                // Changes only the window's copy, with no save, while the dialog still shows what
                // it read on opening.
                window->bridge()->setActiveProjectField("styleClasses", reloaded);
                // Queued so that this step ends before Save runs. Save may open a question, and
                // the driver can answer that only with its next step.
                QMetaObject::invokeMethod(widget->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Save), "click",
                                          Qt::QueuedConnection);
            };
        };
        ModalDriver driver;
        // Opened with mine and theirs red. The dialog turns mine green; the reload leaves mine
        // red, turns theirs blue and brings added. No class was changed on both sides, so there is
        // no question and all three changes survive.
        driver.then(editThenReload("green", {{"mine", red}, {"theirs", blue}, {"added", red}}));
        command("actionStyleClasses")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained() && !QApplication::activeModalWidget(), 30000);
        QVERIFY(savedNow());
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        QTRY_COMPARE_WITH_TIMEOUT(stored(), (QVariantMap{{"mine", green}, {"theirs", blue}, {"added", red}}), 30000);
        QVERIFY(driver.boxes.isEmpty());

        // Both changed mine: Keep editing leaves the dialog open with the edit, Replace stores it.
        bool stillOpen = false;
        // Now mine is green on opening, red in the dialog and blue in the reload, so both sides
        // changed it. The four steps must stand in the order the windows appear: dialog, question,
        // the same dialog again, question.
        driver.then(editThenReload("red", {{"mine", blue}, {"theirs", green}, {"added", red}}))
            .then(ModalDriver::press(QStringLiteral("Keep editing")))
            .then([&stillOpen](QWidget *widget) {
                auto *table = widget->findChild<QTableWidget *>("styleClassProperties");
                stillOpen = widget->isVisible() && table && table->item(0, 1)->text() == QLatin1String("red");
                QMetaObject::invokeMethod(widget->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Save), "click",
                                          Qt::QueuedConnection);
            })
            .then(ModalDriver::press(QStringLiteral("Replace")));
        // The driver keeps its levels from the first round, so the count is noted before the
        // trigger and mid() below compares only the four new ones.
        const int answeredBefore = int(driver.loopLevels.size());
        command("actionStyleClasses")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained() && !QApplication::activeModalWidget(), 30000);
        QVERIFY(stillOpen);
        // "Changed meanwhile" is asked without waiting too, over the dialog that waits for it.
        QCOMPARE(driver.loopLevels.mid(answeredBefore), QList<int>(4, QThread::currentThread()->loopLevel()));
        QCOMPARE(driver.boxes.size(), 2);
        // The class name stands alone between blank lines: theirs also changed in the reload, but
        // not in the dialog, so it is not asked about.
        QVERIFY2(driver.boxes.first().startsWith(QStringLiteral("Changed meanwhile: ")) && driver.boxes.first().contains("\n\nmine\n\n"),
                 qPrintable(driver.boxes.first()));
        QVERIFY(savedNow());
        // Replace takes mine from the dialog (red); theirs comes from the reload (green), and
        // added stays red.
        QTRY_COMPARE_WITH_TIMEOUT(stored(), (QVariantMap{{"mine", red}, {"theirs", green}, {"added", red}}), 30000);
    }

    void theBrandKitNamesOnlyALogoTheGatewayHolds()
    {
        const QString logoFile = scratch.filePath("Logo.PNG");
        QImage picture(64, 32, QImage::Format_ARGB32);
        picture.fill(QColor("#1E88E5"));
        QVERIFY(picture.save(logoFile, "PNG"));
        // The driver answers one dialog at a time: Choose… is pressed from the event loop, the file
        // dialog answered, and then the kit's dialog again.
        const auto choose = [](QWidget *widget) {
            QMetaObject::invokeMethod(widget->findChild<QPushButton *>("brandKitChooseLogo"), "click", Qt::QueuedConnection);
        };
        // The returned step keeps only the pointer to the name, which holds because the callers
        // pass string literals.
        const auto colourAndOk = [](const char *swatch) {
            return [swatch](QWidget *widget) {
                widget->findChild<QPushButton *>(QString::fromLatin1(swatch))->click();
                widget->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
            };
        };
        ModalDriver driver;
        // Three steps for two windows: the kit's dialog, the file picker, then the kit's dialog
        // once more.
        driver.then(choose).then(ModalDriver::pick(logoFile)).then(colourAndOk("brandKitSwatch1E88E5"));
        command("actionBrandKit")->trigger();
        // The save's own message is awaited first. Until the save begins the window may count as
        // unmodified, and savedNow() would return true too early.
        QTRY_VERIFY_WITH_TIMEOUT(status->seen(QStringLiteral("Saving brand kit…")), 30000);
        // The kit's dialog and its logo picker were answered where the test runs.
        QCOMPARE(driver.loopLevels, QList<int>(3, QThread::currentThread()->loopLevel()));
        QVERIFY(savedNow());
        QFile original(logoFile);
        QVERIFY(original.open(QIODevice::ReadOnly));
        const QByteArray bytes = original.readAll();
        // Stored under a name of the picture's own.
        const QString logoName =
            contentBrandLogoName(QStringLiteral("brand-logo.png"), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        // Header style and density were not touched in the dialog, yet they are stored along with
        // the colour and the logo.
        QTRY_COMPARE_WITH_TIMEOUT(plant().value("brandKit").toObject(),
                                  (QJsonObject{{"color", "#1E88E5"}, {"logo", logoName}, {"headerStyle", "light"},
                                               {"density", "standard"}}),
                                  20000);
        const QByteArray stored = gw.gateway.call("GET", "/api/projects/Plant/assets/" + logoName).body;
        QCOMPARE(QCryptographicHash::hash(stored, QCryptographicHash::Sha256), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
        const QString downloaded = scratch.filePath("downloaded.png");
        QFile out(downloaded);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(stored) == stored.size());
        // Closed before the other program starts, so the buffered bytes are on disk when it reads
        // them.
        out.close();
        QProcess identify;
        // Needs ImageMagick's identify on the PATH; if it cannot be started, waitForFinished()
        // returns false and the slot fails here.
        identify.start("identify", {downloaded});
        QVERIFY(identify.waitForFinished(30000));
        QCOMPARE(identify.exitCode(), 0);
        QVERIFY2(identify.readAllStandardOutput().contains("PNG 64x32"), "identify did not read the logo");

        // A logo the gateway refuses (over its size limit) is not named; the old one stays.
        const QString big = scratch.filePath("Huge.webp");
        QFile huge(big);
        QVERIFY(huge.open(QIODevice::WriteOnly));
        // Four bytes of "RIFF" and 17 MiB of zeros, 17825796 bytes in all: enough for the gateway
        // to answer 413.
        QVERIFY(huge.write(QByteArray("RIFF") + QByteArray(17 * 1024 * 1024, '\0')) > 0);
        huge.close();
        driver.then(choose).then(ModalDriver::pick(big)).then(colourAndOk("brandKitSwatch0F6E6E"));
        command("actionBrandKit")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!status->messages.filter("The gateway did not take the logo (HTTP 413").isEmpty(), 60000);
        QVERIFY(savedNow());
        // Only the logo is given up: the colour picked in the same dialog is still saved.
        QTRY_COMPARE_WITH_TIMEOUT(plant().value("brandKit").toObject().value("color").toString(), QStringLiteral("#0F6E6E"), 20000);
        QCOMPARE(plant().value("brandKit").toObject().value("logo").toString(), logoName);
        QVERIFY(huge.open(QIODevice::ReadOnly));
        const QString hugeName =
            contentBrandLogoName(QStringLiteral("brand-logo.webp"), QCryptographicHash::hash(huge.readAll(), QCryptographicHash::Sha256).toHex());
        // With an empty name the request below would ask for a different path, and its 404 would
        // prove nothing about the logo.
        QVERIFY(!hugeName.isEmpty());
        QCOMPARE(gw.gateway.call("GET", "/api/projects/Plant/assets/" + hugeName).status, 404);
    }

    // The brand kit the same way: OK lays only the fields changed in the dialog over what a reload
    // brought meanwhile.
    void theBrandKitSavesOnlyWhatTheDialogChanged()
    {
        QVERIFY(storeField("designLanguage", QStringLiteral("legacy")));
        // Replaces the whole kit, so the logo from an earlier slot is gone and the expected result
        // below has none.
        QVERIFY(storeField("brandKit", QVariantMap{{"color", "#0F6E6E"}, {"headerStyle", "light"}, {"density", "standard"}}));
        ModalDriver driver;
        driver.then([this](QWidget *widget) {
            auto *header = widget->findChild<QComboBox *>("brandKitHeader");
            // The entry is chosen by its data, not by its label or position.
            header->setCurrentIndex(header->findData(QStringLiteral("brand")));
            window->bridge()->setActiveProjectField("designLanguage", QStringLiteral("daylight"));
            window->bridge()->setActiveProjectField(
                "brandKit", QVariantMap{{"color", "#530FCB"}, {"headerStyle", "light"}, {"density", "dense"}});
            QMetaObject::invokeMethod(widget->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok), "click",
                                      Qt::QueuedConnection);
        });
        command("actionBrandKit")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(status->seen(QStringLiteral("Saving brand kit…")), 30000);
        // The dialog was answered where the test runs, not in a loop of its own.
        QCOMPARE(driver.loopLevels, QList<int>{QThread::currentThread()->loopLevel()});
        QVERIFY(savedNow());
        // On opening the kit was #0F6E6E, light and standard. The dialog changed only the header,
        // to brand, so #530FCB and dense come from the reload.
        QTRY_COMPARE_WITH_TIMEOUT(plant().value("brandKit").toObject(),
                                  (QJsonObject{{"color", "#530FCB"}, {"headerStyle", "brand"}, {"density", "dense"}}), 30000);
        // The dialog was opened while this was legacy; OK must not write that older value back.
        QCOMPARE(plant().value("designLanguage").toString(), QStringLiteral("daylight"));
        QVERIFY(driver.boxes.isEmpty());
    }

    void theExitArrowIsSavedOnlyWhenChanged()
    {
        // hubPin is not edited here; it shows whether saving the arrow keeps the other keys of the
        // same object.
        QVERIFY(storeField("oculan", QVariantMap{{"showExitArrow", true}, {"hubPin", "kept"}}));
        const QByteArray digest = projectFilesDigest();
        ModalDriver driver;
        // OK with nothing changed: the digest below must stay the same, so not even an equal value
        // may alter the files.
        driver.then([](QWidget *widget) { widget->findChild<QPushButton *>("projectSettingsOk")->click(); });
        command("actionProjectSettings")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained() && !QApplication::activeModalWidget(), 30000);
        QCOMPARE(driver.loopLevels, QList<int>{QThread::currentThread()->loopLevel()});
        QVERIFY(savedNow());
        QCOMPARE(projectFilesDigest(), digest);

        driver.then([](QWidget *widget) {
            widget->findChild<QCheckBox *>("projectSettingsShowExitArrow")->setChecked(false);
            widget->findChild<QPushButton *>("projectSettingsOk")->click();
        });
        command("actionProjectSettings")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(status->seen(QStringLiteral("Saving project settings…")), 30000);
        QVERIFY(savedNow());
        QTRY_COMPARE_WITH_TIMEOUT(plant().value("oculan").toObject(), (QJsonObject{{"showExitArrow", false}, {"hubPin", "kept"}}), 20000);
    }

    // The kiosk settings the same way: OK lays only the exit arrow over what a reload brought
    // meanwhile, in one undo step.
    void theExitArrowGoesOverWhatAReloadBrought()
    {
        QVERIFY(storeField("oculan", QVariantMap{{"showExitArrow", true}, {"hubPin", "kept"}}));
        // Differs from the stored object in hubPin and idleMinutes but not in showExitArrow, so
        // the dialog's change meets no rival and no question is asked.
        const QVariantMap reloaded{{"showExitArrow", true}, {"hubPin", "theirs"}, {"idleMinutes", 5}};
        ModalDriver driver;
        driver.then([this, reloaded](QWidget *widget) {
            widget->findChild<QCheckBox *>("projectSettingsShowExitArrow")->setChecked(false);
            window->bridge()->setActiveProjectField("oculan", reloaded);
            QMetaObject::invokeMethod(widget->findChild<QPushButton *>("projectSettingsOk"), "click", Qt::QueuedConnection);
        });
        auto *undo = window->findChild<QUndoStack *>();
        QVERIFY(undo);
        // Counted before the dialog opens, so the comparison below also covers the reload: it and
        // OK together may add one step only.
        const int steps = undo->count();
        command("actionProjectSettings")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained() && !QApplication::activeModalWidget(), 30000);
        QVERIFY(driver.boxes.isEmpty());
        QVERIFY(savedNow());
        QTRY_COMPARE_WITH_TIMEOUT(plant().value("oculan").toObject(),
                                  (QJsonObject{{"showExitArrow", false}, {"hubPin", "theirs"}, {"idleMinutes", 5}}), 20000);
        QCOMPARE(undo->count(), steps + 1);
        QCOMPARE(undo->undoText(), QStringLiteral("Project settings"));
        undo->undo();
        // Undo takes back the arrow alone and returns to the reloaded object (theirs, 5), not to
        // the one the dialog opened with. It is read from the bridge because the undo has not been
        // saved to the gateway.
        QCOMPARE(window->bridge()->latestProjectScreens().value("oculan").toMap(), reloaded);
    }
};

// The .moc include that follows is needed because a class with Q_OBJECT is defined in a .cpp file.
TESSAN_TEST(TestProjectDialogsRoad)

} // namespace projectdialogsroad
#include "TestProjectDialogsRoad.moc"
