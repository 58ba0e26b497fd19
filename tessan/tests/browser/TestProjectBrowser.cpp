// The project browser: the rows of each workspace with their texts, tool tips
// and marks, clicks, the filter, the remembered expansion, the right-click menu
// with its confirmations, and the prompts.
#include "ShownAsText.h"
#include "ShownCut.h"
#include "TessanTestRegistry.h"

#include "browser/ProjectBrowserPanel.h"

#include "ostrel/tags/OstrelTreeWidget.h"
#include "ostrel/theme/OstrelTheme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QInputDialog>
#include <QJsonArray>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

namespace projectbrowser {

using namespace ostrel::tessan;
using P = ProjectBrowserPanel;

namespace {

// Builds one node of a component tree in the shape the panel reads. The "props" map is added for a
// non-empty name only, so a node can lack a name altogether. A name of blanks counts as non-empty
// here and reaches the panel, which is how the blank-name case of `viewsModel()` comes about.
QVariantMap component(const QString &id, const QString &type, const QString &name = {}, const QVariantList &children = {})
{
    QVariantMap c{{"id", id}, {"type", type}, {"children", children}};
    if (!name.isEmpty())
        c.insert("props", QVariantMap{{"meta", QVariantMap{{"name", name}}}});
    return c;
}

// The project most tests start from. Besides plain rows it holds the edge cases `viewRows()`
// checks: a view listed both as local and inherited, a leading "/", an empty name, a component
// without an id, and a script of a type that has no group. Adding to it changes the outlines and
// counts expected in several tests.
QVariantMap viewsModel()
{
    // "a1" has a name of blanks, so its row falls back to the type's title, "Trend Chart". The
    // last child has no id: neither it nor the "hidden" component below it gets a row.
    const QVariantMap root = component("root", "flex-row", {},
                                       {component("a1", "trend-chart", "  "),
                                        component("box", "flex-row", "Box", {component("lbl", "pie-chart")}),
                                        QVariantMap{{"type", "label"}, {"children", QVariantList{component("hidden", "label")}}}});
    // "Plant/B" has a "widgets" list instead of a root, so its components hang directly under the
    // view. "Mixed/F" stands in "overriddenScreens" only, which by itself makes no row; it takes
    // `withLocal()` to add the local view of that name.
    return {{"screens", QVariantList{QVariantMap{{"name", "A"}, {"root", root}},
                                     QVariantMap{{"name", "Plant/B"}, {"widgets", QVariantList{component("w1", "trend-chart")}}},
                                     QVariantMap{{"name", "/Lone"}}, QVariantMap{{"name", ""}}}},
            {"inheritedScreens", QVariantList{QVariantMap{{"name", "A"}, {"inheritedFrom", "Base"}},
                                              QVariantMap{{"name", "Plant/C"}, {"inheritedFrom", "Base"}},
                                              QVariantMap{{"name", "Shared/Deep/D"}},
                                              QVariantMap{{"name", "Mixed/E"}, {"inheritedFrom", "Base"}}}},
            {"overriddenScreens", QVariantList{QVariantMap{{"name", "Mixed/F"}, {"inheritedFrom", "Base"}}}},
            {"scripts", QVariantList{QVariantMap{{"name", "OnTick"}, {"type", "timer"}, {"kind", "node"}},
                                     QVariantMap{{"name", "Odd"}, {"type", "nightly"}}}},
            {"projectScripts", QVariantList{QVariantMap{{"name", "util"}}}},
            {"alarmPipelines", QVariantMap{{"pipelines", QVariantList{QVariantMap{{"name", "Area 1/Boiler"}}}}}},
            {"reporting", QVariantMap{{"reports", QVariantList{QVariantMap{{"name", "Shift"}}}}}},
            {"namedQueries", QVariantList{QVariantMap{{"name", "a/b/c"}}, QVariantMap{{"name", "a/d"}}}}};
}

// Returns a copy of the model with one more local view. `model` is taken by value, so the caller's
// project stays as it was.
QVariantMap withLocal(QVariantMap model, const QString &name)
{
    // `toList()` hands back a copy, so the longer list has to be put back under "screens" for the
    // model to have it.
    QVariantList screens = model.value("screens").toList();
    screens << QVariantMap{{"name", name}, {"root", component("r", "coordinate")}};
    model.insert("screens", screens);
    return model;
}

// Two views in a folder and one at the top, with one edit made; the canvas's edits arrive as
// a page model built anew.
QVariantMap editedViews(const QString &edit)
{
    // The unedited tree under root is a1 "Speed", box "Box" with lbl "Level", then the unnamed a2.
    // An `edit` that matches none of the words below, such as the empty string, gives exactly this
    // project, which serves as the starting state.
    QVariantMap speed = component("a1", "label", "Speed");
    // Moving a component changes no text, type or order of rows, so "nudge" is the edit after
    // which the outline must stay the same.
    speed.insert("x", edit == "nudge" ? 11 : 10);
    QVariantList children{speed, component("box", "flex-row", edit == "rename" ? "Bin" : "Box", {component("lbl", "label", "Level")}),
                          component("a2", edit == "retype" ? "slider" : "gauge")};
    // The three edits below change the child list in place: "add" gives a1, new, box, a2; "remove"
    // gives box, a2; "move" gives box, a2, a1. The components box and a2 survive each of them, and
    // `keepsItsStateThroughEdits()` relies on that for the open and the current row.
    if (edit == "add")
        children.insert(1, component("new", "button", "Start"));
    if (edit == "remove")
        children.removeFirst();
    if (edit == "move")
        children.move(0, 2);
    QVariantList widgets{component("w1", "trend-chart")};
    if (edit == "flat add")
        widgets << component("w2", "gauge");
    QVariantList screens{QVariantMap{{"name", "A"}, {"root", component("root", "coordinate", {}, children)}},
                         QVariantMap{{"name", edit == "view rename" ? "Plant/B2" : "Plant/B"}, {"widgets", widgets}},
                         QVariantMap{{"name", "Plant/C"}, {"root", component("rc", "coordinate")}}};
    if (edit == "view add")
        screens << QVariantMap{{"name", "Spare"}};
    return {{"screens", screens}, {"reporting", QVariantMap{{"reports", QVariantList{QVariantMap{{"name", edit == "report rename" ? "Night" : "Shift"}}}}}}};
}

// Rows as "depth|text|type", depth first.
QStringList outline(QTreeWidget *tree)
{
    // Reads the rows from the tree items and not from the screen, so collapsed and filtered-out
    // rows are listed too. In the expected lists 2 is a view, 5 a view's root, 6 a component, 9 a
    // named query and 10 a folder.
    QStringList out;
    // A `std::function` and not `auto`, because the lambda calls itself through the captured
    // reference.
    std::function<void(QTreeWidgetItem *, int)> walk = [&](QTreeWidgetItem *row, int depth) {
        out << QStringLiteral("%1|%2|%3").arg(depth).arg(row->text(0)).arg(row->data(0, P::ItemTypeRole).toInt());
        for (int i = 0; i < row->childCount(); ++i)
            walk(row->child(i), depth + 1);
    };
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        walk(tree->topLevelItem(i), 0);
    return out;
}

QStringList entries(QMenu *menu)
{
    // A separator becomes "—" and a disabled entry gets " (off)", so one list compare covers
    // texts, order, grouping and enabled state. A null menu reads as an empty list, which lets a
    // test expect "no menu" and "no entries" in the same way.
    QStringList out;
    if (!menu)
        return out;
    for (QAction *action : menu->actions())
        out << (action->isSeparator() ? QStringLiteral("—") : action->text() + (action->isEnabled() ? "" : " (off)"));
    return out;
}

QAction *entry(QMenu *menu, const QString &text)
{
    // The text must match in full, including the "…" of entries that open a dialog. The result is
    // null when no entry has it.
    for (QAction *action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// Gives a row's centre in viewport coordinates, the ones `buildContextMenu()` is asked with. The
// row must not be null.
QPoint pointOf(P &panel, QTreeWidgetItem *row)
{
    // A row under a collapsed parent has no rectangle, so each ancestor is opened first; the row
    // itself is left as it is. Scrolling then brings it into the viewport before the rectangle is
    // read.
    for (QTreeWidgetItem *up = row->parent(); up; up = up->parent())
        up->setExpanded(true);
    panel.tree()->scrollToItem(row);
    return panel.tree()->visualItemRect(row).center();
}

// The dialog the panel opened, answered without a nested event loop.
template <typename Dialog>
Dialog *openDialog(P &panel)
{
    // The visibility check matters when a test opens the same kind of dialog twice: an answered
    // dialog may still be a child of the panel, and it must not be taken for the new one.
    for (Dialog *dialog : panel.findChildren<Dialog *>())
        if (dialog->isVisible())
            return dialog;
    return nullptr;
}

// The panel in a shown window of the size the tests read rows at.
P &shownPanel(QMainWindow &window)
{
    // The window owns the panel as its central widget, so the returned reference is good only as
    // long as the caller's window lives.
    auto *panel = new P(&window);
    window.setCentralWidget(panel);
    window.resize(400, 700);
    window.show();
    return *panel;
}

} // namespace

// Qt Test runs each private slot as a test, once per row where a slot of the same name ending in
// `_data` supplies rows. Most tests drive the panel from outside: they fill it, look rows up with
// `findLeaf()`, emit the tree's own signals in place of mouse events, and read the result from the
// rows or from signal spies.
class TestProjectBrowser : public QObject
{
    Q_OBJECT
private slots:
    // Runs before every test and every data row. The panel remembers open rows in these settings,
    // so without the removal one test's expansion would decide how the next one's tree starts.
    void init()
    {
        QSettings("Ostrel", "OstrelTessan").remove("projectBrowser");
    }

    void viewRows()
    {
        QMainWindow window;
        // Declared after the window, the panel is destroyed first and leaves its parent's child
        // list. In the other order the window would try to delete an object that lives on the
        // stack.
        P panel(&window);
        panel.populate(viewsModel(), "Line");
        // "A" appears once although the model lists it as local and as inherited. "Plant" holds
        // the local B and the inherited C side by side, "/Lone" sits at the top without its slash,
        // and the view with the empty name has no row.
        QCOMPARE(outline(panel.tree()),
                 (QStringList{"0|A|2", "1|Root|5", "2|Trend Chart|6", "2|Box|6", "3|Pie chart|6", "0|Plant|10",
                              "1|B|2", "2|Trend Chart|6", "1|C|2", "0|Lone|2", "0|Shared|10", "1|Deep|10", "2|D|2",
                              "0|Mixed|10", "1|E|2"}));
        // The root row has an item type of its own, `ScreenRoot`, so it is looked up apart from
        // the components. Its type role reads "coordinate" although the model says "flex-row", and
        // its owner role names the view it belongs to.
        QTreeWidgetItem *root = panel.findLeaf(P::ScreenRoot, "root");
        QCOMPARE(root->data(0, P::ComponentTypeRole).toString(), QStringLiteral("coordinate"));
        QCOMPARE(root->data(0, P::OwnerRole).toString(), QStringLiteral("A"));
        // Both components are unnamed, yet their tips differ: the pie chart has its id and a line
        // with the type's title, the trend chart its id alone.
        QCOMPARE(panel.findLeaf(P::Component, "lbl")->toolTip(0), QStringLiteral("lbl\nPie chart"));
        QCOMPARE(panel.findLeaf(P::Component, "w1")->toolTip(0), QStringLiteral("w1"));
        QVERIFY(!panel.findLeaf(P::Component, "hidden"));

        QTreeWidgetItem *inherited = panel.findLeaf(P::Screen, "Plant/C");
        QCOMPARE(inherited->data(0, P::InheritedFromRole).toString(), QStringLiteral("Base"));
        QCOMPARE(inherited->toolTip(0), QStringLiteral("Plant/C\nInherited from Base"));
        // The disabled text colour is taken from the tree's own palette, so the check holds under
        // whichever theme is active.
        QCOMPARE(inherited->foreground(0).color(), panel.tree()->palette().color(QPalette::Disabled, QPalette::Text));
        QVERIFY(inherited->childCount() == 0);
        // The model gives this view no "inheritedFrom", so the tip falls back to "parent project"
        // in place of a project name.
        QCOMPARE(panel.findLeaf(P::Screen, "Shared/Deep/D")->toolTip(0), QStringLiteral("Shared/Deep/D\nInherited from parent project"));
        // The local entry wins over the inherited one of the same name: the row carries no mark of
        // inheritance.
        QVERIFY(panel.findLeaf(P::Screen, "A")->data(0, P::InheritedFromRole).toString().isEmpty());
        QCOMPARE(panel.findLeaf(P::Screen, "Plant/B")->toolTip(0), QStringLiteral("Plant/B"));
        // Folders holding only inherited views are marked, also through a sub-folder; a local view removes the mark.
        QCOMPARE(panel.findLeaf(P::Folder, "Shared")->toolTip(0), QStringLiteral("Shared\nInherited from parent project"));
        // "Mixed" holds only E at this point, as F has no local view yet. Its mark names the
        // project E comes from; that of "Shared" above uses the fallback wording.
        QCOMPARE(panel.findLeaf(P::Folder, "Mixed")->toolTip(0), QStringLiteral("Mixed\nInherited from Base"));
        QCOMPARE(panel.findLeaf(P::Folder, "Plant")->toolTip(0), QStringLiteral("Plant"));
        QVERIFY(!(panel.findLeaf(P::Folder, "Plant")->flags() & Qt::ItemIsSelectable));

        // With a local "Mixed/F" two things change at once: the folder loses its mark, and the
        // entry in "overriddenScreens" now finds its view, whose tip says what it overrides.
        panel.populate(withLocal(viewsModel(), "Mixed/F"), QString());
        QCOMPARE(panel.findLeaf(P::Folder, "Mixed")->toolTip(0), QStringLiteral("Mixed"));
        QCOMPARE(panel.findLeaf(P::Screen, "Mixed/F")->toolTip(0),
                 QStringLiteral("Mixed/F\nOverrides the view inherited from Base"));
        // The second `populate()` was given an empty name. That keeps the earlier one, which is
        // why other tests can pass `{}` when they fill the panel again.
        QCOMPARE(panel.projectName(), QStringLiteral("Line"));
    }

    void namesAreTippedAsWritten()
    {
        // Views, folders, components and an agent's problem come from the project and the gateway:
        // a tip reading them as markup would draw, hide or load what they name.
        const QVariantMap root = component("root", "flex-row", {}, {component("<b>c1</b>", "label")});
        const QVariantMap model{
            {"screens", QVariantList{QVariantMap{{"name", "<h1>Area</h1>/<i>Main</i>"}, {"root", root}}}},
            {"inheritedScreens", QVariantList{QVariantMap{{"name", "<u>Base</u>/Old"}, {"inheritedFrom", "<s>Base</s>"}}}}};
        QMainWindow window;
        P panel(&window);
        panel.populate(model, "Line");
        // A missing row gives a text that matches no expected tip, so it fails the compare with a
        // readable message and not with a null dereference.
        const auto shown = [](QTreeWidgetItem *row) { return row ? test::shownText(row->toolTip(0)) : QStringLiteral("(no row)"); };
        struct Case {
            int type;
            const char *name;
            QString tip;
        };
        // Names are split at every "/", also at the one inside a closing tag: "<u>Base</u>/Old"
        // makes the folder levels "<u>Base<" and "u>". `findLeaf()` looks a folder up by its whole
        // path, so "<u>Base</u>" finds the second of them.
        const QList<Case> cases{{P::Screen, "<h1>Area</h1>/<i>Main</i>", "<h1>Area</h1>/<i>Main</i>"},
                                {P::Folder, "<h1>Area</h1>", "<h1>Area</h1>"},
                                {P::Component, "<b>c1</b>", "<b>c1</b>\nLabel"},
                                {P::Screen, "<u>Base</u>/Old", "<u>Base</u>/Old\nInherited from <s>Base</s>"},
                                {P::Folder, "<u>Base</u>", "<u>Base</u>\nInherited from <s>Base</s>"}};
        for (const Case &c : cases)
            QCOMPARE(shown(panel.findLeaf(P::ItemType(c.type), QString::fromUtf8(c.name))), c.tip);

        panel.setWorkspace("scripting");
        // An agent with "valid" false shows its "problem" as the tip, so this text comes from the
        // list itself. The second argument of `setAgents()` is the message for a list that could
        // not be had.
        panel.setAgents({QJsonObject{{"name", "Bad"}, {"valid", false}, {"problem", "<img src=\"/no/such.png\"> gone"}}}, {});
        QCOMPARE(shown(panel.findLeaf(P::Agent, "Bad")), QStringLiteral("<img src=\"/no/such.png\"> gone"));
        panel.setAgents({}, "<b>Ondira</b> is not available");
        // Index 2 is the agents heading of the scripting workspace; the message is the only kind
        // of row it holds after an empty list.
        QCOMPARE(shown(panel.tree()->topLevelItem(2)->child(0)), QStringLiteral("<b>Ondira</b> is not available"));
    }

    void deepFolderNamesAreBounded()
    {
        // A name of thousands of "Folder/" levels, from the gateway or an import: one row a
        // level, each kept under its whole path, took the square of the depth in time and
        // memory. The levels past the last folder row stay in its text.
        QStringList levels;
        // Produces f0 to f4999. "near" takes the first three of them, which lets the test check
        // that a shallow view and a very deep one share their folder rows.
        for (int i = 0; i < 5000; ++i)
            levels << QStringLiteral("f%1").arg(i);
        const QString deep = levels.join('/') + QStringLiteral("/Deepest");
        const QString near = levels.mid(0, 3).join('/') + QStringLiteral("/Near");
        const QVariantMap model{{"screens", QVariantList{QVariantMap{{"name", deep}, {"root", component("r1", "coordinate")}},
                                                         QVariantMap{{"name", near}, {"root", component("r2", "coordinate")}},
                                                         QVariantMap{{"name", "/f0/Slashed"}}}}};
        QMainWindow window;
        P panel(&window);
        panel.populate(model, "Line");

        // The view is still found by its full name, so bounding the folder rows does not change
        // what a view is known by.
        QTreeWidgetItem *view = panel.findLeaf(P::Screen, deep);
        QVERIFY(view);
        QCOMPARE(view->text(0), QStringLiteral("Deepest"));
        // Collects the folder texts from the view upwards, prepending each, so the chain reads
        // from the top level down like a path.
        QStringList chain;
        for (QTreeWidgetItem *up = view->parent(); up; up = up->parent())
            chain.prepend(up->text(0));
        QCOMPARE(chain.size(), P::kMaxFolderLevels);
        // With 32 levels the rows f0 to f30 have a single name each, 31 in all, and the 32nd takes
        // everything from f31 on. Its text therefore starts with "f31/f32/".
        QCOMPARE(chain.mid(0, P::kMaxFolderLevels - 1), levels.mid(0, P::kMaxFolderLevels - 1));
        // The rest of the path, cut as a long name is.
        QCOMPARE(chain.last(), P::shownRowText(levels.mid(P::kMaxFolderLevels - 1).join('/')));
        QVERIFY(chain.last().startsWith(QStringLiteral("f31/f32/")));
        // The last folder's text is cut, but its name role holds the complete path, so code that
        // reads the role gets the real folder.
        QCOMPARE(view->parent()->data(0, P::NameRole).toString(), P::folderOf(deep));
        QCOMPARE(view->parent()->data(0, P::ItemTypeRole).toInt(), int(P::Folder));
        // A shallower name shares the rows of its levels; a leading "/" makes no level.
        QTreeWidgetItem *shallow = panel.findLeaf(P::Screen, near);
        QVERIFY(shallow);
        QCOMPARE(shallow->parent(), panel.findLeaf(P::Folder, "f0/f1/f2"));
        QCOMPARE(panel.findLeaf(P::Folder, "f0/f1/f2")->parent(), panel.findLeaf(P::Folder, "f0/f1"));
        // The folder of "/f0/Slashed" keeps the slash in its path, which makes it a different
        // folder from "f0" although both rows read "f0". That explains the two top-level rows
        // counted below.
        QCOMPARE(panel.findLeaf(P::Folder, "/f0")->text(0), QStringLiteral("f0"));
        QVERIFY(!panel.findLeaf(P::Folder, "/f0")->parent());
        QCOMPARE(panel.tree()->topLevelItemCount(), 2);
    }

    void hugeNamesAreShownCut()
    {
        // Names of 100,000 characters: each row laid its whole text out at every paint and filter
        // keystroke (100 such views: 4 s to show, 1.4 s a keystroke, 4 s a resize). Rows show
        // them cut; their data, the filter and the requests keep working with the whole names.
        const QString folder = QStringLiteral("Area ") + QString(100000, QLatin1Char('a'));
        const QString leaf = QStringLiteral("View ") + QString(100000, QLatin1Char('v'));
        const QString view = folder + '/' + leaf;
        const QString label = QStringLiteral("Label ") + QString(100000, QLatin1Char('l'));
        const QString id = QStringLiteral("id") + QString(100000, QLatin1Char('i'));
        const QVariantMap model{
            {"screens", QVariantList{QVariantMap{{"name", view}, {"root", component("root", "coordinate", {}, {component(id, "label", label)})}},
                                     QVariantMap{{"name", "Other"}}}},
            {"alarmPipelines", QVariantMap{{"pipelines", QVariantList{QVariantMap{{"name", folder + "/Boiler"}}}}}},
            {"scripts", QVariantList{QVariantMap{{"name", leaf}, {"type", "timer"}}}},
            {"projectScripts", QVariantList{QVariantMap{{"name", leaf}}}}};
        QMainWindow window;
        P &panel = shownPanel(window);
        panel.populate(model, "Line");
        // `QVERIFY` returns from the function it stands in, here the lambda: a failed check is
        // recorded, and the test goes on with its next row. The lambda must return nothing for
        // these macros to compile in it.
        const auto checkCut = [](QTreeWidgetItem *row, const QString &start) {
            QVERIFY(row);
            QVERIFY2(row->text(0).size() <= 201, qPrintable(QString::number(row->text(0).size())));
            QVERIFY2(row->text(0).startsWith(start), qPrintable(row->text(0).left(20)));
            QVERIFY2(row->toolTip(0).size() < 1200, qPrintable(QString::number(row->toolTip(0).size())));
        };
        QTreeWidgetItem *viewRow = panel.findLeaf(P::Screen, view);
        checkCut(viewRow, "View vvv");
        checkCut(panel.findLeaf(P::Folder, folder), "Area aaa");
        checkCut(panel.findLeaf(P::Component, id), "Label lll");

        // Making the row current and then clicking it must add up to one `screenSelected`, and
        // that one carries the whole name, not the cut text of the row.
        QSignalSpy selected(&panel, &P::screenSelected);
        panel.tree()->setCurrentItem(viewRow);
        emit panel.tree()->itemClicked(viewRow, 0);
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected.first().first().toString(), view);
        // The filter text is in lower case and still matches "View vvv…", so matching ignores
        // case.
        panel.filterEdit()->setText("view vvv");
        QVERIFY(!viewRow->isHidden());
        QVERIFY(panel.findLeaf(P::Screen, "Other")->isHidden());
        panel.filterEdit()->clear();

        // The same long folder name is used by views and pipelines, so the cut is checked in each
        // workspace that builds folder rows from it.
        panel.setWorkspace("alarm-pipeline");
        checkCut(panel.findLeaf(P::Pipeline, folder + "/Boiler"), "Boiler");
        checkCut(panel.findLeaf(P::Folder, folder), "Area aaa");
        panel.setWorkspace("scripting");
        checkCut(panel.findLeaf(P::Script, leaf), "View vvv");
        checkCut(panel.findLeaf(P::ProjectScript, leaf), "View vvv");

        // Filled again with the same project, the rows are updated in place: still cut.
        panel.setWorkspace("hallix");
        // The second fill takes another path than the first, updating existing rows instead of
        // building them, so the cut has to be checked there as well.
        panel.populate(model, "Line");
        checkCut(panel.findLeaf(P::Screen, view), "View vvv");
        checkCut(panel.findLeaf(P::Component, id), "Label lll");
    }

    void otherWorkspaces()
    {
        QMainWindow window;
        P &panel = shownPanel(window);
        // Waits up to 30 seconds for the window to appear; a failure here is one of the display,
        // not of the panel.
        QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
        panel.populate(viewsModel(), "Line");
        panel.setAgents({}, "Ondira is not available on this gateway"); // not shown outside the scripting workspace
        // The message was set while the views were showing, so the panel has to keep it until this
        // switch builds the agents heading.
        panel.setWorkspace("scripting");
        QCOMPARE(panel.filterEdit()->placeholderText().isEmpty(), false);
        QStringList top;
        for (int i = 0; i < panel.tree()->topLevelItemCount(); ++i)
            top << panel.tree()->topLevelItem(i)->text(0);
        // The order of the headings matters beyond this compare: other tests reach the agents as
        // top-level row 2 and the tools as row 3.
        QCOMPARE(top, (QStringList{"Kestor Events", "Project Scripts", "Ondira Agents", "MCP Tools"}));
        QTreeWidgetItem *events = panel.tree()->topLevelItem(0);
        QCOMPARE(events->childCount(), 7);
        QVERIFY(events->isExpanded());
        QTreeWidgetItem *script = panel.findLeaf(P::Script, "OnTick");
        // The script's type "timer" decides its group, and its kind "node" the tip. "Odd" has the
        // type "nightly", for which there is no group, so it gets no row.
        QCOMPARE(script->parent()->text(0), QStringLiteral("Timer"));
        QCOMPARE(script->toolTip(0), QStringLiteral("Node graph script"));
        QVERIFY(!panel.findLeaf(P::Script, "Odd"));
        QTreeWidgetItem *error = panel.tree()->topLevelItem(2)->child(0);
        QCOMPARE(error->text(0), QStringLiteral("Ondira is not available on this gateway"));
        // Without flags the message row can be neither selected nor used, unlike the definition
        // rows that take its place later.
        QCOMPARE(error->flags(), Qt::NoItemFlags);

        // One agent per state: enabled with a schedule, switched off without a trigger, and
        // invalid. A missing trigger reads as "Only when run by hand", and for the invalid one the
        // problem replaces the usual tip.
        const QJsonArray agents{QJsonObject{{"name", "Watch"}, {"enabled", true}, {"trigger", QJsonObject{{"kind", "schedule"}}}},
                                QJsonObject{{"name", "Idle"}, {"enabled", false}},
                                QJsonObject{{"name", "Bad"}, {"valid", false}, {"problem", "no provider"}}};
        // An empty message with a list puts the definitions where the message row was; the loop
        // below would list that row too if it had stayed.
        panel.setAgents(agents, {});
        panel.setUserTools({QJsonObject{{"name", "probe"}, {"class", "propose"}, {"timeoutMs", 1500}}}, {});
        QStringList agentRows;
        for (int i = 0; i < panel.tree()->topLevelItem(2)->childCount(); ++i) {
            QTreeWidgetItem *row = panel.tree()->topLevelItem(2)->child(i);
            agentRows << row->text(0) + "|" + row->toolTip(0);
        }
        QCOMPARE(agentRows, (QStringList{"Watch|Watch — On a schedule", "Idle (off)|Idle — Only when run by hand (off)",
                                         "Bad (invalid)|no provider"}));
        QCOMPARE(panel.findLeaf(P::UserTool, "probe")->toolTip(0), QStringLiteral("propose tool, 1500 ms limit"));

        // Pipelines run only when their section says so; reports unless it says otherwise.
        panel.setWorkspace("alarm-pipeline");
        // The model's sections have no "enabled" value, so this pipeline counts as off and is
        // drawn italic and muted, while the report below counts as on.
        QTreeWidgetItem *boiler = panel.findLeaf(P::Pipeline, "Area 1/Boiler");
        QCOMPARE(boiler->text(0), QStringLiteral("Boiler"));
        QCOMPARE(boiler->parent()->text(0), QStringLiteral("Area 1"));
        QVERIFY(boiler->font(0).italic());
        QCOMPARE(boiler->foreground(0).color(), QColor(QLatin1String(ThemeColors::muted)));
        panel.setWorkspace("reporting");
        QVERIFY(!panel.findLeaf(P::Report, "Shift")->font(0).italic());
        // Sets both values against their defaults, so the pipeline must lose the italics and the
        // report must gain them.
        QVariantMap on = viewsModel();
        on.insert("alarmPipelines", QVariantMap{{"enabled", true}, {"pipelines", QVariantList{QVariantMap{{"name", "P"}}}}});
        on.insert("reporting", QVariantMap{{"enabled", false}, {"reports", QVariantList{QVariantMap{{"name", "R"}}}}});
        panel.populate(on, {});
        QVERIFY(panel.findLeaf(P::Report, "R")->font(0).italic());
        panel.setWorkspace("alarm-pipeline");
        QVERIFY(!panel.findLeaf(P::Pipeline, "P")->font(0).italic());

        panel.populate(viewsModel(), {});
        panel.setWorkspace("named-queries");
        // The folder "a/b" is shared out of the path of "a/b/c", and comes before the query "a/d"
        // on the same level.
        QCOMPARE(outline(panel.tree()), (QStringList{"0|a|10", "1|b|10", "2|c|9", "1|d|9"}));
        // A double-click toggles a folder once; single clicks open reports and pipelines only.
        QTreeWidgetItem *a = panel.findLeaf(P::Folder, "a");
        QVERIFY(a->isExpanded());
        // The tree's own toggle is off, so the panel's is the only one.
        QVERIFY(!panel.tree()->expandsOnDoubleClick());
        // Emitting the signal reaches the panel's handler alone, with no mouse event for the tree
        // itself to act on.
        emit panel.tree()->itemDoubleClicked(a, 0);
        QVERIFY(!a->isExpanded());
        QSignalSpy query(&panel, &P::namedQueryOpenRequested);
        QTreeWidgetItem *c = panel.findLeaf(P::NamedQuery, "a/b/c");
        // A single click leaves a named query closed; only the double-click asks for it to be
        // opened.
        emit panel.tree()->itemClicked(c, 0);
        QCOMPARE(query.size(), 0);
        emit panel.tree()->itemDoubleClicked(c, 0);
        QCOMPARE(query.size(), 1);
        panel.setWorkspace("reporting");
        QSignalSpy report(&panel, &P::reportOpenRequested);
        emit panel.tree()->itemClicked(panel.findLeaf(P::Report, "Shift"), 0);
        // A real double-click begins with a click, which has already opened the report. The second
        // signal must not open it again, so the count stays at one.
        emit panel.tree()->itemDoubleClicked(panel.findLeaf(P::Report, "Shift"), 0);
        QCOMPARE(report.size(), 1);
        QCOMPARE(query.first().first().toString(), QStringLiteral("a/b/c"));
    }

    // A gateway that lists agents or tools without end has a row only for the first so many, a
    // name longer than any it accepts none, and a last row saying how many are not shown; what a
    // row shows of the gateway's words is cut as a status line shows them.
    void definitionListsAreBounded_data()
    {
        // One flag runs the same steps for agents and for tools, which have different setters,
        // headings, item types and open signals.
        QTest::addColumn<bool>("agents");
        QTest::newRow("agents") << true;
        QTest::newRow("tools") << false;
    }
    void definitionListsAreBounded()
    {
        QFETCH(bool, agents);
        QMainWindow window;
        P &panel = shownPanel(window);
        panel.populate(viewsModel(), "Line");
        panel.setWorkspace("scripting");
        // Too long in both directions: one line of 100,000 characters, followed by 5,000 short
        // ones.
        const QString problem = QString(100000, u'p') + QStringLiteral("\nwhy").repeated(5000);
        // The first name is one character over the limit and gets no row. "odd" has both a long
        // trigger kind, which agents show, and a long class, which tools show, so one list serves
        // both data rows.
        QJsonArray listed{QJsonObject{{"name", QString(P::kMaxDefinitionNameChars + 1, u'n')}},
                          QJsonObject{{"name", "broken"}, {"valid", false}, {"problem", problem}},
                          QJsonObject{{"name", "odd"}, {"trigger", QJsonObject{{"kind", QString(100000, u'k')}}},
                                      {"class", QString(100000, u'c')}}};
        // Three entries exist already, so the numbering starts at "d-3", and the number in a name
        // equals its index in the list.
        while (listed.size() < 3 * P::kMaxDefinitionRows)
            listed.append(QJsonObject{{"name", QStringLiteral("d-%1").arg(listed.size())}});
        agents ? panel.setAgents(listed, {}) : panel.setUserTools(listed, {});

        QTreeWidgetItem *heading = panel.tree()->topLevelItem(agents ? 2 : 3);
        const auto type = agents ? P::Agent : P::UserTool;
        // The note takes one of the rows: with a limit of 500 there are 499 definitions and the
        // note, out of 1,500 entries.
        QCOMPARE(heading->childCount(), P::kMaxDefinitionRows);
        QCOMPARE(heading->child(0)->text(0), QStringLiteral("broken (invalid)"));
        // Leaving out index 0 shifts the rows by one: row 0 is "broken", row 1 "odd", row 2 "d-3",
        // and so on. The last definition, in row 498, is therefore "d-499".
        QCOMPARE(heading->child(P::kMaxDefinitionRows - 2)->data(0, P::NameRole).toString(),
                 QStringLiteral("d-%1").arg(P::kMaxDefinitionRows - 1));
        QTreeWidgetItem *note = heading->child(P::kMaxDefinitionRows - 1);
        // Everything without a row is counted, the overlong name included: 1,500 entries less 499
        // rows leaves 1,001, which is twice the limit plus one.
        QCOMPARE(note->text(0), QStringLiteral("…and %1 more not shown").arg(2 * P::kMaxDefinitionRows + 1));
        QCOMPARE(note->flags(), Qt::NoItemFlags);
        QCOMPARE(panel.findLeaf(type, "d-" + QString::number(P::kMaxDefinitionRows)), nullptr);
        const QString broken = panel.findLeaf(type, "broken")->toolTip(0);
        // The long first line is shortened by itself and does not use up the tip, since some of
        // the short lines after it still show.
        QVERIFY(broken.startsWith(QStringLiteral("ppp")));
        QVERIFY(broken.contains(QStringLiteral("\nwhy\nwhy")));
        VERIFY_SHOWN_CUT(broken, 21, 501);
        VERIFY_SHOWN_CUT(panel.findLeaf(type, "odd")->toolTip(0), 1, 300);

        // The list given again as it was leaves the tree as it is; a shorter one has no note.
        QTreeWidgetItem *kept = panel.findLeaf(type, "odd");
        agents ? panel.setAgents(listed, {}) : panel.setUserTools(listed, {});
        // Compares the row pointers: the same address means that an unchanged list did not build
        // the rows anew.
        QCOMPARE(panel.findLeaf(type, "odd"), kept);

        // The filter finds entries past the rows over the whole list: as many rows as fit of
        // those whose name holds it, a last row for the others; cleared, the first rows again.
        struct Case {
            QString filter;
            int rows;
            qsizetype notShown;
        };
        // The numbers fit a limit of 500. "d-1" is in d-10 to d-19, d-100 to d-199 and d-1000 to
        // d-1499: 10 + 100 + 500 = 610 names, of which 500 get a row and 110 are counted in the
        // note. The capital D and the leading blank show that case and outer blanks are ignored.
        const QList<Case> cases{{QStringLiteral("D-1499"), 1, 0},
                                {QStringLiteral(" d-1"), int(P::kMaxDefinitionRows), 10 + 100 + 500 - P::kMaxDefinitionRows},
                                {QStringLiteral("no such"), 0, 0},
                                {QString(), int(P::kMaxDefinitionRows) - 1, 2 * P::kMaxDefinitionRows + 1}};
        for (const Case &c : cases) {
            panel.filterEdit()->setText(c.filter);
            // The heading is fetched again after each change of the filter or list, because a
            // rebuilt tree would leave the old pointer dangling.
            heading = panel.tree()->topLevelItem(agents ? 2 : 3);
            int shown = 0;
            QString note;
            for (int i = 0; i < heading->childCount(); ++i) {
                // Filtered rows may still be children of the heading, so the hidden ones are
                // passed over. The note is told from a definition by its having no flags.
                if (heading->child(i)->isHidden())
                    continue;
                if (heading->child(i)->flags() == Qt::NoItemFlags)
                    note = heading->child(i)->text(0);
                else
                    ++shown;
            }
            QVERIFY2(shown == c.rows, qPrintable(c.filter + QStringLiteral(": %1 rows").arg(shown)));
            QCOMPARE(note, c.notShown ? QStringLiteral("…and %1 more not shown").arg(c.notShown) : QString());
        }
        panel.filterEdit()->setText(QStringLiteral("d-1499"));
        QTreeWidgetItem *found = panel.findLeaf(type, "d-1499");
        QVERIFY(found);
        // Both signals have the same signature, so the choice between them yields one pointer type
        // that the spy can take.
        QSignalSpy opened(&panel, agents ? &P::agentOpenRequested : &P::userToolOpenRequested);
        emit panel.tree()->itemDoubleClicked(found, 0);
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.at(0).at(0).toString(), QStringLiteral("d-1499"));
        panel.filterEdit()->clear();
        // One short definition fits without a cut, so the heading has exactly that row and no
        // note.
        const QJsonArray few{QJsonObject{{"name", "one"}, {"enabled", true}}};
        agents ? panel.setAgents(few, {}) : panel.setUserTools(few, {});
        heading = panel.tree()->topLevelItem(agents ? 2 : 3);
        QCOMPARE(heading->childCount(), 1);
        QCOMPARE(heading->child(0)->text(0), QStringLiteral("one"));
    }

