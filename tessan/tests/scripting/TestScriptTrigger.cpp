/*
 * Checks with Qt Test how the script trigger panel, its dialog and the new-script dialog present
 * and commit what a script record holds or a user types. Each test builds its own widget, feeds it
 * a record map or input to child widgets found by object name, and compares texts, visibility,
 * enabled state and returned values. Where commits matter, a QSignalSpy on the panel's edited
 * signal counts them, and the counts add up across several loads in one test. Slots ending in
 * _data supply the rows for the slot of the same name without that ending.
 */
#include "ShownAsText.h"
#include "TessanTestRegistry.h"

#include "scripting/NewScriptDialog.h"
#include "scripting/ScriptTriggerPanel.h"

#include "ostrel/widgets/SegmentedControl.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

namespace scripttrigger {

using namespace ostrel::tessan;

namespace {

// findChild searches all descendants and gives null when no object has both this name and this
// type. Most callers dereference the result at once, so the object names here must match those the
// widgets set.
template <typename T>
T *triggerChild(QWidget *root, const char *name)
{
    return root->findChild<T *>(QLatin1String(name));
}

// An empty result means the label is absent, hidden or blank; a comparison with an empty string
// can't tell these apart.
QString shownText(QWidget *root, const char *name)
{
    auto *label = triggerChild<QLabel>(root, name);
    // isHidden() looks at the label's own state, not at whether its window is on the screen, so
    // this also works in tests that never show the panel.
    return label && !label->isHidden() ? label->text() : QString();
}

// Return makes a QLineEdit emit editingFinished while the field keeps its focus, which setText()
// alone doesn't do.
void finishEditing(QLineEdit *field)
{
    QTest::keyClick(field, Qt::Key_Return);
}

} // namespace

// Q_OBJECT in a .cpp file is why the .moc include stands at the end; without it the class's
// meta-object would not be linked in.
class TestScriptTrigger : public QObject
{
    Q_OBJECT
private slots:
    // The field holds whole seconds within a range, and a stored value it can't show as it is must
    // still lead to a defined number. The rows fix that number and tell which cases also need a
    // notice.
    void storedIntervalsAreShownAndExplained_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("shown");
        QTest::addColumn<QString>("notice");
        // A missing interval and an unusable one both show 60; only the notice tells them apart,
        // so it must stay empty here.
        QTest::newRow("absent") << QVariant() << 60 << QString();
        QTest::newRow("whole") << QVariant(15) << 15 << QString();
        // Half a second rounds up: 2.5 is shown as 3.
        QTest::newRow("fraction") << QVariant(2.5) << 3
                                  << "The stored interval is 2.5 s. This field holds whole seconds, so changing it here "
                                     "rounds it to a whole number.";
        // Plain rounding would turn 0.2 into 0; the expected 1 shows that the result is also kept
        // at one second or more.
        QTest::newRow("small fraction") << QVariant(0.2) << 1
                                        << "The stored interval is 0.2 s. This field holds whole seconds, so changing "
                                           "it here rounds it to a whole number.";
        // A value above the field's maximum is lowered to it, and unlike a fraction this brings no
        // notice.
        QTest::newRow("too large") << QVariant(40000000) << 31536000 << QString();
        QTest::newRow("negative") << QVariant(-5) << 60
                                  << "The stored interval (-5) is not a positive number, so the gateway skips this "
                                     "script. Set an interval to fix it.";
        // The text would convert to the number 10, yet it is refused: the stored type decides, not
        // whether a conversion would work.
        QTest::newRow("text") << QVariant(QStringLiteral("10")) << 60
                              << "The stored interval is text (\"10\"), not a number, so the gateway skips this "
                                 "script. Set an interval to fix it.";
        // A boolean converts to 1 in QVariant, so this row keeps true from passing as an interval
        // of one second.
        QTest::newRow("boolean") << QVariant(true) << 60
                                 << "The stored interval (true) is not a positive number, so the gateway skips this "
                                    "script. Set an interval to fix it.";
    }
    void storedIntervalsAreShownAndExplained()
    {
        QFETCH(QVariant, stored);
        QFETCH(int, shown);
        QFETCH(QString, notice);
        ScriptTriggerPanel panel;
        QVariantMap record{{"type", "timer"}};
        // An invalid QVariant in the row stands for a record without the key, so the key is left
        // out instead of being inserted with an empty value.
        if (stored.isValid())
            record.insert("intervalSeconds", stored);
        panel.load(record);
        // A timer counts as a trigger even when its stored interval is one the gateway skips.
        QVERIFY(panel.hasTrigger());
        QCOMPARE(panel.intervalSeconds(), shown);
        QCOMPARE(shownText(&panel, "scriptTriggerNotice"), notice);
    }

