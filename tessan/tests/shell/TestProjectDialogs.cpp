// The new project and open project dialogs, driven as their owner drives them.
#include "ScriptedPrompts.h"
#include "ShownBoxes.h"
#include "ShellTests.h"
#include "ShownAsText.h"
#include "ShownCut.h"

#include "clients/KestorProjectClient.h"
#include "start/NewProjectDialog.h"
#include "start/OpenProjectDialog.h"

#include "ostrel/icons/TessanIcons.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QCompleter>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace projectdialogs {

using namespace ostrel::tessan;

namespace {

// Gathers the new project dialog's widgets so that tests can type and press as a user would. The
// pointers are looked up once and belong to the dialog, so build the form after the dialog and
// drop it no later.
struct NewProjectForm {
    explicit NewProjectForm(NewProjectDialog &d)
        : name(d.findChild<QLineEdit *>(QStringLiteral("newProjectName")))
        , templates(d.findChild<QComboBox *>(QStringLiteral("newProjectTemplate")))
        , error(d.findChild<QLabel *>(QStringLiteral("newProjectError")))
        , create(d.findChild<QPushButton *>(QStringLiteral("newProjectCreate")))
    {
        // The tick has no lookup name here; it is told by its "state" property, which must already
        // read "success" when the form is built. If several labels matched, the last would win.
        for (QLabel *label : d.findChildren<QLabel *>())
            if (label->property("state").toString() == QLatin1String("success"))
                tick = label;
        // The description is whatever line edit is not the name. An editable combo box holds a
        // line edit of its own, so the form has to be built before a long template list makes the
        // chooser editable, or that inner field could be taken instead.
        for (QLineEdit *edit : d.findChildren<QLineEdit *>())
            if (edit != name)
                description = edit;
        // Cancel is found by its caption, so renaming the button leaves this pointer null.
        for (QPushButton *button : d.findChildren<QPushButton *>())
            if (button->text() == QLatin1String("Cancel"))
                cancel = button;
    }
    // The label exists whether or not the tick shows; what changes is its pixmap. The pointer is
    // not checked here, so a dialog without a "success" label would crash the test.
    bool ticked() const { return !tick->pixmap().isNull(); }

    QLineEdit *name;
    QComboBox *templates;
    QLabel *error;
    QPushButton *create;
    QLabel *tick = nullptr;
    QLineEdit *description = nullptr;
    QPushButton *cancel = nullptr;
};

// Fills in the two fields these tests rely on, the id the dialog hands back and the name it
// displays; the rest of the entry stays at its defaults.
home::TemplateEntry projectTemplate(const QString &id, const QString &name)
{
    home::TemplateEntry entry;
    entry.id = id;
    entry.name = name;
    return entry;
}

// Returns the rows as displayed, in order, so a suffix such as "  (current)" is part of what gets
// compared.
QStringList listTexts(const QListWidget *list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}

// Sends a real double-click through the viewport, which is where an item view receives its mouse
// events and whose coordinates visualItemRect() uses. The row must exist and the list should be
// laid out on screen, so callers show the dialog first.
void doubleClick(QListWidget *list, int row)
{
    const QPoint at = list->visualItemRect(list->item(row)).center();
    // A view takes a double-click only on the item the press went to.
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
}

} // namespace

