// The Source Control dock, offscreen: against the real gateway on its own
// repository with the git command-line tool as the independent check, and
// against a fixture server for the status shapes a test cannot make the gateway give.
#include "ShownAsText.h"
#include "TessanTestRegistry.h"
#include "clients/GatewayFixture.h"
#include "clients/GitCli.h"
#include "shell/ShellTests.h"

#include "clients/KestorGitClient.h"
#include "ostrel/net/TextCut.h"
#include "ui/sourcecontrol/GitDockPanel.h"

#include <QFile>
#include <QFutureWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <memory>

namespace gitdockpanel {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;
using git::KestorGitClient;

namespace {

// Fills a GitDockPanel through a KestorGitClient or straight through showStatus, then reads its
// widgets back as text and clicks on them. Slots that need odd, huge or slow answers build a
// fixture server whose handler picks the reply by request target; the others share one gateway and
// compare the panel with what git reports in its repository. QtTest runs slots in the order they
// are declared, and the gateway slots build on what earlier ones left committed or saved. Answers
// arrive through the event loop, so checks that depend on one wait for it first, up to this limit.
constexpr int kWaitMs = 20000;
// The text of the tree's single row when there is nothing to list, both before a client is set and
// after everything was committed.
const QString kNothing = QStringLiteral("Nothing to commit — the gateway matches its last commit.");
// Relative to the repository root, so the same string serves as the row's path in the panel and as
// an argument to git.
const QString kMainPath = QStringLiteral("projects/Plant/screens/Main.json");

// Only the title varies. The gateway slots save with "two", "three" and "four" after the "one" of
// the start, so each save changes the content of the Main screen.
QJsonObject plantProject(const QString &title)
{
    return QJsonObject{{"name", "Plant"},
                       {"screens", QJsonArray{QJsonObject{{"name", "Main"},
                                                          {"root", QJsonObject{{"id", "root"}, {"type", "coordinate"},
                                                                               {"title", title}}}}}}};
}

// The tree as text: sections, and their rows indented with the change after a bar.
QStringList treeRows(QTreeWidget *tree)
{
    // A row comes out as "  Screen  Plant › Main | Modified", so one list comparison covers order,
    // nesting and both columns. A placeholder without children gives just its own text.
    QStringList rows;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *section = tree->topLevelItem(i);
        rows << section->text(0);
        for (int c = 0; c < section->childCount(); ++c)
            rows << QStringLiteral("  ") + section->child(c)->text(0) + QStringLiteral(" | ") + section->child(c)->text(1);
    }
    return rows;
}

// Looks a row up by the full path kept in its user data, because the visible text may be cut or
// have its escapes read back. Gives null when the section does not exist or no row matches, which
// lets callers poll with it until a status has arrived.
QTreeWidgetItem *rowWithPath(QTreeWidget *tree, int section, const QString &path)
{
    QTreeWidgetItem *top = tree->topLevelItem(section);
    for (int c = 0; top && c < top->childCount(); ++c)
        if (top->child(c)->data(0, Qt::UserRole).toString() == path)
            return top->child(c);
    return nullptr;
}

// The rectangle is in viewport coordinates, so the clicks go to the viewport and not to the tree
// itself. The item must be in an expanded section and scrolled into view, or the point misses it.
// The first click also makes the row current, as a user's would, and so changes the diff shown.
void doubleClick(QTreeWidget *tree, QTreeWidgetItem *item)
{
    const QPoint at = tree->visualItemRect(item).center();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
}

// The panel with what it needs to be looked at.
struct ShownPanel {
    // Declared first because members are initialised in this order and the pointers below are
    // looked up inside the panel. They are borrowed: the panel owns the widgets.
    GitDockPanel panel;
    QTreeWidget *tree;
    QPlainTextEdit *diff;
    QPlainTextEdit *message;
    QPushButton *commit;
    QLabel *status;
    QLabel *branch;
    QLabel *hint;
    // The object names tie the tests to the panel. A widget renamed there leaves a null pointer
    // here.
    ShownPanel()
        : tree(panel.findChild<QTreeWidget *>("gitChangesTree"))
        , diff(panel.findChild<QPlainTextEdit *>("gitDiffView"))
        , message(panel.findChild<QPlainTextEdit *>("gitCommitMessage"))
        , commit(panel.findChild<QPushButton *>("gitCommitButton"))
        , status(panel.findChild<QLabel *>("gitStatusLabel"))
        , branch(panel.findChild<QLabel *>("gitBranchLabel"))
        , hint(panel.findChild<QLabel *>("gitCommitHint"))
    {
        // The panel has to be shown and have a size, since isVisible, the row rectangles and the
        // clicks all depend on it.
        panel.resize(900, 500);
        panel.show();
    }
};

} // namespace

// Holds one gateway for all its slots, seeded with the Plant project and started only in
// initTestCase. Slots that save or commit change the repository for those after them, so a new
// slot has to leave it as the next one expects or be placed with care. The slots with a fixture
// server or showStatus do not touch it.
class TestGitDockPanel : public QObject
{
    Q_OBJECT

    GatewayFixture m_gateway{QJsonObject{{"projects", QJsonArray{plantProject(QStringLiteral("one"))}}}};
    // The gateway's data directory is itself the git work tree, so git runs here and paths start
    // at "projects/".
    QString repo() const { return m_gateway.dataDir(); }

private slots:
    void initTestCase()
    {
        // When a check fails in initTestCase, QtTest does not run the other slots, so they may
        // rely on a running gateway and on the first commit.
        QVERIFY(m_gateway.start());
        // What the first start wrote, committed, so each test starts from a clean repository.
        QCOMPARE(m_gateway.call("POST", "/api/git/commit", {{"message", "start"}}).status, 201);
    }

