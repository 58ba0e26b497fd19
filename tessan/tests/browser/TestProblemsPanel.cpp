// The problems panel: what a validation run found, grouped by screen, the
// unavailable notice, where a double-click leads, the project search, and a
// missing tag found by the real gateway's tag check.
#include "TessanTestRegistry.h"

#include "browser/ProblemsPanel.h"
#include "clients/GatewayFixture.h"
#include "clients/KestorTagClient.h"
#include "model/ProblemsValidation.h"

#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTreeWidget>

namespace problemspanel {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;
using projectindex::Problem;

namespace {

// Flattens the tree into lines: a group's heading, then its rows indented by two spaces, with both
// columns joined by a bar. A row with an empty second column ends in the bar.
QStringList rowTexts(QTreeWidget *tree)
{
    QStringList out;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *group = tree->topLevelItem(i);
        out << group->text(0);
        for (int j = 0; j < group->childCount(); ++j)
            out << QStringLiteral("  ") + group->child(j)->text(0) + QLatin1Char('|') + group->child(j)->text(1);
    }
    return out;
}

// Returns null when there is no such group or the group has no rows, so callers should have made
// sure of a row before using it.
QTreeWidgetItem *firstChild(QTreeWidget *tree, int group = 0)
{
    return tree->topLevelItem(group) ? tree->topLevelItem(group)->child(0) : nullptr;
}

} // namespace

class TestProblemsPanel : public QObject
{
    Q_OBJECT
private slots:
    void problemsGroupedByScreen()
    {
        ProblemsPanel panel;
        // The signal carries the number of problems and whether an error is among them. An empty
        // run sends it too.
        QSignalSpy counts(&panel, &ProblemsPanel::problemCountChanged);
        panel.showProblems({});
        // takeFirst() removes the signal it reads, so each later check sees the one sent by its
        // own run.
        QCOMPARE(counts.takeFirst(), (QVariantList{0, false}));
        // The panel is never shown in this test, so isVisible() would be false for every part of
        // it; isHidden() tells what was hidden on purpose.
        QVERIFY(panel.summaryLabel()->isHidden());
        QCOMPARE(panel.problemsStack()->currentWidget(), panel.emptyStatePage());
        QCOMPARE(panel.emptyStatePage()->findChild<QLabel *>("ostrelEmptyStateTitle")->text(), QStringLiteral("No problems"));

        // The fields are severity, kind, message, screen, component id and place. A single warning
        // leaves the error flag false.
        panel.showProblems({{"warning", "k", "W", "B", "", "props.a"}});
        QCOMPARE(counts.takeFirst(), (QVariantList{1, false}));
        QCOMPARE(panel.summaryLabel()->text(), QStringLiteral("1 problem"));

        // Views B and A are mixed on purpose, and one problem has no view at all. One error among
        // the four is enough to set the flag.
        panel.showProblems({{"warning", "k", "first", "B", "c1", "loc"},
                            {"error", "k", "second", "A", "", ""},
                            {"warning", "k", "third", "B", "", ""},
                            {"warning", "k", "whole", "", "", ""}});
        QCOMPARE(counts.takeFirst(), (QVariantList{4, true}));
        QCOMPARE(panel.summaryLabel()->text(), QStringLiteral("4 problems"));
        // Groups stand in the order their view first turns up, so B comes before A. "third" joins
        // B although A came in between, and the problem without a view goes under "(project)".
        QCOMPARE(rowTexts(panel.problemsTree()),
                 (QStringList{"B (2)", "  first|loc", "  third|", "A (1)", "  second|", "(project) (1)", "  whole|"}));
        QVERIFY(panel.problemsTree()->topLevelItem(0)->font(0).bold());

        // The current problem's detail.
        panel.problemsTree()->setCurrentItem(firstChild(panel.problemsTree()));
        // The message and the place are put on two lines.
        QCOMPARE(panel.detailLabel()->text(), QStringLiteral("first\nloc"));
        QVERIFY(!panel.detailLabel()->isHidden());
        // A group heading has no problem of its own, so the detail is hidden and does not go on
        // showing the row selected before.
        panel.problemsTree()->setCurrentItem(panel.problemsTree()->topLevelItem(1));
        QVERIFY(panel.detailLabel()->isHidden());

        // A view name that reads as a placeholder is the view's name, not a place for the count.
        panel.showProblems({{"warning", "k", "odd", "Tank %1", "", ""}});
        // Filling the heading by one arg() after another would put the count into the name's own
        // "%1", giving "Tank 1" in place of "Tank %1".
        QCOMPARE(rowTexts(panel.problemsTree()), (QStringList{"Tank %1 (1)", "  odd|"}));
    }