    // Confirming the rounded value saves it and the notice goes.
    void confirmingARoundedIntervalCommitsIt()
    {
        ScriptTriggerPanel panel;
        panel.show();
        // The "scheduled" type uses the interval field just as "timer" does in the other tests.
        panel.load({{"type", "scheduled"}, {"intervalSeconds", 2.5}});
        QSignalSpy edited(&panel, &ScriptTriggerPanel::edited);
        auto *spin = triggerChild<QSpinBox>(&panel, "scriptTriggerInterval");
        spin->setFocus();
        // The spin box already shows 3 for the stored 2.5, so Return changes no value in it. The
        // edit must be reported all the same, or the record would keep the fraction.
        QTest::keyClick(spin, Qt::Key_Return);
        QCOMPARE(edited.size(), 1);
        QCOMPARE(panel.intervalSeconds(), 3);
        QCOMPARE(shownText(&panel, "scriptTriggerNotice"), QString());
        // One step up goes from 3 to 4 and is reported at once, without Return.
        QTest::keyClick(spin, Qt::Key_Up);
        QCOMPARE(edited.size(), 2);
        QCOMPARE(panel.intervalSeconds(), 4);
    }

    // The three rows are compared as one list, so a row left visible from the type loaded before
    // fails the test as surely as a missing one.
    void rowsFollowTheType()
    {
        ScriptTriggerPanel panel;
        panel.show();
        const auto rows = [&panel] {
            return QStringList{triggerChild<QLineEdit>(&panel, "scriptTriggerTag")->isVisibleTo(&panel) ? "tag" : "",
                               triggerChild<QSpinBox>(&panel, "scriptTriggerInterval")->isVisibleTo(&panel) ? "interval"
                                                                                                          : "",
                               shownText(&panel, "scriptTriggerNote")};
        };
        // Before any load the panel shows no row and has no trigger.
        QCOMPARE(rows(), (QStringList{"", "", ""}));
        QVERIFY(!panel.hasTrigger());
        panel.load({{"type", "tagChange"}});
        QCOMPARE(rows(), (QStringList{"tag", "", ""}));
        panel.load({{"type", "timer"}});
        QCOMPARE(rows(), (QStringList{"", "interval", ""}));
        panel.load({{"type", "message"}});
        QCOMPARE(rows(), (QStringList{"", "", "The gateway does not run message scripts yet (ADR-083: the message bus is "
                                              "client-side). This script is saved with the project but nothing will "
                                              "trigger it."}));
        // A message script has a trigger although the note says nothing will fire it; a startup
        // script, loaded next, has none.
        QVERIFY(panel.hasTrigger());
        panel.load({{"type", "startup"}});
        QVERIFY(!panel.hasTrigger());
    }