    void filterSelectionAndExpansion()
    {
        QMainWindow window;
        P panel(&window);
        panel.populate(viewsModel(), "Line");
        QTreeWidgetItem *a = panel.findLeaf(P::Screen, "A");
        a->setExpanded(true);
        // The stored key has the project name and the workspace in it, so each pair remembers its
        // own open rows; the value is a list of row names.
        const QString key = "projectBrowser/expanded/Line/hallix";
        QVERIFY(QSettings("Ostrel", "OstrelTessan").value(key).toStringList().contains("A"));

        // Blanks around the text and its case do not count: it finds "Pie chart", the type's title
        // that the unnamed lbl shows as its row text.
        panel.filterEdit()->setText("  PIE ");
        QVERIFY(!panel.findLeaf(P::Component, "lbl")->isHidden());
        QVERIFY(panel.findLeaf(P::Screen, "Plant/C")->isHidden());
        // The filter opens the ancestors of a match. Those are not choices of the user, which is
        // why nothing may be stored while a filter is set.
        QVERIFY(panel.findLeaf(P::ScreenRoot, "root")->isExpanded());
        panel.findLeaf(P::Screen, "A")->setExpanded(false); // not saved while filtering
        QVERIFY(QSettings("Ostrel", "OstrelTessan").value(key).toStringList().contains("A"));
        panel.filterEdit()->clear();
        QVERIFY(!panel.findLeaf(P::Screen, "Plant/C")->isHidden());

        // A rebuild of the same tree keeps what is open; selection follows the canvas without signals.
        panel.findLeaf(P::Screen, "A")->setExpanded(true);
        // The rebuild comes from the panel's owner and not from the user, so A must come out of it
        // open.
        panel.populate(viewsModel(), {});
        QVERIFY(panel.findLeaf(P::Screen, "A")->isExpanded());
        QSignalSpy selected(&panel, &P::screenSelected);
        // The view is given along with the id, which tells apart components of the same id in
        // different views.
        panel.selectComponent("lbl", "A");
        QCOMPARE(panel.tree()->currentItem(), panel.findLeaf(P::Component, "lbl"));
        panel.selectScreen("A"); // a component of A is current: stays
        QCOMPARE(panel.tree()->currentItem(), panel.findLeaf(P::Component, "lbl"));
        panel.selectScreen("Plant/B");
        QCOMPARE(panel.tree()->currentItem(), panel.findLeaf(P::Screen, "Plant/B"));
        // Selection coming from the canvas must not be sent back as `screenSelected`, or the
        // canvas and the tree would answer each other.
        QCOMPARE(selected.size(), 0);
        panel.setWorkspace("scripting");
        panel.tree()->setCurrentItem(panel.findLeaf(P::ProjectScript, "util"));
        // In a workspace that does not show views the request leaves the current row alone.
        panel.selectScreen("A");
        QCOMPARE(panel.tree()->currentItem(), panel.findLeaf(P::ProjectScript, "util"));
    }