    void describeFile_data()
    {
        // The expected values are read by QTEST under these column names, so a name changed here
        // must change in describeFile too.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("project");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("isScreen");
        // Files outside a project folder have an empty project and keep their full file name,
        // suffix included.
        QTest::newRow("gitignore") << ".gitignore" << "Source control settings" << "" << ".gitignore" << false;
        QTest::newRow("gateway file") << "ostrel_project.json" << "Gateway configuration" << "" << "ostrel_project.json" << false;
        QTest::newRow("nested gitignore") << "projects/.gitignore" << "Project list" << "" << ".gitignore" << false;
        // Inside a project the ".json" suffix is taken off the name, so project.json reads
        // "project".
        QTest::newRow("project settings") << "projects/Plant/project.json" << "Project settings" << "Plant" << "project" << false;
        QTest::newRow("page settings") << "projects/Plant/pages.json" << "Page settings" << "Plant" << "pages" << false;
        QTest::newRow("other project file") << "projects/Plant/styles.json" << "Project file" << "Plant" << "styles" << false;
        // The suffix is matched by exact case: ".JSON" is not removed and stays in the name.
        QTest::newRow("upper-case suffix") << "projects/Plant/notes.JSON" << "Project file" << "Plant" << "notes.JSON" << false;
        QTest::newRow("screen") << "projects/Plant/screens/Main.json" << "Screen" << "Plant" << "Main" << true;
        // Folders below screens belong to the screen's name, joined with a slash, which is the
        // name a double-click has to pass on.
        QTest::newRow("screen in a folder") << "projects/Plant/screens/Group/Pump.json" << "Screen" << "Plant" << "Group/Pump" << true;
        QTest::newRow("script") << "projects/Plant/scripts/startup.json" << "Script" << "Plant" << "startup" << false;
        QTest::newRow("project script") << "projects/P/projectScripts/lib.json" << "Project script" << "P" << "lib" << false;
        QTest::newRow("named query") << "projects/P/namedQueries/q.json" << "Named query" << "P" << "q" << false;
        QTest::newRow("pipeline") << "projects/P/alarmPipelines/night.json" << "Alarm pipeline" << "P" << "night" << false;
        QTest::newRow("report") << "projects/P/reporting/shift.json" << "Report" << "P" << "shift" << false;
        QTest::newRow("component") << "projects/P/componentLibrary/valve.json" << "Component" << "P" << "valve" << false;
        // An unknown folder falls back to the general kind, and the folder does not appear in the
        // name: "a", not "agents/a".
        QTest::newRow("unknown folder") << "projects/P/agents/a.json" << "Project file" << "P" << "a" << false;
        // Names as the project holds them: the gateway's "%XX" escapes read back, nothing else.
        QTest::newRow("escaped screen") << "projects/Plant/screens/Line 1%3A Filler %7E2.json" << "Screen" << "Plant"
                                        << "Line 1: Filler ~2" << true;
        QTest::newRow("escaped folder and edges") << "projects/Plant%2E/screens/%2Ehidden/Tank%20.json" << "Screen"
                                                  << "Plant." << ".hidden/Tank " << true;
        // An ordinary letter is unescaped here because CON is a device name on Windows. Compare
        // "%41" further down, which stays because a plain A needs no escape.
        QTest::newRow("escaped device name") << "projects/%43ON/pages.json" << "Page settings" << "CON" << "pages" << false;
        // None of these is read back: a percent sign without digits, lower-case hex, an escaped
        // slash, letters that are not hex, and an escape broken off at the end. Reading "%2F" back
        // would turn one name into a folder and a file.
        QTest::newRow("not an escape") << "projects/P/screens/100%/a%2f%2F%zz%4.json" << "Screen" << "P"
                                       << "100%/a%2f%2F%zz%4" << true;
        // Escapes the gateway would not write stay as they are: another name's file is not its screen.
        QTest::newRow("needless escape") << "projects/P/screens/%41.json" << "Screen" << "P" << "%41" << true;
        // A dot is escaped at the edge of a name, as in "%2Ehidden" above, but not in the middle,
        // so this one stays as written.
        QTest::newRow("inner dot escaped") << "projects/P/screens/a%2Eb.json" << "Screen" << "P" << "a%2Eb" << true;
        // Here just one of the two dots is escaped, so the text is left alone; the next row has
        // both escaped and reads as "..".
        QTest::newRow("half-escaped dots") << "projects/P/screens/.%2E.json" << "Screen" << "P" << ".%2E" << true;
        QTest::newRow("escaped dots") << "projects/P/screens/%2E%2E.json" << "Screen" << "P" << ".." << true;
        QTest::newRow("escaped script end") << "projects/P/projectScripts/x%20.py" << "Project script" << "P" << "x .py"
                                            << false;
        // A colon is escaped wherever it stands in a name, so unlike a space or a dot it needs no
        // edge beside it.
        QTest::newRow("escaped script") << "projects/P/projectScripts/a%3Ab.py" << "Project script" << "P" << "a:b.py"
                                        << false;
        // The ".py" is the gateway's only after a project script's body, never after a screen, a folder or a project.
        QTest::newRow("script end on a screen") << "projects/P/screens/x%20.py.json" << "Screen" << "P" << "x%20.py"
                                                << true;
        // The ".py" counts only at the end of the last segment. In a folder's name the dot before
        // it is an inner one, so its escape stays.
        QTest::newRow("script end on a folder") << "projects/P/projectScripts/a%2E.py/b.py" << "Project script" << "P"
                                                << "a%2E.py/b.py" << false;
        QTest::newRow("script end on a project") << "projects/P%2E.py/pages.json" << "Page settings" << "P%2E.py"
                                                 << "pages" << false;
        // Taking off ".json" leaves "x%20.py", and that ".py" is part of the name, so the space is
        // not at its end and the escape stays.
        QTest::newRow("script end on a script's settings") << "projects/P/projectScripts/x%20.py.json"
                                                           << "Project script" << "P" << "x%20.py" << false;
        // The doubled slash is not collapsed: the empty segment before the file gives "/x", which
        // differs from a screen named "x".
        QTest::newRow("empty segments kept") << "projects/P/screens//x.json" << "Screen" << "P" << "/x" << true;
    }

    void describeFile()
    {
        QFETCH(QString, path);
        // The function is static and works on the path text alone, so no panel or repository is
        // needed.
        const GitDockPanel::FileDescription d = GitDockPanel::describeFile(path);
        QTEST(d.kind, "kind");
        QTEST(d.project, "project");
        QTEST(d.name, "name");
        QTEST(d.isScreen, "isScreen");
    }

    void changeLabels()
    {
        // The words are matched by exact case. "Added" with a capital and the empty text both fall
        // through to "Modified", the label for anything not recognised.
        const QList<std::pair<QString, QString>> labels{{"added", "Added"},     {"deleted", "Deleted"},
                                                        {"renamed", "Renamed"}, {"typechange", "Type changed"},
                                                        {"modified", "Modified"}, {"Added", "Modified"},
                                                        {"", "Modified"}};
        for (const auto &[change, label] : labels)
            QCOMPARE(GitDockPanel::changeLabel(change), label);
    }

    void withoutAClientAndItsHints()
    {
        ShownPanel p;
        QCOMPARE(p.panel.objectName(), QStringLiteral("gitDockPanel"));
        QCOMPARE(p.branch->text(), QStringLiteral("Gateway source control"));
        QCOMPARE(treeRows(p.tree), QStringList{kNothing});
        // The placeholder stands for no file, so it must not be selectable like a file row.
        QVERIFY(!(p.tree->topLevelItem(0)->flags() & Qt::ItemIsSelectable));
        // Without any call to setCanCommit the panel takes it that committing is not allowed, and
        // this hint is the first one seen.
        QCOMPARE(p.hint->text(), QStringLiteral("Committing needs the Source Control capability. You can still see what changed."));
        QVERIFY(p.hint->isVisible());
        // A null client is a valid argument: the panel stays usable and says it is not connected.
        p.panel.setClient(nullptr);
        QCOMPARE(p.status->text(), QStringLiteral("Not connected to a gateway."));

        bool unsaved = true;
        // The panel calls this function whenever it works out its hint. The lambda reads the
        // variable by reference, so changing it alters the next answer but tells the panel nothing
        // by itself.
        p.panel.unsavedEditsProbe = [&unsaved] { return unsaved; };
        p.panel.setCanCommit(true);
        QCOMPARE(p.hint->text(), QStringLiteral("You have unsaved edits in Tessan. A commit records what the gateway holds — "
                                                "save first to include them."));
        unsaved = false;
        // Typing makes the panel ask the probe again, which now says no, so the hint goes. The
        // button stays off all the same: there is a message, but no client and nothing to commit.
        QTest::keyClicks(p.message, "x");
        QVERIFY(p.hint->text().isEmpty());
        QVERIFY(!p.hint->isVisible());
        QVERIFY(!p.commit->isEnabled());
        // Told of an edit while the message stays as it is.
        unsaved = true;
        // This call is the only thing that tells the panel here, since neither the message nor the
        // right to commit has changed.
        p.panel.unsavedEditsChanged();
        QVERIFY(p.hint->isVisible());
        QVERIFY(p.hint->text().startsWith(QStringLiteral("You have unsaved edits in Tessan.")));
    }

