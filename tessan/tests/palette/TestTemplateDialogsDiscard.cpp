// The template dialogs hold what the engineer typed (tag paths, a name, placeholder
// names): Escape or Cancel asks before it goes, and closes at once when nothing was
// touched. Looking at another screen template keeps the paths typed for the first.
#include "TessanTestRegistry.h"
#include "ShownBoxes.h"

#include "ScriptedPrompts.h"
#include "templates/InsertScreenTemplateDialog.h"
#include "templates/InsertTemplateDialog.h"
#include "templates/SaveAsTemplateDialog.h"
#include "templates/SaveSelectionTemplateDialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace templatedialogsdiscard {

using namespace ostrel::tessan;

namespace {

// A single tag makes no folder row, so the dialog has just one row, and saveTemplateSlotName_0 is
// the name of this path.
QJsonArray pumpComponents()
{
    return QJsonDocument::fromJson(R"([{"id":"p1","type":"label","x":0,"y":0,"width":80,"height":20,
        "props":{"value":{"type":"tag","path":"[default]Line1/Pump/Speed"}}}])")
        .array();
}

// Makes a fresh dialog for a kind named in the test data. The last return also takes a misspelt
// kind, so a new row in the table needs its exact name here, or it tests the selection dialog
// instead.
std::unique_ptr<QDialog> makeDialog(const QString &kind)
{
    if (kind == QLatin1String("insert component"))
        return std::make_unique<InsertTemplateDialog>(palettetemplate::Entry{}, QStringList{"Speed", "Run"}, false, true,
                                                      BrowseTagPathFunction());
    if (kind == QLatin1String("insert screen"))
        return std::make_unique<InsertScreenTemplateDialog>(
            QList<KestorProjectClient::ScreenTemplateInfo>{{"tank", "Tank overview", "", {"Level", "Pump"}}},
            BrowseTagPathFunction());
    // The description is filled in from the start, so that emptying it is a change the dialog has
    // to notice.
    if (kind == QLatin1String("save project"))
        return std::make_unique<SaveAsTemplateDialog>("Plant", "North line", QPixmap());
    return std::make_unique<SaveSelectionTemplateDialog>(pumpComponents(), "Pumps", QStringList{}, true, QString());
}

// The shown row's field: those of the template looked at before go later.
QLineEdit *pathField(QDialog &dialog, const QString &placeholder)
{
    for (QLineEdit *field : dialog.findChildren<QLineEdit *>(QStringLiteral("insertTemplatePath_") + placeholder))
        if (!field->parentWidget()->isHidden())
            return field;
    return nullptr;
}

// The dialog shown, its field typed over with `typed` (emptied when that is empty); null when the
// dialog did not show or has no such field.
QLineEdit *typedInto(QDialog &dialog, const QString &field, const QString &typed)
{
    dialog.show();
    auto *edit = dialog.findChild<QLineEdit *>(field);
    if (!QTest::qWaitForWindowExposed(&dialog, 30000) || !edit)
        return nullptr;
    edit->setFocus();
    edit->selectAll();
    // Typing replaces the selected text, but an empty string sends no keys at all. Backspace on
    // the selection is what empties the field.
    if (typed.isEmpty())
        QTest::keyClick(edit, Qt::Key_Backspace);
    else
        QTest::keyClicks(edit, typed);
    return edit;
}

} // namespace