    // The canvas's edits reach the tree without taking away what is open, what is current, or
    // rows that did not change; the rows show the edit.
    void keepsItsStateThroughEdits_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QStringList>("expected");
        // True asks for the rows of A and a1 to be the same objects after the edit. False makes no
        // demand either way; the test then checks only what the rows show.
        QTest::addColumn<bool>("rowsKept");
        const QStringList plant{"0|Plant|10", "1|B|2", "2|Trend Chart|6", "1|C|2", "2|Root|5"};
        const QStringList before = QStringList{"0|A|2", "1|Root|5", "2|Speed|6", "2|Box|6", "3|Level|6", "2|Gauge|6"} + plant;
        // A component's position is not part of its row, so the outline equals the one before the
        // edit.
        QTest::newRow("nudge") << "nudge" << before << true;
        QTest::newRow("rename") << "rename"
                                << QStringList{"0|A|2", "1|Root|5", "2|Speed|6", "2|Bin|6", "3|Level|6", "2|Gauge|6"} + plant
                                << true;
        QTest::newRow("new type") << "retype"
                                  << QStringList{"0|A|2", "1|Root|5", "2|Speed|6", "2|Box|6", "3|Level|6", "2|Slider|6"} + plant
                                  << true;
        QTest::newRow("added") << "add"
                               << QStringList{"0|A|2", "1|Root|5", "2|Speed|6", "2|Start|6", "2|Box|6", "3|Level|6", "2|Gauge|6"} + plant
                               << false;
        QTest::newRow("removed") << "remove" << QStringList{"0|A|2", "1|Root|5", "2|Box|6", "3|Level|6", "2|Gauge|6"} + plant
                                 << false;
        QTest::newRow("moved") << "move" << QStringList{"0|A|2", "1|Root|5", "2|Box|6", "3|Level|6", "2|Gauge|6", "2|Speed|6"} + plant
                               << false;
        // "Plant/B" lists its widgets without a root, so the new gauge appears right below the
        // view. The rows of A, a different view, must stay the same objects.
        QTest::newRow("added to a flat view")
            << "flat add"
            << QStringList{"0|A|2", "1|Root|5", "2|Speed|6", "2|Box|6", "3|Level|6", "2|Gauge|6", "0|Plant|10", "1|B|2",
                           "2|Trend Chart|6", "2|Gauge|6", "1|C|2", "2|Root|5"}
            << true;
        QTest::newRow("view renamed")
            << "view rename"
            << QStringList{"0|A|2", "1|Root|5", "2|Speed|6", "2|Box|6", "3|Level|6", "2|Gauge|6", "0|Plant|10", "1|B2|2",
                           "2|Trend Chart|6", "1|C|2", "2|Root|5"}
            << false;
        QTest::newRow("view added") << "view add" << before + QStringList{"0|Spare|2"} << false;
    }

