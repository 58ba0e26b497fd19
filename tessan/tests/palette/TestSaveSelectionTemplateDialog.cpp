// The save-selection-as-template dialog: the rows of tag paths and folders that
// can become placeholders, the names it refuses before the gateway would, where
// the template lives, and the conflict that turns Save into Replace.
#include "ShownAsText.h"
#include "TessanTestRegistry.h"

#include "templates/SaveSelectionTemplateDialog.h"

#include "ostrel/widgets/SegmentedControl.h"

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>

namespace saveselectiontemplatedialog {

using namespace ostrel::tessan;

namespace {

// Builds a label whose value is bound to one tag path, the shape in which the dialog looks for
// tags. Position and size are the same for each label, as the tests that use it look only at the
// paths.
QJsonObject bound(const QString &id, const QString &path)
{
    return {{"id", id},
            {"type", "label"},
            {"x", 10},
            {"y", 20},
            {"width", 80},
            {"height", 30},
            {"props", QJsonObject{{"value", QJsonObject{{"type", "tag"}, {"path", path}}}}}};
}

// Ids follow the position: c0, c1 and so on, taken from the size before the append. A path given
// twice makes two components, which is how the tests get a use count such as (x3).
QJsonArray boundTo(const QStringList &paths)
{
    QJsonArray components;
    for (const QString &path : paths)
        components.append(bound(QStringLiteral("c%1").arg(components.size()), path));
    return components;
}

// Finds the dialog's widgets by object name at each call and keeps none of them, so it also works
// after rows change. It holds only a reference, so the dialog must outlive it.
struct Form {
    SaveSelectionTemplateDialog &dialog;
    // Row numbers start at 0 and run through folder rows and path rows alike. A row that does not
    // exist gives null, which the loops below use as their end.
    QCheckBox *box(int n) const { return dialog.findChild<QCheckBox *>(QStringLiteral("saveTemplateSlot_%1").arg(n)); }
    QLineEdit *slotName(int n) const
    {
        return dialog.findChild<QLineEdit *>(QStringLiteral("saveTemplateSlotName_%1").arg(n));
    }
    QLineEdit *name() const { return dialog.findChild<QLineEdit *>("saveTemplateName"); }
    QPushButton *save() const { return dialog.findChild<QPushButton *>("saveTemplateSave"); }
    QLabel *message() const { return dialog.findChild<QLabel *>("saveTemplateError"); }
    QLabel *id() const { return dialog.findChild<QLabel *>("saveTemplateId"); }
    ui::SegmentedControl *scope() const { return dialog.findChild<ui::SegmentedControl *>("saveTemplateScope"); }
    QComboBox *category() const { return dialog.findChild<QComboBox *>("saveTemplateCategory"); }
    // Here i is the position of a component, not of a row: two components with one path share a
    // row. A missing key or index ends in an empty string, so a wrong structure fails the
    // comparison and does not crash.
    QString path(const QJsonArray &components, int i) const
    {
        return components.at(i).toObject()["props"].toObject()["value"].toObject()["path"].toString();
    }
};

} // namespace

class TestSaveSelectionTemplateDialog : public QObject
{
    Q_OBJECT
private slots:
    // A button without tag bindings is still a valid template: there are no placeholders, the
    // components come back unchanged, and Save is enabled.
    void withoutTagsThereIsNothingToReplace()
    {
        const QJsonArray components{QJsonObject{{"id", "a"}, {"type", "button"}, {"props", QJsonObject{{"text", "Go"}}}}};
        SaveSelectionTemplateDialog dialog(components, "Button", {}, true, {});
        Form form{dialog};
        QVERIFY(dialog.findChild<QLabel *>("saveTemplateNoSlots"));
        QCOMPARE(dialog.findChild<QLabel *>("saveTemplateNoSlots")->text(),
                 QStringLiteral("This selection reads and writes no tags, so there is nothing to replace."));
        QVERIFY(dialog.placeholders().isEmpty());
        QCOMPARE(dialog.parameterizedComponents(), components);
        QVERIFY(form.save()->isEnabled());
        // A blank name blocks Save silently, unlike a bad placeholder name, which also shows a
        // message.
        form.name()->setText("  ");
        QVERIFY(!form.save()->isEnabled());
        QVERIFY(form.message()->isHidden());
        // This dialog is given no picture, yet it returns one of its own with a fixed size of 192
        // x 112.
        QImage picture;
        QVERIFY(picture.loadFromData(dialog.thumbnailPng(), "PNG"));
        QCOMPARE(picture.size(), QSize(192, 112));
    }

    // Six rows fit into the form as they are; the seventh brings in the scroll area.
    void moreThanSixRowsScroll_data()
    {
        QTest::addColumn<int>("paths");
        QTest::addColumn<bool>("scrolls");
        QTest::newRow("six") << 6 << false;
        QTest::newRow("seven") << 7 << true;
    }

