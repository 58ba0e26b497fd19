// The brand kit dialog on its own: the kit's rules, what it opens with and
// hands back, the swatches and the colour field, the logo's asset name, and the
// flag that tells an inherited kit only looked at from one that was changed.
#include "DialogsFixture.h"
#include "TessanTestRegistry.h"
#include "HeldThreadPool.h"

#include "dialogs/BrandKitDialog.h"
#include "dialogs/BrandKitRules.h"

#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <memory>

namespace brandkitdialog {

using namespace ostrel::tessan;

// Each test builds its own BrandKitDialog and reaches the widgets through findChild by object
// name. Those names are therefore a contract with the dialog: after a rename findChild returns
// null, and most tests dereference the result at once.
class TestBrandKitDialog : public QObject
{
    Q_OBJECT
private slots:
    // A row holds a kit as stored, its normal form and the store-again flag. The rows together pin
    // the rules: members such as extra and note are dropped, colour and logo are trimmed, the
    // colour is upper-cased, and headerStyle and density fall back to light and standard.
    // chromeTheme has no fallback and is simply left out.
    void kitRules_data()
    {
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<QVariantMap>("normalized");
        // Whether an OK stores the project's own kit again though nothing was changed in the dialog.
        QTest::addColumn<bool>("storedAgain");
        // An empty kit gains two defaults in normal form and still must not be stored again, so
        // the flag is more than a comparison of the two maps.
        QTest::newRow("empty") << QVariantMap{} << QVariantMap{{"headerStyle", "light"}, {"density", "standard"}} << false;
        QTest::newRow("colour trimmed and upper") << QVariantMap{{"color", "#1e88e5 "}, {"extra", 1}}
                                                  << QVariantMap{{"color", "#1E88E5"}, {"headerStyle", "light"}, {"density", "standard"}}
                                                  << true;
        // A bad colour, chromeTheme or logo disappears, while a bad headerStyle or density is
        // replaced by its default. The colour has five digits instead of six, and Brand fails
        // where the lower-case brand of the next row is accepted.
        QTest::newRow("bad values") << QVariantMap{{"color", "#12345"}, {"headerStyle", "Brand"}, {"density", "huge"},
                                                   {"chromeTheme", "dusk"}, {"logo", "../x.png"}}
                                    << QVariantMap{{"headerStyle", "light"}, {"density", "standard"}} << true;
        // Only the space before the logo name differs from normal form, and that is enough for the
        // flag. The extension keeps its capitals here, unlike in names built by
        // brandLogoAssetName.
        QTest::newRow("all kept") << QVariantMap{{"logo", " brand-logo.PNG"}, {"headerStyle", "brand"}, {"density", "dense"},
                                                 {"chromeTheme", "night"}}
                                  << QVariantMap{{"logo", "brand-logo.PNG"}, {"headerStyle", "brand"}, {"density", "dense"},
                                                 {"chromeTheme", "night"}}
                                  << true;
        // A kit with a member in it but without headerStyle and density counts as not in normal
        // form, unlike the empty one.
        QTest::newRow("defaults missing") << QVariantMap{{"color", "#1E88E5"}}
                                          << QVariantMap{{"color", "#1E88E5"}, {"headerStyle", "light"}, {"density", "standard"}}
                                          << true;
        // The note is missing from the normal form, yet losing it alone is no reason to store the
        // kit again.
        QTest::newRow("in normal form, another member beside") << QVariantMap{{"headerStyle", "minimal"}, {"density", "touch"}, {"note", "x"}}
                                                               << QVariantMap{{"headerStyle", "minimal"}, {"density", "touch"}}
                                                               << false;
    }
    void kitRules()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(QVariantMap, normalized);
        QFETCH(bool, storedAgain);
        QCOMPARE(normalizeBrandKit(stored), normalized);
        // A dialog nobody touched has to hand back the same normal form as the function, so
        // opening and confirming adds no rules of its own.
        QCOMPARE(BrandKitDialog(stored, QString()).brandKit(), normalized);
        QCOMPARE(ownBrandKitNeedsNormalForm(stored), storedAgain);
    }

