// The screen template dialog: its rows per placeholder, the route it proposes
// and keeps once typed, when Insert is offered, and the busy and error states
// the window drives it through.
#include "ShownCut.h"
#include "TessanTestRegistry.h"

#include "templates/InsertScreenTemplateDialog.h"
#include "templates/InsertTemplateDialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace insertscreentemplatedialog {

using namespace ostrel::tessan;

// Drives the real dialog through its child widgets, found by object name, and reads back what it
// shows and returns. Two free functions are checked first from a table: the one that turns a
// template name into a route and the one that judges a tag path. The longest test walks a single
// dialog through filling rows, browsing, typing a route, inserting, failing and changing template,
// so each step starts from the state the previous one left. The remaining tests give the dialog
// too many placeholders or a huge description, the latter also to the palette's insert dialog.
class TestInsertScreenTemplateDialog : public QObject
{
    Q_OBJECT
private slots:
    void routesAndPaths_data()
    {
        // Both functions share one table, so every column is a string and the "function" column
        // says which of them a row is for.
        QTest::addColumn<QString>("function");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("route of two words") << "route" << "Tank overview" << "/tank-overview";
        // Two blanks, a dash and another blank stand between the words, yet they become a single
        // hyphen.
        QTest::newRow("route with a dash between blanks") << "route" << "Pump  – Skid 2" << "/pump-skid-2";
        // A letter outside the route's alphabet is dropped and not transliterated, so the route
        // starts at the "l".
        QTest::newRow("route drops other letters") << "route" << QString::fromUtf8("Ölstand") << "/lstand";
        // With nothing left of the name the result is empty, not a lone "/".
        QTest::newRow("route of nothing usable") << "route" << "***" << "";
        QTest::newRow("path with blanks inside") << "path" << "[DEFAULT]Area1/Tank 3/Level" << "yes";
        QTest::newRow("path of blanks") << "path" << "   " << "no";
        QTest::newRow("path holding a placeholder") << "path" << "{{Tank}}" << "no";
        QTest::newRow("path with a control character") << "path" << "[default]A\tB" << "no";
    }

    void routesAndPaths()
    {
        QFETCH(QString, function);
        QFETCH(QString, input);
        QFETCH(QString, expected);
        // Rows not marked "route" go to the path check, whose bool is spelled "yes" or "no" to fit
        // the string column.
        if (function == "route")
            QCOMPARE(routeFromTemplateName(input), expected);
        else
            QCOMPARE(isValidTagPath(input) ? QStringLiteral("yes") : QStringLiteral("no"), expected);
    }