    void tagRefusals_data()
    {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("problem");
        // Every malformed path gets this one message, while an empty or blank field gets its own.
        const QString notFull = QStringLiteral("The trigger tag must be a full path like [DEFAULT]Tanks/Level.");
        QTest::newRow("empty") << QString() << "Pick the tag that triggers this script. Without one it never fires.";
        QTest::newRow("blank") << "   " << "Pick the tag that triggers this script. Without one it never fires.";
        QTest::newRow("no provider") << "Tanks/Level" << notFull;
        QTest::newRow("empty provider") << "[]Tanks" << notFull;
        // The slash belongs to the path after the bracket, so one inside the provider's brackets
        // makes the tag invalid.
        QTest::newRow("slash in provider") << "[a/b]Tanks" << notFull;
        QTest::newRow("provider only") << "[DEFAULT]" << notFull;
        QTest::newRow("nested bracket") << "[[x]]y" << notFull;
        QTest::newRow("full path") << "[DEFAULT]Tanks/Level" << QString();
        // Outer spaces don't count against a tag, and the provider may be in lower case.
        QTest::newRow("spaces around") << "  [default]A  " << QString();
    }
    // Checks that the panel's answer, the label and the OK button agree for each row.
    void tagRefusals()
    {
        QFETCH(QString, tag);
        QFETCH(QString, problem);
        ScriptTriggerDialog dialog(QStringLiteral("New script — trigger"), {{"type", "tagChange"}}, {});
        QLineEdit *field = triggerChild<QLineEdit>(&dialog, "scriptTriggerTag");
        // No Return follows: the problem must show and the button must change as soon as the text
        // does.
        field->setText(tag);
        QCOMPARE(dialog.panel()->validationError(), problem);
        QCOMPARE(shownText(dialog.panel(), "scriptTriggerError"), problem);
        QCOMPARE(triggerChild<QPushButton>(&dialog, "scriptTriggerOk")->isEnabled(), problem.isEmpty());
        // The dialog returns the field's text without outer spaces even when it is refused, so "
        // " comes back empty and "  [default]A  " as "[default]A".
        QCOMPARE(dialog.triggerTag(), tag.trimmed());
    }

    // A valid saved tag stays in effect while the field holds something else.
    void previousTagStaysInEffect()
    {
        ScriptTriggerPanel panel;
        panel.show();
        panel.load({{"type", "tagChange"}, {"triggerTag", "[DEFAULT]A"}});
        QSignalSpy edited(&panel, &ScriptTriggerPanel::edited);
        QLineEdit *field = triggerChild<QLineEdit>(&panel, "scriptTriggerTag");
        field->setFocus();
        finishEditing(field); // unchanged: nothing to commit
        QCOMPARE(edited.size(), 0);
        // Clearing the field updates the error but commits nothing; the count of 1 after the next
        // Return proves that neither this nor the following setText() added one.
        field->clear();
        QCOMPARE(shownText(&panel, "scriptTriggerError"),
                 QStringLiteral("Enter the trigger tag. The previous tag ([DEFAULT]A) stays in effect until a new one "
                                "is saved."));
        // validationError() judges only what the field holds; the remark about the previous tag is
        // added in the label.
        QCOMPARE(panel.validationError(),
                 QStringLiteral("Pick the tag that triggers this script. Without one it never fires."));
        field->setText(QStringLiteral("Tanks"));
        QCOMPARE(shownText(&panel, "scriptTriggerError"),
                 QStringLiteral("The trigger tag must be a full path like [DEFAULT]Tanks/Level. The previous tag "
                                "([DEFAULT]A) stays in effect until a new one is saved."));
        finishEditing(field);
        QCOMPARE(edited.size(), 1); // committed though invalid: the host checks
        field->setText(QStringLiteral("[DEFAULT]B"));
        finishEditing(field);
        QCOMPARE(edited.size(), 2);
        field->clear();
        // The commit of [DEFAULT]B made it the tag in effect, so the message must no longer name
        // A.
        QVERIFY(shownText(&panel, "scriptTriggerError").contains(QStringLiteral("([DEFAULT]B)")));

        // An invalid stored tag is in effect for nobody.
        panel.load({{"type", "tagChange"}, {"triggerTag", "Tanks"}});
        // With no valid stored tag the plain message returns. It also shows that [DEFAULT]B from
        // the earlier record was dropped by the load.
        field->clear();
        QCOMPARE(shownText(&panel, "scriptTriggerError"),
                 QStringLiteral("Pick the tag that triggers this script. Without one it never fires."));
    }

