// A screen template of the company's palette, taken by keys alone in the real window
// against the real gateway: found in the palette's search, its placeholder filled in
// the insert dialog, and the view it adds is one undo step, undone and redone on the
// gateway too. A component template goes into the open view as a copy, and one with
// nothing in it says so and leaves no undo step.
#include "LaptopRoad.h"
#include "TessanTestRegistry.h"
#include "WindowFixture.h"

#include "app/TessanMainWindow.h"
#include "bridge/TessanBridge.h"
#include "palette/ComponentPalette.h"
#include "templates/InsertTemplateDialog.h"
#include "templates/PaletteTemplateLibrary.h"

#include <QAction>
#include <QApplication>
#include <QJsonArray>
#include <QLineEdit>
#include <QMenu>
#include <QStatusBar>
#include <QTest>
#include <QTreeWidget>

namespace templatekeysroad {

using namespace ostrel::tessan;
using namespace windowtest;

// Runs the real window's template palette from the keyboard and compares what the window's project
// holds with what the gateway stores for "Plant". The gateway, page and window are shared by the
// test slots, which Qt Test runs in declaration order after initTestCase has stored three
// templates and opened the window. The menu slot reads the menu's entries and position without
// choosing one. The two insert slots type a template's name, press Return and then poll both sides
// through the helpers above them. Slots hand on state: the search text, the undo stack and the
// view that the screen template adds.
class TestTemplateKeysRoad : public QObject
{
    Q_OBJECT

    RoadGateway gw;
    StandInPage page;
    // Declared after the gateway and the page it is opened with, so it is destroyed before them.
    std::unique_ptr<TessanMainWindow> window;

    // The action's text names the step that would be undone, so comparing texts shows whether a
    // new kind of step has come on top.
    QString undoText() const { return window->findChild<QAction *>(QStringLiteral("actionUndo"))->text(); }
    bool inProject(const QString &view) const
    {
        for (const QVariant &v : window->bridge()->listScreens())
            if (v.toMap().value(QStringLiteral("name")).toString() == view)
                return true;
        return false;
    }
    // Calls gw.project afresh every time, so it can be polled until a change made in the window
    // shows up.
    bool onGateway(const QString &view) const
    {
        for (const QJsonValue &v : gw.project(QStringLiteral("Plant")).value("screens").toArray())
            if (v.toObject().value("name").toString() == view)
                return true;
        return false;
    }
    // Counts only the direct children of the view's root, not nested ones. It gives -1 when no
    // screen has that name and 0 when the screen is there but its root has no children, so callers
    // can tell a missing view from an empty one.
    int childrenOf(const QJsonArray &screens, const QString &view) const
    {
        for (const QJsonValue &v : screens)
            if (v.toObject().value("name").toString() == view)
                return v.toObject().value("root").toObject().value("children").toArray().size();
        return -1;
    }
    // The bridge returns variants and the gateway JSON; converting here lets both sides go through
    // the same count.
    int childrenInProject(const QString &view) const
    {
        return childrenOf(QJsonArray::fromVariantList(window->bridge()->listScreens()), view);
    }
    int childrenOnGateway(const QString &view) const
    {
        return childrenOf(gw.project(QStringLiteral("Plant")).value("screens").toArray(), view);
    }
    // The template and its single screen share one name, and the components become the children of
    // that screen's root. An empty array still makes a valid document with a root and nothing in
    // it.
    void saveComponentTemplate(const QString &name, const QJsonArray &components)
    {
        const QJsonObject document{
            {"name", name},
            {"template", QJsonObject{{"kind", "component"}, {"layouts", QJsonArray{"desktop"}}}},
            {"screens", QJsonArray{QJsonObject{{"name", name},
                                               {"root", QJsonObject{{"id", "root"}, {"type", "coordinate"}, {"width", 400},
                                                                    {"height", 300}, {"children", components}}}}}}};
        const auto saved = gw.gateway.call(QStringLiteral("POST"), QStringLiteral("/api/palette-templates"), document);
        // Integer division accepts the whole 2xx range: 201 / 100 is 2, while 409 / 100 is 4 and
        // fails with the reply's body as the message.
        QVERIFY2(saved.status / 100 == 2, saved.body.constData());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(gw.start());
        // The {{Tank}} path is the placeholder that the insert dialog later asks for, in the field
        // named insertTemplatePath_Tank.
        const QJsonObject level{{"id", "level"}, {"type", "label"}, {"x", 20}, {"y", 20}, {"width", 200}, {"height", 40},
                                {"props", QJsonObject{{"text", "Level"}, {"value", QJsonObject{{"path", "{{Tank}}"}}}}}};
        const QJsonObject document{
            {"name", "Tank overview"},
            {"template", QJsonObject{{"kind", "screen"}, {"layouts", QJsonArray{"desktop"}}}},
            {"screens", QJsonArray{QJsonObject{{"name", "Tank overview"},
                                               {"root", QJsonObject{{"id", "root"}, {"type", "coordinate"}, {"width", 800},
                                                                    {"height", 600}, {"children", QJsonArray{level}}}}}}}};
        const auto saved = gw.gateway.call(QStringLiteral("POST"), QStringLiteral("/api/palette-templates"), document);
        QVERIFY2(saved.status / 100 == 2, saved.body.constData());
        saveComponentTemplate(QStringLiteral("Empty bracket"), {});
        saveComponentTemplate(QStringLiteral("Level badge"),
                              {QJsonObject{{"id", "badge"}, {"type", "label"}, {"x", 10}, {"y", 10}, {"width", 120},
                                           {"height", 30}, {"props", QJsonObject{{"text", "Level"}}}}});
        window = openStandInWindow(gw, page);
        QVERIFY(window);
        ostrel::test::activate(window.get());
        QVERIFY(QTest::qWaitForWindowActive(window.get(), 30000));
    }