    void rowsRouteAndInsert()
    {
        // The callback captures both variables by reference, so they are declared before the
        // dialog and outlive it.
        QString browsedWith;
        QWidget *browsedOver = nullptr;
        // The first template has two placeholders and is the one selected at the start. The second
        // has neither name nor description nor placeholders, which tests the fallbacks further
        // down.
        InsertScreenTemplateDialog dialog({{"tank", "Tank overview", "A tank with its level", {"Level", "Pump"}},
                                           {"plain", "", "", {}}},
                                          [&browsedWith, &browsedOver](const QString &current, QWidget *over,
                                                                       std::function<void(const QString &)>) {
                                              browsedWith = current;
                                              browsedOver = over; // the picker is cancelled: no pick comes back
                                          });
        auto *insert = dialog.findChild<QPushButton *>("insertTemplateInsert");
        auto *route = dialog.findChild<QLineEdit *>("insertTemplateRoute");
        QCOMPARE(dialog.currentTemplateId(), QStringLiteral("tank"));
        QCOMPARE(route->text(), QStringLiteral("/tank-overview"));
        QCOMPARE(dialog.findChild<QLabel *>("insertTemplateDescription")->text(), QStringLiteral("A tank with its level"));
        // The proposed route alone is not enough: both tag paths are still empty.
        QVERIFY(!insert->isEnabled());
        auto *level = dialog.findChild<QLineEdit *>("insertTemplatePath_Level");
        auto *pump = dialog.findChild<QLineEdit *>("insertTemplatePath_Pump");
        // QVERIFY leaves the test on failure, so the rows are not dereferenced when the dialog has
        // not made them.
        QVERIFY(level && pump);
        level->setText(" [default]Line1 ");
        pump->setText("{{Pump}}");
        // One usable path does not make up for the other, which is still an unfilled placeholder.
        QVERIFY(!insert->isEnabled());
        pump->setText("[default]Line1/Pump");
        QVERIFY(insert->isEnabled());
        // The returned paths are trimmed: " [default]Line1 " in the row comes back as
        // "[default]Line1".
        QCOMPARE(dialog.tagPathsByPlaceholder(), (QMap<QString, QString>{{"Level", "[default]Line1"}, {"Pump", "[default]Line1/Pump"}}));
        dialog.findChild<QPushButton *>("insertTemplateBrowse_Level")->click();
        // The picker starts from the trimmed path, while the row itself keeps its blanks, as a
        // cancelled pick must not rewrite what was typed.
        QCOMPARE(browsedWith, QStringLiteral("[default]Line1"));
        QCOMPARE(browsedOver, &dialog);
        QCOMPARE(level->text(), QStringLiteral(" [default]Line1 "));

        // Key clicks act as a user's typing and emit textEdited, which setText does not. The X
        // lands behind the proposed text and gives "/tank-overviewX".
        QTest::keyClicks(route, "X");
        QVERIFY(!insert->isEnabled()); // capitals are no route
        route->clear();
        QTest::keyClicks(route, "/tank");
        QVERIFY(insert->isEnabled());
        // The spy has to exist before the click, since it records only signals emitted after it is
        // connected.
        QSignalSpy asked(&dialog, &InsertScreenTemplateDialog::insertRequested);
        insert->click();
        QCOMPARE(asked.size(), 1);
        dialog.setBusy(true);
        QCOMPARE(insert->text(), QStringLiteral("Inserting…"));
        // While busy, both the button and the route are locked, so the request cannot be repeated
        // or changed under way.
        QVERIFY(!insert->isEnabled() && !route->isEnabled());
        dialog.showError("A page with route \"/tank\" already exists.");
        // The dialog is never shown in this test, so isVisible would be false for each child;
        // isHidden tells whether the label itself was hidden.
        QVERIFY(!dialog.findChild<QLabel *>("insertTemplateError")->isHidden());
        // Showing an error also ends the busy state: nothing calls setBusy(false) in between.
        QVERIFY(insert->isEnabled() && route->isEnabled());

        // Another template keeps the typed route and has nothing to ask.
        dialog.findChild<QListWidget *>("insertTemplateList")->setCurrentRow(1);
        // A template without a name is listed under its id.
        QCOMPARE(dialog.findChild<QListWidget *>("insertTemplateList")->currentItem()->text(), QStringLiteral("plain"));
        // Had the route not been typed, the new selection could propose its own; the typed one
        // stays.
        QCOMPARE(route->text(), QStringLiteral("/tank"));
        QVERIFY(dialog.findChild<QLabel *>("insertTemplateError")->isHidden());
        QVERIFY(dialog.tagPathsByPlaceholder().isEmpty());
        // No placeholders means no paths to wait for, so the kept route is enough.
        QVERIFY(insert->isEnabled());
    }

    // A template file may name any number of tags: past the rows the dialog makes it is said and
    // not offered, and rows asked for afterwards stop there too.
    void aTemplateAskingForTooManyTagsIsNotOffered()
    {
        // The loop runs up to and including kMaxPlaceholderRows, which makes one name more than
        // the limit.
        QStringList many;
        for (int i = 0; i <= kMaxPlaceholderRows; ++i)
            many << QStringLiteral("T%1").arg(i);
        InsertScreenTemplateDialog dialog({{"huge", "Huge", "", many}, {"tank", "Tank", "", {"Level"}}}, {});
        auto *insert = dialog.findChild<QPushButton *>("insertTemplateInsert");
        // Not even the first row is made: a list over the limit gives no rows at all, not a
        // shortened set.
        QVERIFY(!dialog.findChild<QLineEdit *>("insertTemplatePath_T0"));
        QVERIFY(!insert->isEnabled());
        dialog.findChild<QListWidget *>("insertTemplateList")->setCurrentRow(1);
        dialog.findChild<QLineEdit *>("insertTemplatePath_Level")->setText("[default]Line1");
        // Choosing a template within the limit makes Insert available again, so the refusal does
        // not stick to the dialog.
        QVERIFY(insert->isEnabled());
        dialog.askForPlaceholders(QStringLiteral("tank"), many);
        QVERIFY(!dialog.findChild<QLineEdit *>("insertTemplatePath_T0"));
        // The path and route were good a moment ago, so it is the new list of placeholders that
        // turns Insert off.
        QVERIFY(!insert->isEnabled());
    }