    // What the panel and the new-script dialog repeat of stored or typed text (the tag in effect,
    // a stored interval that is text, a refused name) is shown as written, never as markup.
    void storedAndTypedTextIsShownAsText()
    {
        // The text is a full tag path, so the panel takes it as the tag in effect, and it also
        // holds tags that a QLabel left to detect its format would render as rich text.
        const QString stored = QStringLiteral("[DEFAULT]<b>A</b><img src=\"/no/such.png\">");
        ScriptTriggerPanel panel;
        panel.show();
        panel.load({{"type", "tagChange"}, {"triggerTag", stored}});
        triggerChild<QLineEdit>(&panel, "scriptTriggerTag")->clear();
        auto *error = triggerChild<QLabel>(&panel, "scriptTriggerError");
        // This check must come with the next one: two empty texts would also be equal.
        QVERIFY(error->text().contains(stored));
        QCOMPARE(test::shownText(error), error->text());

        panel.load({{"type", "timer"}, {"intervalSeconds", stored}});
        auto *notice = triggerChild<QLabel>(&panel, "scriptTriggerNotice");
        QVERIFY(notice->text().contains(stored));
        QCOMPARE(test::shownText(notice), notice->text());

        // This validator refuses any name and puts it into its message, so the typed markup
        // reaches the error label.
        NewScriptDialog dialog(QStringLiteral("New script"), true, [](const QString &name) {
            return QStringLiteral("A script named \"%1\" already exists.").arg(name);
        });
        dialog.show();
        triggerChild<QLineEdit>(&dialog, "newScriptName")->setText(stored);
        auto *refused = triggerChild<QLabel>(&dialog, "newScriptError");
        QVERIFY(refused->text().contains(stored));
        QCOMPARE(test::shownText(refused), refused->text());
    }

    // A stored interval that is text is quoted in the notice only as far as the label can show.
    void aLongStoredIntervalIsQuotedCutShort()
    {
        ScriptTriggerPanel panel;
        // The text is 100006 characters long, and its known start and repeated end let the checks
        // below find both sides of the cut.
        const QString stored = QStringLiteral("every ") + QString(100000, QLatin1Char('x'));
        panel.load({{"type", "timer"}, {"intervalSeconds", stored}});
        const QString notice = triggerChild<QLabel>(&panel, "scriptTriggerNotice")->text();
        QVERIFY2(notice.size() < 400, qPrintable(QString::number(notice.size())));
        QVERIFY(notice.contains(QStringLiteral("(\"every xx")));
        // The ellipsis stands inside the closing quote, so the notice ends properly after the cut.
        QVERIFY(notice.contains(QStringLiteral("x…\")")));
    }