    void hugeProjectTextIsShownCut()
    {
        // A tag path or view name of a megabyte, quoted by a problem: the wrapped detail line laid
        // it out whole at each selection and resize (9 s a selection). Shown cut; the jump
        // still gets the whole names.
        const QString path = QStringLiteral("[D]") + QString(1 << 20, QLatin1Char('p'));
        const QString view = QStringLiteral("View ") + QString(1 << 20, QLatin1Char('v'));
        ProblemsPanel panel;
        // The panel gets a real size and is shown, so that its text goes through layout as it
        // would in use.
        panel.resize(300, 600);
        panel.show();
        panel.showProblems({{"error", "brokenTagPath", QStringLiteral("Tag not found: ") + path, view, "c1", "bindings.value.path"}});
        QTreeWidgetItem *group = panel.problemsTree()->topLevelItem(0);
        // The heading gets a tighter limit than the detail line. On failure the size is printed
        // and not the text, which could be huge.
        QVERIFY2(group->text(0).size() < 300, qPrintable(QString::number(group->text(0).size())));
        QVERIFY(group->text(0).startsWith(QStringLiteral("View vvv")));
        // The name has to be cut before the count is added; cutting the finished heading would
        // lose the count at its end.
        QVERIFY(group->text(0).endsWith(QStringLiteral(" (1)")));
        QTreeWidgetItem *row = firstChild(panel.problemsTree());
        panel.problemsTree()->setCurrentItem(row);
        const QString detail = panel.detailLabel()->text();
        QVERIFY2(detail.size() < 1000, qPrintable(QString::number(detail.size())));
        QVERIFY(detail.startsWith(QStringLiteral("Tag not found: [D]ppp")));
        // The place still ends the detail, so the long message is cut on its own and not together
        // with what follows it.
        QVERIFY(detail.endsWith(QStringLiteral("\nbindings.value.path")));
        QVERIFY(row->toolTip(0).size() < 1000);
        QSignalSpy jumps(&panel, &ProblemsPanel::jumpToComponent);
        // Calls the handler directly, so the test does not depend on where the row is drawn.
        panel.onProblemsItemDoubleClicked(row, 0);
        QCOMPARE(jumps.size(), 1);
        // The jump must get the full view name: the cut text of the heading would match no view.
        QCOMPARE(jumps.first(), (QVariantList{"c1", view}));
    }