    void keepsItsStateThroughEdits()
    {
        QFETCH(QString, edit);
        QFETCH(QStringList, expected);
        QFETCH(bool, rowsKept);
        QMainWindow window;
        P &panel = shownPanel(window);
        QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
        panel.populate(editedViews({}), "Line");
        // Sets up one state of each kind: a current row deep in the tree, a container opened by
        // hand and a folder closed by hand. The edit has to bring all three through.
        panel.selectComponent("a2", "A"); // opens A and its root
        panel.findLeaf(P::Component, "box")->setExpanded(true);
        panel.findLeaf(P::Folder, "Plant")->setExpanded(false);
        QTreeWidgetItem *view = panel.findLeaf(P::Screen, "A");
        QTreeWidgetItem *speed = panel.findLeaf(P::Component, "a1");
        const QString key = "projectBrowser/expanded/Line/hallix";
        // Read after the set-up and before the edit, so that a later difference can only come from
        // the edit or the selection following it.
        const QStringList stored = QSettings("Ostrel", "OstrelTessan").value(key).toStringList();

        panel.populate(editedViews(edit), {});
        panel.selectComponent("a2", "A"); // what the window does after every edit
        QCOMPARE(outline(panel.tree()), expected);
        QVERIFY(panel.findLeaf(P::Screen, "A")->isExpanded());
        QVERIFY(panel.findLeaf(P::ScreenRoot, "root")->isExpanded());
        QVERIFY(panel.findLeaf(P::Component, "box")->isExpanded());
        QVERIFY(!panel.findLeaf(P::Folder, "Plant")->isExpanded());
        QCOMPARE(panel.tree()->currentItem(), panel.findLeaf(P::Component, "a2"));
        // The current row and the selection are separate in Qt, so both are checked; a leftover
        // selection from before the edit would show up here.
        QCOMPARE(panel.tree()->selectedItems(), QList<QTreeWidgetItem *>{panel.findLeaf(P::Component, "a2")});
        // Rows that kept their place are the same rows; the new ones answer as built ones do.
        if (rowsKept) {
            // The old pointers are used only where the rows must have survived, and even then they
            // are compared and not dereferenced.
            QCOMPARE(panel.findLeaf(P::Screen, "A"), view);
            QCOMPARE(panel.findLeaf(P::Component, "a1"), speed);
        }
        QCOMPARE(panel.findLeaf(P::Component, "box")->toolTip(0), QStringLiteral("box\nFlex row"));
        // Roles are checked besides the texts, since rows changed or built by an edit need the
        // data that requests and lookups read.
        QCOMPARE(panel.findLeaf(P::Component, "lbl")->data(0, P::OwnerRole).toString(), QStringLiteral("A"));
        if (edit == "retype")
            QCOMPARE(panel.findLeaf(P::Component, "a2")->toolTip(0), QStringLiteral("a2\nSlider"));
        // Nothing the edit did counts as the user opening or closing a row.
        QCOMPARE(QSettings("Ostrel", "OstrelTessan").value(key).toStringList(), stored);

        // And back: the tree is the one a first build of that project shows.
        panel.populate(editedViews({}), {});
        // The fresh panel has never seen an edit, so equal outlines show that going through the
        // edit and back left nothing behind. `outline()` ignores expansion, so remembered open
        // rows do not affect the compare.
        P fresh(&window);
        fresh.populate(editedViews({}), "Line");
        QCOMPARE(outline(panel.tree()), outline(fresh.tree()));
    }

