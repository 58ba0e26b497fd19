// The kiosk settings dialog: the exit arrow's box, the changed flag, the other
// members carried through, and an inherited object with its hint.
#include "DialogsFixture.h"
#include "TessanTestRegistry.h"

#include "dialogs/ProjectSettingsDialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

namespace projectsettingsdialog {

using namespace ostrel::tessan;

// Drives a real settings dialog built from a stored map and finds its widgets by object name, so
// those names are part of what is tested. Two tests are table driven: their rows give the stored
// value or the way of leaving, along with the state expected afterwards. Each test builds its own
// dialog on the stack, so no state passes from one to the next. The tests that leave the dialog
// show it first and let the event loop run until any question has been answered.
class TestProjectSettingsDialog : public QObject
{
    Q_OBJECT
private slots:
    void exitArrow_data()
    {
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<bool>("checked");
        QTest::newRow("none") << QVariantMap{} << true;
        QTest::newRow("off") << QVariantMap{{"showExitArrow", false}} << false;
        // QVariant would turn the text "false" into false by itself, so a checked box here proves
        // that the stored type is looked at and anything but a boolean counts as missing.
        QTest::newRow("text is no boolean") << QVariantMap{{"showExitArrow", "false"}} << true;
    }
    void exitArrow()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(bool, checked);
        ProjectSettingsDialog dialog(stored);
        auto *box = dialog.findChild<QCheckBox *>("projectSettingsShowExitArrow");
        QCOMPARE(box->isChecked(), checked);
        QVERIFY(!dialog.changed());
        box->toggle();
        QVERIFY(dialog.changed());
        // The second toggle restores the opening state, so changed() has to compare with that
        // state and not merely remember that the box was touched.
        box->toggle();
        QVERIFY(!dialog.changed());
    }

    void otherMembersAndInheritance()
    {
        ProjectSettingsDialog dialog({{"showExitArrow", false}, {"hubPin", "kept"}});
        dialog.setInheritedFrom("Plant");
        auto *hint = dialog.findChild<QLabel *>("projectSettingsInheritedHint");
        // The dialog is never shown here, so isVisible() would be false for the hint whatever its
        // state; isVisibleTo() tells whether it would appear along with the dialog.
        QVERIFY(hint->isVisibleTo(&dialog));
        QCOMPARE(hint->text(), QStringLiteral("Oculan settings inherited from Plant. Changing one here gives this project its own."));
        dialog.findChild<QCheckBox *>("projectSettingsShowExitArrow")->setChecked(true);
        QVERIFY(dialog.changed());
        // The whole map is compared, so losing hubPin on the way through fails just as a wrong box
        // value does.
        QCOMPARE(dialog.oculanSettings(), (QVariantMap{{"showExitArrow", true}, {"hubPin", "kept"}}));
    }

    // Cancel, Escape and closing ask before dropping a change of the box; a box put back is none.
    void leavingAsksOnlyAfterAChange_data()
    {
        QTest::addColumn<int>("toggles");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("stillOpen");
        QTest::newRow("untouched") << 0 << "escape" << "Keep editing" << false << false;
        QTest::newRow("put back") << 2 << "cancel" << "Keep editing" << false << false;
        QTest::newRow("unchecked, kept") << 1 << "escape" << "Keep editing" << true << true;
        QTest::newRow("unchecked, discarded") << 1 << "close" << "Discard" << true << false;
        QTest::newRow("unchecked, cancel kept") << 1 << "cancel" << "Keep editing" << true << true;
    }
    void leavingAsksOnlyAfterAChange()
    {
        QFETCH(int, toggles);
        QFETCH(QString, how);
        QFETCH(QString, answer);
        QFETCH(bool, asked);
        QFETCH(bool, stillOpen);
        ProjectSettingsDialog dialog(QVariantMap{});
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, 30000));
        auto *box = dialog.findChild<QCheckBox *>("projectSettingsShowExitArrow");
        for (int i = 0; i < toggles; ++i)
            box->toggle();
        dialogstest::DiscardAnswers answers(answer);
        if (how == "cancel") {
            for (QPushButton *button : dialog.findChildren<QPushButton *>())
                if (button->text() == QStringLiteral("Cancel"))
                    button->click();
        } else {
            dialogstest::leave(dialog, how);
        }
        // Asked without waiting: answered once the question is up.
        if (asked)
            QTRY_COMPARE_WITH_TIMEOUT(answers.asked, 1, 30000);
        // The count can rise before the box has closed, so the dialog's state is read only once no
        // message box is modal.
        QTRY_VERIFY_WITH_TIMEOUT(!qobject_cast<QMessageBox *>(QApplication::activeModalWidget()), 30000);
        // Compared again after the wait: a question in a row that expects none, or a second one,
        // fails here.
        QCOMPARE(answers.asked, int(asked));
        QCOMPARE(dialog.isVisible(), stillOpen);
        // An empty map starts the box checked, so an even number of toggles leaves it checked;
        // with one toggle, 1 % 2 is 1 and the kept edit must still show unchecked.
        if (stillOpen)
            QCOMPARE(box->isChecked(), toggles % 2 == 0);
        else
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }

    // The parent's name comes from the gateway: a megabyte of it took 2.4 s to lay out in the
    // wrapped hint. Shown on one line and cut, as the project lists show names.
    void theParentsNameIsShownCut()
    {
        ProjectSettingsDialog dialog(QVariantMap{});
        dialog.setInheritedFrom(QString(1 << 20, QLatin1Char('P')) + QStringLiteral("\nsecond line"));
        const QString shown = dialog.findChild<QLabel *>("projectSettingsInheritedHint")->text();
        // The limit leaves room for the fixed sentence around the cut name, and a failure prints
        // just 80 characters of what may be a megabyte.
        QVERIFY2(shown.size() < 400, qPrintable(shown.left(80)));
        QVERIFY(shown.startsWith(QStringLiteral("Oculan settings inherited from PPP")));
        QVERIFY(shown.contains(QChar(0x2026)) && !shown.contains(QLatin1Char('\n')));
    }
};

TESSAN_TEST(TestProjectSettingsDialog)

} // namespace projectsettingsdialog
#include "TestProjectSettingsDialog.moc"