    // A view, component or query named with a megabyte, found by the search: its row laid the
    // name out whole on each paint (1 s a paint). Shown cut; what a row opens gets the whole name.
    // So is a hit's place, when it names a property key of a megabyte.
    void hugeNamesInTheSearchAreShownCut()
    {
        const QString view = QStringLiteral("View ") + QString(1 << 20, QLatin1Char('v'));
        const QString pump = QStringLiteral("View pump ") + QString(1 << 20, QLatin1Char('p'));
        const QString query = QStringLiteral("View query ") + QString(1 << 20, QLatin1Char('q'));
        const QString key = QStringLiteral("k") + QString(1 << 20, QLatin1Char('k'));
        // Two values of this component match the search: the name under props.meta, and "view 2"
        // under the megabyte key.
        const QVariantMap component{{"id", "c1"}, {"type", "label"},
                                    {"props", QVariantMap{{"meta", QVariantMap{{"name", pump}}}, {key, "view 2"}}}};
        ProblemsPanel panel;
        panel.resize(300, 600);
        panel.show();
        // The payload has the shape of a project: screens with a tree of components, and named
        // queries beside them.
        panel.setSearchPayload({{"screens", QVariantList{QVariantMap{
                                                {"name", view},
                                                {"root", QVariantMap{{"id", "root"}, {"type", "coordinate"},
                                                                     {"children", QVariantList{component}}}}}}},
                                {"namedQueries", QVariantList{QVariantMap{{"name", query}}}}});
        // All three signals write into one list, so their order and any unexpected one show in a
        // single comparison.
        QStringList heard;
        connect(&panel, &ProblemsPanel::openScreenRequested, this, [&](const QString &s) { heard << "screen " + s; });
        connect(&panel, &ProblemsPanel::openQueryRequested, this, [&](const QString &q) { heard << "query " + q; });
        connect(&panel, &ProblemsPanel::jumpToComponent, this,
                [&](const QString &c, const QString &s) { heard << "jump " + c + " " + s; });
        panel.setSearchQuery(QStringLiteral("view"));
        // The results are not there at once after the query is set, so the test waits. Three
        // groups are expected: the component, the screen and the query.
        QTRY_COMPARE_WITH_TIMEOUT(panel.searchTree()->topLevelItemCount(), 3, 30000);
        // In the order of the groups. The search text is "view" and the names begin with "View",
        // so the match ignores case.
        const QStringList starts{QStringLiteral("View pump ppp"), QStringLiteral("View vvv"), QStringLiteral("View query qqq")};
        for (int group = 0; group < 3; ++group) {
            QTreeWidgetItem *row = firstChild(panel.searchTree(), group);
            QVERIFY2(row->text(0).size() < 1000, qPrintable(QString::number(row->text(0).size())));
            QVERIFY(row->text(0).startsWith(starts.at(group)));
            QVERIFY(row->toolTip(0).size() < 1000);
            panel.onSearchItemDoubleClicked(row, 0);
        }
        // What is opened gets the names at full length, although each row showed a cut one.
        QCOMPARE(heard, (QStringList{"jump c1 " + view, "screen " + view, "query " + query}));
        QTreeWidgetItem *atKey = panel.searchTree()->topLevelItem(0)->child(0);
        // One row for each of the component's two matches. The first of them is the one under the
        // huge key, whose place stands in the second column.
        QCOMPARE(panel.searchTree()->topLevelItem(0)->childCount(), 2);
        QVERIFY2(atKey->text(1).size() < 1000, qPrintable(QString::number(atKey->text(1).size())));
        // The place is cut at its end, so it still says which part of the component holds the
        // match.
        QVERIFY(atKey->text(1).startsWith(QStringLiteral("props.kkk")));
        QVERIFY(atKey->toolTip(1).size() < 1000);
    }