    // A filter stays applied to rows an edit brings; other workspaces keep their current row
    // through canvas edits and show their own renames.
    void filterAndOtherWorkspacesThroughEdits()
    {
        QMainWindow window;
        P panel(&window);
        panel.populate(editedViews({}), "Line");
        // No row matches "start" yet. The edit adds the button "Start", and the filter set earlier
        // has to judge it without being typed again.
        panel.filterEdit()->setText("start");
        panel.populate(editedViews("add"), {});
        QVERIFY(!panel.findLeaf(P::Component, "new")->isHidden());
        QVERIFY(panel.findLeaf(P::Component, "a1")->isHidden());
        panel.filterEdit()->clear();

        panel.setWorkspace("reporting");
        QTreeWidgetItem *shift = panel.findLeaf(P::Report, "Shift");
        panel.tree()->setCurrentItem(shift);
        // Both edits touch views only, so the report's row must remain the very same object and
        // stay current.
        panel.populate(editedViews("nudge"), {});
        panel.populate(editedViews("add"), {});
        QCOMPARE(panel.tree()->currentItem(), shift);
        panel.populate(editedViews("report rename"), {});
        QVERIFY(!panel.findLeaf(P::Report, "Shift"));
        QVERIFY(panel.findLeaf(P::Report, "Night"));
        // The views drawn again on the way back show the last edit made while they were hidden.
        QVariantMap added = editedViews("add");
        added.insert("reporting", editedViews("report rename").value("reporting"));
        // The views are not showing when this arrives. Their rows are read only after the switch,
        // which must draw this model and not the one last shown.
        panel.populate(added, {});
        panel.setWorkspace("hallix");
        QCOMPARE(panel.findLeaf(P::Component, "new")->text(0), QStringLiteral("Start"));
    }