    void namesAndLanguage()
    {
        // Only the extension of the picked file survives, in lower case; the stem is replaced by
        // brand-logo. An extension that is not accepted, such as bmp, gives an empty name.
        QCOMPARE(brandLogoAssetName("/tmp/Logo.PNG"), QStringLiteral("brand-logo.png"));
        QCOMPARE(brandLogoAssetName("/tmp/logo.jpeg"), QStringLiteral("brand-logo.jpeg"));
        QCOMPARE(brandLogoAssetName("/tmp/logo.bmp"), QString());
        // Stored names still pass the rule the kit's readers apply.
        const QByteArray digest = QByteArray("0123456789ABCDEF").repeated(4);
        // The digest is 64 characters long; its first 16, lower-cased, go between stem and
        // extension. A digest of only four characters, or a bmp name, gives an empty result
        // further down.
        const QString stored = contentBrandLogoName("brand-logo.PNG", digest);
        QCOMPARE(stored, QStringLiteral("brand-logo-0123456789abcdef.png"));
        QCOMPARE(normalizeBrandKit({{"logo", stored}}).value("logo").toString(), stored);
        QCOMPARE(contentBrandLogoName("brand-logo.png", "0123"), QString());
        QCOMPARE(contentBrandLogoName("brand-logo.bmp", digest), QString());
        QCOMPARE(normalizeDesignLanguage(" Daylight "), QStringLiteral("daylight"));
        QCOMPARE(normalizeDesignLanguage(QVariant()), QStringLiteral("legacy"));
    }

    void choicesAndChangedFlag()
    {
        // The colour is given in lower case on purpose: bringing it to normal form, like setting
        // the keyboard choice, must not count as a change.
        BrandKitDialog dialog({{"color", "#0f6e6e"}, {"density", "touch"}}, "daylight");
        dialog.setOnScreenKeyboard("Auto");
        QCOMPARE(dialog.onScreenKeyboard(), QStringLiteral("auto"));
        QCOMPARE(dialog.designLanguage(), QStringLiteral("daylight"));
        QVERIFY(!dialog.changed());
        QCOMPARE(dialog.findChild<QPushButton *>("brandKitSwatch0F6E6E")->property("selected"), QVariant(true));

        // A swatch rings itself; typing the same colour in lower case rings it too.
        dialog.findChild<QPushButton *>("brandKitSwatch1E88E5")->click();
        QVERIFY(dialog.changed());
        QCOMPARE(dialog.brandKit().value("color"), QVariant("#1E88E5"));
        // QLineEdit::setText does not emit editingFinished, so the test emits it by hand to have
        // the dialog take the text over.
        auto *edit = dialog.findChild<QLineEdit *>("brandKitColor");
        edit->setText("#3a3f4b");
        emit edit->editingFinished();
        QCOMPARE(dialog.brandKit().value("color"), QVariant("#3A3F4B"));
        QCOMPARE(dialog.findChild<QPushButton *>("brandKitSwatch3A3F4B")->property("selected"), QVariant(true));
        QCOMPARE(dialog.findChild<QPushButton *>("brandKitSwatch1E88E5")->property("selected"), QVariant(false));
        // Text that is no colour removes the colour from the kit; the earlier #3A3F4B is not kept.
        edit->setText("blue");
        emit edit->editingFinished();
        QVERIFY(!dialog.brandKit().contains("color"));

        // The asset name and path are expected straight after the call, without waiting for the
        // picture to be read. A file with a refused extension, as below, leaves the earlier pick
        // in place.
        dialog.chooseLogoFile("/somewhere/Logo.PNG");
        QCOMPARE(dialog.brandKit().value("logo"), QVariant("brand-logo.png"));
        QCOMPARE(dialog.logoPath(), QStringLiteral("/somewhere/Logo.PNG"));
        QCOMPARE(dialog.findChild<QLabel *>("brandKitLogoName")->text(), QStringLiteral("Logo.PNG"));
        dialog.chooseLogoFile("/somewhere/notes.txt");
        QCOMPARE(dialog.logoPath(), QStringLiteral("/somewhere/Logo.PNG"));
    }