    void moreThanSixRowsScroll()
    {
        QFETCH(int, paths);
        QFETCH(bool, scrolls);
        QStringList list;
        // Each path gets a folder of its own, as two tags in one folder would add a folder row.
        // That way the number of rows equals the number of paths, and the limit is tested exactly.
        for (int i = 0; i < paths; ++i)
            list << QStringLiteral("[default]Area%1/Level").arg(i);
        SaveSelectionTemplateDialog dialog(boundTo(list), "Tanks", {}, true, {});
        // The last row must exist in both cases, so no path is dropped when the list grows long.
        QVERIFY(Form{dialog}.box(paths - 1));
        auto *scroll = dialog.findChild<QScrollArea *>("saveTemplateSlots");
        // The scroll area is created only when needed, so its mere presence is the answer. Its
        // height may then vary between 240 and 360.
        QCOMPARE(scroll != nullptr, scrolls);
        if (scroll) {
            QCOMPARE(scroll->minimumHeight(), 240);
            QCOMPARE(scroll->maximumHeight(), 360);
        }
    }

    // Three names go in and two entries come out: the repeated Pumps is merged, and the general
    // category moves to the front without a second one being added.
    void categoriesKeepOneGeneral()
    {
        SaveSelectionTemplateDialog dialog({}, "T", {"Pumps", "general", "Pumps"}, true, {});
        QComboBox *box = Form{dialog}.category();
        QStringList items;
        for (int i = 0; i < box->count(); ++i)
            items << box->itemText(i);
        QCOMPARE(items, (QStringList{"general", "Pumps"}));
        QCOMPARE(dialog.category(), QStringLiteral("General"));
    }

    // Five components hold three different paths, which makes four rows: the Pump folder, Speed,
    // Run and Tank/Level. The folder starts ticked and covers rows 1 and 2.
    void aTickedFolderCoversItsPaths()
    {
        const QJsonArray components =
            boundTo({"[default]Line1/Pump/Speed", "[default]Line1/Pump/Run", "[default]Line1/Pump/Speed", "[default]Line1/Pump/Speed", "[default]Tank/Level"});
        SaveSelectionTemplateDialog dialog(components, "Pump", {}, true, {});
        Form form{dialog};
        // The folder row first, then one row per path.
        QCOMPARE(form.box(0)->text(), QStringLiteral("[default]Line1/Pump/  (instance, 2 tags)"));
        QCOMPARE(form.box(1)->text(), QStringLiteral("[default]Line1/Pump/Speed  (x3)"));
        QCOMPARE(form.box(3)->text(), QStringLiteral("[default]Tank/Level"));
        // The folder's suggested name is the last part of its path.
        QCOMPARE(form.slotName(0)->text(), QStringLiteral("Pump"));
        // Covered rows stay ticked but locked: their tags are replaced too, only through the
        // folder's placeholder.
        for (int row : {1, 2}) {
            QVERIFY(!form.box(row)->isEnabled());
            QVERIFY(!form.slotName(row)->isEnabled());
            QVERIFY(form.box(row)->isChecked());
        }
        // A covered row's name is neither checked nor used.
        form.slotName(1)->setText("2bad");
        QVERIFY(form.save()->isEnabled());
        // An unticked row leaves its path as it is in the template and its name out of the list of
        // placeholders.
        form.box(3)->setChecked(false);
        QVERIFY(!form.slotName(3)->isEnabled());
        QJsonArray out = dialog.parameterizedComponents();
        // The placeholder stands for the whole folder, [default]Line1/Pump, and the rest of the
        // path stays behind it. Both tags thus move together when one value is filled in.
        QCOMPARE(form.path(out, 0), QStringLiteral("{{Pump}}/Speed"));
        QCOMPARE(form.path(out, 1), QStringLiteral("{{Pump}}/Run"));
        QCOMPARE(form.path(out, 4), QStringLiteral("[default]Tank/Level"));
        QCOMPARE(dialog.placeholders(), QStringList{"Pump"});

        // Unticking the folder hands the rows back with their ticks and texts as they were. The
        // name 2bad, ignored until now, counts again and blocks Save.
        form.box(0)->setChecked(false);
        QVERIFY(form.box(1)->isEnabled() && form.box(1)->isChecked() && form.slotName(1)->isEnabled());
        QCOMPARE(form.message()->text(),
                 QStringLiteral("Placeholder names use letters, digits and underscore, and start with a letter."));
        QVERIFY(!form.save()->isEnabled());
        form.slotName(1)->setText("Speed");
        // The result must be fetched anew, since the earlier array is a snapshot. Each path is now
        // replaced as a whole by its own placeholder, with no folder part left in front.
        out = dialog.parameterizedComponents();
        QCOMPARE(form.path(out, 0), QStringLiteral("{{Speed}}"));
        QCOMPARE(form.path(out, 1), QStringLiteral("{{Run}}"));
    }