    void contextMenus_data()
    {
        QTest::addColumn<QString>("workspace");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("expected");
        // The menu of a local view without an inherited counterpart, and the base for the
        // overriding case. The dashes are separators, as `entries()` writes them.
        const QStringList view{"Open", "Properties…", "—", "Rename", "Duplicate", "Add to Library as View Item…",
                               "Save as template…", "—", "Export screen as JSON…", "—", "Delete"};
        // Type 0 stands for a click on the empty area under the rows.
        QTest::newRow("empty area of views") << "hallix" << 0 << ""
                                             << QStringList{"New View", "New folder…", "Import screen from JSON…"};
        QTest::newRow("empty area of scripts") << "scripting" << 0 << "" << QStringList{};
        QTest::newRow("local view") << "hallix" << int(P::Screen) << "A" << view;
        QStringList overriding = view;
        // Position 5 is right after "Duplicate", so the entry for reverting comes before "Add to
        // Library as View Item…".
        overriding.insert(5, "Revert to inherited (Base)…");
        QTest::newRow("overriding view") << "hallix" << int(P::Screen) << "Mixed/F" << overriding;
        // An inherited view can only be opened read-only or overridden; the texts name the project
        // it comes from and the current one.
        QTest::newRow("inherited view") << "hallix" << int(P::Screen) << "Plant/C"
                                        << QStringList{"Open (read-only, inherited from Base)", "Override in Line…"};
        // The root offers copying but no cut and no delete entry. "Deep select" appears for the
        // root and the container, not for the label.
        QTest::newRow("root") << "hallix" << int(P::ScreenRoot) << "root"
                              << QStringList{"Copy", "Cut (off)", "Paste (off)", "—", "Open screen", "Deep select"};
        QTest::newRow("label") << "hallix" << int(P::Component) << "lbl"
                               << QStringList{"Copy", "Cut", "Paste (off)", "—", "Open screen", "—", "Delete component"};
        QTest::newRow("container") << "hallix" << int(P::Component) << "box"
                                   << QStringList{"Copy", "Cut", "Paste (off)", "—", "Open screen", "Deep select", "—",
                                                  "Delete component"};
        // "Remove folder" is off because the folder holds a report;
        // `menuRequestsAndConfirmations()` checks the empty folder, where it is on.
        QTest::newRow("folder with a report") << "reporting" << int(P::Folder) << "Plant"
                                              << QStringList{"New Report", "New folder…", "—", "Paste JSON…",
                                                             "Import from file…", "Export all to file…", "—",
                                                             "Remove folder (off)"};
        QTest::newRow("pipeline") << "alarm-pipeline" << int(P::Pipeline) << "Area 1/Boiler"
                                  << QStringList{"Open", "—", "Rename", "—", "Copy JSON", "Export to file…", "—", "Delete"};
        QTest::newRow("tag change folder") << "scripting" << int(P::Group) << "Tag Change"
                                           << QStringList{"New Tag Change Script", "—", "Paste JSON…", "Import from file…",
                                                          "Export all to file…"};
        // The heading above the script groups gives no entries, while a single group below it
        // does.
        QTest::newRow("event heading") << "scripting" << int(P::Group) << "Kestor Events" << QStringList{};
        QTest::newRow("project scripts") << "scripting" << int(P::Group) << "Project Scripts"
                                         << QStringList{"New project script", "—", "Paste JSON…", "Import from file…",
                                                        "Export all to file…"};
        QTest::newRow("script") << "scripting" << int(P::Script) << "OnTick"
                                << QStringList{"Open", "Script trigger…", "—", "Rename", "—", "Copy JSON",
                                               "Export to file…", "—", "Delete"};
    }