    // Without the gateway's tag check the rows are what was found without it, and the panel
    // says the tag paths went unchecked; nothing of an earlier run stays listed.
    void tagPathsNotChecked()
    {
        ProblemsPanel panel;
        QSignalSpy counts(&panel, &ProblemsPanel::problemCountChanged);
        // Looks the label up anew at each call, so it reads what the last run left there.
        const auto emptyTitle = [&panel] {
            return panel.emptyStatePage()->findChild<QLabel *>("ostrelEmptyStateTitle")->text();
        };
        const auto emptyDetail = [&panel] {
            return panel.emptyStatePage()->findChild<QLabel *>("ostrelEmptyStateDetail")->text();
        };
        // The first run lists a missing tag for A. The next one comes without the tag check, so
        // that row must go: nothing has confirmed it again.
        panel.showProblems({{"error", "brokenTagPath", "Tag not found: [D]Gone", "A", "c1", ""},
                            {"error", "noRecognisedContainer", "no container", "B", "", ""}});
        // The second argument is the reason the tag check gave no answer. The other problems are
        // still listed beside it.
        panel.showProblems({{"error", "noRecognisedContainer", "no container", "B", "", ""}},
                           "the gateway said <b>no</b>\nsecond line");
        QCOMPARE(rowTexts(panel.problemsTree()), (QStringList{"B (1)", "  no container|"}));
        QCOMPARE(counts.last(), (QVariantList{1, true}));
        // Only the first line of the reason fits the summary; the ellipsis stands for the rest.
        QCOMPARE(panel.summaryLabel()->text(), QStringLiteral("1 problem — tag paths not checked: the gateway said <b>no</b>…"));
        // With plain text the label shows the reason's markup as typed and does not interpret it.
        QCOMPARE(panel.summaryLabel()->textFormat(), Qt::PlainText);
        // A tooltip has no text format to set and Qt guesses from the content, so here the markup
        // has to be escaped.
        QVERIFY2(!panel.summaryLabel()->toolTip().contains(QStringLiteral("<b>")), qPrintable(panel.summaryLabel()->toolTip()));
        QVERIFY(!panel.summaryLabel()->isHidden());

        // No rows and no tag check: the title must not say "No problems", as the tag paths may
        // well hold some.
        panel.showProblems({}, "no Kestor connection");
        QCOMPARE(panel.problemsStack()->currentWidget(), panel.emptyStatePage());
        // With the empty page in front, the reason is given there and the summary line is not
        // needed.
        QVERIFY(panel.summaryLabel()->isHidden());
        QCOMPARE(emptyTitle(), QStringLiteral("Tag paths not checked"));
        QVERIFY2(emptyDetail().endsWith(QStringLiteral("Kestor could not check the tag paths: no Kestor connection")),
                 qPrintable(emptyDetail()));

        // A checked run afterwards says so no more.
        panel.showProblems({{"warning", "k", "W", "B", "", ""}});
        QCOMPARE(panel.summaryLabel()->text(), QStringLiteral("1 problem"));
        panel.showProblems({});
        // The reason belongs to one run only. After a checked run with no findings the plain title
        // is back.
        QCOMPARE(emptyTitle(), QStringLiteral("No problems"));

        // Nothing checked at all: the last list goes, it may no longer hold.
        panel.showProblems({{"warning", "k", "W", "B", "", ""}});
        panel.showValidationUnavailable("offline");
        // Unlike a run without the tag check, this leaves no rows at all, and the count is
        // announced as zero without errors.
        QCOMPARE(panel.problemsTree()->topLevelItemCount(), 0);
        QCOMPARE(counts.last(), (QVariantList{0, false}));
        QVERIFY(panel.summaryLabel()->isHidden());
        QCOMPARE(emptyTitle(), QStringLiteral("Validation unavailable"));
        QCOMPARE(emptyDetail(), QStringLiteral("offline"));
    }

    void doubleClickLeadsToItsPlace_data()
    {
        // "expected" is the one signal a double-click should send, written as its name and
        // arguments; an empty text means none.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("component");
        QTest::addColumn<QString>("expected");
        // The view name carries the prefix "Pipeline: ", which is taken off before the signal, so
        // the receiver gets "Boiler trip".
        QTest::newRow("pipeline node") << "pipelineNode" << "Pipeline: Boiler trip" << "n7" << "pipeline Boiler trip n7";
        // The same with the prefix "Script: ", which leads to the graph script.
        QTest::newRow("graph script node") << "scriptNode" << "Script: Shift" << "n1" << "graph Shift n1";
        // The kind alone does not decide. Without the prefix there is no pipeline to name, so the
        // row is treated like any component in a view.
        QTest::newRow("node without its prefix") << "pipelineNode" << "Boiler trip" << "n7" << "jump n7 Boiler trip";
        QTest::newRow("component") << "brokenTagPath" << "Main" << "c1" << "jump c1 Main";
        // With a view but no component, the view itself is opened.
        QTest::newRow("screen") << "noRecognisedContainer" << "Main" << "" << "screen Main";
        // Neither a view nor a component: the double-click must send nothing, not a signal with
        // empty arguments.
        QTest::newRow("project") << "other" << "" << "" << "";
    }

    void doubleClickLeadsToItsPlace()
    {
        QFETCH(QString, kind);
        QFETCH(QString, screen);
        QFETCH(QString, component);
        QFETCH(QString, expected);
        ProblemsPanel panel;
        // All four signals are heard, so one sent in addition to the right one, or in its place,
        // fails the comparison.
        QStringList heard;
        connect(&panel, &ProblemsPanel::openPipelineRequested, this,
                [&](const QString &p, const QString &n) { heard << "pipeline " + p + " " + n; });
        connect(&panel, &ProblemsPanel::openGraphScriptRequested, this, [&](const QString &s, const QString &n) { heard << "graph " + s + " " + n; });
        connect(&panel, &ProblemsPanel::jumpToComponent, this,
                [&](const QString &c, const QString &s) { heard << "jump " + c + " " + s; });
        connect(&panel, &ProblemsPanel::openScreenRequested, this, [&](const QString &s) { heard << "screen " + s; });
        panel.showProblems({{"error", kind, "m", screen, component, ""}});
        panel.onProblemsItemDoubleClicked(panel.problemsTree()->topLevelItem(0), 0);
        QVERIFY(heard.isEmpty()); // a group row leads nowhere
        panel.onProblemsItemDoubleClicked(firstChild(panel.problemsTree()), 0);
        // An empty list joins to an empty text, which is how the project row's lack of a signal is
        // checked.
        QCOMPARE(heard.join(';'), expected);
    }