// Every test builds its own dialogs on the stack and runs none with exec(): it calls the setters
// an owner would call, then reads widgets, signals and results directly. Widgets are mostly found
// by object name, so renaming one in a dialog breaks the lookups here.
class TestProjectDialogs : public QObject
{
    Q_OBJECT
private slots:
    void newProjectStartsEmpty()
    {
        NewProjectDialog dialog;
        NewProjectForm form(dialog);
        // The later tests use these pointers unchecked, so this is where a renamed or missing
        // widget shows up as a plain failure.
        QVERIFY(form.name && form.templates && form.error && form.create && form.tick && form.description && form.cancel);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("New project"));
        QVERIFY(dialog.isModal());
        QCOMPARE(form.create->text(), QStringLiteral("Create project"));
        // Being the default button is what lets Return in the name field press Create, which
        // returnCreatesOnlyWhileAllowed relies on.
        QVERIFY(form.create->isDefault());
        QVERIFY(!form.create->isEnabled());
        // The dialog is not shown in this test, so isVisible() would be false for any child.
        // isHidden() tells whether the label itself was hidden, and so works without a window.
        QVERIFY(form.error->isHidden());
        QVERIFY(!form.ticked());
        QCOMPARE(form.templates->count(), 1);
        QCOMPARE(form.templates->itemText(0), QStringLiteral("Empty project"));
        // The "Empty project" row is a real choice whose id is empty; an owner reads an empty id
        // as no template.
        QVERIFY(dialog.templateId().isEmpty());
    }

    // Each row gives the text put into the name field and the exact error expected. A row without
    // a message expects no error, which is not the same as a usable name: the blank row has
    // neither an error nor an enabled Create.
    void nameChecksAsTyped_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        QTest::newRow("blank is empty, not wrong") << "   " << "";
        QTest::newRow("free") << "Line 2" << "";
        QTest::newRow("trimmed") << "  Line 2 " << "";
        // The test lists 'Plant Floor' as taken. The message quotes that stored spelling rather
        // than the typed one, so the user can recognise the project that is in the way.
        QTest::newRow("taken ignoring case")
            << "plant floor"
            << "A project named 'Plant Floor' already exists (project names are compared ignoring upper and lower case).";
        QTest::newRow("period") << ".hidden" << "A project name cannot start with a period.";
        // The escapes leave a single backslash in both strings: the typed name is three characters
        // long, and the message ends in one backslash and a period.
        QTest::newRow("slash") << "a\\b" << "A project name cannot contain / or \\.";
        QTest::newRow("accent") << QStringLiteral("Plänt")
                                << "A project name can use only the letters A-Z (ASCII, no accents), digits, spaces, "
                                   "hyphens, underscores and periods.";
        // One character past the limit of 64. The field itself must let the 65th character in, or
        // the message could not appear.
        QTest::newRow("long") << QString(65, QLatin1Char('x')) << "A project name can be at most 64 characters.";
    }
    void nameChecksAsTyped()
    {
        QFETCH(QString, typed);
        QFETCH(QString, message);
        NewProjectDialog dialog;
        dialog.setExistingProjectNames({QStringLiteral("Plant Floor")});
        NewProjectForm form(dialog);
        form.name->insert(typed);
        const bool valid = !typed.trimmed().isEmpty() && message.isEmpty();
        QCOMPARE(form.create->isEnabled(), valid);
        QCOMPARE(form.error->text(), message);
        QCOMPARE(form.error->isHidden(), message.isEmpty());
        // The tick is a drawn icon, so it is compared only when an icon family is available; the
        // other checks hold without one.
        if (!TessanIcons::family().isEmpty())
            QCOMPARE(form.ticked(), valid);
        // The owner gets the trimmed name even when it is refused, while the field keeps what was
        // typed.
        QCOMPARE(dialog.projectName(), typed.trimmed());
    }

    // Project names can arrive after the user has typed, so setting them must judge the current
    // text again without another key press.
    void namesArrivingLaterRecheck()
    {
        NewProjectDialog dialog;
        NewProjectForm form(dialog);
        form.name->setText(QStringLiteral("Boiler"));
        QVERIFY(form.create->isEnabled());
        dialog.setExistingProjectNames({QStringLiteral("BOILER")});
        QVERIFY(!form.create->isEnabled());
        QVERIFY(form.error->text().startsWith(QStringLiteral("A project named 'BOILER' already exists")));
        // The new list replaces the old one instead of adding to it: with BOILER gone, Boiler is
        // free again and the error goes too.
        dialog.setExistingProjectNames({QStringLiteral("Other")});
        QVERIFY(form.create->isEnabled());
        QVERIFY(form.error->isHidden());
    }

    // A failed load is information, not a refusal: it shares the error label with the name check
    // but leaves Create usable.
    void listsThatFailedToLoadAreSaid()
    {
        NewProjectDialog dialog;
        NewProjectForm form(dialog);
        dialog.showLoadFailure(QStringLiteral("Could not load templates: Connection refused"));
        QVERIFY(!form.error->isHidden());
        QCOMPARE(form.error->text(), QStringLiteral("Could not load templates: Connection refused"));
        // A refusal of what is typed comes first, and the failure is said again once it goes.
        form.name->setText(QStringLiteral("bad/name"));
        QVERIFY(!form.create->isEnabled());
        QCOMPARE(form.error->text(), QStringLiteral("A project name cannot contain / or \\."));
        form.name->setText(QStringLiteral("Boiler"));
        QVERIFY(form.create->isEnabled());
        // A second failure joins the first on a line of its own, so neither list's trouble hides
        // the other's.
        dialog.showLoadFailure(QStringLiteral("Could not load projects: HTTP 503"));
        QCOMPARE(form.error->text(), QStringLiteral("Could not load templates: Connection refused\n"
                                                    "Could not load projects: HTTP 503"));
        QVERIFY(form.create->isEnabled());
    }

    void returnCreatesOnlyWhileAllowed()
    {
        NewProjectDialog dialog;
        dialog.setExistingProjectNames({QStringLiteral("Taken")});
        NewProjectForm form(dialog);
        // The dialog does not create the project or close itself. It emits createRequested and
        // stays open until its owner acts, so counting the signal tells whether a press got
        // through.
        QSignalSpy requested(&dialog, &NewProjectDialog::createRequested);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, 30000));
        form.name->setFocus();

        // Differs from the listed 'Taken' only in case, so the name is refused, the default button
        // is disabled and Return has nothing to press.
        form.name->setText(QStringLiteral("taken"));
        QTest::keyClick(form.name, Qt::Key_Return);
        QCOMPARE(requested.count(), 0);

        form.name->setText(QStringLiteral("Fresh"));
        QTest::keyClick(form.name, Qt::Key_Return);
        QCOMPARE(requested.count(), 1);

        // While the owner's request runs, neither Return nor the button asks again.
        dialog.setBusy(true);
        QTest::keyClick(form.name, Qt::Key_Return);
        // click() does nothing on a disabled button, so the count stays at the one request made
        // before the busy state.
        form.create->click();
        QCOMPARE(requested.count(), 1);
        QVERIFY(dialog.isVisible());
    }

    // A gateway that lists templates without end has the chooser offer only the first so many,
    // each name on one short line.
    void theTemplatesOfferedAreBounded()
    {
        NewProjectDialog dialog;
        NewProjectForm form(dialog);
        // The first entry has a name of 125000 characters on 5001 lines. It comes first so that it
        // falls within the rows offered and its shortened label can be checked.
        QList<ostrel::tessan::home::TemplateEntry> templates{
            projectTemplate(QStringLiteral("wordy"), QString(100000, u'w') + QStringLiteral("\nmore").repeated(5000))};
        for (int i = 0; i < 3 * NewProjectDialog::kMaxTemplateChoices; ++i)
            templates << projectTemplate(QStringLiteral("t%1").arg(i), QStringLiteral("Template %1").arg(i));
        dialog.setTemplates(templates);
        QCOMPARE(form.templates->count(), 1 + NewProjectDialog::kMaxTemplateChoices);
        // Row 0 is the empty project and row 1 the wordy template, so row n holds t(n-2). With a
        // limit of 500, for instance, the last row would be row 500, holding t498.
        QCOMPARE(form.templates->itemData(NewProjectDialog::kMaxTemplateChoices).toString(),
                 QStringLiteral("t%1").arg(NewProjectDialog::kMaxTemplateChoices - 2));
        VERIFY_SHOWN_CUT(form.templates->itemText(1), 1, 300);
        // Shortening touches the label alone: picking the row still yields the template's id
        // unchanged.
        form.templates->setCurrentIndex(1);
        QCOMPARE(dialog.templateId(), QStringLiteral("wordy"));
    }

    // Follows one request from filled form to busy to failure, and checks that the user can try
    // again with everything still in place.
    void busyAndOwnerFailure()
    {
        NewProjectDialog dialog;
        NewProjectForm form(dialog);
        dialog.setTemplates({projectTemplate(QStringLiteral("t1"), QStringLiteral("Tank farm"))});
        form.name->setText(QStringLiteral("Plant"));
        form.description->setText(QStringLiteral("  Main site "));
        form.templates->setCurrentIndex(1);

        dialog.setBusy(true);
        QCOMPARE(form.create->text(), QStringLiteral("Creating…"));
        for (QWidget *w : QList<QWidget *>{form.create, form.cancel, form.name, form.description})
            QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
        // The chooser stays enabled while busy, unlike the fields and buttons above.
        QVERIFY(form.templates->isEnabled());

        // No setBusy(false) comes first: showing an error ends the busy state by itself, bringing
        // back the button's caption and the disabled widgets.
        dialog.showError(QStringLiteral("Failed to create project: disk full"));
        QVERIFY(!form.error->isHidden());
        QCOMPARE(form.error->text(), QStringLiteral("Failed to create project: disk full"));
        QCOMPARE(form.create->text(), QStringLiteral("Create project"));
        for (QWidget *w : QList<QWidget *>{form.create, form.cancel, form.name, form.description})
            QVERIFY(w->isEnabled());
        QCOMPARE(dialog.projectName(), QStringLiteral("Plant"));
        // The description was set with spaces around it; like the name, it is handed out trimmed.
        QCOMPARE(dialog.description(), QStringLiteral("Main site"));
        QCOMPARE(dialog.templateId(), QStringLiteral("t1"));
        // The gateway's reason is shown as it reads, markup and all.
        dialog.showError(QStringLiteral("Failed to create project: <b>disk</b> full"));
        QCOMPARE(ostrel::tessan::test::shownText(form.error), QStringLiteral("Failed to create project: <b>disk</b> full"));

        // Leaving the busy state keeps Create tied to the name.
        form.name->setText(QStringLiteral(".x"));
        // The refused name '.x' must still hold Create back after a round through busy. Simply
        // enabling the button at the end would let it through.
        dialog.setBusy(true);
        dialog.setBusy(false);
        QVERIFY(!form.create->isEnabled());
    }

    // Cancel is disabled while busy, but closing the window still has to tell the owner, through
    // rejected() and just once. With nothing typed, Cancel rejects at once as well.
    void closingWhileBusyRejects()
    {
        NewProjectDialog dialog;
        QSignalSpy closed(&dialog, &QDialog::rejected);
        dialog.show();
        dialog.setBusy(true);
        dialog.close();
        QCOMPARE(closed.count(), 1);

        NewProjectDialog other;
        NewProjectForm form(other);
        QSignalSpy rejected(&other, &QDialog::rejected);
        other.show();
        form.cancel->click();
        QCOMPARE(rejected.count(), 1);
    }

    // A name or description typed is asked about before Escape or Cancel throws it away.
    void cancelAsksBeforeTypedInputGoes_data()
    {
        // Picks the field that gets the text, since typing in either one alone must be enough to
        // raise the question.
        QTest::addColumn<bool>("inName");
        QTest::newRow("a name") << true;
        QTest::newRow("a description") << false;
    }
    void cancelAsksBeforeTypedInputGoes()
    {
        QFETCH(bool, inName);
        tessantest::ScriptedPrompts prompts;
        NewProjectDialog untouched;
        untouched.show();
        // With nothing typed there is nothing to lose, so Escape closes the dialog and no prompt
        // is recorded.
        QTest::keyClick(&untouched, Qt::Key_Escape);
        QVERIFY(!untouched.isVisible());
        QVERIFY(prompts.messages.isEmpty());

        NewProjectDialog dialog;
        NewProjectForm form(dialog);
        dialog.show();
        QLineEdit *field = inName ? form.name : form.description;
        QTest::keyClicks(field, QStringLiteral("Line 4"));
        // The answer is set before the key press because the checks right after it expect the
        // question to have been settled already.
        prompts.answer(QMessageBox::Cancel);
        QTest::keyClick(field, Qt::Key_Escape);
        QCOMPARE(prompts.messageTitles(), QStringList{"Discard changes?"});
        QVERIFY(dialog.isVisible());
        QCOMPARE(field->text(), QStringLiteral("Line 4"));
        prompts.answer(QMessageBox::Discard);
        form.cancel->click();
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }

    // The real question: Escape returns with it up over the dialog (no loop of its own), asked
    // once however often Escape comes; Keep editing keeps the name, Discard closes.
    void theDiscardQuestionWaitsForNothing()
    {
        NewProjectDialog dialog;
        NewProjectForm form(dialog);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, 30000));
        form.name->setFocus();
        QTest::keyClicks(form.name, QStringLiteral("Line 4"));
        // Looks the box up afresh on each call, as a question that was closed is deleted and the
        // next one is a new box.
        const auto question = [&dialog] { return tessantest::shownBox(&dialog, QStringLiteral("discardChangesBox")); };
        // Notices a box that keeps the key press from returning, so a question run in its own loop
        // fails the test.
        tessantest::BoxInOwnLoopGuard guard;
        guard.press([&] { QTest::keyClick(form.name, Qt::Key_Escape); });
        QVERIFY(!guard.waited);
        QPointer<QMessageBox> box = question();
        QVERIFY(box);
        QVERIFY(dialog.isVisible());
        // A second attempt to leave while the question is up must not stack another box on it.
        dialog.reject();
        QCOMPARE(dialog.findChildren<QMessageBox *>(QStringLiteral("discardChangesBox")).size(), 1);
        tessantest::pressButton(box, QStringLiteral("Keep editing"));
        QVERIFY(dialog.isVisible());
        QCOMPARE(form.name->text(), QStringLiteral("Line 4"));
        // The QPointer turns null once the box is deleted, which may need a pass of the event
        // loop. Waiting here keeps the next lookup from meeting the old box.
        QTRY_VERIFY_WITH_TIMEOUT(!box, 30000);
        form.cancel->click();
        box = question();
        QVERIFY(box);
        tessantest::pressButton(box, QStringLiteral("Discard"));
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }

    // With more templates than the chooser offers, one past them is named by typing (the
    // completer finds it in the whole list); a name no template has keeps Create off, as it
    // would start an empty project unasked.
    void aTemplatePastThoseOfferedIsTyped()
    {
        NewProjectDialog dialog;
        NewProjectForm form(dialog);
        QList<home::TemplateEntry> many;
        for (int i = 0; i < 3 * NewProjectDialog::kMaxTemplateChoices; ++i)
            many << projectTemplate(QStringLiteral("t%1").arg(i), QStringLiteral("Tank %1").arg(i));
        // One template fits the chooser, so typing is not offered; the full list that follows does
        // not fit and turns it on.
        dialog.setTemplates({many.first()});
        QVERIFY(!form.templates->isEditable());
        dialog.setTemplates(many);
        QCOMPARE(form.templates->count(), 1 + NewProjectDialog::kMaxTemplateChoices);
        QVERIFY(form.templates->isEditable());
        form.name->setText(QStringLiteral("Line 9"));
        QVERIFY(form.create->isEnabled());
        QVERIFY(dialog.templateId().isEmpty());
        // Pairs the text typed in the chooser with the id expected back. 'Empty project' and
        // 'Kiln' both give an empty id, so Create and the error label are what tell a real choice
        // from an unknown name.
        struct Case {
            QString typed;
            QString id;
        };
        // Tank 1499 exists only while the limit is at least 500, as 3 * 500 templates run from
        // Tank 0 to Tank 1499. Lowering the limit means changing these names.
        const QList<Case> cases{{QStringLiteral("Tank 1499"), QStringLiteral("t1499")},
                                {QStringLiteral("Tank 3"), QStringLiteral("t3")},
                                {QStringLiteral("Empty project"), QString()},
                                {QStringLiteral("Kiln"), QString()}};
        for (const Case &c : cases) {
            // This changes the text without picking a row, so the id has to follow from the text;
            // Tank 1499 has no row to pick.
            form.templates->setEditText(c.typed);
            QCOMPARE(dialog.templateId(), c.id);
            const bool known = c.typed != QStringLiteral("Kiln");
            QCOMPARE(form.create->isEnabled(), known);
            QCOMPARE(!form.error->isHidden(), !known);
        }
        // Reads the error left by the last case, so 'Kiln' has to stay at the end of the list.
        QCOMPARE(form.error->text(), QStringLiteral("No template named 'Kiln' is listed."));
        QCompleter *completer = form.templates->completer();
        QVERIFY(completer);
        // The prefix is in lower case on purpose: the completer matches ignoring case and gives
        // back the template's own spelling.
        completer->setCompletionPrefix(QStringLiteral("tank 1499"));
        QCOMPARE(completer->completionCount(), 1);
        QCOMPARE(completer->currentCompletion(), QStringLiteral("Tank 1499"));

        // Chosen by typing, it is kept when the list comes again.
        form.templates->setEditText(QStringLiteral("Tank 1499"));
        dialog.setTemplates(many);
        QCOMPARE(dialog.templateId(), QStringLiteral("t1499"));
    }

    // Filling the chooser again keeps the choice by id, not by row or name. Template b moves from
    // row 2 to row 1 and is renamed, yet stays chosen; keeping row 2 would have picked Alpha.
    void templatesRefilled()
    {
        NewProjectDialog dialog;
        NewProjectForm form(dialog);
        const QList<home::TemplateEntry> both{projectTemplate(QStringLiteral("a"), QStringLiteral("Alpha")),
                                              projectTemplate(QStringLiteral("b"), QStringLiteral("Beta"))};
        dialog.setTemplates(both);
        QCOMPARE(form.templates->count(), 3);
        QCOMPARE(form.templates->itemText(2), QStringLiteral("Beta"));
        form.templates->setCurrentIndex(2);

        // The chosen id is kept where it moved to.
        dialog.setTemplates({projectTemplate(QStringLiteral("b"), QStringLiteral("Beta 2")), both.first()});
        QCOMPARE(dialog.templateId(), QStringLiteral("b"));
        QCOMPARE(form.templates->currentText(), QStringLiteral("Beta 2"));

        // Gone, or only matching ignoring case: back to the empty project.
        dialog.setTemplates({projectTemplate(QStringLiteral("B"), QStringLiteral("Other"))});
        // Ids are compared exactly, so 'B' does not stand in for the chosen 'b'.
        QCOMPARE(form.templates->currentIndex(), 0);
        QVERIFY(dialog.templateId().isEmpty());
    }

    // A gateway that lists projects without end has only the first so many listed, a last row
    // saying how many more there are, each name on one short line and opened whole.
    void theOpenListIsBounded()
    {
        // Braces are needed here: with round brackets around QString() the line would declare a
        // function.
        OpenProjectDialog dialog{QString()};
        auto *list = dialog.findChild<QListWidget *>(QStringLiteral("openProjectList"));
        const QString endless = QString(100000, u'w') + QStringLiteral("\nmore").repeated(5000);
        QList<ProjectSummary> projects{{endless, {}, {}}};
        for (int i = 0; i < 3 * OpenProjectDialog::kMaxListedProjects; ++i)
            projects.append({QStringLiteral("Line %1").arg(i), {}, {}});
        dialog.setProjects(projects);
        QCOMPARE(list->count(), OpenProjectDialog::kMaxListedProjects + 1);
        QListWidgetItem *note = list->item(OpenProjectDialog::kMaxListedProjects);
        // There are 3 * limit + 1 projects with the endless one, and the limit's worth are listed,
        // which leaves 2 * limit + 1. At a limit of 500 the note reads 1001.
        QCOMPARE(note->text(), QStringLiteral("…and %1 more not shown").arg(2 * OpenProjectDialog::kMaxListedProjects + 1));
        // Without flags the note can be neither selected nor opened as if it were a project.
        QCOMPARE(note->flags(), Qt::NoItemFlags);
        VERIFY_SHOWN_CUT(list->item(0)->text(), 1, 300);
        list->setCurrentRow(0);
        // The whole name comes back although its row shows a shortened one, so the name must not
        // be read from the row's text.
        QCOMPARE(dialog.selectedProject(), endless);
    }

    // The projects past the rows are found by name over the whole list: as many rows as fit, a
    // last row for how many more match, the current project still not to be picked.
    void theOpenListFilterReachesEveryProject()
    {
        // The current project lies past the first rows, so its mark and its refusal are put to the
        // test on rows that only filtering brings up.
        OpenProjectDialog dialog{QStringLiteral("Line 1498")};
        auto *list = dialog.findChild<QListWidget *>(QStringLiteral("openProjectList"));
        auto *filter = dialog.findChild<QLineEdit *>(QStringLiteral("openProjectFilter"));
        auto *open = dialog.findChild<QPushButton *>(QStringLiteral("openProjectOpen"));
        QVERIFY(filter);
        dialog.setProjects({{QStringLiteral("Line 1"), {}, {}}});
        // One project fits, so the filter stays out of the way; it appears with the long list
        // below.
        QVERIFY(filter->isHidden());
        QList<ProjectSummary> projects;
        for (int i = 0; i < 3 * OpenProjectDialog::kMaxListedProjects; ++i)
            projects.append({QStringLiteral("Line %1").arg(i), {}, {}});
        dialog.setProjects(projects);
        QVERIFY(!filter->isHidden());
        struct Case {
            QString filter;
            QStringList rows;
        };
        const QList<Case> cases{
            {QStringLiteral("line 1499"), {QStringLiteral("Line 1499")}},
            {QStringLiteral(" 149"),
             {"Line 149", "Line 1149", "Line 1490", "Line 1491", "Line 1492", "Line 1493", "Line 1494", "Line 1495", "Line 1496",
              "Line 1497", "Line 1498  (current)", "Line 1499"}},
            {QStringLiteral("Kiln"), {}},
        };
        for (const Case &c : cases) {
            filter->setText(c.filter);
            QStringList rows;
            for (int i = 0; i < list->count(); ++i)
                rows << list->item(i)->text();
            QVERIFY2(rows == c.rows, qPrintable(c.filter + QLatin1String(": ") + rows.join(QLatin1Char('|'))));
        }
        filter->setText(QStringLiteral("line 1"));
        QCOMPARE(list->count(), OpenProjectDialog::kMaxListedProjects + 1);
        QCOMPARE(list->item(OpenProjectDialog::kMaxListedProjects)->text(),
                 QStringLiteral("…and %1 more not shown").arg(1 + 10 + 100 + 500 - OpenProjectDialog::kMaxListedProjects));

        filter->setText(QStringLiteral(" 149"));
        list->setCurrentRow(10);
        QVERIFY(!open->isEnabled());
        // The signal is emitted directly, as the view would not send it for a disabled row. The
        // dialog's own handler must refuse too; Rejected is also the result a dialog starts with,
        // so this shows it was not accepted.
        emit list->itemDoubleClicked(list->item(10));
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        emit list->itemDoubleClicked(list->item(11));
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.selectedProject(), QStringLiteral("Line 1499"));

        // A new list starts unfiltered.
        dialog.setProjects(projects);
        QVERIFY(filter->text().isEmpty());
        QCOMPARE(list->item(0)->text(), QStringLiteral("Line 0"));
    }

    void openListsOthers()
    {
        OpenProjectDialog dialog(QStringLiteral("Plant"));
        auto *list = dialog.findChild<QListWidget *>(QStringLiteral("openProjectList"));
        auto *open = dialog.findChild<QPushButton *>(QStringLiteral("openProjectOpen"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Open project"));
        QVERIFY(open->isDefault());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, 30000));
        // Two names that differ only in case: the current project is matched exactly, so 'plant'
        // stays an ordinary row that can be opened.
        dialog.setProjects({{QStringLiteral("Plant"), {}, {}}, {QStringLiteral("plant"), {}, {}},
                            {QStringLiteral("Boiler"), {}, {}}});
        QCOMPARE(listTexts(list), QStringList({QStringLiteral("Plant  (current)"), QStringLiteral("plant"),
                                               QStringLiteral("Boiler")}));
        QVERIFY(!(list->item(0)->flags() & (Qt::ItemIsEnabled | Qt::ItemIsSelectable)));
        QVERIFY(!(list->item(1)->flags() & Qt::ItemIsEditable));
        QVERIFY(!open->isEnabled());

        // The current project cannot be picked, neither by selection nor by double-click.
        list->setCurrentRow(0);
        QVERIFY(!open->isEnabled());
        doubleClick(list, 0);
        // The mouse is already stopped by the disabled row, so the signal is sent by hand to reach
        // the dialog's handler as well.
        emit list->itemDoubleClicked(list->item(0));
        QVERIFY(dialog.isVisible());
        QVERIFY(dialog.selectedProject().isEmpty());

        list->setCurrentRow(1);
        QVERIFY(open->isEnabled());
        QCOMPARE(dialog.selectedProject(), QStringLiteral("plant"));
        // A refreshed list drops the old pick.
        dialog.setProjects({{QStringLiteral("Boiler"), {}, {}}});
        QVERIFY(dialog.selectedProject().isEmpty());
        QVERIFY(!open->isEnabled());

        // Row 0 was the barred current project before the refresh. Now it is Boiler and can be
        // opened, so the bar belongs to the project and not to the row.
        list->setCurrentRow(0);
        open->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.selectedProject(), QStringLiteral("Boiler"));
    }

    // With no current project no row is marked or barred, and a double-click both picks the row
    // and accepts the dialog.
    void openByDoubleClickWithoutCurrent()
    {
        OpenProjectDialog dialog{QString()};
        auto *list = dialog.findChild<QListWidget *>(QStringLiteral("openProjectList"));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, 30000));
        dialog.setProjects({{QStringLiteral("Plant"), {}, {}}, {QStringLiteral("Boiler"), {}, {}}});
        QCOMPARE(listTexts(list), QStringList({QStringLiteral("Plant"), QStringLiteral("Boiler")}));
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        doubleClick(list, 1);
        // The press, release and double-click together must accept once, not once per event.
        QCOMPARE(accepted.count(), 1);
        QCOMPARE(dialog.selectedProject(), QStringLiteral("Boiler"));
    }

    // A failed load leaves an open dialog with an empty list and Open disabled, and the reason is
    // shown literally, with markup left as text.
    void openShowsLoadFailure()
    {
        OpenProjectDialog dialog(QStringLiteral("Plant"));
        auto *error = dialog.findChild<QLabel *>(QStringLiteral("openProjectError"));
        QVERIFY(error->isHidden());
        dialog.showError(QStringLiteral("Could not load projects: Connection refused"));
        QVERIFY(!error->isHidden());
        QCOMPARE(error->text(), QStringLiteral("Could not load projects: Connection refused"));
        dialog.showError(QStringLiteral("Could not load projects: <i>busy</i>"));
        QCOMPARE(ostrel::tessan::test::shownText(error), QStringLiteral("Could not load projects: <i>busy</i>"));
        QCOMPARE(dialog.findChild<QListWidget *>(QStringLiteral("openProjectList"))->count(), 0);
        QVERIFY(!dialog.findChild<QPushButton *>(QStringLiteral("openProjectOpen"))->isEnabled());
    }
};

SHELL_TEST(TestProjectDialogs)

} // namespace projectdialogs
#include "TestProjectDialogs.moc"