    // The tree never takes the focus: its template menu opens from the search field, with the Menu key
    // and with Shift+F10, for the row the arrows picked and at that row.
    void theTemplateMenuOpensFromTheSearchField()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!window->componentPalette()->templates().isEmpty(), 30000);
        auto *search = window->componentPalette()->findChild<QLineEdit *>(QStringLiteral("componentPaletteSearch"));
        QTRY_VERIFY_WITH_TIMEOUT(search->isVisible(), 30000);
        search->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(search->hasFocus(), 30000);
        ostrel::test::typeText(QStringLiteral("Tank overview"));
        // Waits for the whole name, so that the Down pressed next does not act on a half-typed
        // search.
        QTRY_COMPARE_WITH_TIMEOUT(search->text(), QStringLiteral("Tank overview"), 30000);
        // The menu runs its own event loop: the steps go on inside it.
        auto *tree = window->componentPalette()->findChild<QTreeWidget *>(QStringLiteral("componentPaletteTree"));
        QVERIFY(tree);
        QStringList seen;
        QStringList away;
        // Each step has a condition to wait for and, except for the last, an action. The lists the
        // steps write to are declared first, so they outlive the runner on an early return too.
        ostrel::test::StepRunner run;
        // The first pass splits into two presses, Down and then Menu. The second has no space and
        // stays one chord, with no Down of its own, so it relies on the row picked in the first
        // pass still being current.
        for (const QString &key : {QStringLiteral("Down Menu"), QStringLiteral("shift+F10")}) {
            // Waiting for no popup keeps the second pass from sending its keys into the first
            // pass's menu. The key is captured by value because the steps run after the loop
            // variable is gone.
            run.add(key, [search] { return search->hasFocus() && !QApplication::activePopupWidget(); },
                    [key] { ostrel::test::pressKeys(key.split(QLatin1Char(' '))); });
            run.add(QStringLiteral("the template's menu"),
                    [] { return qobject_cast<QMenu *>(QApplication::activePopupWidget()) && QApplication::activePopupWidget()->isVisible(); },
                    [&seen, &away, tree, key] {
                        QStringList texts;
                        for (QAction *action : QApplication::activePopupWidget()->actions())
                            texts << (action->isSeparator() ? QStringLiteral("---") : action->text());
                        seen << texts.join(QLatin1Char('|'));
                        // The row's rectangle is in viewport coordinates and the popup's position
                        // is global, so the row is mapped first. With the viewport at (100, 300)
                        // and a 200 by 20 row at (0, 40), the row covers y 340 to 359: a menu at
                        // (150, 350) is at the row, one at (150, 360) is noted as away.
                        const QRect row = tree->visualItemRect(tree->currentItem());
                        if (!QRect(tree->viewport()->mapToGlobal(row.topLeft()), row.size())
                                 .contains(QApplication::activePopupWidget()->pos()))
                            away << key;
                        ostrel::test::pressKeys({QStringLiteral("Escape")});
                    });
        }
        // Has no action: it keeps the run from finishing until the second menu is gone and the
        // focus is back in the search field.
        run.add(QStringLiteral("the menu closes"), [search] { return !QApplication::activePopupWidget() && search->hasFocus(); });
        run.start();
        QTRY_VERIFY_WITH_TIMEOUT(run.finished(), 120000);
        // Checked before the collected texts, so a step that got stuck is reported by its own
        // message and not as a short list.
        QVERIFY2(run.failure().isEmpty(), qPrintable(run.failure()));
        QCOMPARE(seen, (QStringList{"Insert|---|Delete", "Insert|---|Delete"}));
        QVERIFY2(away.isEmpty(), qPrintable(QStringLiteral("opened away from the row: ") + away.join(QStringLiteral(", "))));
        // The next slot types without clearing the field first, so it must be left empty.
        search->clear();
    }

    void aScreenTemplateFromThePaletteIsOneUndoStep()
    {
        const auto listed = [this] {
            for (const palettetemplate::Entry &entry : window->componentPalette()->templates())
                if (entry.name == QLatin1String("Tank overview") && entry.kind == QLatin1String("screen"))
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(listed(), 30000);
        auto *search = window->componentPalette()->findChild<QLineEdit *>(QStringLiteral("componentPaletteSearch"));
        QTRY_VERIFY_WITH_TIMEOUT(search->isVisible(), 30000);
        search->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(search->hasFocus(), 30000);
        ostrel::test::typeText(QStringLiteral("Tank overview"));
        ostrel::test::pressKeys({QStringLiteral("Return")});
        InsertTemplateDialog *dialog = nullptr;
        // The lookup is repeated on every try and stored in dialog; the null check comes before
        // isActiveWindow, so tries made before the dialog exists simply fail.
        QTRY_VERIFY_WITH_TIMEOUT((dialog = window->findChild<InsertTemplateDialog *>()) && dialog->isActiveWindow(), 30000);
        auto *path = dialog->findChild<QLineEdit *>(QStringLiteral("insertTemplatePath_Tank"));
        // The test never sets this focus: the dialog itself has to put it in the placeholder's
        // field, or the typed path would go elsewhere.
        QTRY_VERIFY_WITH_TIMEOUT(path->hasFocus(), 30000);
        ostrel::test::typeText(QStringLiteral("[default]Tank/Level"));
        ostrel::test::pressKeys({QStringLiteral("Return")});
        QTRY_VERIFY_WITH_TIMEOUT(inProject(QStringLiteral("Tank overview")), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(onGateway(QStringLiteral("Tank overview")), 30000);
        QCOMPARE(undoText(), QStringLiteral("Undo Insert screen template"));

        // From a docked panel: the canvas page keeps Ctrl+Z for itself.
        ostrel::test::activate(window.get());
        QTRY_VERIFY_WITH_TIMEOUT(window->isActiveWindow(), 30000);
        auto *tree = window->findChild<QWidget *>(QStringLiteral("projectBrowserTree"));
        tree->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(tree->hasFocus(), 30000);
        ostrel::test::pressKeys({QStringLiteral("ctrl+z")});
        // A single Ctrl+Z has to remove the view, first in the project and then on the gateway.
        QTRY_VERIFY_WITH_TIMEOUT(!inProject(QStringLiteral("Tank overview")), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!onGateway(QStringLiteral("Tank overview")), 30000);
        ostrel::test::pressKeys({QStringLiteral("ctrl+shift+z")});
        QTRY_VERIFY_WITH_TIMEOUT(inProject(QStringLiteral("Tank overview")), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(onGateway(QStringLiteral("Tank overview")), 30000);
    }

    // Taken from the palette's search with Return into the open view.
    void aComponentTemplateSaysWhetherItWentIn_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("added");
        // The status must match in full, and added is how many children the open view's root
        // gains.
        QTest::newRow("nothing in it") << "Empty bracket" << "The template holds no components." << 0;
        QTest::newRow("one label") << "Level badge" << "Inserted \"Level badge\" (a copy of the template)." << 1;
    }
    void aComponentTemplateSaysWhetherItWentIn()
    {
        QFETCH(QString, name);
        QFETCH(QString, status);
        QFETCH(int, added);
        const QString view = QStringLiteral("Main");
        window->openScreen(view);
        QTRY_COMPARE_WITH_TIMEOUT(window->currentViewName(), view, 30000);
        const auto listed = [this, name] {
            for (const palettetemplate::Entry &entry : window->componentPalette()->templates())
                if (entry.name == name && entry.kind == QLatin1String("component"))
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(listed(), 30000);
        // The baseline is read anew for each row, since rows add to the same view: if Main starts
        // with 3 children, the empty template must leave 3 and the label must make it 4. The check
        // rejects the -1 of a view that was not found.
        const int before = childrenInProject(view);
        QVERIFY(before >= 0);
        // The gateway must have caught up before the insert, or a late earlier change could be
        // mistaken for this one.
        QTRY_COMPARE_WITH_TIMEOUT(childrenOnGateway(view), before, 30000);
        const QString undoBefore = undoText();
        // Set up before Return is pressed, so that the message the insert causes is among those
        // recorded.
        StatusRecorder recorder(window.get());

        ostrel::test::activate(window.get());
        QTRY_VERIFY_WITH_TIMEOUT(window->isActiveWindow(), 30000);
        auto *search = window->componentPalette()->findChild<QLineEdit *>(QStringLiteral("componentPaletteSearch"));
        QTRY_VERIFY_WITH_TIMEOUT(search->isVisible(), 30000);
        search->clear();
        search->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(search->hasFocus(), 30000);
        ostrel::test::typeText(name);
        QTRY_COMPARE_WITH_TIMEOUT(search->text(), name, 30000);
        ostrel::test::pressKeys({QStringLiteral("Return")});
        const auto copied = [&recorder] { return recorder.messages.filter(QStringLiteral("(a copy of the template)")); };
        // Ends on the expected status or on any copy message, so a wrong insert fails at the
        // comparison below without using up the whole timeout.
        QTRY_VERIFY_WITH_TIMEOUT(recorder.seen(status) || !copied().isEmpty(), 30000);
        // Expects no copy message for the empty template and exactly one for the label; two would
        // be joined with a bar and differ from the status.
        QCOMPARE(copied().join('|'), added ? status : QString());
        QVERIFY2(recorder.seen(status), qPrintable(recorder.messages.join('|')));
        QCOMPARE(childrenInProject(view), before + added);
        QTRY_COMPARE_WITH_TIMEOUT(childrenOnGateway(view), before + added, 30000);
        // Only the empty template is held to this: the text on the undo action must be the one
        // read before Return.
        if (!added)
            QCOMPARE(undoText(), undoBefore);
        search->clear();
    }
};

TESSAN_TEST(TestTemplateKeysRoad)

} // namespace templatekeysroad
#include "TestTemplateKeysRoad.moc"