    void statusShapesFromAFixtureServer()
    {
        // Each entry brings one shape to the rows: an empty branch name, a screen in a folder, a
        // gateway file, a screen of another project, a changed type, and one path that stands in
        // both lists.
        const QByteArray status = R"({"branch":"","head":"0123456789abcdef",
            "uncommitted":[{"path":"projects/Plant/screens/Group/Pump.json","change":"added"},
                           {"path":"ostrel_project.json","change":"modified"},
                           {"path":"projects/Other/screens/Main.json","change":"renamed","oldPath":"projects/Other/screens/Old.json"},
                           {"path":"projects/Plant/screens/logo.json","change":"typechange"}],
            "outOfBand":[{"path":"projects/Plant/screens/Group/Pump.json","change":"modified"}]})";
        const QByteArray diff = R"({"files":[{"path":"ostrel_project.json","change":"modified","binary":false,"patch":"@@ -1 +1 @@\n-a\n+b\n"},
            {"path":"projects/Plant/screens/logo.json","change":"typechange","binary":true}]})";
        // The handler captures this by reference, so the test can turn the failing diff into a
        // good one without another server.
        int diffStatus = 500;
        ostrel::test::FixtureHttpServer server([&](const ostrel::test::FixtureRequest &request) {
            if (request.target.startsWith("/api/git/status"))
                return ostrel::test::FixtureReply{200, status};
            if (request.target.startsWith("/api/git/diff"))
                return diffStatus == 200 ? ostrel::test::FixtureReply{200, diff}
                                         : ostrel::test::FixtureReply{diffStatus, R"({"error":"disk on fire"})"};
            // Any other request gets a commit's answer. The commit further down relies on it for
            // the id.
            return ostrel::test::FixtureReply{201, R"({"id":"feedfacecafebeef0000"})"};
        });
        // Counts the requests the server has received for a target. That is how the test tells an
        // answer from the cache from one fetched again, as both look alike in the view.
        const auto requests = [&server](const QByteArray &prefix) {
            return std::count_if(server.seen.cbegin(), server.seen.cend(),
                                 [&prefix](const ostrel::test::FixtureRequest &r) { return r.target.startsWith(prefix); });
        };
        KestorGitClient client(server.baseUrl(), QStringLiteral("tok"));
        ShownPanel p;
        p.panel.projectName = QStringLiteral("Plant");
        QSignalSpy opened(&p.panel, &GitDockPanel::openScreenRequested);
        p.panel.setClient(&client);
        // setClient sets this text before it returns. It can be compared without waiting because
        // the event loop has not run yet.
        QCOMPARE(p.status->text(), QStringLiteral("Reading the gateway's status…"));
        // An empty branch name is shown as "(detached)", and the head is cut to its first eight
        // characters.
        QTRY_COMPARE_WITH_TIMEOUT(p.branch->text(), QStringLiteral("On branch (detached) at 01234567"), kWaitMs);
        QVERIFY(p.status->text().isEmpty());
        // Rows keep the order of the reply, and the number in a section's title counts its files.
        // Screens of projects other than the open one are listed as well.
        const QStringList expected{"Not yet committed (4)",
                                   "  Screen  Plant › Group/Pump | Added",
                                   "  Gateway configuration  ostrel_project.json | Modified",
                                   "  Screen  Other › Main | Renamed",
                                   "  Screen  Plant › logo | Type changed",
                                   "Edited outside Kestor (1)",
                                   "  Screen  Plant › Group/Pump | Modified"};
        QCOMPARE(treeRows(p.tree), expected);
        QVERIFY(p.tree->topLevelItem(0)->isFirstColumnSpanned());
        for (int section : {0, 1}) { // open, their files on view, every change label whole
            QTreeWidgetItem *top = p.tree->topLevelItem(section);
            QVERIFY(top->isExpanded());
            // A child of a collapsed section has an empty rectangle, so this shows the row is
            // really laid out.
            QVERIFY(!p.tree->visualItemRect(top->child(0)).isEmpty());
            for (int f = 0; f < top->childCount(); ++f)
                QVERIFY2(p.tree->fontMetrics().horizontalAdvance(top->child(f)->text(1)) < p.tree->columnWidth(1),
                         qPrintable(top->child(f)->text(1)));
        }
        QVERIFY(p.tree->topLevelItem(1)->toolTip(0).startsWith(QStringLiteral("These files differ from what the gateway")));
        // Only a screen of the open project gets the double-click hint. The same kind of row from
        // the project Other, checked next, has the bare path.
        QCOMPARE(p.tree->topLevelItem(0)->child(0)->toolTip(0),
                 QStringLiteral("projects/Plant/screens/Group/Pump.json — double-click to open it in the canvas"));
        QCOMPARE(p.tree->topLevelItem(0)->child(2)->toolTip(0), QStringLiteral("projects/Other/screens/Main.json"));

        // A file in both lists reads as edited outside from either row; no diff is asked for.
        const QString outside = QStringLiteral("Edited outside Kestor. This is not part of the next commit, and there is "
                                               "nothing here to import — make the change through Tessan or Vestrin instead.");
        p.tree->setCurrentItem(p.tree->topLevelItem(0)->child(0));
        QCOMPARE(p.diff->toPlainText(), outside);
        p.tree->setCurrentItem(p.tree->topLevelItem(1)->child(0));
        QCOMPARE(p.diff->toPlainText(), outside);
        // Both rows were answered from the status alone, without a request.
        QCOMPARE(requests("/api/git/diff"), 0);

        // A failed diff says so and leaves the cache unloaded: the next selection asks again.
        p.tree->setCurrentItem(p.tree->topLevelItem(0)->child(1));
        QCOMPARE(p.diff->toPlainText(), QStringLiteral("Loading…"));
        QTRY_COMPARE_WITH_TIMEOUT(p.diff->toPlainText(), QStringLiteral("Could not load the diff: disk on fire"), kWaitMs);
        diffStatus = 200;
        p.tree->setCurrentItem(p.tree->topLevelItem(0)->child(3));
        QTRY_COMPARE_WITH_TIMEOUT(p.diff->toPlainText(), QStringLiteral("Binary file."), kWaitMs);
        // One request failed and one succeeded. The failure was not kept as an answer, or the
        // second would not have been sent.
        QCOMPARE(requests("/api/git/diff"), 2);
        // Loaded once per status: the other rows come from the cache.
        p.tree->setCurrentItem(p.tree->topLevelItem(0)->child(1));
        QCOMPARE(p.diff->toPlainText(), QStringLiteral("@@ -1 +1 @@\n-a\n+b\n"));
        p.tree->setCurrentItem(p.tree->topLevelItem(0)->child(2));
        // The renamed screen is listed in the status but has no entry in the diff reply. That
        // counts as nothing to show, not as an error or a reason to ask again.
        QCOMPARE(p.diff->toPlainText(), QStringLiteral("No text difference to show."));
        QCOMPARE(requests("/api/git/diff"), 2);
        // A section row clears the view, so its placeholder shows.
        p.tree->setCurrentItem(p.tree->topLevelItem(0));
        QVERIFY(p.diff->toPlainText().isEmpty());
        QCOMPARE(p.diff->placeholderText(), QStringLiteral("Select a file to see what will be committed."));

        // Only a screen of the open project opens; the section row and other files do nothing.
        doubleClick(p.tree, p.tree->topLevelItem(0)->child(0));
        QCOMPARE(opened.count(), 1);
        // takeFirst also empties the spy, so the count of zero below covers just the three
        // double-clicks that follow.
        QCOMPARE(opened.takeFirst().at(0).toString(), QStringLiteral("Group/Pump"));
        doubleClick(p.tree, p.tree->topLevelItem(0)->child(2));
        doubleClick(p.tree, p.tree->topLevelItem(0)->child(1));
        // A double-click on a section also folds it by Qt's default, which is why the tree is
        // expanded again before the refresh.
        doubleClick(p.tree, p.tree->topLevelItem(0));
        QCOMPARE(opened.count(), 0);
        // The double-clicks moved the selection from row to row, yet the cache answered each time.
        QCOMPARE(requests("/api/git/diff"), 2);

        // A new status drops the cache; the selected row comes back with its diff asked for anew.
        p.tree->expandAll();
        p.tree->setCurrentItem(p.tree->topLevelItem(0)->child(1));
        // The refresh rebuilds the tree, so the earlier row items must not be used after it.
        p.panel.refresh();
        QTRY_COMPARE_WITH_TIMEOUT(requests("/api/git/diff"), 3, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(p.diff->toPlainText(), QStringLiteral("@@ -1 +1 @@\n-a\n+b\n"), kWaitMs);
        // The selection is restored by path and not by position, which still works when the new
        // status lists the files in another order.
        QCOMPARE(p.tree->currentItem()->data(0, Qt::UserRole).toString(), QStringLiteral("ostrel_project.json"));

        // One commit at a time: while one is on its way the button stays off, whatever is typed.
        p.panel.setCanCommit(true);
        QTest::keyClicks(p.message, "fix");
        // All conditions hold now: a client, uncommitted files, the right to commit and a message
        // that is not blank.
        QVERIFY(p.commit->isEnabled());
        QSignalSpy committed(&p.panel, &GitDockPanel::committed);
        QTest::mouseClick(p.commit, Qt::LeftButton);
        QVERIFY(!p.commit->isEnabled());
        QCOMPARE(p.status->text(), QStringLiteral("Committing…"));
        // The edit falls into the time the commit is on its way. Typing makes the panel work out
        // the button's state again, and the pending commit has to win over the new text.
        QTest::keyClicks(p.message, "!");
        QVERIFY(!p.commit->isEnabled());
        // The button is disabled, so this click does nothing. The single commit request counted
        // below confirms it.
        QTest::mouseClick(p.commit, Qt::LeftButton);
        QVERIFY(committed.wait(kWaitMs));
        // The signal carries the full id, while the label shows its first eight characters.
        QCOMPARE(committed.takeFirst().at(0).toString(), QStringLiteral("feedfacecafebeef0000"));
        QCOMPARE(requests("/api/git/commit"), 1);
        // The message was taken at the click: the "!" typed later is not in the body, and it is
        // cleared from the box along with the rest.
        QCOMPARE(server.seen.last().body, QByteArray(R"({"message":"fix"})"));
        QCOMPARE(p.status->text(), QStringLiteral("Committed feedface."));
        QVERIFY(p.message->toPlainText().isEmpty());
    }

    // A branch name is the gateway's text: one of a megabyte laid the panel out for 18 s and made it
    // millions of pixels wide. The label shows its start, the tip a longer start, the rest is cut.
    void aLongBranchNameIsShownCut()
    {
        ShownPanel p;
        const QString branch = QStringLiteral("line-3/") + QString(1000000, QChar(u'b'));
        // showStatus takes a status directly, so the long name needs no server, JSON or client.
        p.panel.showStatus({branch, QStringLiteral("0123456789"), {}, {}});
        // Only the branch is cut, before it is put into the sentence, so the commit after it stays
        // readable.
        QCOMPARE(p.branch->text(), QStringLiteral("On branch %1 at 01234567")
                                       .arg(cutWithEllipsis(branch, GitDockPanel::kMaxShownBranchChars)));
        QVERIFY(p.branch->toolTip().size() < 2 * GitDockPanel::kMaxBranchTipChars);
        QVERIFY(p.branch->toolTip().contains(QStringLiteral("line-3/bbb")));
        // The label takes part in the panel's minimum width, so a name left whole would show up
        // here as a huge value.
        QVERIFY(p.panel.minimumSizeHint().width() < 4000);
        // A name that fits is shown whole, with no tip.
        p.panel.showStatus({QStringLiteral("main"), QStringLiteral("0123456789"), {}, {}});
        // The same panel is used again, so this also shows that the tip of the long name is
        // removed and not left standing.
        QCOMPARE(p.branch->text(), QStringLiteral("On branch main at 01234567"));
        QVERIFY(p.branch->toolTip().isEmpty());
    }

    // A path is the gateway's text too: two of 5 MB held the designer 10 s on the first layout and
    // near 6 s on every paint. Such a row shows the start of its name, and its tip the start of the
    // path; the path it stands for stays whole, so its diff and double-click still find the file.
    void aLongPathIsShownCut()
    {
        const QString name = QString(5000000, QChar(u'a'));
        const QString path = QStringLiteral("projects/Plant/screens/") + name + QStringLiteral(".json");
        ShownPanel p;
        p.panel.projectName = QStringLiteral("Plant");
        QSignalSpy opened(&p.panel, &GitDockPanel::openScreenRequested);
        p.panel.showStatus({QStringLiteral("main"), QStringLiteral("0123456789"), {{path, "modified", {}}}, {}});
        // Finding the row by its whole path shows that the path in the user data was not cut with
        // the text.
        QTreeWidgetItem *row = rowWithPath(p.tree, 0, path);
        QVERIFY(row);
        // The limit applies to the row's full text, so the kind and the project use up part of it
        // before the name begins.
        QCOMPARE(row->text(0), cutWithEllipsis(QStringLiteral("Screen  Plant › ") + name, GitDockPanel::kMaxShownRowChars));
        QVERIFY(row->toolTip(0).size() < 2 * GitDockPanel::kMaxPathTipChars);
        QVERIFY(shownText(row->toolTip(0)).startsWith(QStringLiteral("projects/Plant/screens/aaaa")));
        doubleClick(p.tree, row);
        QCOMPARE(opened.count(), 1);
        // The signal carries all five million characters. A cut name would ask for a screen that
        // does not exist.
        QCOMPARE(opened.at(0).at(0).toString(), name);
        // The longest path the gateway writes (a 200-byte project folder, a 195-character name) is shown whole.
        const QString project(200, u'P');
        const QString longest(195, u'n');
        const QString written = QStringLiteral("projects/") + project + QStringLiteral("/screens/") + longest +
                                QStringLiteral(".json");
        p.panel.showStatus({QStringLiteral("main"), QStringLiteral("0123456789"), {{written, "modified", {}}}, {}});
        QTreeWidgetItem *whole = rowWithPath(p.tree, 0, written);
        QVERIFY(whole);
        // The row is 8 characters of kind, 200 of project, 3 of separator and 195 of name, 406 in
        // all. kMaxShownRowChars must not go below that, or ordinary long names would be cut too.
        QCOMPARE(whole->text(0), QStringLiteral("Screen  ") + project + QStringLiteral(" › ") + longest);
    }

    // The uncommitted diff holds every changed file's patch. Rows walked through with the arrow keys
    // before it has come wait for the one read on its way (it shows the row current by then) rather
    // than each asking the gateway for the whole diff again; a failure says so on the current row.
    void rowsWalkedWhileTheDiffIsReadAskOnce()
    {
        QJsonArray uncommitted;
        QJsonArray files;
        for (const char *name : {"A", "B", "C", "D"}) {
            const QString path = QStringLiteral("projects/Plant/screens/%1.json").arg(QLatin1String(name));
            uncommitted.append(QJsonObject{{"path", path}, {"change", "modified"}});
            // Each patch is its own file's letter, so the text in the view tells which row it
            // belongs to.
            files.append(QJsonObject{{"path", path}, {"change", "modified"}, {"patch", QStringLiteral("+%1\n").arg(QLatin1String(name))}});
        }
        const QByteArray status = QJsonDocument(QJsonObject{{"branch", "main"}, {"head", "0123456789"},
                                                            {"uncommitted", uncommitted}})
                                      .toJson(QJsonDocument::Compact);
        const QByteArray diff = QJsonDocument(QJsonObject{{"files", files}}).toJson(QJsonDocument::Compact);
        // Read by the handler at each request, so the first diff can fail and the next succeed on
        // the same server.
        bool diffFails = false;
        ostrel::test::FixtureHttpServer server([&](const ostrel::test::FixtureRequest &request) {
            if (request.target.startsWith("/api/git/status"))
                return ostrel::test::FixtureReply{200, status};
            ostrel::test::FixtureReply reply = diffFails ? ostrel::test::FixtureReply{500, R"({"error":"disk on fire"})"}
                                                         : ostrel::test::FixtureReply{200, diff};
            reply.delayMs = 300; // still on its way while the rows are walked
            return reply;
        });
        const auto diffReads = [&server] {
            return std::count_if(server.seen.cbegin(), server.seen.cend(),
                                 [](const ostrel::test::FixtureRequest &r) { return r.target.startsWith("/api/git/diff"); });
        };
        KestorGitClient client(server.baseUrl(), QStringLiteral("tok"));
        // Counts finished replies of any kind: the status makes one, the failed diff two and the
        // good diff three.
        QSignalSpy answered(client.findChild<QNetworkAccessManager *>(), &QNetworkAccessManager::finished);
        ShownPanel p;
        p.panel.setClient(&client);
        QTRY_COMPARE_WITH_TIMEOUT(p.tree->topLevelItem(0)->childCount(), 4, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(answered.size(), 1, kWaitMs);

        diffFails = true;
        p.tree->setFocus();
        // Selecting A starts the read, and the key moves on to B while it is pending. The failure
        // must appear on B without a second request.
        p.tree->setCurrentItem(p.tree->topLevelItem(0)->child(0));
        QTest::keyClick(p.tree, Qt::Key_Down);
        QCOMPARE(p.diff->toPlainText(), QStringLiteral("Loading…"));
        QTRY_COMPARE_WITH_TIMEOUT(p.diff->toPlainText(), QStringLiteral("Could not load the diff: disk on fire"), kWaitMs);
        QCOMPARE(diffReads(), 1);

        diffFails = false;
        // From B the keys go to C, back to B, to C again and on to D. The first step starts a new
        // read because the last one failed, and the others join it.
        QTest::keyClick(p.tree, Qt::Key_Down);
        QTest::keyClick(p.tree, Qt::Key_Up);
        QTest::keyClick(p.tree, Qt::Key_Down);
        QTest::keyClick(p.tree, Qt::Key_Down);
        QCOMPARE(p.diff->toPlainText(), QStringLiteral("Loading…"));
        QTRY_COMPARE_WITH_TIMEOUT(p.diff->toPlainText(), QStringLiteral("+D\n"), kWaitMs);
        // Waiting for the third reply and then counting the requests shows that the four steps
        // cost one read: two diffs in all, the failed one and this one.
        QTRY_COMPARE_WITH_TIMEOUT(answered.size(), 3, kWaitMs);
        QCOMPARE(diffReads(), 2);
        // Going back to C is compared at once, as its patch came with the same reply.
        QTest::keyClick(p.tree, Qt::Key_Up);
        QCOMPARE(p.diff->toPlainText(), QStringLiteral("+C\n"));
        QCOMPARE(diffReads(), 2);
    }

    // A status of a copied folder's worth and patches of megabytes: each section lists so many rows
    // and says how many more, the diff view shows the start of a patch and says how much it leaves
    // out, and the rows shown act as ever.
    void aLongStatusAndALargePatchAreShownCut()
    {
        using P = GitDockPanel;
        const QString tallPath = QStringLiteral("projects/Plant/screens/Tall.json");
        const QString widePath = QStringLiteral("projects/Plant/screens/Wide.json");
        const QString markedPath = QStringLiteral("projects/Plant/screens/Marked.json");
        // The four files with patches come first, so they fall within the rows shown however many
        // are added after them.
        QJsonArray uncommitted{QJsonObject{{"path", kMainPath}, {"change", "modified"}},
                               QJsonObject{{"path", tallPath}, {"change", "modified"}},
                               QJsonObject{{"path", widePath}, {"change", "modified"}},
                               QJsonObject{{"path", markedPath}, {"change", "modified"}}};
        // Starts at 4, after the named files, and fills the list to five over the limit, so the
        // note must say 5.
        for (qsizetype i = uncommitted.size(); i < P::kMaxRowsPerSection + 5; ++i)
            uncommitted.append(QJsonObject{{"path", QStringLiteral("projects/Plant/scripts/s%1.json").arg(i)},
                                           {"change", "added"}});
        QJsonArray outOfBand;
        for (int i = 0; i < 200000; ++i)
            outOfBand.append(QJsonObject{{"path", QStringLiteral("projects/Copy/screens/%1.json").arg(i)}, {"change", "added"}});
        const QByteArray status = QJsonDocument(QJsonObject{{"branch", "main"}, {"head", "0123456789abcdef"},
                                                            {"uncommitted", uncommitted}, {"outOfBand", outOfBand}})
                                      .toJson(QJsonDocument::Compact);
        // A project file of megabytes on one line; one of many short lines; one of many long lines.
        const QString oneLine = QStringLiteral("+") + QString(8 * 1024 * 1024, u'x');
        const QString tall = QStringLiteral("+line\n").repeated(P::kMaxShownPatchLines + 10);
        // Each line is 1501 characters with its break, and they are expected whole, so the limit
        // for one line has to be at least 1500. A thousand of them pass the limit on the whole
        // view instead.
        const QString wideLine = QString(1500, u'y') + QLatin1Char('\n');
        const QString wide = wideLine.repeated(1000);
        // A long line whose cut falls between a letter and its accent.
        const QString markedStart = QStringLiteral("+") + QString(P::kMaxShownPatchLineChars - 2, u'x');
        const QString marked = markedStart + QStringLiteral("e\u0301") + QString(10, u'z');
        const auto patch = [](const QString &path, const QString &text) {
            return QJsonObject{{"path", path}, {"change", "modified"}, {"binary", false}, {"patch", text}};
        };
        const QByteArray diff =
            QJsonDocument(QJsonObject{{"files", QJsonArray{patch(kMainPath, oneLine), patch(tallPath, tall),
                                                           patch(widePath, wide), patch(markedPath, marked)}}})
                .toJson(QJsonDocument::Compact);
        ostrel::test::FixtureHttpServer server([&](const ostrel::test::FixtureRequest &request) {
            if (request.target.startsWith("/api/git/status"))
                return ostrel::test::FixtureReply{200, status};
            if (request.target.startsWith("/api/git/diff"))
                return ostrel::test::FixtureReply{200, diff};
            return ostrel::test::FixtureReply{404, R"({"error":"no"})"};
        });
        KestorGitClient client(server.baseUrl(), QStringLiteral("tok"));
        ShownPanel p;
        p.panel.projectName = QStringLiteral("Plant");
        QSignalSpy opened(&p.panel, &GitDockPanel::openScreenRequested);
        p.panel.setClient(&client);
        QTRY_COMPARE_WITH_TIMEOUT(p.tree->topLevelItemCount(), 2, kWaitMs);

        // The titles give the full number of files, and only the note tells how many of them have
        // no row.
        const struct {
            QString title;
            qsizetype notShown;
        } sections[] = {{QStringLiteral("Not yet committed (%1)").arg(P::kMaxRowsPerSection + 5), 5},
                        {QStringLiteral("Edited outside Kestor (200000)"), 200000 - P::kMaxRowsPerSection}};
        for (int s = 0; s < 2; ++s) {
            QTreeWidgetItem *section = p.tree->topLevelItem(s);
            QCOMPARE(section->text(0), sections[s].title);
            // The limit counts file rows; the note is one more child after them.
            QCOMPARE(section->childCount(), P::kMaxRowsPerSection + 1);
            QTreeWidgetItem *note = section->child(P::kMaxRowsPerSection);
            QCOMPARE(note->text(0), QStringLiteral("…and %1 more not shown").arg(sections[s].notShown));
            QVERIFY(note->isFirstColumnSpanned());
            QVERIFY(!(note->flags() & Qt::ItemIsSelectable));
            // Without a path the note cannot be taken for a file by the diff view or by a
            // double-click.
            QVERIFY(note->data(0, Qt::UserRole).toString().isEmpty());
        }
        // The last file row has index limit minus one, so the rows are the first files of the
        // reply in its own order.
        QCOMPARE(p.tree->topLevelItem(1)->child(P::kMaxRowsPerSection - 1)->data(0, Qt::UserRole).toString(),
                 QStringLiteral("projects/Copy/screens/%1.json").arg(P::kMaxRowsPerSection - 1));

        // The one long line: its start, and how much of it is left out.
        QTreeWidgetItem *main = rowWithPath(p.tree, 0, kMainPath);
        p.tree->setCurrentItem(main);
        // The plus sign counts towards the limit, so one letter fewer follows it. What is left out
        // is the line's length less the limit.
        const QString longLineCut = QStringLiteral("+") + QString(P::kMaxShownPatchLineChars - 1, u'x') +
                                    QStringLiteral(" … (%1 more characters on this line not shown)")
                                        .arg(oneLine.size() - P::kMaxShownPatchLineChars);
        QTRY_COMPARE_WITH_TIMEOUT(p.diff->toPlainText(), longLineCut, kWaitMs);
        // The letter goes with its accent.
        p.tree->setCurrentItem(rowWithPath(p.tree, 0, markedPath));
        // Twelve characters are left out: the e, its accent and the ten letters after them. The
        // other patches came with the first diff reply, so from here on nothing has to be waited
        // for.
        QCOMPARE(p.diff->toPlainText(),
                 markedStart + QStringLiteral(" … (%1 more characters on this line not shown)").arg(marked.size() - markedStart.size()));
        // Many lines: cut on a line's end, then how many lines are left out.
        p.tree->setCurrentItem(rowWithPath(p.tree, 0, tallPath));
        QCOMPARE(p.diff->toPlainText(),
                 QStringLiteral("+line\n").repeated(P::kMaxShownPatchLines) +
                     QStringLiteral("…and 10 more line(s) not shown: the patch is too large to show here."));
        // Many long lines: as many whole ones as the view's characters hold.
        p.tree->setCurrentItem(rowWithPath(p.tree, 0, widePath));
        // Division rounded up: the line in which the character limit falls is still shown whole.
        // Were the limit 4000, it would give (4000 + 1500) / 1501 = 3 lines, which is 4503
        // characters.
        const qsizetype wideShown = (P::kMaxShownPatchChars + wideLine.size() - 1) / wideLine.size();
        QCOMPARE(p.diff->toPlainText(),
                 wideLine.repeated(wideShown) + QStringLiteral("…and %1 more line(s) not shown: the patch is too "
                                                               "large to show here.")
                                                    .arg(1000 - wideShown));

        // The rows shown open, read as edited outside, and the notes do nothing.
        doubleClick(p.tree, main);
        QCOMPARE(opened.count(), 1);
        QCOMPARE(opened.takeFirst().at(0).toString(), QStringLiteral("Main"));
        p.tree->setCurrentItem(p.tree->topLevelItem(1)->child(0));
        QVERIFY(p.diff->toPlainText().startsWith(QStringLiteral("Edited outside Kestor.")));
        // setCurrentItem can make a row current even when it cannot be selected, so the view must
        // cope with a note and show nothing.
        p.tree->setCurrentItem(p.tree->topLevelItem(0)->child(P::kMaxRowsPerSection));
        QVERIFY(p.diff->toPlainText().isEmpty());
        // The note lies far below the visible rows, and the click needs a point inside the
        // viewport.
        p.tree->scrollToItem(p.tree->topLevelItem(0)->child(P::kMaxRowsPerSection));
        doubleClick(p.tree, p.tree->topLevelItem(0)->child(P::kMaxRowsPerSection));
        QCOMPARE(opened.count(), 0);
    }

    // A file's name is whatever was committed or copied into the folder: its row's tip shows it as written.
    void aFilesTipShowsItsPathAsWritten()
    {
        // Qt shows a tip as rich text when it looks like markup, so the tags in these two names
        // would be rendered, and the image looked for, instead of being read as part of the name.
        const QString screen = QStringLiteral("projects/Plant/screens/<h1>Pump</h1>.json");
        const QString other = QStringLiteral("<img src=\"/no/such.png\">notes.txt");
        const QByteArray status =
            QJsonDocument(QJsonObject{{"branch", "main"},
                                      {"head", "0123456789abcdef"},
                                      {"uncommitted", QJsonArray{QJsonObject{{"path", screen}, {"change", "modified"}},
                                                                 QJsonObject{{"path", other}, {"change", "added"}}}}})
                .toJson(QJsonDocument::Compact);
        ostrel::test::FixtureHttpServer server([&](const ostrel::test::FixtureRequest &request) {
            if (request.target.startsWith("/api/git/status"))
                return ostrel::test::FixtureReply{200, status};
            return ostrel::test::FixtureReply{404, R"({"error":"no"})"};
        });
        KestorGitClient client(server.baseUrl(), QStringLiteral("tok"));
        ShownPanel p;
        p.panel.projectName = QStringLiteral("Plant");
        p.panel.setClient(&client);
        // The rows are looked up by the raw paths, so the markup must not have altered the path
        // kept with the row.
        QTRY_VERIFY_WITH_TIMEOUT(rowWithPath(p.tree, 0, screen) && rowWithPath(p.tree, 0, other), kWaitMs);
        // The tag's own slash splits this path into a folder and a file, but it is still a screen
        // of the open project and keeps the double-click hint. The other file has its path alone.
        QCOMPARE(shownText(rowWithPath(p.tree, 0, screen)->toolTip(0)),
                 screen + QStringLiteral(" — double-click to open it in the canvas"));
        QCOMPARE(shownText(rowWithPath(p.tree, 0, other)->toolTip(0)), other);
    }

    void statusReadsGoOneAtATime()
    {
        // Each notice of a save asks for a refresh, and they come in bursts. Asked again while a read
        // is on its way, the panel reads once more after its answer: a burst costs one read more,
        // and a slow older answer never lands over a newer one.
        const auto statusServer = [](QByteArray head, int firstDelayMs, int *reads) {
            return std::make_unique<ostrel::test::FixtureHttpServer>(
                [head, firstDelayMs, reads](const ostrel::test::FixtureRequest &request) {
                    if (!request.target.startsWith("/api/git/status"))
                        return ostrel::test::FixtureReply{404, R"({"error":"no"})"};
                    // Counts the status reads through the caller's pointer, starting at 1. The
                    // counter has to outlive the server, so callers declare it first.
                    const int n = ++*reads;
                    // With no head given, the read's own number makes one: the second read answers
                    // "22222222". The branch label then tells which answer the panel shows. One
                    // digit is enough for up to nine reads.
                    ostrel::test::FixtureReply reply{
                        200, R"({"branch":"main","head":")" + (head.isEmpty() ? QByteArray(8, char('0' + n)) : head) +
                                 R"(","uncommitted":[]})"};
                    reply.delayMs = n == 1 ? firstDelayMs : 0; // still on its way while the others are asked
                    return reply;
                });
        };
        const auto answers = [](KestorGitClient &client) {
            return std::make_unique<QSignalSpy>(client.findChild<QNetworkAccessManager *>(),
                                                &QNetworkAccessManager::finished);
        };
        // Nothing on its way: no reply open and none read on its worker with its callback still to run.
        const auto settled = [](KestorGitClient &client) {
            // Counting finished replies is not enough, because the panel may not have been told
            // yet. The watchers cover the time between a reply's end and its callback.
            return client.findChildren<QNetworkReply *>().isEmpty() && client.findChildren<QFutureWatcherBase *>().isEmpty();
        };
        {
            int reads = 0;
            const auto server = statusServer({}, 500, &reads);
            KestorGitClient client(server->baseUrl(), QStringLiteral("tok"));
            const auto answered = answers(client);
            ShownPanel p;
            // The first read starts here and takes half a second. Both refreshes fall into that
            // time and together cost one more read.
            p.panel.setClient(&client);
            p.panel.refresh();
            p.panel.refresh();
            QCOMPARE(p.status->text(), QStringLiteral("Reading the gateway's status…"));
            // The wait accepts two or more answers, so a third read would end it and fail the
            // exact count below instead of running into the time limit.
            QTRY_VERIFY_WITH_TIMEOUT(answered->size() >= 2 && settled(client), kWaitMs);
            QCOMPARE(reads, 2);
            QCOMPARE(p.branch->text(), QStringLiteral("On branch main at 22222222"));
            QVERIFY(p.status->text().isEmpty());
        }
        {
            // Another client meanwhile: read from at once, and the first one's late answer not shown.
            int slowReads = 0;
            int fastReads = 0;
            const auto slow = statusServer("aaaaaaaa", 500, &slowReads);
            const auto fast = statusServer("bbbbbbbb", 0, &fastReads);
            KestorGitClient first(slow->baseUrl(), QStringLiteral("tok"));
            KestorGitClient second(fast->baseUrl(), QStringLiteral("tok"));
            const auto firstAnswered = answers(first);
            const auto secondAnswered = answers(second);
            ShownPanel p;
            p.panel.setClient(&first);
            // The switch comes while the first client's read is still open. The new client must be
            // asked at once, not after the slow answer.
            p.panel.setClient(&second);
            // The slow answer has to be in as well; checking as soon as the fast one arrived would
            // pass before the late one had a chance to overwrite it.
            QTRY_VERIFY_WITH_TIMEOUT(firstAnswered->size() == 1 && secondAnswered->size() == 1 && settled(first) &&
                                         settled(second),
                                     kWaitMs);
            QCOMPARE(p.branch->text(), QStringLiteral("On branch main at bbbbbbbb"));
            // The read pending on the old client must not count as a reason to read twice from the
            // new one.
            QCOMPARE(fastReads, 1);
        }
    }

    void savedScreenShowsItsDiffAndCommits()
    {
        // Replaces the committed title "one" with "two". The gateway stages what it saves, which
        // is why git is asked with --cached below.
        QCOMPARE(m_gateway.call("POST", "/api/projects/Plant", plantProject("two")).status, 200);
        KestorGitClient client(m_gateway.baseUrl(), m_gateway.token());
        ShownPanel p;
        p.panel.projectName = QStringLiteral("Plant");
        p.panel.setCanCommit(true);
        QSignalSpy opened(&p.panel, &GitDockPanel::openScreenRequested);
        p.panel.setClient(&client);
        // Branch and commit come from git itself, so the test does not depend on the default
        // branch name of the machine.
        const QString expectedBranch = QStringLiteral("On branch %1 at %2")
                                           .arg(gitLine(repo(), {"rev-parse", "--abbrev-ref", "HEAD"}),
                                                gitLine(repo(), {"rev-parse", "HEAD"}).left(8));
        QTRY_COMPARE_WITH_TIMEOUT(p.branch->text(), expectedBranch, kWaitMs);
        // The screen and the project's settings (the save stamps its revision there), as git lists them.
        const QStringList staged = gitLine(repo(), {"diff", "--cached", "--name-only"}).split('\n');
        QCOMPARE(staged, (QStringList{"projects/Plant/project.json", kMainPath}));
        QCOMPARE(treeRows(p.tree), (QStringList{"Not yet committed (2)", "  Project settings  Plant › project | Modified",
                                                "  Screen  Plant › Main | Modified"}));
        QTreeWidgetItem *main = rowWithPath(p.tree, 0, kMainPath);
        QVERIFY(main);

        p.tree->setCurrentItem(main);
        // Waits for something only a patch has, because "Loading…" is in the view until the reply
        // arrives.
        QTRY_VERIFY_WITH_TIMEOUT(p.diff->toPlainText().startsWith(QStringLiteral("diff")) ||
                                     p.diff->toPlainText().contains(QStringLiteral("@@")),
                                 kWaitMs);
        // Only the changed lines are compared, so the headers and context around them may differ
        // between the gateway and git.
        QCOMPARE(changedLines(p.diff->toPlainText()),
                 changedLines(gitOutput(repo(), {"diff", "--cached", "--no-color", "--", kMainPath})));
        doubleClick(p.tree, main);
        QCOMPARE(opened.count(), 1);
        QCOMPARE(opened.at(0).at(0).toString(), QStringLiteral("Main"));

        // A message of spaces only keeps the button off; "fix" commits.
        const int commitsBefore = gitLine(repo(), {"rev-list", "--count", "HEAD"}).toInt();
        p.message->setFocus();
        QTest::keyClicks(p.message, "  ");
        // The message is now two spaces and a line break, so the check for a blank message has to
        // cover breaks as well.
        QTest::keyClick(p.message, Qt::Key_Return);
        QVERIFY(!p.commit->isEnabled());
        QVERIFY(p.hint->text().isEmpty());
        p.message->clear();
        QTest::keyClicks(p.message, "fix");
        QVERIFY(p.commit->isEnabled());
        QTest::mouseClick(p.commit, Qt::LeftButton);
        // The second click comes before any answer and finds the button off. The commit count
        // below rises by one, not two.
        QTest::mouseClick(p.commit, Qt::LeftButton);
        // The panel reads the status again by itself after a commit; the test does not call
        // refresh.
        QTRY_COMPARE_WITH_TIMEOUT(treeRows(p.tree), QStringList{kNothing}, kWaitMs);
        const QString head = gitLine(repo(), {"log", "-1", "--format=%H"});
        QCOMPARE(p.status->text(), QStringLiteral("Committed %1.").arg(head.left(8)));
        QCOMPARE(gitLine(repo(), {"log", "-1", "--format=%s"}), QStringLiteral("fix"));
        QCOMPARE(gitLine(repo(), {"rev-list", "--count", "HEAD"}).toInt(), commitsBefore + 1);
        QCOMPARE(p.branch->text(), QStringLiteral("On branch %1 at %2")
                                       .arg(gitLine(repo(), {"rev-parse", "--abbrev-ref", "HEAD"}), head.left(8)));
        // The message was cleared and nothing is left to commit, so the button is off again.
        QVERIFY(!p.commit->isEnabled());
    }

    void editedOutsideAsGitSeesIt()
    {
        const QString file = repo() + QLatin1Char('/') + kMainPath;
        QFile screen(file);
        // One space after the JSON changes the file without going through the gateway, so the work
        // tree differs from the index. The file is closed before the panel reads, or the space
        // might still be in the buffer.
        QVERIFY(screen.open(QIODevice::Append));
        screen.write(" ");
        screen.close();
        KestorGitClient client(m_gateway.baseUrl(), m_gateway.token());
        ShownPanel p;
        p.panel.projectName = QStringLiteral("Plant");
        p.panel.setCanCommit(true);
        p.panel.setClient(&client);
        // Nothing is staged, as the slot before committed all of it. The section for outside edits
        // is then the only one and has index 0.
        QTRY_COMPARE_WITH_TIMEOUT(treeRows(p.tree),
                                  (QStringList{"Edited outside Kestor (1)", "  Screen  Plant › Main | Modified"}), kWaitMs);
        // Only the line break at the end is removed. Trimming both ends would lose the leading
        // space, which is git's sign for "unchanged in the index"; the M after it marks the work
        // tree.
        const QString porcelain = gitOutput(repo(), {"status", "--porcelain"}).chopped(1);
        QCOMPARE(porcelain, QStringLiteral(" M ") + kMainPath);
        // The status takes two characters and a space, so the path starts at index 3.
        QCOMPARE(p.tree->topLevelItem(0)->child(0)->data(0, Qt::UserRole).toString(), porcelain.mid(3));
        p.tree->setCurrentItem(p.tree->topLevelItem(0)->child(0));
        QVERIFY(p.diff->toPlainText().startsWith(QStringLiteral("Edited outside Kestor.")));
        // Nothing of it is committed.
        QTest::keyClicks(p.message, "fix");
        // The message is there and committing is allowed, but a file edited outside is not part of
        // a commit, so the button has nothing to act on.
        QVERIFY(!p.commit->isEnabled());
        // Takes the file back from the index, so the slots after this one do not find the extra
        // space.
        gitOutput(repo(), {"checkout", "--", kMainPath});
    }

    void withoutTheSourceControlCapability()
    {
        // The role may use the designer but lacks source control, so the account can read the
        // status and not commit.
        const HttpAnswer role = m_gateway.call("POST", "/api/config/roles",
                                               {{"name", "Reviewer"}, {"capabilities", QJsonArray{"DesignerAccess"}}});
        QVERIFY2(role.status / 100 == 2, role.body.constData());
        const HttpAnswer user = m_gateway.call("POST", "/api/config/users",
                                               {{"username", "viewer"}, {"password", "correct horse"}, {"role", "Reviewer"}});
        QVERIFY2(user.status / 100 == 2, user.body.constData());
        const HttpAnswer login = httpCall("POST", m_gateway.baseUrl() + "/api/auth/login",
                                          R"({"username":"viewer","password":"correct horse"})");
        const QString token = login.json().value("token").toString();
        QVERIFY(!token.isEmpty());
        // Saved through the fixture and not as the viewer. It stays uncommitted at the end of this
        // slot.
        QCOMPARE(m_gateway.call("POST", "/api/projects/Plant", plantProject("three")).status, 200);

        KestorGitClient client(m_gateway.baseUrl(), token);
        ShownPanel p;
        p.panel.projectName = QStringLiteral("Plant");
        p.panel.setCanCommit(false);
        p.panel.setClient(&client);
        // value gives an empty text while the list is still short, so polling is fine before the
        // rows exist. Index 2 is the second file, after the section's title and the project
        // settings.
        QTRY_COMPARE_WITH_TIMEOUT(treeRows(p.tree).value(2), QStringLiteral("  Screen  Plant › Main | Modified"), kWaitMs);
        QCOMPARE(treeRows(p.tree).value(0), QStringLiteral("Not yet committed (2)"));
        QVERIFY(p.branch->text().startsWith(QStringLiteral("On branch ")));
        QCOMPARE(p.hint->text(), QStringLiteral("Committing needs the Source Control capability. You can still see what changed."));
        QVERIFY(p.hint->isVisible());
        QTest::keyClicks(p.message, "fix");
        QVERIFY(!p.commit->isEnabled());
        p.tree->setCurrentItem(rowWithPath(p.tree, 0, kMainPath));
        // The diff can be read without the capability; the new title in it shows that it is the
        // save made above.
        QTRY_VERIFY_WITH_TIMEOUT(p.diff->toPlainText().contains(QStringLiteral("three")), kWaitMs);

        // A refused token: the status stays, the panel says why, and one authExpired.
        KestorGitClient stale(m_gateway.baseUrl(), QStringLiteral("expired"));
        QSignalSpy expired(&stale, &KestorGitClient::authExpired);
        // The panel changes to a client whose token the gateway refuses. The rows read by the
        // earlier client must remain, as the last line checks.
        p.panel.setClient(&stale);
        QTRY_COMPARE_WITH_TIMEOUT(p.status->text(), QStringLiteral("Source control is unavailable: Invalid or expired token"),
                                  kWaitMs);
        QCOMPARE(expired.count(), 1);
        QCOMPARE(treeRows(p.tree).value(0), QStringLiteral("Not yet committed (2)"));
    }

    // A screen whose name holds characters no file system takes is stored under escapes; its row
    // reads and opens it by its own name.
    void aScreenNamedWithEscapesOpensByItsName()
    {
        // The slot before left its save uncommitted. Committing it first makes the new screen
        // stand out in the next diff.
        QCOMPARE(m_gateway.call("POST", "/api/git/commit", {{"message", "before the named screen"}}).status / 100, 2);
        const QString name = QStringLiteral("Line 1: Filler ~2");
        QJsonObject project = plantProject(QStringLiteral("four"));
        // toArray gives a copy, so the longer list has to be put back into the project before it
        // is saved.
        QJsonArray screens = project.value("screens").toArray();
        screens.append(QJsonObject{{"name", name}, {"root", QJsonObject{{"id", "root"}, {"type", "coordinate"}}}});
        project.insert("screens", screens);
        const HttpAnswer saved = m_gateway.call("POST", "/api/projects/Plant", project);
        QVERIFY2(saved.status == 200, saved.body.constData());
        // The filter keeps added files only, so the project's settings and the Main screen, which
        // may change in the same save, do not appear.
        const QString stored = gitLine(repo(), {"diff", "--cached", "--name-only", "--diff-filter=A"});
        // The colon becomes "%3A" and the tilde "%7E", while the spaces inside the name stay. The
        // describeFile row for an escaped screen reads this very path back.
        QCOMPARE(stored, QStringLiteral("projects/Plant/screens/Line 1%3A Filler %7E2.json"));

        KestorGitClient client(m_gateway.baseUrl(), m_gateway.token());
        ShownPanel p;
        p.panel.projectName = QStringLiteral("Plant");
        QSignalSpy opened(&p.panel, &GitDockPanel::openScreenRequested);
        p.panel.setClient(&client);
        // The row is found by the stored path, escapes included, although it shows the plain name.
        QTRY_VERIFY_WITH_TIMEOUT(rowWithPath(p.tree, 0, stored), kWaitMs);
        QTreeWidgetItem *row = rowWithPath(p.tree, 0, stored);
        QCOMPARE(row->text(0), QStringLiteral("Screen  Plant › ") + name);
        QCOMPARE(row->text(1), QStringLiteral("Added"));
        QCOMPARE(shownText(row->toolTip(0)), stored + QStringLiteral(" — double-click to open it in the canvas"));
        doubleClick(p.tree, row);
        QCOMPARE(opened.count(), 1);
        // The signal has the name as the project holds it. The stored form would not match any
        // screen there.
        QCOMPARE(opened.at(0).at(0).toString(), name);
    }
};

// The class has Q_OBJECT in a source file, so the .moc include at the end is needed: it brings in
// the generated code through which QtTest finds the slots.
TESSAN_TEST(TestGitDockPanel)

} // namespace gitdockpanel
#include "TestGitDockPanel.moc"