    // The tag paths come from the view: each row's tip shows its path as written.
    void slotPathsAreTippedAsWritten()
    {
        // Qt shows a tool tip that looks like HTML as rich text, so a path put in unescaped would
        // lose its tags and try to load the picture. The slashes inside the markup also show that
        // the folder ends at the last slash only.
        const QString folder = QStringLiteral("<b>[default]Line1</b><img src=\"/no/such/picture.png\">");
        const QJsonArray components = boundTo({folder + "/Speed", folder + "/Run"});
        SaveSelectionTemplateDialog dialog(components, "Pump", {}, true, {});
        Form form{dialog};
        QStringList tips;
        // The loop stops at the first missing row, so the comparison checks the number and the
        // order of rows as well as their texts.
        for (int row = 0; form.box(row); ++row)
            tips << test::shownText(form.box(row)->toolTip());
        QCOMPARE(tips, (QStringList{folder, folder + "/Speed", folder + "/Run"}));
    }

    // A path may hold a percent sign and a digit (an encoded character of a device's item name)
    // or an ampersand: the row's label shows it as written, with its count.
    void slotLabelsShowPathsAsWritten_data()
    {
        QTest::addColumn<QString>("folder");
        // QString::arg would take the %1 inside this path for a place to fill in, if the count
        // were inserted after the path.
        QTest::newRow("percent and digit") << "[default]Valve%1A";
        // In a check box text a single ampersand marks a shortcut letter and is not drawn, so the
        // label must escape it.
        QTest::newRow("ampersand") << "[default]Pump&Valve";
    }

    void slotLabelsShowPathsAsWritten()
    {
        QFETCH(QString, folder);
        // Open is used twice and Shut once, so the three labels cover each ending: the folder's
        // tag count, a use count, and none.
        const QJsonArray components = boundTo({folder + "/Open", folder + "/Open", folder + "/Shut"});
        SaveSelectionTemplateDialog dialog(components, "Valve", {}, true, {});
        Form form{dialog};
        QStringList labels;
        for (int row = 0; form.box(row); ++row)
            labels << test::shownText(form.box(row));
        QCOMPARE(labels, (QStringList{folder + "/  (instance, 2 tags)", folder + "/Open  (x2)", folder + "/Shut"}));
    }

    void placeholderNamesAndCategoryWithinTheGatewayLimits_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("problem");
        const QString pattern = "Placeholder names use letters, digits and underscore, and start with a letter.";
        // Names that differ only in case are two placeholders, so this pair is accepted.
        QTest::newRow("case differs") << "Level" << "level" << "Tanks" << "";
        QTest::newRow("same name") << "Level" << "Level" << "Tanks" << "Two tags share the placeholder name Level.";
        QTest::newRow("starts with a digit") << "2ndTank" << "Level" << "Tanks" << pattern;
        // A blank is treated like an empty name and gets the same message as a wrong first
        // character.
        QTest::newRow("empty") << " " << "Level" << "Tanks" << pattern;
        // This row and the next sit on both sides of the limit: 64 passes and 65 does not.
        QTest::newRow("64 characters") << QString(64, 'a') << "Level" << "Tanks" << "";
        QTest::newRow("65 characters") << QString(65, 'a') << "Level" << "Tanks"
                                       << "Placeholder names are at most 64 characters long.";
        // 24 two-byte letters are 48 bytes; one more is past the gateway's limit.
        QTest::newRow("category of 48 bytes") << "A" << "B" << QString(24, QChar(0xe4)) << "";
        QTest::newRow("category of 50 bytes") << "A" << "B" << QString(25, QChar(0xe4))
                                              << "A palette category is at most 48 bytes long.";
    }

