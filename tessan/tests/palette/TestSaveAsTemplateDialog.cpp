// The save-project-as-template dialog: the id it previews, the layouts it never
// leaves empty, the conflict that turns Save into Replace, and a picture kept
// under the gateway's size limit.
#include "TessanTestRegistry.h"

#include "templates/SaveAsTemplateDialog.h"
#include "templates/SaveSelectionTemplateDialog.h"

#include "ostrel/widgets/SegmentedControl.h"

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

namespace saveastemplatedialog {

using namespace ostrel::tessan;

// The tests drive the real dialogs through their public calls and find the widgets by object name,
// so those names and the exact texts are part of what is checked. findChild gives null for an
// unknown name, and most results here are used without a check, so a renamed widget crashes the
// test instead of failing it.
class TestSaveAsTemplateDialog : public QObject
{
    Q_OBJECT
private slots:
    // The rows fix how a name becomes an id: letters go to lower case, a run of other characters
    // becomes one hyphen, and no hyphen stands at either end. In "  Boiler #2 (north)" the blank
    // and # before the 2 give a single hyphen, and the closing bracket gives none.
    void ids_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("id");
        QTest::newRow("words") << "Standard pump skid" << "standard-pump-skid";
        QTest::newRow("punctuation and leading blanks") << "  Boiler #2 (north)" << "boiler-2-north";
        // The first letter lies outside a to z, so it is dropped and not turned into a plain U. As
        // it stands at the front, it leaves no hyphen behind either.
        QTest::newRow("non-ASCII letter") << QString::fromUtf8("Überblick") << "berblick";
        // A name with no usable character still needs an id, so a fixed word takes its place.
        QTest::newRow("nothing usable") << "!!!" << "template";
        // Sixty letters are cut to 48.
        QTest::newRow("long") << QString(60, QLatin1Char('a')) << QString(48, QLatin1Char('a'));
        QTest::newRow("long with a gap at the end") << QString(47, QLatin1Char('a')) + " b" << QString(47, QLatin1Char('a')) + "-b";
        // Names the gateway cannot use as file names get its suffix, as the gateway gives it.
        QTest::newRow("a device name") << "Con" << "con-template";
        QTest::newRow("a numbered device name") << "COM1" << "com1-template";
        // The suffix depends on the whole id, not on its first word: com-1 is no device name
        // although com1 is, and nul-pump only begins with one.
        QTest::newRow("a device name in two words") << "Com 1" << "com-1";
        QTest::newRow("a device name with more") << "nul pump" << "nul-pump";
    }

    void ids()
    {
        QFETCH(QString, name);
        QFETCH(QString, id);
        QCOMPARE(templateIdFromName(name), id);
    }

    // One dialog goes through the whole exchange in order, and each step relies on the state left
    // by the one before. The test plays the caller: Save only emits saveRequested, then setBusy
    // and showConflict stand for the request and the gateway's answer.
    void conflictLayoutsAndPicture()
    {
        // Wider than the stored picture may be, so the width of 480 checked below shows that it
        // was scaled down: 1920 / 4.
        QImage big(1920, 1080, QImage::Format_RGB32);
        big.fill(Qt::darkBlue);
        SaveAsTemplateDialog dialog("Line 1", "North", QPixmap::fromImage(big));
        auto *save = dialog.findChild<QPushButton *>("saveAsTemplateSave");
        QCOMPARE(dialog.findChild<QLabel *>("saveAsTemplateId")->text(), QStringLiteral("Saved as line-1"));
        QCOMPARE(dialog.layouts(), QStringList{"desktop"});
        dialog.findChild<QPushButton *>("saveAsTemplateLayout_desktop")->click(); // the only one: stays
        QCOMPARE(dialog.layouts(), QStringList{"desktop"});
        dialog.findChild<QPushButton *>("saveAsTemplateLayout_phone")->click();
        QCOMPARE(dialog.layouts(), (QStringList{"desktop", "phone"}));
        // Decoding the bytes again proves that they are a whole PNG, which a check for a non-empty
        // array would not.
        QImage stored;
        QVERIFY(stored.loadFromData(dialog.thumbnailPng(), "PNG"));
        QCOMPARE(stored.width(), 480);

        // The signal's first argument tells whether an existing template may be overwritten. It is
        // read back from the spy by position: 0 for the first click, 1 for Replace, 2 after the
        // name has changed.
        QSignalSpy asked(&dialog, &SaveAsTemplateDialog::saveRequested);
        save->click();
        dialog.setBusy(true);
        QCOMPARE(save->text(), QStringLiteral("Saving…"));
        QVERIFY(!save->isEnabled());
        // This message ends with a full stop and the next one does not. Both must read as two
        // proper sentences once the hint is added, so the stop is supplied only where it is
        // lacking.
        dialog.showConflict("A template \"line-1\" already exists.");
        QCOMPARE(dialog.findChild<QLabel *>("saveAsTemplateError")->text(),
                 QStringLiteral("A template \"line-1\" already exists. Press Replace to overwrite it, or change the name."));
        dialog.showConflict("A company template 'line-1' already exists");
        QCOMPARE(dialog.findChild<QLabel *>("saveAsTemplateError")->text(),
                 QStringLiteral("A company template 'line-1' already exists. Press Replace to overwrite it, or change the name."));
        QCOMPARE(save->text(), QStringLiteral("Replace"));
        // click() does nothing on a disabled button, so the count of two also proves that
        // showConflict ended the busy state.
        save->click();
        QCOMPARE(asked.size(), 2);
        QCOMPARE(asked.at(0).first().toBool(), false);
        QCOMPARE(asked.at(1).first().toBool(), true);
        // The conflict belongs to the old id. Once the name changes, the consent to overwrite must
        // go with it, or the next click would replace a template nobody was asked about.
        dialog.findChild<QLineEdit *>("saveAsTemplateName")->setText("Line 2");
        QCOMPARE(save->text(), QStringLiteral("Save template"));
        save->click();
        QCOMPARE(asked.at(2).first().toBool(), false);
        // A name of blanks counts as empty, so there is nothing to save under.
        dialog.findChild<QLineEdit *>("saveAsTemplateName")->setText("  ");
        QVERIFY(!save->isEnabled());
    }