    // Return on a row leads where a double-click does, on both pages.
    void enterLeadsWhereADoubleClickDoes()
    {
        ProblemsPanel panel;
        QStringList heard;
        connect(&panel, &ProblemsPanel::jumpToComponent, this,
                [&](const QString &c, const QString &s) { heard << "jump " + c + " " + s; });
        connect(&panel, &ProblemsPanel::openScreenRequested, this, [&](const QString &s) { heard << "screen " + s; });
        panel.show();
        panel.activateWindow();
        // Key presses go to the widget with the focus, which needs an active window; the wait
        // allows for a slow desktop.
        QVERIFY(QTest::qWaitForWindowActive(&panel, 30000));
        panel.showProblems({{"error", "brokenTagPath", "m", "Main", "c1", ""}});
        QTreeWidget *problems = panel.problemsTree();
        problems->setFocus();
        problems->setCurrentItem(problems->topLevelItem(0));
        QTest::keyClick(problems, Qt::Key_Return);
        QVERIFY(heard.isEmpty()); // a group row leads nowhere
        problems->setCurrentItem(firstChild(problems));
        QTest::keyClick(problems, Qt::Key_Return);
        // The keypad's Enter has a key code of its own, apart from Return, so both are pressed and
        // two jumps are expected.
        QTest::keyClick(problems, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(heard, (QStringList{"jump c1 Main", "jump c1 Main"}));

        // Forgets the jumps of the problems page, so the last comparison covers the search page
        // alone.
        heard.clear();
        // The root has no children, so the screen's name is the only match for "pump".
        panel.setSearchPayload({{"screens", QVariantList{QVariantMap{{"name", "Pump overview"},
                                                                     {"root", QVariantMap{{"id", "root"}, {"type", "coordinate"}}}}}}});
        panel.setSearchQuery(QStringLiteral("pump"));
        QTRY_VERIFY_WITH_TIMEOUT(panel.searchTree()->topLevelItemCount() > 0, 30000);
        // The focus was on the problems tree and has to move, or Return would go to the wrong
        // page.
        panel.searchTree()->setFocus();
        panel.searchTree()->setCurrentItem(firstChild(panel.searchTree()));
        QTest::keyClick(panel.searchTree(), Qt::Key_Return);
        QCOMPARE(heard, (QStringList{"screen Pump overview"}));
    }

    void searchesTheProject()
    {
        ProblemsPanel panel;
        // Matches twice: the component through its id, and its binding through the tag path.
        const QVariantMap component{{"id", "pump1"}, {"type", "label"},
                                    {"bindings", QVariantMap{{"text", QVariantMap{{"type", "tag"}, {"path", "[default]Pump/Speed"}}}}}};
        panel.setSearchPayload({{"screens", QVariantList{QVariantMap{{"name", "Pump overview"},
                                                                     {"root", QVariantMap{{"id", "root"}, {"type", "coordinate"},
                                                                                          {"children", QVariantList{component}}}}}}},
                                {"namedQueries", QVariantList{QVariantMap{{"name", "Pump runs"}}}}});
        QStringList heard;
        connect(&panel, &ProblemsPanel::openScreenRequested, this, [&](const QString &s) { heard << "screen " + s; });
        connect(&panel, &ProblemsPanel::openQueryRequested, this, [&](const QString &q) { heard << "query " + q; });
        connect(&panel, &ProblemsPanel::jumpToComponent, this,
                [&](const QString &c, const QString &s) { heard << "jump " + c + " " + s; });

        // The blanks around the word are dropped, as " pump " would otherwise match none of these
        // names. Setting a query also brings the search page to the front.
        panel.setSearchQuery(" pump ");
        QCOMPARE(panel.currentPage(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(panel.searchTree()->topLevelItemCount() > 0, 30000);
        // Takes the first word of each heading, its kind, so the test does not depend on what
        // follows it.
        QStringList groups;
        for (int i = 0; i < panel.searchTree()->topLevelItemCount(); ++i)
            groups << panel.searchTree()->topLevelItem(i)->text(0).section(' ', 0, 0);
        // The groups come in this order, and the indexes used below rely on it: 1 is the binding,
        // 2 the screen and 3 the query.
        QCOMPARE(groups, (QStringList{"Component", "Binding", "Screen", "Query"}));
        panel.onSearchItemDoubleClicked(firstChild(panel.searchTree(), 2), 0);
        panel.onSearchItemDoubleClicked(firstChild(panel.searchTree(), 3), 0);
        panel.onSearchItemDoubleClicked(firstChild(panel.searchTree(), 1), 0);
        // A binding has no place of its own to open, so its row leads to the component that holds
        // it.
        QCOMPARE(heard, (QStringList{"screen Pump overview", "query Pump runs", "jump pump1 Pump overview"}));

        // One letter is too short to search for: "p" occurs in every name here, yet the old
        // results go and none take their place.
        panel.searchEdit()->setText("p");
        QTRY_COMPARE_WITH_TIMEOUT(panel.searchTree()->topLevelItemCount(), 0, 30000);
        panel.focusProblemsTab();
        QCOMPARE(panel.currentPage(), 0);
    }

    void missingTagFromTheRealGateway()
    {
        GatewayFixture gateway;
        QVERIFY(gateway.start());
        KestorTagClient client(gateway.baseUrl(), gateway.token());
        ProblemsValidation validation;
        // The validation does not know the client; it hands the paths to this function and waits
        // for `done`. The client is captured by reference and declared earlier, so it outlives the
        // validation.
        validation.setTagValidator([&client, this](const QStringList &paths, ProblemsValidation::TagValidationDone done) {
            // `done` is copied into the inner callback, since the answer may arrive after this
            // function has returned.
            client.validateTags(this, paths, [done](bool ok, const QStringList &missing, const QString &error) {
                done(ok, missing, error);
            });
        });
        ProblemsPanel panel;
        // Connected before the run, so the results go straight from the validation into the panel.
        connect(&validation, &ProblemsValidation::problemsReady, &panel, &ProblemsPanel::showProblems);
        QSignalSpy opened(&panel, &ProblemsPanel::jumpToComponent);
        const QVariantMap bound{{"id", "lvl"}, {"type", "label"},
                                {"bindings", QVariantMap{{"text", QVariantMap{{"type", "tag"}, {"path", "[default]Gone/Level"}}}}}};
        // The label is bound to a tag path the gateway does not have, and only the gateway can
        // tell that.
        validation.run({{"screens", QVariantList{QVariantMap{
                                        {"name", "Tank"},
                                        {"root", QVariantMap{{"id", "root"}, {"type", "coordinate"}, {"children", QVariantList{bound}}}}}}}});
        QTRY_VERIFY_WITH_TIMEOUT(panel.problemsTree()->topLevelItemCount() > 0, 20000);
        QTreeWidgetItem *group = panel.problemsTree()->topLevelItem(0);
        QCOMPARE(group->text(0).section(' ', 0, 0), QStringLiteral("Tank"));
        // Looks for the row by its text, because the group may hold other problems and their order
        // is not under test.
        QTreeWidgetItem *row = nullptr;
        for (int i = 0; i < group->childCount(); ++i)
            if (group->child(i)->text(0) == QStringLiteral("Tag not found: [default]Gone/Level"))
                row = group->child(i);
        // On failure all rows are printed, which shows what was found in place of the missing tag.
        QVERIFY2(row, qPrintable(rowTexts(panel.problemsTree()).join('\n')));
        panel.onProblemsItemDoubleClicked(row, 0);
        QCOMPARE(opened.size(), 1);
        // Component id first, then the view: the check by the gateway must not lose where the
        // binding sits.
        QCOMPARE(opened.first(), (QVariantList{"lvl", "Tank"}));
    }
};

TESSAN_TEST(TestProblemsPanel)

} // namespace problemspanel
#include "TestProblemsPanel.moc"