    void contextMenus()
    {
        QFETCH(QString, workspace);
        QFETCH(int, type);
        QFETCH(QString, name);
        QFETCH(QStringList, expected);
        QMainWindow window;
        P &panel = shownPanel(window);
        // Adds what some rows need: the local "Mixed/F" for the overriding view, and a report in a
        // folder "Plant" for the folder menu.
        QVariantMap model = withLocal(viewsModel(), "Mixed/F");
        model.insert("reporting", QVariantMap{{"reports", QVariantList{QVariantMap{{"name", "Plant/Shift"}}}}});
        panel.populate(model, "Line");
        panel.setWorkspace(workspace);
        // Three pixels above the lower edge of the viewport. This counts as empty area only while
        // the rows do not fill the window, which is why `shownPanel()` gives it a fixed size.
        QPoint at(5, panel.tree()->viewport()->height() - 3);
        if (type == P::Group) {
            QTreeWidgetItem *group = nullptr;
            // Group rows are found by their text, and the walk stops at the first match.
            // `pointOf()` needs a row, so the name in the data must be one the workspace has.
            for (QTreeWidgetItemIterator it(panel.tree()); *it && !group; ++it)
                if ((*it)->text(0) == name)
                    group = *it;
            at = pointOf(panel, group);
        } else if (type != 0) {
            at = pointOf(panel, panel.findLeaf(P::ItemType(type), name));
        }
        // The panel builds the menu without showing it, and the caller owns it; nothing here waits
        // for a user.
        std::unique_ptr<QMenu> menu(panel.buildContextMenu(at));
        QCOMPARE(entries(menu.get()), expected);
    }