    // Escape or the window's close button while the gateway saves would leave its answer with
    // no dialog: the save lands unseen, or its error is lost. Once answered, both close it again.
    void aSavingDialogWaitsForTheGatewaysAnswer_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("closeBy");
        for (const QString kind : {QStringLiteral("project"), QStringLiteral("selection")})
            for (const QString closeBy : {QStringLiteral("Escape"), QStringLiteral("close")})
                QTest::newRow(qPrintable(kind + QLatin1Char(' ') + closeBy)) << kind << closeBy;
    }
    void aSavingDialogWaitsForTheGatewaysAnswer()
    {
        QFETCH(QString, kind);
        QFETCH(QString, closeBy);
        // The two dialog classes are held as plain QDialog, so their own setBusy and showError are
        // wrapped in functions. The lambdas keep a bare pointer that the unique_ptr owns, so they
        // must not be called after the dialog is gone.
        std::unique_ptr<QDialog> dialog;
        std::function<void(bool)> setBusy;
        std::function<void()> answerWithError;
        if (kind == QLatin1String("project")) {
            auto *d = new SaveAsTemplateDialog("Plant", "", QPixmap());
            dialog.reset(d);
            setBusy = [d](bool busy) { d->setBusy(busy); };
            answerWithError = [d] { d->showError("Could not save the template: the disk is full"); };
        } else {
            auto *d = new SaveSelectionTemplateDialog({}, "Pumps", {}, true, {});
            dialog.reset(d);
            setBusy = [d](bool busy) { d->setBusy(busy); };
            answerWithError = [d] { d->showError("Could not save the template: the disk is full"); };
        }
        // Escape arrives as a key event and close() as a close event. A dialog that guards only
        // one of these ways would still vanish through the other.
        const auto tryToClose = [&] {
            if (closeBy == QLatin1String("Escape"))
                QTest::keyClick(dialog.get(), Qt::Key_Escape);
            else
                dialog->close();
        };
        // The dialog must be on screen first: isVisible is false for one never shown, so the check
        // after the first attempt would mean nothing.
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get(), 30000));
        setBusy(true);
        tryToClose();
        QVERIFY(dialog->isVisible());
        // The error is the gateway's answer and ends the busy state. Nothing was typed, so the
        // second attempt closes the dialog without a question about discarding.
        answerWithError();
        tryToClose();
        QVERIFY(!dialog->isVisible());
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
    }

    // Save posts what the form holds at that moment: a change made while the gateway saves
    // would close with the dialog unsaved. Nothing can change until the answer, and after it
    // the form is as it was.
    void nothingChangesWhileSaving_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("project") << "project";
        QTest::newRow("selection") << "selection";
    }
    void nothingChangesWhileSaving()
    {
        QFETCH(QString, kind);
        std::unique_ptr<QDialog> dialog;
        std::function<void(bool)> setBusy;
        std::function<void()> answerWithError;
        if (kind == QLatin1String("project")) {
            // With a null pixmap the picture widget is hidden, and hidden widgets are skipped
            // below. A real picture keeps that part of the form in the comparison.
            QPixmap picture(120, 80);
            picture.fill(Qt::darkCyan);
            auto *d = new SaveAsTemplateDialog("Plant", "", picture);
            dialog.reset(d);
            setBusy = [d](bool busy) { d->setBusy(busy); };
            answerWithError = [d] { d->showError("Could not save the template: the disk is full"); };
        } else {
            // Two tags of one folder: the folder's row covers the paths' rows.
            const QJsonArray components = QJsonDocument::fromJson(R"([
                {"id":"a","type":"label","props":{"value":{"type":"tag","path":"[default]Line1/Pump/Speed"}}},
                {"id":"b","type":"label","props":{"value":{"type":"tag","path":"[default]Line1/Pump/Run"}}},
                {"id":"c","type":"label","props":{"value":{"type":"tag","path":"[default]Tank/Level"}}}])").array();
            // The covered rows are disabled before saving starts. The answer must bring them back
            // disabled, so a dialog that simply enables everything fails here.
            auto *d = new SaveSelectionTemplateDialog(components, "Pumps", {}, true, {});
            dialog.reset(d);
            setBusy = [d](bool busy) { d->setBusy(busy); };
            answerWithError = [d] { d->showError("Could not save the template: the disk is full"); };
        }
        // Takes a snapshot from object name to enabled state, so two moments can be compared as a
        // whole. isHidden is asked and not isVisible, because this dialog is never shown and
        // isVisible would be false for every widget.
        const auto inputs = [&dialog] {
            QMap<QString, bool> enabled;
            for (QWidget *widget : dialog->findChildren<QWidget *>()) {
                const bool input = qobject_cast<QAbstractButton *>(widget) || qobject_cast<QLineEdit *>(widget)
                                   || qobject_cast<QComboBox *>(widget) || qobject_cast<ui::SegmentedControl *>(widget);
                // Unnamed widgets and those with Qt's own qt_ prefix are internal parts of other
                // controls. They have no stable key of their own in the map.
                if (input && !widget->isHidden() && !widget->objectName().isEmpty()
                    && !widget->objectName().startsWith(QLatin1String("qt_")))
                    enabled.insert(widget->objectName(), widget->isEnabled());
            }
            return enabled;
        };
        const QMap<QString, bool> before = inputs();
        // Guards against an empty proof: if the search found nothing, or only disabled inputs, the
        // checks after setBusy would pass without testing anything.
        QVERIFY(before.size() >= 6);
        QVERIFY(before.values().contains(true));
        setBusy(true);
        const QMap<QString, bool> busy = inputs();
        // The names of inputs left enabled are collected so that a failure says which ones they
        // are.
        QStringList open;
        for (auto it = busy.cbegin(); it != busy.cend(); ++it)
            if (it.value())
                open << it.key();
        QVERIFY2(open.isEmpty(), qPrintable(open.join(QStringLiteral(", "))));
        answerWithError();
        QCOMPARE(inputs(), before);
    }

    void pictureStaysUnderTheGatewayLimit()
    {
        // Noise does not compress: 640 x 400 of it is over 512 KiB as PNG.
        QImage noise(640, 400, QImage::Format_RGB32);
        // A fixed seed gives the same noise on every run, so the size of the PNG does not vary
        // between runs.
        QRandomGenerator random(7);
        // Three random colour bytes a pixel make 640 x 400 x 3 = 768000 bytes, against a limit of
        // 524288.
        for (int y = 0; y < noise.height(); ++y)
            for (int x = 0; x < noise.width(); ++x)
                noise.setPixel(x, y, random.generate() | 0xff000000u);
        const QByteArray png = boundedThumbnailPng(noise);
        QVERIFY(!png.isEmpty());
        QVERIFY2(png.size() <= kMaxTemplateThumbnailBytes, qPrintable(QString::number(png.size())));
        QImage stored;
        QVERIFY(stored.loadFromData(png, "PNG"));
        // The limit is met by making the picture smaller, not by cutting the bytes or giving up:
        // the result still decodes and is narrower than its source.
        QVERIFY(stored.width() < 640);
        // Having no picture is a valid case: the bytes are empty and the picture's part of the
        // form is hidden.
        SaveAsTemplateDialog without("P", "", QPixmap());
        QVERIFY(without.thumbnailPng().isEmpty());
        QVERIFY(without.findChild<QWidget *>("saveAsTemplatePicture")->isHidden());
    }
};

TESSAN_TEST(TestSaveAsTemplateDialog)

} // namespace saveastemplatedialog
#include "TestSaveAsTemplateDialog.moc"