    // What a save command meets still being typed is committed as Return would, once; a field
    // without the focus holds nothing uncommitted, and an unchanged one commits nothing.
    void typedInputIsCommittedOnRequest()
    {
        ScriptTriggerPanel panel;
        panel.show();
        panel.activateWindow();
        // A widget has focus only in the active window, and commitTyped() goes by focus, so the
        // test can't start before the window is active.
        QVERIFY(QTest::qWaitForWindowActive(&panel));
        panel.load({{"type", "tagChange"}, {"triggerTag", "[DEFAULT]A"}});
        QSignalSpy edited(&panel, &ScriptTriggerPanel::edited);
        auto *field = triggerChild<QLineEdit>(&panel, "scriptTriggerTag");
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        panel.commitTyped();
        QCOMPARE(edited.size(), 0);
        field->selectAll();
        // The selection makes the typed keys replace the old tag instead of adding to it.
        QTest::keyClicks(field, QStringLiteral("[DEFAULT]B"));
        panel.commitTyped();
        QCOMPARE(edited.size(), 1);
        QVERIFY(field->hasFocus());
        // Neither a second request nor the loss of focus, on which a QLineEdit also ends editing,
        // may commit the same text again.
        panel.commitTyped();
        field->clearFocus();
        QCOMPARE(edited.size(), 1);
        QCOMPARE(panel.triggerTag(), QStringLiteral("[DEFAULT]B"));

        panel.load({{"type", "timer"}, {"intervalSeconds", 5}});
        auto *interval = triggerChild<QSpinBox>(&panel, "scriptTriggerInterval");
        interval->setFocus();
        QTRY_VERIFY(interval->hasFocus());
        interval->selectAll();
        QTest::keyClicks(interval, QStringLiteral("90"));
        // Still 1: loading the timer record reported no edit, and neither did typing, whether the
        // field read 9 or 90. Only the request below commits 90.
        QCOMPARE(edited.size(), 1);
        panel.commitTyped();
        QCOMPARE(edited.size(), 2);
        QCOMPARE(panel.intervalSeconds(), 90);
        panel.commitTyped();
        QCOMPARE(edited.size(), 2);

        // A stored interval the field cannot hold: confirming what the field shows saves it,
        // though the value did not change, and the notice goes.
        panel.load({{"type", "timer"}, {"intervalSeconds", "soon"}});
        auto *notice = triggerChild<QLabel>(&panel, "scriptTriggerNotice");
        QVERIFY(!notice->isHidden());
        // The load must leave the focus in the interval field, since the request that follows
        // depends on it.
        QVERIFY(interval->hasFocus());
        panel.commitTyped();
        QCOMPARE(edited.size(), 3);
        QVERIFY(notice->isHidden());
        panel.commitTyped();
        QCOMPARE(edited.size(), 3);
    }

    // The picker answers through a callback, so the test can hold the answer back and give it at a
    // chosen moment, even after another record is loaded.
    void browsePicksATag()
    {
        ScriptTriggerPanel panel;
        panel.show();
        panel.load({{"type", "tagChange"}, {"triggerTag", "[DEFAULT]A"}});
        auto *browse = triggerChild<QPushButton>(&panel, "scriptTriggerBrowse");
        // Without a picker there is nothing to open, so the button stays hidden until
        // setTagPicker() is called.
        QVERIFY(!browse->isVisibleTo(&panel));
        QString given;
        QWidget *over = nullptr;
        // The picker is not waited for: the pick comes back when the test gives it.
        std::function<void(const QString &)> pick;
        panel.setTagPicker([&](const QString &current, QWidget *asker, std::function<void(const QString &)> picked) {
            given = current;
            over = asker;
            pick = std::move(picked);
        });
        QVERIFY(browse->isVisibleTo(&panel));
        QSignalSpy edited(&panel, &ScriptTriggerPanel::edited);
        browse->click();
        QCOMPARE(given, QStringLiteral("[DEFAULT]A"));
        QCOMPARE(over, &panel);
        // An empty pick means nothing was chosen: the tag stays and no edit is reported.
        pick(QString());
        QCOMPARE(edited.size(), 0);
        QCOMPARE(panel.triggerTag(), QStringLiteral("[DEFAULT]A"));
        browse->click();
        QCOMPARE(edited.size(), 0);
        pick(QStringLiteral("[DEFAULT]Tanks/Level"));
        QCOMPARE(edited.size(), 1);
        QCOMPARE(panel.triggerTag(), QStringLiteral("[DEFAULT]Tanks/Level"));
        // A pick that comes back once another script is shown goes nowhere.
        panel.load({{"name", "other"}, {"type", "tagChange"}, {"triggerTag", "[DEFAULT]B"}});
        // The request belongs to the script "other". By the time the answer comes, "third" is
        // shown, and its tag [DEFAULT]C must not be overwritten.
        browse->click();
        panel.load({{"name", "third"}, {"type", "tagChange"}, {"triggerTag", "[DEFAULT]C"}});
        pick(QStringLiteral("[DEFAULT]Tanks/Level"));
        QCOMPARE(edited.size(), 1);
        QCOMPARE(panel.triggerTag(), QStringLiteral("[DEFAULT]C"));
    }