    void menuRequestsAndConfirmations()
    {
        QMainWindow window;
        P &panel = shownPanel(window);
        panel.populate(viewsModel(), "Line");
        panel.setWorkspace("alarm-pipeline");
        QSignalSpy deleted(&panel, &P::pipelineDeleteRequested);
        std::unique_ptr<QMenu> menu(panel.buildContextMenu(pointOf(panel, panel.findLeaf(P::Pipeline, "Area 1/Boiler"))));
        // Triggering returns with the dialog still open, so the test can look it up and answer it.
        entry(menu.get(), "Delete")->trigger();
        auto *box = openDialog<QMessageBox>(panel);
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("Delete pipeline"));
        QCOMPARE(box->text(), QStringLiteral("Delete pipeline \"Area 1/Boiler\"?"));
        // "No" must emit nothing. The same menu is then triggered again, which shows that a
        // refusal leaves its action usable.
        box->button(QMessageBox::No)->click();
        QCOMPARE(deleted.size(), 0);
        entry(menu.get(), "Delete")->trigger();
        openDialog<QMessageBox>(panel)->button(QMessageBox::Yes)->click();
        QCOMPARE(deleted.size(), 1);
        QCOMPARE(deleted.first().first().toString(), QStringLiteral("Area 1/Boiler"));

        // Rename: unchanged emits nothing, a new name emits the trimmed text.
        QSignalSpy renamed(&panel, &P::pipelineRenameRequested);
        entry(menu.get(), "Rename")->trigger();
        auto *prompt = openDialog<QInputDialog>(panel);
        // The prompt starts with the full path and not just the row's text, so accepting it
        // untouched keeps the folder as well.
        QCOMPARE(prompt->textValue(), QStringLiteral("Area 1/Boiler"));
        QCOMPARE(prompt->labelText(), QStringLiteral("New name — include a \"Folder/\" prefix to move the pipeline:"));
        prompt->accept();
        QCOMPARE(renamed.size(), 0);
        entry(menu.get(), "Rename")->trigger();
        prompt = openDialog<QInputDialog>(panel);
        prompt->setTextValue(" Area 2/Boiler ");
        prompt->accept();
        QCOMPARE(renamed.size(), 1);
        // Changing the folder part moves the pipeline through the same request as a rename; the
        // blanks typed around the name are gone.
        QCOMPARE(renamed.first(), (QVariantList{"Area 1/Boiler", "Area 2/Boiler"}));

        // New folder: a "/" is refused; a plain name makes an empty folder only in this workspace.
        menu.reset(panel.buildContextMenu(pointOf(panel, panel.findLeaf(P::Folder, "Area 1"))));
        entry(menu.get(), "New folder…")->trigger();
        prompt = openDialog<QInputDialog>(panel);
        // A slash would make two levels out of one name. It is refused with a message box, which
        // has to be closed before the next attempt.
        prompt->setTextValue("x/y");
        prompt->accept();
        auto *warning = openDialog<QMessageBox>(panel);
        QVERIFY(warning && warning->text().startsWith("A folder name cannot contain \"/\""));
        warning->accept();
        entry(menu.get(), "New folder…")->trigger();
        prompt = openDialog<QInputDialog>(panel);
        prompt->setTextValue("Spare");
        prompt->accept();
        QVERIFY(panel.findLeaf(P::Folder, "Area 1/Spare"));
        // An empty folder is not in the project model; the panel keeps it by itself, per
        // workspace. It must be absent here and back again after the next switch.
        panel.setWorkspace("reporting");
        QVERIFY(!panel.findLeaf(P::Folder, "Area 1/Spare"));
        panel.setWorkspace("alarm-pipeline");
        // Looked up again after the switch, because the rows of the other workspace stood in the
        // tree in between.
        QTreeWidgetItem *spare = panel.findLeaf(P::Folder, "Area 1/Spare");
        QVERIFY(spare);
        menu.reset(panel.buildContextMenu(pointOf(panel, spare)));
        QAction *remove = entry(menu.get(), "Remove folder");
        QVERIFY(remove->isEnabled());
        QCOMPARE(remove->toolTip(), QStringLiteral("Remove this empty folder"));
        remove->trigger();
        QVERIFY(!panel.findLeaf(P::Folder, "Area 1/Spare"));
    }

    // Each kind's rename prompt answers through its own request and no other's.
    void renameRequestPerKind_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("expected");
        // "expected" is the position of the signal's spy in the list that `renameRequestPerKind()`
        // builds, so both orders must be changed together.
        QTest::newRow("view") << int(P::Screen) << "Rename view" << 0;
        QTest::newRow("pipeline") << int(P::Pipeline) << "Rename pipeline" << 1;
        QTest::newRow("report") << int(P::Report) << "Rename report" << 2;
        QTest::newRow("named query") << int(P::NamedQuery) << "Rename named query" << 3;
        QTest::newRow("script") << int(P::Script) << "Rename script" << 4;
        // Scripts and project scripts share the dialog title, so only the request tells the two
        // kinds apart.
        QTest::newRow("project script") << int(P::ProjectScript) << "Rename script" << 5;
    }

    void renameRequestPerKind()
    {
        QFETCH(int, type);
        QFETCH(QString, title);
        QFETCH(int, expected);
        QMainWindow window;
        // The window is never shown here. The prompt is a window of its own and counts as visible
        // all the same, so `openDialog()` finds it.
        P &panel = *new P(&window);
        window.setCentralWidget(&panel);
        QSignalSpy view(&panel, &P::screenRenameRequested);
        QSignalSpy pipeline(&panel, &P::pipelineRenameRequested);
        QSignalSpy report(&panel, &P::reportRenameRequested);
        QSignalSpy query(&panel, &P::namedQueryRenameRequested);
        QSignalSpy script(&panel, &P::scriptRenameRequested);
        QSignalSpy projectScript(&panel, &P::projectScriptRenameRequested);
        const QList<QSignalSpy *> spies{&view, &pipeline, &report, &query, &script, &projectScript};
        // The panel has not been filled: the prompt works from the type and the name it is given
        // and needs no row called "Old".
        panel.promptRename(P::ItemType(type), "Old");
        auto *prompt = openDialog<QInputDialog>(panel);
        QVERIFY(prompt);
        QCOMPARE(prompt->windowTitle(), title);
        prompt->setTextValue("New");
        prompt->accept();
        // Every spy is checked, so a request sent in addition to the right one fails as well as a
        // missing one.
        for (int i = 0; i < spies.size(); ++i)
            QCOMPARE(spies.at(i)->size(), i == expected ? 1 : 0);
        QCOMPARE(spies.at(expected)->first(), (QVariantList{"Old", "New"}));
    }
};

// Registers the class with the test runner. The class has `Q_OBJECT` in a source file, so its
// generated `.moc` has to be included after it.
TESSAN_TEST(TestProjectBrowser)

} // namespace projectbrowser
#include "TestProjectBrowser.moc"