    // A logo of a few kilobytes can hold a picture of millions of pixels: it stays named, but
    // is not decoded for the preview.
    void aLogoOfTooManyPixelsIsNotDecoded()
    {
        QTemporaryDir dir;
        // Long and thin: 5000 by 16 is 80,000 pixels, quick to create and save, yet beyond what
        // the preview decodes.
        QImage image(QSize(5000, 16), QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        const QString path = dir.filePath(QStringLiteral("banner.png"));
        QVERIFY(image.save(path));
        BrandKitDialog dialog({}, QString());
        auto *preview = dialog.findChild<QLabel *>("brandKitPreviewLogo");
        QVERIFY(preview);
        dialog.chooseLogoFile(path);
        // The worker has to be finished and its answer delivered before the preview is checked.
        // Otherwise the pixmap would be null merely because the read was still under way.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(20000));
        // The read's answer is queued before this tick.
        bool ticked = false;
        QTimer::singleShot(0, [&ticked] { ticked = true; });
        QTRY_VERIFY_WITH_TIMEOUT(ticked, 30000);
        QVERIFY(preview->pixmap().isNull());
        QCOMPARE(dialog.logoPath(), path);
    }

    // The picked logo is decoded on a worker: the dialog goes on meanwhile, the latest pick is the
    // one shown, and a dialog closed before its read ends is left alone.
    void logoPreviewIsReadOffTheGuiThread()
    {
        QTemporaryDir dir;
        const auto picture = [&dir](const QString &name, const QSize &size) {
            QImage image(size, QImage::Format_RGB32);
            image.fill(Qt::darkCyan);
            const QString path = dir.filePath(name);
            return image.save(path) ? path : QString();
        };
        const QString square = picture("square.png", QSize(48, 48));
        const QString wide = picture("wide.png", QSize(96, 48));
        QVERIFY(!square.isEmpty() && !wide.isEmpty());
        BrandKitDialog dialog({}, QString());
        auto *preview = dialog.findChild<QLabel *>("brandKitPreviewLogo");
        QVERIFY(preview);
        // Both picks are made while the pool is held, so neither picture can arrive yet. The tick
        // shows that the event loop keeps running meanwhile, and the null pixmap that nothing was
        // decoded on the GUI thread.
        PoolHold pool;
        pool.hold();
        dialog.chooseLogoFile(square);
        dialog.chooseLogoFile(wide);
        bool ticked = false;
        QTimer::singleShot(0, [&ticked] { ticked = true; });
        QTRY_VERIFY_WITH_TIMEOUT(ticked, 30000);
        QVERIFY(preview->pixmap().isNull());
        pool.release();
        // The wide picture, 96 by 48, is halved to 48 by 24. The square one could not get that
        // shape with its proportions kept, so the size tells which pick won.
        QTRY_COMPARE_WITH_TIMEOUT(preview->pixmap().size(), QSize(48, 24), 20000);
        QVERIFY(preview->isVisibleTo(&dialog));

        // The dialog is destroyed while its read is still held back, and only then may the read
        // run. Nothing is compared afterwards: the test passes if the late answer touches no
        // deleted object. Waiting for the pool also keeps the temporary folder alive until the
        // read is over.
        auto closing = std::make_unique<BrandKitDialog>(QVariantMap{}, QString());
        pool.hold();
        closing->chooseLogoFile(square);
        closing.reset();
        pool.release();
        QVERIFY(QThreadPool::globalInstance()->waitForDone(20000));
    }

    // Cancel, Escape and closing ask before dropping an edit, the look and a colour still being
    // typed among them; what the window set it up with is none.
    void leavingAsksOnlyAfterAnEdit_data()
    {
        // edit picks the branch taken in the test, how goes to dialogstest::leave, and answer is
        // the exact text of the button DiscardAnswers clicks.
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("stillOpen");
        QTest::newRow("as set up") << "none" << "escape" << "Keep editing" << false << false;
        QTest::newRow("swatch, kept") << "swatch" << "cancel" << "Keep editing" << true << true;
        QTest::newRow("look, discarded") << "look" << "close" << "Discard" << true << false;
        QTest::newRow("keyboard, kept") << "keyboard" << "escape" << "Keep editing" << true << true;
        // The keys go to the colour field but Escape goes to the dialog, so the text has not been
        // finished when the question is due.
        QTest::newRow("colour being typed, kept") << "typing" << "escape" << "Keep editing" << true << true;
        QTest::newRow("logo picked, discarded") << "logo" << "cancel" << "Discard" << true << false;
    }
    void leavingAsksOnlyAfterAnEdit()
    {
        using dialogstest::DiscardAnswers;
        QFETCH(QString, edit);
        QFETCH(QString, how);
        QFETCH(QString, answer);
        QFETCH(bool, asked);
        QFETCH(bool, stillOpen);
        BrandKitDialog dialog({{"color", "#0F6E6E"}}, "legacy");
        dialog.setOnScreenKeyboard("on");
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, 30000));
        // The indexes must differ from what legacy and on selected during set-up, because
        // QComboBox reports no change when the same index is set again.
        if (edit == "swatch")
            dialog.findChild<QPushButton *>("brandKitSwatch1E88E5")->click();
        else if (edit == "look")
            dialog.findChild<QComboBox *>("brandKitLook")->setCurrentIndex(1);
        else if (edit == "keyboard")
            dialog.findChild<QComboBox *>("brandKitKeyboard")->setCurrentIndex(0);
        else if (edit == "typing")
            QTest::keyClicks(dialog.findChild<QLineEdit *>("brandKitColor"), "1E8");
        else if (edit == "logo")
            dialog.chooseLogoFile("/somewhere/Logo.PNG");
        // Created before leaving, so that its timer is already polling when the question appears,
        // even if leave() were to block in a loop of its own.
        DiscardAnswers answers(answer);
        dialogstest::leave(dialog, how);
        // Asked without waiting: answered once the question is up.
        if (asked)
            QTRY_COMPARE_WITH_TIMEOUT(answers.asked, 1, 30000);
        // The question must be gone before the dialog's visibility is read, since the answer
        // decides whether the dialog closes.
        QTRY_VERIFY_WITH_TIMEOUT(!qobject_cast<QMessageBox *>(QApplication::activeModalWidget()), 30000);
        QCOMPARE(answers.asked, int(asked));
        QCOMPARE(dialog.isVisible(), stillOpen);
        if (!stillOpen)
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }

    // Choose… and Custom… open their pickers without waiting: each is answered where the test
    // runs, and its pick reaches the kit; a cancelled one changes nothing.
    void pickersOpenWithoutWaiting()
    {
        using dialogstest::metInTheTestsLoop;
        using dialogstest::whenDialog;
        // Qt's own pickers, so the test can answer them.
        QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        QTemporaryDir dir;
        QImage image(16, 16, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        const QString logo = dir.filePath("Mark.png");
        QVERIFY(image.save(logo));
        BrandKitDialog dialog({{"color", "#0F6E6E"}}, "legacy");
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, 30000));

        // whenDialog has to be armed before the click. If click() blocked in a loop of the picker,
        // the timer would still fire there, but one loop level deeper, and metInTheTestsLoop would
        // return false.
        const auto cancelled = whenDialog<QFileDialog>([](QFileDialog *files) { files->reject(); });
        dialog.findChild<QPushButton *>("brandKitChooseLogo")->click();
        QVERIFY(metInTheTestsLoop(cancelled));
        QVERIFY(dialog.logoPath().isEmpty());
        // fileNameEdit is the object name inside Qt's own file dialog, which is why native dialogs
        // are switched off. QFileDialog::accept is protected, so it is called through QDialog,
        // where it is public; being virtual, the file dialog's version still runs.
        const auto picked = whenDialog<QFileDialog>([logo](QFileDialog *files) {
            files->findChild<QLineEdit *>("fileNameEdit")->setText(logo);
            static_cast<QDialog *>(files)->accept();
        });
        dialog.findChild<QPushButton *>("brandKitChooseLogo")->click();
        QVERIFY(metInTheTestsLoop(picked));
        QTRY_COMPARE_WITH_TIMEOUT(dialog.logoPath(), logo, 20000);
        QCOMPARE(dialog.brandKit().value("logo"), QVariant("brand-logo.png"));

        const auto coloured = whenDialog<QColorDialog>([](QColorDialog *picker) {
            picker->setCurrentColor(QColor("#123456"));
            picker->accept();
        });
        dialog.findChild<QPushButton *>("brandKitCustomColor")->click();
        QVERIFY(metInTheTestsLoop(coloured));
        QTRY_COMPARE_WITH_TIMEOUT(dialog.brandKit().value("color"), QVariant("#123456"), 20000);
        QVERIFY(dialog.isVisible());
    }

    // changed() follows the kit alone: look and keyboard leave it false, the header style sets it.
    // The question on leaving goes further and counts look and keyboard too.
    void inheritedKitOnlyLookedAt()
    {
        BrandKitDialog dialog({{"color", "#530FCB"}}, QString());
        dialog.setInheritedFrom("Parent");
        auto *hint = dialog.findChild<QLabel *>("brandKitInheritedHint");
        // The dialog is never shown here, so isVisible() would be false; isVisibleTo asks whether
        // the hint would appear along with it.
        QVERIFY(hint->isVisibleTo(&dialog));
        QCOMPARE(hint->text(), QStringLiteral("Inherited from Parent. Saving here gives this project its own brand kit."));
        dialog.findChild<QComboBox *>("brandKitLook")->setCurrentIndex(1);
        dialog.findChild<QComboBox *>("brandKitKeyboard")->setCurrentIndex(2);
        QVERIFY(!dialog.changed());
        dialog.findChild<QComboBox *>("brandKitHeader")->setCurrentIndex(1);
        QVERIFY(dialog.changed());
    }

    // The parent's name comes from the gateway: a megabyte of it took 2.4 s to lay out in the
    // wrapped hint. Shown on one line and cut, as the project lists show names.
    void theParentsNameIsShownCut()
    {
        BrandKitDialog dialog({{"color", "#530FCB"}}, QString());
        // The name is 1,048,576 letters followed by a line break and more text, to exercise both
        // the cut and the single line.
        dialog.setInheritedFrom(QString(1 << 20, QLatin1Char('P')) + QStringLiteral("\nsecond line"));
        const QString shown = dialog.findChild<QLabel *>("brandKitInheritedHint")->text();
        // The limit of 400 covers the whole hint, sentence included. A failure prints just the
        // first 80 characters, not the megabyte.
        QVERIFY2(shown.size() < 400, qPrintable(shown.left(80)));
        QVERIFY(shown.startsWith(QStringLiteral("Inherited from PPP")));
        QVERIFY(shown.contains(QChar(0x2026)) && !shown.contains(QLatin1Char('\n')));
    }
};

// The class uses Q_OBJECT inside a .cpp file, so the moc include at the end has to stay, after the
// class definition.
TESSAN_TEST(TestBrandKitDialog)

} // namespace brandkitdialog
#include "TestBrandKitDialog.moc"
