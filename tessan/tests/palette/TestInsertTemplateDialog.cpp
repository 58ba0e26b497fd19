// The palette template dialog: a row per placeholder of the template's content,
// Insert only with usable paths, and the linked choice only for templates that
// are not whole screens.
#include "TessanTestRegistry.h"

#include "templates/InsertTemplateDialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace inserttemplatedialog {

using namespace ostrel::tessan;

// Fills in the palette's insert dialog through its named child widgets and checks when Insert
// opens, which paths come back and whether the template is to be linked. A component template with
// two placeholders is compared with a screen template that has none.
class TestInsertTemplateDialog : public QObject
{
    Q_OBJECT
private slots:
    void rowsAndLinkedChoice()
    {
        palettetemplate::Entry pump;
        pump.id = "p";
        pump.name = "Pump";
        pump.description = "Skid\nwith motor";
        pump.kind = "component";
        // The last argument is an empty browse function, which leaves the rows without a browse
        // button.
        InsertTemplateDialog dialog(pump, {"Speed", "Run"}, true, true, {});
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Insert Pump"));
        // An unnamed findChild takes the first label it meets, so this relies on the description
        // being in that label, with its line break kept and the instructions following on a new
        // line.
        QVERIFY(dialog.findChild<QLabel *>()->text().startsWith("Skid\nwith motor\nGive each placeholder"));
        auto *insert = dialog.findChild<QPushButton *>("insertTemplateInsert");
        QVERIFY(!insert->isEnabled());
        QVERIFY(!dialog.findChild<QPushButton *>("insertTemplateBrowse_Speed")); // no tag client
        dialog.findChild<QLineEdit *>("insertTemplatePath_Speed")->setText("[default]Line1/Pump/Speed");
        dialog.findChild<QLineEdit *>("insertTemplatePath_Run")->setText("{{Run}}");
        QVERIFY(!insert->isEnabled());
        // Blanks inside a path are kept and those around it are trimmed, as the map below shows.
        dialog.findChild<QLineEdit *>("insertTemplatePath_Run")->setText(" [default]Line 1/Run ");
        QVERIFY(insert->isEnabled());
        QCOMPARE(dialog.tagPathsByPlaceholder(),
                 (QMap<QString, QString>{{"Run", "[default]Line 1/Run"}, {"Speed", "[default]Line1/Pump/Speed"}}));
        QVERIFY(dialog.linked());
        dialog.findChild<QCheckBox *>("insertTemplateLinked")->setChecked(false);
        QVERIFY(!dialog.linked());

        palettetemplate::Entry screen = pump;
        screen.kind = "screen";
        InsertTemplateDialog whole(screen, {}, true, false, {});
        // The checkbox still exists for a screen but is hidden, and linked() answers false.
        QVERIFY(whole.findChild<QCheckBox *>("insertTemplateLinked")->isHidden());
        QVERIFY(!whole.linked());
        // Without placeholders there is nothing to fill in, so Insert is open from the start.
        QVERIFY(whole.findChild<QPushButton *>("insertTemplateInsert")->isEnabled());
        QVERIFY(whole.tagPathsByPlaceholder().isEmpty());
    }
};

TESSAN_TEST(TestInsertTemplateDialog)

} // namespace inserttemplatedialog
#include "TestInsertTemplateDialog.moc"