    void placeholderNamesAndCategoryWithinTheGatewayLimits()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, category);
        QFETCH(QString, problem);
        // The tags lie in different folders, so there is no folder row and the two paths are rows
        // 0 and 1.
        SaveSelectionTemplateDialog dialog(boundTo({"[default]A/Level", "[default]B/Level"}), "Tanks", {}, true, {});
        Form form{dialog};
        // The names are set one after the other, so they may clash for a moment. Only the state
        // after the last change is checked.
        form.slotName(0)->setText(first);
        form.slotName(1)->setText(second);
        form.category()->setCurrentText(category);
        // Save and the message go together: a problem both blocks the button and is explained, and
        // no problem means neither.
        QCOMPARE(form.save()->isEnabled(), problem.isEmpty());
        QCOMPARE(form.message()->isHidden(), problem.isEmpty());
        if (!problem.isEmpty())
            QCOMPARE(form.message()->text(), problem);
    }

    // Follows one dialog through two saves and a failure. The conflict hangs on name and scope,
    // since these decide where the template lands; placeholder names do not, so changing them must
    // leave it standing.
    void scopeIdAndConflict()
    {
        SaveSelectionTemplateDialog dialog(boundTo({"[default]Line1/Pump/Speed", "[default]Line2/Pump/Speed"}),
                                           "Tank #1 (big)", {}, true, {});
        Form form{dialog};
        QCOMPARE(form.slotName(0)->text(), QStringLiteral("Speed"));
        // Both paths end in Speed. The first keeps that name and the second takes its parent
        // folder in front, so the suggested names are different from the start.
        QCOMPARE(form.slotName(1)->text(), QStringLiteral("PumpSpeed"));
        // The id is shown only for the company scope, so the label is empty here and empty again
        // after the switch back.
        QCOMPARE(form.id()->text(), QString());
        QCOMPARE(dialog.scope(), palettetemplate::Source::Project);
        form.scope()->setCurrentIndex(1);
        QCOMPARE(dialog.scope(), palettetemplate::Source::Company);
        QCOMPARE(form.id()->text(), QStringLiteral("Saved as tank-1-big"));
        QCOMPARE(dialog.findChild<QLabel *>("saveTemplateScopeHint")->text(),
                 QStringLiteral("Stored on the gateway. Every project there sees it under Company."));

        QSignalSpy asked(&dialog, &SaveSelectionTemplateDialog::saveRequested);
        form.save()->click();
        dialog.setBusy(true);
        QCOMPARE(form.save()->text(), QStringLiteral("Saving…"));
        QVERIFY(!form.save()->isEnabled() && !form.name()->isEnabled() && !form.scope()->isEnabled());
        dialog.showConflict("A template \"tank-1-big\" already exists.");
        QCOMPARE(form.message()->text(),
                 QStringLiteral("A template \"tank-1-big\" already exists. Press Replace to overwrite it, or change the name."));
        QCOMPARE(form.save()->text(), QStringLiteral("Replace"));
        // A placeholder problem shown and mended gives the gateway's text back.
        form.slotName(1)->setText("Speed");
        // A problem in the form comes before the gateway's text, because it has to be mended
        // before any save, Replace included.
        QCOMPARE(form.message()->text(), QStringLiteral("Two tags share the placeholder name Speed."));
        form.slotName(1)->setText("PumpSpeed");
        QVERIFY(!form.message()->isHidden());
        QVERIFY(form.message()->text().endsWith(QStringLiteral("or change the name.")));
        // The mended name did not cancel the conflict, so this click still asks for a replacement.
        form.save()->click();
        QCOMPARE(asked.size(), 2);
        QCOMPARE(asked.at(0).first().toBool(), false);
        QCOMPARE(asked.at(1).first().toBool(), true);

        // Busy again: a change of scope still drops the conflict, but Save waits for the answer.
        dialog.setBusy(true);
        // The control is locked while the dialog is busy, so the scope is changed from code.
        // Dropping the conflict resets the button's text, and that must not enable it again before
        // the answer.
        form.scope()->setCurrentIndex(0);
        QCOMPARE(form.save()->text(), QStringLiteral("Save template"));
        QVERIFY(!form.save()->isEnabled());
        QVERIFY(form.message()->isHidden());
        QCOMPARE(form.id()->text(), QString());
        // The error ends the busy state and takes the message's place, with the conflict already
        // gone. The next click therefore asks for a plain save, not a replacement.
        dialog.showError("Could not save the template: refused");
        QVERIFY(form.save()->isEnabled() && form.name()->isEnabled());
        QCOMPARE(form.message()->text(), QStringLiteral("Could not save the template: refused"));
        form.save()->click();
        QCOMPARE(asked.at(2).first().toBool(), false);
    }

    // The fourth argument says whether company templates may be saved, and the last one gives the
    // reason when not. The choice stays in the control, disabled, and the reason is held apart
    // from its usual tip.
    void companyCanBeRefused()
    {
        SaveSelectionTemplateDialog dialog({}, "T", {}, false, "Saving company templates needs the Administrator role.");
        // The Form is a temporary, but the control belongs to the dialog, so the pointer stays
        // valid after this line.
        const ui::SegmentedControl *scope = Form{dialog}.scope();
        QVERIFY(!scope->segment(1).enabled);
        QCOMPARE(scope->segment(1).disabledReason, QStringLiteral("Saving company templates needs the Administrator role."));
        QCOMPARE(scope->segment(1).toolTip, QStringLiteral("Every project on this gateway"));
    }
};

TESSAN_TEST(TestSaveSelectionTemplateDialog)

} // namespace saveselectiontemplatedialog
#include "TestSaveSelectionTemplateDialog.moc"