    void dialogWithoutTrigger()
    {
        // A record without a type has no trigger to check, so the dialog shows a hint and OK is
        // enabled from the start.
        ScriptTriggerDialog dialog(QStringLiteral("Script trigger — Boot"), {{"name", "Boot"}}, {});
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Script trigger — Boot"));
        QVERIFY(triggerChild<QLabel>(&dialog, "scriptTriggerDialogHint"));
        QVERIFY(triggerChild<QPushButton>(&dialog, "scriptTriggerOk")->isEnabled());
        dialog.show();
        QVERIFY(dialog.minimumWidth() >= 460);
    }

    void newScriptDialogAsksTheValidator()
    {
        // Records each name the validator is asked about, which shows both when it is called and
        // with what text.
        QStringList asked;
        NewScriptDialog dialog(QStringLiteral("New script"), true, [&asked](const QString &name) {
            asked << name;
            return name == QLatin1String("Taken") ? QStringLiteral("A script named \"Taken\" already exists.") : QString();
        });
        dialog.show();
        auto *name = triggerChild<QLineEdit>(&dialog, "newScriptName");
        auto *create = triggerChild<QPushButton>(&dialog, "newScriptCreate");
        auto *mode = triggerChild<ui::SegmentedControl>(&dialog, "newScriptMode");
        QVERIFY(!create->isEnabled());
        // A blank name never reaches the validator. Create stays disabled, but no error is shown.
        name->setText(QStringLiteral("   "));
        QVERIFY(asked.isEmpty());
        QVERIFY(!create->isEnabled());
        QCOMPARE(shownText(&dialog, "newScriptError"), QString());
        name->setText(QStringLiteral("  Taken "));
        // The validator gets the name without outer spaces; otherwise "  Taken " would pass as a
        // new name.
        QCOMPARE(asked.last(), QStringLiteral("Taken"));
        QVERIFY(!create->isEnabled());
        QCOMPARE(shownText(&dialog, "newScriptError"), QStringLiteral("A script named \"Taken\" already exists."));
        // Return must not get round the disabled button: the dialog stays open while the name is
        // refused.
        QTest::keyClick(name, Qt::Key_Return);
        QVERIFY(dialog.isVisible());
        mode->setCurrentIndex(1);
        QCOMPARE(shownText(&dialog, "newScriptModeHint"),
                 QStringLiteral("Connect nodes visually. The gateway turns the graph into Python."));
        // Changing the mode doesn't lift the refusal of the name.
        QVERIFY(!create->isEnabled());
        name->setText(QStringLiteral(" Pumps "));
        QVERIFY(create->isEnabled());
        QTest::keyClick(name, Qt::Key_Return);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.scriptName(), QStringLiteral("Pumps"));
        QVERIFY(dialog.isNodeGraph());
    }

    void projectScriptsHaveNoNodeGraphs()
    {
        // The false argument is what locks the node graph segment here; the new-script tests above
        // pass true. The validator is empty.
        NewScriptDialog dialog(QStringLiteral("New project script"), false, {});
        auto *mode = triggerChild<ui::SegmentedControl>(&dialog, "newScriptMode");
        QVERIFY(!mode->segment(1).enabled);
        QCOMPARE(mode->segment(1).disabledReason,
                 QStringLiteral("Node graphs for project scripts are coming in a later release."));
        dialog.show();
        // A real click on the segment is used because setting the index from code would not show
        // that a disabled segment ignores the user.
        QTest::mouseClick(mode, Qt::LeftButton, {}, mode->segmentRect(1).center());
        QVERIFY(!dialog.isNodeGraph());
        QCOMPARE(shownText(&dialog, "newScriptModeHint"), QStringLiteral("Write the script as Python code."));
    }
};

TESSAN_TEST(TestScriptTrigger)

} // namespace scripttrigger
#include "TestScriptTrigger.moc"