// Two tests run over the same table of dialogs and fields, one with scripted answers and one with
// the real message box. The third looks at paths kept between screen templates.
class TestTemplateDialogsDiscard : public QObject
{
    Q_OBJECT
private slots:
    void escapeAsksBeforeTypedInputGoes_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::newRow("component template, a tag path") << "insert component" << "insertTemplatePath_Run" << "[default]Run";
        QTest::newRow("screen template, a tag path") << "insert screen" << "insertTemplatePath_Level" << "[default]Tank/Level";
        QTest::newRow("screen template, the route") << "insert screen" << "insertTemplateRoute" << "/tanks";
        QTest::newRow("project template, the name") << "save project" << "saveAsTemplateName" << "Plant north";
        // The empty text means that the field is cleared: removing text is input to be lost as
        // much as adding some.
        QTest::newRow("project template, the description") << "save project" << "saveAsTemplateDescription" << "";
        QTest::newRow("selection template, the name") << "save selection" << "saveTemplateName" << "Pump skid";
        QTest::newRow("selection template, a placeholder") << "save selection" << "saveTemplateSlotName_0" << "Motor";
    }
    // An untouched dialog of the same kind goes first and must close on Escape without a question.
    // Without that half, a dialog that always asks would pass.
    void escapeAsksBeforeTypedInputGoes()
    {
        QFETCH(QString, kind);
        QFETCH(QString, field);
        QFETCH(QString, typed);
        tessantest::ScriptedPrompts prompts;
        const std::unique_ptr<QDialog> untouched = makeDialog(kind);
        untouched->show();
        QVERIFY(QTest::qWaitForWindowExposed(untouched.get(), 30000));
        QTest::keyClick(untouched.get(), Qt::Key_Escape);
        QVERIFY(!untouched->isVisible());
        QVERIFY(prompts.messages.isEmpty());

        const std::unique_ptr<QDialog> dialog = makeDialog(kind);
        QLineEdit *edit = typedInto(*dialog, field, typed);
        QVERIFY(edit);
        const QString kept = edit->text();
        // The answer has to be set before the key is pressed, because the question comes up during
        // the key press.
        prompts.answer(QMessageBox::Cancel);
        QTest::keyClick(edit, Qt::Key_Escape);
        QCOMPARE(prompts.messageTitles(), QStringList{"Discard changes?"});
        QVERIFY(dialog->isVisible());
        QCOMPARE(edit->text(), kept);
        // The second attempt uses close() and not Escape, so both ways out are shown to ask. The
        // count of two below is one question for each.
        prompts.answer(QMessageBox::Discard);
        dialog->close();
        QCOMPARE(prompts.messages.size(), 2);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
    }

    // The real question, as the engineer meets it: opened over the dialog without a loop of its
    // own, asked once however often Escape comes, Keep editing keeps what was typed.
    void theQuestionWaitsForNothing_data() { escapeAsksBeforeTypedInputGoes_data(); }
    void theQuestionWaitsForNothing()
    {
        QFETCH(QString, kind);
        QFETCH(QString, field);
        QFETCH(QString, typed);
        const std::unique_ptr<QDialog> dialog = makeDialog(kind);
        QLineEdit *edit = typedInto(*dialog, field, typed);
        QVERIFY(edit);
        const QString kept = edit->text();
        // Looks the box up anew at each call, because the second Escape opens another one.
        const auto question = [&dialog] { return tessantest::shownBox(dialog.get(), QStringLiteral("discardChangesBox")); };
        tessantest::BoxInOwnLoopGuard guard;
        // The guard notes whether the question ran an event loop of its own. The key press must
        // return while the box is still open, with the dialog unchanged behind it.
        guard.press([&] { QTest::keyClick(edit, Qt::Key_Escape); });
        QVERIFY(!guard.waited);
        // A QPointer turns null by itself when the box is deleted, which is what the wait further
        // down watches for.
        QPointer<QMessageBox> box = question();
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("Discard changes?"));
        QVERIFY(dialog->isVisible());
        // A second attempt to leave while the question is open must not stack another box on the
        // first.
        dialog->reject();
        QCOMPARE(dialog->findChildren<QMessageBox *>(QStringLiteral("discardChangesBox")).size(), 1);
        tessantest::pressButton(box, QStringLiteral("Keep editing"));
        QVERIFY(!question());
        QVERIFY(dialog->isVisible());
        QCOMPARE(edit->text(), kept);
        // The answered box is deleted a little later, not at once. Waiting for that makes sure the
        // next box found is the new one.
        QTRY_VERIFY_WITH_TIMEOUT(!box, 30000);
        QTest::keyClick(edit, Qt::Key_Escape);
        box = question();
        QVERIFY(box);
        tessantest::pressButton(box, QStringLiteral("Discard"));
        QVERIFY(!dialog->isVisible());
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
    }

    // The dialog keeps typed paths by placeholder name across all templates, but reports only
    // those of the selected one. The three templates cover a shared name, a name of its own, and
    // no placeholder.
    void anotherScreenTemplateKeepsThePathsTyped()
    {
        tessantest::ScriptedPrompts prompts;
        InsertScreenTemplateDialog dialog({{"tank", "Tank overview", "", {"Level", "Pump"}}, {"pump", "Pump house", "", {"Pump"}},
                                           {"plain", "Plain", "", {}}},
                                          BrowseTagPathFunction());
        auto *list = dialog.findChild<QListWidget *>("insertTemplateList");
        pathField(dialog, "Level")->setText("[default]Tank/Level");
        pathField(dialog, "Pump")->setText("[default]Tank/Pump");
        list->setCurrentRow(1);
        // Pump keeps the path typed for the first template, as both use that name. Level is left
        // out here but not forgotten: it is back when row 0 is selected again.
        QCOMPARE(dialog.tagPathsByPlaceholder(), (QMap<QString, QString>{{"Pump", "[default]Tank/Pump"}}));
        pathField(dialog, "Pump")->setText("[default]House/Pump");
        list->setCurrentRow(2);
        QVERIFY(dialog.tagPathsByPlaceholder().isEmpty());
        // Pump now has the path typed last, under the other template, because one value serves
        // each name.
        list->setCurrentRow(0);
        QCOMPARE(dialog.tagPathsByPlaceholder(),
                 (QMap<QString, QString>{{"Level", "[default]Tank/Level"}, {"Pump", "[default]House/Pump"}}));
        QVERIFY(dialog.findChild<QPushButton *>("insertTemplateInsert")->isEnabled());
        // Typed for a template not shown is still typed.
        list->setCurrentRow(2);
        prompts.answer(QMessageBox::Cancel);
        dialog.reject();
        QCOMPARE(prompts.messageTitles(), QStringList{"Discard changes?"});
    }
};

TESSAN_TEST(TestTemplateDialogsDiscard)

} // namespace templatedialogsdiscard
#include "TestTemplateDialogsDiscard.moc"