    // A template's description is the gateway's text in a wrapped label: both insert dialogs show
    // it cut, as a line of 65 536 blanks is never laid out; a short one shows whole.
    void aTemplatesDescriptionIsCut_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("shown");
        // The blanks sit between two words, so trimming the ends would not shorten the text; only
        // "Level" is expected to be found.
        const QString blanks = QStringLiteral("Level") + QString(70000, u' ') + QStringLiteral("flow");
        const QString lines = QStringLiteral("Level\n").repeated(5000);
        // Each of the three descriptions runs against both dialogs, which gives six rows.
        for (const char *dialog : {"screen", "palette"}) {
            QTest::addRow("%s, a line of 70 000 blanks", dialog) << dialog << blanks << QStringLiteral("Level");
            QTest::addRow("%s, thousands of lines", dialog) << dialog << lines << QStringLiteral("Level");
            // The line break in the expected text proves that nothing was added behind "A tank",
            // such as a mark for a cut.
            QTest::addRow("%s, short", dialog) << dialog << QStringLiteral("A tank") << QStringLiteral("A tank\n");
        }
    }
    void aTemplatesDescriptionIsCut()
    {
        QFETCH(QString, dialog);
        QFETCH(QString, description);
        QFETCH(QString, shown);
        // The two dialogs share only the QDialog base, through which the rest of the test shows
        // and searches them.
        std::unique_ptr<QDialog> opened;
        if (dialog == QLatin1String("screen")) {
            opened = std::make_unique<InsertScreenTemplateDialog>(
                QList<KestorProjectClient::ScreenTemplateInfo>{{"tank", "Tank", description, {"Level"}}}, BrowseTagPathFunction{});
        } else {
            palettetemplate::Entry entry;
            entry.id = QStringLiteral("tank");
            entry.name = QStringLiteral("Tank");
            entry.description = description;
            opened = std::make_unique<InsertTemplateDialog>(entry, QStringList{"Level"}, false, false, BrowseTagPathFunction{});
        }
        // The window must really be shown, so that the labels are laid out and the scroll area has
        // its final height.
        opened->show();
        QVERIFY(QTest::qWaitForWindowExposed(opened.get(), 30000));
        QStringList texts;
        for (const QLabel *label : opened->findChildren<QLabel *>())
            texts << label->text();
        // Labels are joined by line breaks with one more at the end, so a short description is
        // followed by a break whether it has its own label or is the first line of a longer one.
        const QString all = texts.join(QLatin1Char('\n')) + QLatin1Char('\n');
        QVERIFY2(all.contains(shown), qPrintable(all.left(300)));
        // Every label is held to the bounds, not just the one with the description.
        for (const QString &text : std::as_const(texts))
            VERIFY_SHOWN_CUT(text, 22, 501);
        // However long the description, the tag rows keep room enough for a few of them.
        if (const auto *rows = opened->findChild<QScrollArea *>(QStringLiteral("insertTemplateRowsScroll")))
            QVERIFY2(rows->height() >= 8 * rows->fontMetrics().lineSpacing(), qPrintable(QString::number(rows->height())));
        else
            QVERIFY(dialog != QLatin1String("screen"));
    }
};

// The .moc include after the namespace is needed because a class with Q_OBJECT is declared in a
// .cpp file.
TESSAN_TEST(TestInsertScreenTemplateDialog)

} // namespace insertscreentemplatedialog
#include "TestInsertScreenTemplateDialog.moc"
