// Loading a selection: the empty state, one component, the same one again, the
// screen root and the session node, several components, a screen's page; the
// header, the category tabs and their memory, and the filter.
#include "InspectorFixture.h"
#include "ShownAsText.h"
#include "TessanTestRegistry.h"
#include "inspector/InspectorValues.h"
#include "inspector/KeyPaths.h"
#include "inspector/ShownWhole.h"

#include "ostrel/widgets/TabBars.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QDir>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QUndoStack>

namespace inspectorloading {

using namespace inspectortest;
using ostrel::tessan::InspectorTabBar;
using ostrel::tessan::test::shownText;
using ostrel::tessan::inspector::jsonEqual;
using ostrel::tessan::inspector::typedField;
using ostrel::tessan::inspector::valueAtPath;

namespace {

// Searches the whole tree under the inspector and gives null when no widget has the name. The
// callers use the result directly, so a section renamed in the inspector has to be renamed in
// these tests as well.
QWidget *section(PropertyEditor &inspector, const char *name)
{
    return inspector.findChild<QWidget *>(QString::fromLatin1(name));
}

// The text is taken from the label's "fullText" property and not from text(), so the comparison
// does not depend on how the label fits a long name into its width. The label must exist, as the
// result of the search is not tested.
QString headerText(PropertyEditor &inspector, const char *name)
{
    return inspector.findChild<QLabel *>(QString::fromLatin1(name))->property("fullText").toString();
}

// The key paths of the Props section's rows, top to bottom.
QStringList propsRows(PropertyEditor &inspector)
{
    // Widgets without the property give an empty path and are skipped. Several widgets may carry
    // the same path, so a path is kept at its first place only: text, text, fontSize becomes text,
    // fontSize. The order is that of the child widgets, so it matches the screen as long as rows
    // are created from top to bottom.
    QStringList out;
    QWidget *props = section(inspector, "inspectorPropsSection");
    for (QWidget *row : props->findChildren<QWidget *>()) {
        const QString path = row->property("propertyName").toString();
        if (!path.isEmpty() && !out.contains(path))
            out << path;
    }
    return out;
}

} // namespace

// Qt Test runs init and cleanup around each test function and each of its data rows, so every case
// begins with a new inspector on the empty state and an empty undo stack. The remembered category
// is the exception: it is kept in the settings, outside both objects.
class TestInspectorLoading : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        // The stack comes first because the inspector is given a raw pointer to it. The schemas
        // are set before anything is loaded, so the first selection already finds the property
        // lists it builds its rows from.
        m_stack = std::make_unique<QUndoStack>();
        m_inspector = std::make_unique<PropertyEditor>(m_stack.get());
        m_inspector->setComponentSchemas(schemaFixture());
        m_inspector->resize(380, 700);
        m_inspector->show();
    }
    void cleanup()
    {
        // The inspector goes before the stack it points to.
        m_inspector.reset();
        m_stack.reset();
    }

    void startsOnTheEmptyState()
    {
        // Page 0 of the stacked widget is the empty state and page 1 the rows of a selection, as
        // the next test checks.
        auto *pages = m_inspector->findChild<QStackedWidget *>();
        QCOMPARE(pages->currentIndex(), 0);
        QCOMPARE(m_inspector->findChild<QLabel *>(QStringLiteral("ostrelEmptyStateTitle"))->text(), QStringLiteral("No selection"));
        // isHidden() asks about the section's own state. isVisible() would be false for any widget
        // on a page that is not on show, and so would prove nothing here.
        for (const char *name : {"inspectorCustomSection", "inspectorParamsSection", "inspectorFlexSection", "inspectorMetaSection"})
            QVERIFY2(section(*m_inspector, name)->isHidden(), name);
        auto *tabs = m_inspector->findChild<InspectorTabBar *>();
        QVERIFY(tabs->isCategoryEnabled(QStringLiteral("layout")));
        QVERIFY(!tabs->isCategoryEnabled(QStringLiteral("style")));
    }

    void loadsOneComponent()
    {
        // The name is stored with spaces around it and the header must show it trimmed. "zeta" and
        // "Alpha" are not among the schema's keys, so they must come after all of those.
        QVariantMap tank = label(QStringLiteral("c1"), QStringLiteral("A"));
        tank.insert(QStringLiteral("props"), QVariantMap{{QStringLiteral("text"), QStringLiteral("A")},
                                                         {QStringLiteral("meta"), QVariantMap{{QStringLiteral("name"), QStringLiteral(" Tank level ")}}},
                                                         {QStringLiteral("zeta"), 1},
                                                         {QStringLiteral("Alpha"), 2}});
        m_inspector->populateFromJson(QStringLiteral("c1"), tank);
        settle();
        QCOMPARE(m_inspector->findChild<QStackedWidget *>()->currentIndex(), 1);
        // The first selection opens on its props, not on the layout the empty state left enabled.
        QCOMPARE(m_inspector->currentCategory(), QStringLiteral("props"));
        QVERIFY(section(*m_inspector, "inspectorPropsSection")->isVisible());
        QCOMPARE(headerText(*m_inspector, "inspectorSelectionName"), QStringLiteral("Tank level"));
        QCOMPARE(m_inspector->findChild<QLabel *>(QStringLiteral("inspectorSelectionType"))->text(), QStringLiteral("label"));
        // The schema's keys in its order (the unset ones too), then the others sorted case-sensitively.
        QCOMPARE(propsRows(*m_inspector), (QStringList{"text", "fontSize", "align", "wrap", "color", "Alpha", "zeta"}));
        // A key with no stored value has the unset mark and a stored one has the reset button
        // instead: the component stores "text" but not "fontSize".
        QVERIFY(m_inspector->findChild<QWidget *>(QStringLiteral("propUnset_fontSize")));
        QVERIFY(!m_inspector->findChild<QWidget *>(QStringLiteral("propUnset_text")));
        QVERIFY(m_inspector->findChild<QWidget *>(QStringLiteral("propReset_text")));
        // Unset rows show the schema default.
        QCOMPARE(editorFor<QDoubleSpinBox>(m_inspector.get(), "fontSize")->value(), 14.0);
        QCOMPARE(editorFor<QCheckBox>(m_inspector.get(), "wrap")->isChecked(), false);
        QCOMPARE(m_inspector->findChild<QSpinBox *>(QStringLiteral("inspectorX"))->value(), 10);
        QCOMPARE(m_inspector->findChild<QDoubleSpinBox *>(QStringLiteral("inspectorAngle"))->value(), 0.0);
        QCOMPARE(m_inspector->findChild<QLineEdit *>(QStringLiteral("inspectorAnchor"))->text(), QStringLiteral("50% 50%"));
        QVERIFY(m_inspector->findChild<QCheckBox *>(QStringLiteral("inspectorDisplay"))->isChecked());

        // The same component again: values in place, no row made anew, nothing emitted.
        QSignalSpy updates(m_inspector.get(), &PropertyEditor::componentJsonUpdateRequested);
        // The editor's address is kept to tell a refresh from a rebuild: the same pointer after
        // each of the two reloads means the row was not made anew, although x and then the style
        // changed.
        QLineEdit *before = editorFor<QLineEdit>(m_inspector.get(), "text");
        tank.insert(QStringLiteral("x"), 77);
        m_inspector->populateFromJson(QStringLiteral("c1"), tank);
        settle();
        QCOMPARE(editorFor<QLineEdit>(m_inspector.get(), "text"), before);
        QCOMPARE(m_inspector->findChild<QSpinBox *>(QStringLiteral("inspectorX"))->value(), 77);
        // A changed style rebuilds the style rows only.
        tank.insert(QStringLiteral("style"), QVariantMap{{QStringLiteral("color"), QStringLiteral("#ff0000")}});
        m_inspector->populateFromJson(QStringLiteral("c1"), tank);
        settle();
        QCOMPARE(editorFor<QLineEdit>(m_inspector.get(), "text"), before);
        QVERIFY(editorFor(m_inspector.get(), "style.color"));
        QCOMPARE(updates.count(), 0);
        QCOMPARE(m_stack->count(), 0);
    }

    void reloadWithOtherListsBuildsOtherRows_data()
    {
        // An empty "gone" means that no row disappears. The "added" path has to exist after the
        // reload but may have existed before it too: when three pens become one, pens.2.label goes
        // while pens.0.label remains.
        QTest::addColumn<QVariantMap>("before");
        QTest::addColumn<QVariantMap>("after");
        QTest::addColumn<QString>("gone");
        QTest::addColumn<QString>("added");
        const QVariantMap pen{{"id", "pen-1"}, {"label", "Flow"}, {"color", "#4a9eff"}};
        QTest::newRow("pens shrink") << component("t", "trend-chart", {{"pens", QVariantList{pen, pen, pen}}})
                                     << component("t", "trend-chart", {{"pens", QVariantList{pen}}}) << "pens.2.label"
                                     << "pens.0.label";
        QTest::newRow("pen added") << component("t", "trend-chart", {{"pens", QVariantList{pen}}})
                                   << component("t", "trend-chart", {{"pens", QVariantList{pen, pen}}}) << QString()
                                   << "pens.1.label";
        // The branches are empty maps, so their diameter rows come from the list's length and not
        // from stored values. Going from two branches to one has to remove branches.1.diameter.
        QTest::newRow("branch gone") << component("p", "pipe", {{"branches", QVariantList{QVariantMap(), QVariantMap()}}})
                                     << component("p", "pipe", {{"branches", QVariantList{QVariantMap()}}})
                                     << "branches.1.diameter" << "branches.0.diameter";
        // Here no list changes its length: one value decides which other rows exist. Going from
        // "particles" to "arrows" exchanges the particleColor row for arrowReverse.
        QTest::newRow("flow style") << component("p", "pipe", {{"flowStyle", "particles"}})
                                    << component("p", "pipe", {{"flowStyle", "arrows"}}) << "particleColor" << "arrowReverse";
        QTest::newRow("tab gone") << component("b", "tab", {{"tabs", QVariantList{QVariantMap{{"name", "A"}}, QVariantMap{{"name", "B"}}}}})
                                  << component("b", "tab", {{"tabs", QVariantList{QVariantMap{{"name", "A"}}}}}) << "tabs.1.name"
                                  << "tabs.0.name";
        QTest::newRow("meta member") << component("l", "label", {{"meta", QVariantMap{{"name", "A"}}}})
                                     << component("l", "label", {{"meta", QVariantMap{{"name", "A"}, {"note", "x"}}}})
                                     << QString() << "meta.note";
    }

    // The shown component reloaded (another designer's save) with other pens, branches or members:
    // its rows follow, and a row of an entry that is gone can no longer write a padded one back.
    void reloadWithOtherListsBuildsOtherRows()
    {
        QFETCH(QVariantMap, before);
        QFETCH(QVariantMap, after);
        QFETCH(QString, gone);
        QFETCH(QString, added);
        // Both loads use the same id, which makes the second one a reload of the shown component
        // and not a new selection.
        const QString id = before.value("id").toString();
        m_inspector->populateFromJson(id, before);
        settle();
        if (!gone.isEmpty())
            QVERIFY(editorFor(m_inspector.get(), gone));
        m_inspector->populateFromJson(id, after);
        settle();
        if (!gone.isEmpty())
            QVERIFY2(!editorFor(m_inspector.get(), gone), qPrintable(gone));
        QVERIFY2(editorFor(m_inspector.get(), added), qPrintable(added));
        // Removing and building rows must not count as an edit, so the undo stack stays empty.
        QCOMPARE(m_stack->count(), 0);
    }

    // A reload that changes a value only keeps the rows, and the text being typed in one of them.
    void reloadOfValuesKeepsTheRowBeingTyped()
    {
        const QVariantMap pen{{"id", "pen-1"}, {"label", "Flow"}, {"color", "#4a9eff"}};
        m_inspector->populateFromJson("t", component("t", "trend-chart", {{"pens", QVariantList{pen, pen}}}));
        settle();
        auto *typed = editorFor<QLineEdit>(m_inspector.get(), "pens.0.label");
        QVERIFY(typed);
        typed->setFocus(Qt::OtherFocusReason);
        typed->selectAll();
        QTest::keyClicks(typed, QStringLiteral("Level"));
        // Only the second pen's colour changes; the number of pens and their members stay the
        // same, so no row needs rebuilding. The typed "Level" was never committed and the reload
        // still brings "Flow", so refreshing the focused field would wipe it out.
        QVariantMap other = pen;
        other.insert("color", "#ef4444");
        m_inspector->populateFromJson("t", component("t", "trend-chart", {{"pens", QVariantList{pen, other}}}));
        settle();
        QCOMPARE(editorFor<QLineEdit>(m_inspector.get(), "pens.0.label"), typed);
        QCOMPARE(typed->text(), QStringLiteral("Level"));
    }

    void reloadWithRenamedEntriesShowsTheirNames_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typedIn");
        QTest::newRow("pen") << "trend-chart" << "pens" << "label" << "pens.0.tagPath";
        QTest::newRow("tab") << "tab" << "tabs" << "name" << "tabs.0.icon";
        QTest::newRow("layout") << "breakpoint-container" << "layouts" << "name" << "layouts.0.name";
        // An editable list holds the focus itself, its field does not.
        QTest::newRow("pen axis") << "trend-chart" << "pens" << "label" << "pens.0.yAxis";
    }

    // Another designer renames an entry, or a chart's axis: the entry's head and the axes a pen
    // offers follow, and what is being typed in a row of the list stays.
    void reloadWithRenamedEntriesShowsTheirNames()
    {
        QFETCH(QString, type);
        QFETCH(QString, key);
        QFETCH(QString, field);
        QFETCH(QString, typedIn);
        // One entry has all the members the data rows ask for, so the same shape serves pens, tabs
        // and layouts. The two arguments are what the reload changes: the entry's name from
        // "Level" to "Flow" and the axis id from "a1" to "a2".
        const auto props = [&](const char *name, const char *axis) {
            return QVariantMap{{key, QVariantList{QVariantMap{{field, QString::fromLatin1(name)}, {"tagPath", ""}, {"icon", ""},
                                                              {"yAxis", "left"}}}},
                               {"axes", QVariantList{QVariantMap{{"id", QString::fromLatin1(axis)}}}}};
        };
        // Collects the full texts of the labels that would be visible with the inspector shown;
        // labels that are hidden are left out, so an old name on one of those does not count as
        // still shown.
        const auto heads = [this] {
            QStringList shown;
            for (QLabel *label : m_inspector->findChildren<QLabel *>())
                if (label->isVisibleTo(m_inspector.get()) && label->property("fullText").isValid())
                    shown << label->property("fullText").toString();
            return shown;
        };
        m_inspector->populateFromJson("c", component("c", type, props("Level", "a1")));
        settle();
        QVERIFY(heads().contains("Level"));
        // The row's editor may be an editable combo box, as for pens.0.yAxis. typedField gives the
        // line edit to type into, and hasFocus() is true for it also when the focus is held by its
        // combo box as focus proxy.
        QLineEdit *typed = typedField(editorFor(m_inspector.get(), typedIn));
        QVERIFY(typed);
        typed->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(typed->hasFocus(), 30000);
        typed->selectAll();
        QTest::keyClicks(typed, QStringLiteral("Typed"));
        m_inspector->populateFromJson("c", component("c", type, props("Flow", "a2")));
        settle();
        QVERIFY2(heads().contains("Flow") && !heads().contains("Level"), qPrintable(heads().join(", ")));
        // The reload may have replaced the row, so the old pointer is not used again. The row is
        // recognised by the "focusKey" of the widget that has the focus now, which also checks
        // that the focus came back to the same path.
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::focusWidget()
                                     && QApplication::focusWidget()->property("focusKey").toString() == typedIn, 30000);
        QVERIFY(typedField(QApplication::focusWidget()));
        QCOMPARE(typedField(QApplication::focusWidget())->text(), QStringLiteral("Typed"));
        if (type == QLatin1String("trend-chart")) {
            auto *axis = editorFor<QComboBox>(m_inspector.get(), "pens.0.yAxis");
            QVERIFY(axis);
            // The new axis stands behind two other choices, at index 2. findText gives -1 for the
            // old id, so it must be gone from the list and not merely joined by the new one.
            QCOMPARE(axis->findText("a2"), 2);
            QCOMPARE(axis->findText("a1"), -1);
        }
        QCOMPARE(m_stack->count(), 0);
    }

    void reloadThatMovesEntriesLeavesTheirTyping_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariantList>("entries");
        QTest::addColumn<QString>("typedIn");
        // An empty id leaves the member out altogether instead of storing an empty text, which
        // gives the pens of the "without ids" case.
        const auto pen = [](const char *id, const char *label, const char *tag) {
            QVariantMap entry{{"label", label}, {"tagPath", tag}};
            if (*id)
                entry.insert("id", id);
            return QVariant(entry);
        };
        QTest::newRow("pens") << "trend-chart" << "pens" << QVariantList{pen("p1", "A", "a"), pen("p2", "B", "b")}
                              << "pens.0.tagPath";
        // With both labels "Flow", the pens differ only in id and tag, so recognising an entry by
        // its label alone would take the swap for no move at all.
        QTest::newRow("pens of one label") << "trend-chart" << "pens"
                                           << QVariantList{pen("p1", "Flow", "a"), pen("p2", "Flow", "b")} << "pens.0.tagPath";
        QTest::newRow("pens without ids") << "trend-chart" << "pens" << QVariantList{pen("", "A", "a"), pen("", "B", "b")}
                                          << "pens.0.tagPath";
        QTest::newRow("tabs") << "tab" << "tabs"
                              << QVariantList{QVariantMap{{"name", "A"}, {"icon", "a"}}, QVariantMap{{"name", "B"}, {"icon", "b"}}}
                              << "tabs.0.icon";
    }

    // Another designer reorders the entries: what was being typed in one belongs to that entry,
    // now at another place, and is not written to the one that came to the row.
    void reloadThatMovesEntriesLeavesTheirTyping()
    {
        QFETCH(QString, type);
        QFETCH(QString, key);
        QFETCH(QVariantList, entries);
        QFETCH(QString, typedIn);
        m_inspector->populateFromJson("c", component("c", type, {{key, entries}}));
        settle();
        QLineEdit *typed = typedField(editorFor(m_inspector.get(), typedIn));
        QVERIFY(typed);
        typed->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(typed->hasFocus(), 30000);
        typed->selectAll();
        QTest::keyClicks(typed, QStringLiteral("Typed"));
        // The two entries change places. The typing was in entry A at place 0, and after the
        // reload place 0 holds entry B.
        const QVariantList moved{entries.at(1), entries.at(0)};
        m_inspector->populateFromJson("c", component("c", type, {{key, moved}}));
        settle();
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::focusWidget()
                                     && QApplication::focusWidget()->property("focusKey").toString() == typedIn, 30000);
        QLineEdit *shown = typedField(QApplication::focusWidget());
        QVERIFY(shown);
        // The expected text is what the reloaded data has at the same path. For "pens" that is the
        // tag of the entry now first, "b"; "Typed" here would mean that the text had stayed with
        // the place instead of the entry.
        QCOMPARE(shown->text(), valueAtPath(QVariantMap{{key, moved}}, ostrel::tessan::inspector::splitKeyPath(typedIn)).toString());
        // Leaving the field writes nothing.
        QApplication::focusWidget()->clearFocus();
        settle();
        QCOMPARE(m_stack->count(), 0);
        // The whole list is compared after the field was left, so a write into either entry would
        // show, not only one into the row that had the focus.
        QVERIFY(jsonEqual(m_inspector->currentComponent().value("props").toMap().value(key), moved));
    }

    // A reload of values refreshes the rows in place: a choice whose stored value has capitals
    // (the summary's "tagFolder") shows that choice, not the one shown before.
    void reloadOfAChoiceShowsTheNewChoice()
    {
        // The fixture's schemas get one more type with a select property, because one of its
        // stored values has to contain capitals. The inspector takes the new schemas before the
        // component of that type is loaded.
        QVariantMap schemas = schemaFixture();
        schemas.insert("ondira-summary",
                       QVariantMap{{"props", QVariantList{schemaEntry("scopeKind", "select", QStringLiteral("screen"),
                                                                      {{"options", QVariantList{"screen", "tagFolder", "alarmGroup"}}})}}});
        m_inspector->setComponentSchemas(schemas);
        m_inspector->populateFromJson("s", component("s", "ondira-summary", {{"scopeKind", "screen"}}));
        settle();
        // Kept to check that each reload refreshes this very combo box. A rebuilt one would pick
        // its choice while being built and would not test the refresh.
        auto *kind = editorFor<QComboBox>(m_inspector.get(), "scopeKind");
        QVERIFY(kind);
        QCOMPARE(kind->currentData().toString(), QStringLiteral("screen"));
        // The round ends on "screen", the value it started from, so going back from a value with
        // capitals is covered as well. currentData() is compared, which is the stored value and
        // not the text shown for it.
        for (const char *stored : {"tagFolder", "alarmGroup", "screen"}) {
            m_inspector->populateFromJson("s", component("s", "ondira-summary", {{"scopeKind", stored}}));
            settle();
            QCOMPARE(editorFor<QComboBox>(m_inspector.get(), "scopeKind"), kind);
            QCOMPARE(kind->currentData().toString(), QString::fromLatin1(stored));
        }
        QCOMPARE(m_stack->count(), 0);

        // View names are case-sensitive: a reference to a view "Main" that is gone is not the view "main".
        m_inspector->setProjectScreens({QVariantMap{{"name", "main"}}, QVariantMap{{"name", "Alarms"}}});
        m_inspector->populateFromJson("e", component("e", "embedded-view", {{"viewName", "Alarms"}}));
        settle();
        auto *views = editorFor<QComboBox>(m_inspector.get(), "viewName");
        QVERIFY(views);
        QCOMPARE(views->currentData().toString(), QStringLiteral("Alarms"));
        // The combo box must stay the same widget here too. What it shows for the missing view is
        // left open; it only must not be "main", since leaving the field could then point the
        // reference at another view.
        m_inspector->populateFromJson("e", component("e", "embedded-view", {{"viewName", "Main"}}));
        settle();
        QCOMPARE(editorFor<QComboBox>(m_inspector.get(), "viewName"), views);
        QVERIFY(views->currentData().toString() != QLatin1String("main"));
        // The fixed catalogue's choices are lower case and still found from capitals.
        m_inspector->populateFromJson("g", component("g", "gauge", {{"menuType", "modern"}}));
        settle();
        auto *menu = editorFor<QComboBox>(m_inspector.get(), "menuType");
        QVERIFY(menu);
        // The stored "Classic" must select the choice whose data is "classic". Showing it is not
        // an edit, so the undo stack is still empty at the end.
        m_inspector->populateFromJson("g", component("g", "gauge", {{"menuType", "Classic"}}));
        settle();
        QCOMPARE(editorFor<QComboBox>(m_inspector.get(), "menuType"), menu);
        QCOMPARE(menu->currentData().toString(), QStringLiteral("classic"));
        QCOMPARE(m_stack->count(), 0);
    }

    // A value refreshed past what its spin box holds gets the row the builder gives it (a text
    // field showing every digit), and one back in range its box again: nothing shown wrapped or clamped.
    void aRefreshedNumberGetsTheRowItsValueNeeds_data()
    {
        QTest::addColumn<QVariant>("before");
        QTest::addColumn<QVariant>("after");
        QTest::addColumn<QString>("editor");
        QTest::addColumn<QString>("shown");
        // An int ends at 2147483647. Put into one, 5000000000 would wrap to 705032704, so the row
        // has to become a text field; -3000000000 is below the lower end of -2147483648 in the
        // same way.
        QTest::newRow("past 32 bits") << QVariant(5) << QVariant(qlonglong(5000000000)) << "QLineEdit" << "5000000000";
        QTest::newRow("below 32 bits") << QVariant(qlonglong(-5)) << QVariant(qlonglong(-3000000000)) << "QLineEdit"
                                       << "-3000000000";
        QTest::newRow("decimal past a billion") << QVariant(5.5) << QVariant(3.5e9) << "QLineEdit" << "3.5e+09";
        // The opposite way: the first load needs the text field and the reload brings a value that
        // fits. The row must change back to a spin box, an integer one for 7 and a decimal one for
        // 2.5.
        QTest::newRow("back into a box") << QVariant(qlonglong(5000000000)) << QVariant(7) << "QSpinBox" << "7";
        QTest::newRow("decimal back") << QVariant(-2e12) << QVariant(2.5) << "TrimmedDoubleSpin" << "2.5";
    }
    void aRefreshedNumberGetsTheRowItsValueNeeds()
    {
        QFETCH(QVariant, before);
        QFETCH(QVariant, after);
        QFETCH(QString, editor);
        QFETCH(QString, shown);
        m_inspector->populateFromJson("c", component("c", "gauge", {{"big", before}, {"note", "a"}}));
        settle();
        // The "note" changes in the same reload, so the check at the end shows that exchanging one
        // row does not keep its neighbour from getting its new value.
        m_inspector->populateFromJson("c", component("c", "gauge", {{"big", after}, {"note", "b"}}));
        settle();
        QWidget *row = editorFor(m_inspector.get(), "big");
        QVERIFY(row);
        // className() includes the namespace; the part after the last "::" is compared. A name
        // without a namespace, such as QSpinBox, passes through unchanged.
        QCOMPARE(QString::fromLatin1(row->metaObject()->className()).section("::", -1), editor);
        // Two kinds of editor are expected, a line edit or some spin box. Both spin box types
        // share QAbstractSpinBox, whose text() is what the user sees, so a clamped value would
        // differ from the expected text.
        if (auto *line = qobject_cast<QLineEdit *>(row))
            QCOMPARE(line->text(), shown);
        else
            QCOMPARE(qobject_cast<QAbstractSpinBox *>(row)->text(), shown);
        QCOMPARE(editorFor<QLineEdit>(m_inspector.get(), "note")->text(), QStringLiteral("b"));
        QCOMPARE(m_stack->count(), 0);
    }

    // A reload with other rows (a teammate added a property) while a field is typed in: its rebuilt
    // twin takes the typed text over and writes it on leaving. A row of a list entry does not (after
    // the reload the same place may hold another entry).
    void reloadWithOtherRowsCarriesTheTextBeingTyped_data()
    {
        QTest::addColumn<QVariantMap>("before");
        QTest::addColumn<QVariantMap>("after");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("carried");
        const QVariantMap flow{{"id", "pen-1"}, {"label", "Flow"}};
        const QVariantMap level{{"id", "pen-2"}, {"label", "Tank"}};
        // The added "note" changes the set of rows, so the "text" row is rebuilt although its own
        // value stays "A".
        QTest::newRow("property") << component("l", "label", {{"text", "A"}})
                                  << component("l", "label", {{"text", "A"}, {"note", "x"}}) << "text" << true;
        // The first pen is removed, so pens.0.label now belongs to "pen-2" with the label "Tank".
        // Text typed for "Flow" must not land there.
        QTest::newRow("pen") << component("t", "trend-chart", {{"pens", QVariantList{flow, level}}})
                             << component("t", "trend-chart", {{"pens", QVariantList{level}}, {"title", "T"}})
                             << "pens.0.label" << false;
    }

    void reloadWithOtherRowsCarriesTheTextBeingTyped()
    {
        QFETCH(QVariantMap, before);
        QFETCH(QVariantMap, after);
        QFETCH(QString, path);
        QFETCH(bool, carried);
        const QString id = before.value("id").toString();
        m_inspector->populateFromJson(id, before);
        settle();
        // The reload deletes this field; a QPointer becomes null then instead of dangling, and the
        // comparison with its twin below stays valid.
        const QPointer<QLineEdit> typed = editorFor<QLineEdit>(m_inspector.get(), path);
        QVERIFY(typed);
        typed->setFocus(Qt::OtherFocusReason);
        typed->selectAll();
        QTest::keyClicks(typed, QStringLiteral("Level"));
        m_inspector->populateFromJson(id, after);
        settle();
        auto *twin = editorFor<QLineEdit>(m_inspector.get(), path);
        QVERIFY(twin);
        QVERIFY(twin != typed.data());
        // The twin must also take over the focus, or the user's next keys would go nowhere. It is
        // polled for, as the focus may arrive after the rows do.
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), static_cast<QWidget *>(twin), 10000);
        const QString stored = valueAtPath(after.value("props").toMap(), path.split('.')).toString();
        if (!carried) {
            QCOMPARE(twin->text(), stored);
            return;
        }
        // The typing goes on where it was.
        QCOMPARE(twin->text(), QStringLiteral("Level"));
        // The single "2" also tests the cursor: typed after "Level" it gives "Level2". Had the
        // rebuilt field selected its text, the key would have replaced it and "2" would be stored.
        QTest::keyClicks(twin, QStringLiteral("2"));
        QTest::keyClick(twin, Qt::Key_Return);
        QCOMPARE(valueAtPath(m_inspector->currentComponent().value("props").toMap(), path.split('.')).toString(),
                 QStringLiteral("Level2"));
    }

    // Escape in the rebuilt field takes the carried typing back to the stored value, as it would
    // have in the field it replaced.
    void escapeTakesBackTypingCarriedToARebuiltField()
    {
        m_inspector->populateFromJson("l", component("l", "label", {{"text", "A"}}));
        settle();
        const QPointer<QLineEdit> typed = editorFor<QLineEdit>(m_inspector.get(), "text");
        QVERIFY(typed);
        typed->setFocus(Qt::OtherFocusReason);
        typed->selectAll();
        QTest::keyClicks(typed, QStringLiteral("Level"));
        // The new "extra" key forces the rebuild while "text" stays "A" in the data. The twin
        // therefore has two values to know: the carried "Level" it shows and the stored "A" that
        // Escape must bring back.
        m_inspector->populateFromJson("l", component("l", "label", {{"text", "A"}, {"extra", 1}}));
        settle();
        auto *twin = editorFor<QLineEdit>(m_inspector.get(), "text");
        QVERIFY(twin && twin != typed.data());
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), static_cast<QWidget *>(twin), 10000);
        QCOMPARE(twin->text(), QStringLiteral("Level"));
        QTest::keyClick(twin, Qt::Key_Escape);
        QCOMPARE(twin->text(), QStringLiteral("A"));
    }

    // A member added to meta (a teammate's save) builds its own row; the props rows, which do not
    // show meta, stay with the text being typed in them.
    void reloadWithAnotherMetaMemberKeepsThePropsRowBeingTyped()
    {
        m_inspector->populateFromJson("l", component("l", "label", {{"text", "A"}, {"meta", QVariantMap{{"name", "A"}}}}));
        settle();
        const QPointer<QLineEdit> typed = editorFor<QLineEdit>(m_inspector.get(), "text");
        QVERIFY(typed);
        typed->setFocus(Qt::OtherFocusReason);
        typed->selectAll();
        QTest::keyClicks(typed, QStringLiteral("Level"));
        m_inspector->populateFromJson("l", component("l", "label", {{"text", "A"}, {"meta", QVariantMap{{"name", "A"}, {"note", "x"}}}}));
        settle();
        // The new row shows that the reload did reach the inspector; without this check, a reload
        // that was simply ignored would pass the ones below.
        QVERIFY(editorFor(m_inspector.get(), "meta.note"));
        // Checked before the comparison, because two null pointers would be equal: with the field
        // deleted and no new one found, the next line alone would pass.
        QVERIFY(typed);
        QCOMPARE(editorFor<QLineEdit>(m_inspector.get(), "text"), typed.data());
        QCOMPARE(typed->text(), QStringLiteral("Level"));
        // Its text was not set again: Ctrl+Z still takes back the typing.
        QVERIFY(typed->isUndoAvailable());
    }

    // A project read from JSON holds its integers as qlonglong, the inspector's own edits hold int:
    // after a number is edited, a reload that changes values only still keeps the text being typed.
    void reloadAfterANumberEditKeepsTheRowBeingTyped()
    {
        // The round trip through QJsonObject gives the numbers the type they have in a project
        // that was read from JSON. With plain literals both loads would hold int and the
        // difference in type would never arise.
        const auto fromJson = [](const QVariantMap &props) { return QJsonObject::fromVariantMap(props).toVariantMap(); };
        m_inspector->populateFromJson("l", component("l", "label", fromJson({{"text", "A"}, {"count", 3}, {"limit", 7}})));
        settle();
        auto *count = editorFor<QSpinBox>(m_inspector.get(), "count");
        QVERIFY(count);
        // The edit is finished with Return, so it makes one undo step and leaves the inspector's
        // own 4 in the component. The reload below brings the same 4 with the type JSON gives it,
        // which must not count as another kind of value.
        count->setFocus(Qt::OtherFocusReason);
        count->selectAll();
        QTest::keyClicks(count, QStringLiteral("4"));
        QTest::keyClick(count, Qt::Key_Return);
        QCOMPARE(m_stack->count(), 1);
        QCOMPARE(m_inspector->currentComponent().value("props").toMap().value("count").toInt(), 4);
        settle();
        const QPointer<QLineEdit> typed = editorFor<QLineEdit>(m_inspector.get(), "text");
        QVERIFY(typed);
        typed->setFocus(Qt::OtherFocusReason);
        typed->selectAll();
        QTest::keyClicks(typed, QStringLiteral("Level"));
        // "count" matches what was just edited, while "limit" goes from 7 to 8. The new limit is
        // checked at the end, so the typed text is known to have survived a reload that really was
        // applied.
        m_inspector->populateFromJson("l", component("l", "label", fromJson({{"text", "A"}, {"count", 4}, {"limit", 8}})));
        settle();
        QVERIFY(typed);
        QCOMPARE(editorFor<QLineEdit>(m_inspector.get(), "text"), typed.data());
        QCOMPARE(typed->text(), QStringLiteral("Level"));
        auto *limit = editorFor<QSpinBox>(m_inspector.get(), "limit");
        QVERIFY(limit);
        QCOMPARE(limit->value(), 8);
    }

    // The same on a page: a parameter written as a number, then another typed while the page reloads.
    void pageReloadAfterANumberEditKeepsTheParameterBeingTyped()
    {
        const auto fromJson = [](const QVariantMap &map) { return QJsonObject::fromVariantMap(map).toVariantMap(); };
        // The page is first shown with loadPageProps; the later reload goes through
        // followPageProps, which has to leave a field being typed in alone.
        m_inspector->loadPageProps("Main", fromJson({{"title", "Pumps"}, {"columns", 2}}), {},
                                   fromJson({{"area", "North"}, {"line", 1}}));
        settle();
        auto *line = editorFor<QSpinBox>(m_inspector.get(), "PARAMS.line");
        QVERIFY(line);
        line->setFocus(Qt::OtherFocusReason);
        line->selectAll();
        // Return commits 2 for "line" before the other parameter is touched. The reload then
        // brings 2 again, in the type read from JSON, and only the title differs in value.
        QTest::keyClicks(line, QStringLiteral("2"));
        QTest::keyClick(line, Qt::Key_Return);
        settle();
        QCOMPARE(m_inspector->currentComponent().value("params").toMap().value("line").toInt(), 2);
        const QPointer<QLineEdit> typed = editorFor<QLineEdit>(m_inspector.get(), "PARAMS.area");
        QVERIFY(typed);
        typed->setFocus(Qt::OtherFocusReason);
        typed->selectAll();
        QTest::keyClicks(typed, QStringLiteral("South"));
        m_inspector->followPageProps("Main", fromJson({{"title", "Pumps 2"}, {"columns", 2}}), {},
                                     fromJson({{"area", "North"}, {"line", 2}}));
        settle();
        QVERIFY(typed);
        QCOMPARE(editorFor<QLineEdit>(m_inspector.get(), "PARAMS.area"), typed.data());
        QCOMPARE(typed->text(), QStringLiteral("South"));
    }

    // A page reloaded while one of its parameters is being typed: the text stays, and leaving the
    // field writes it over the reloaded page; a reload with another parameter builds its row.
    void pageReloadKeepsTheParameterBeingTyped()
    {
        // The spied signal carries the view's name at 0, the page's properties at 1 and its
        // parameters at 3, as the checks below read them.
        QSignalSpy updates(m_inspector.get(), &PropertyEditor::pagePropsUpdateRequested);
        m_inspector->loadPageProps("Main", {{"title", "Pumps"}}, {}, {{"area", "North"}, {"line", "1"}});
        settle();
        const QPointer<QLineEdit> typed = editorFor<QLineEdit>(m_inspector.get(), "PARAMS.area");
        QVERIFY(typed);
        typed->setFocus(Qt::OtherFocusReason);
        typed->selectAll();
        QTest::keyClicks(typed, QStringLiteral("South"));
        m_inspector->followPageProps("Main", {{"title", "Pumps 2"}}, {}, {{"area", "North"}, {"line", "2"}});
        settle();
        QVERIFY(typed);
        QCOMPARE(editorFor<QLineEdit>(m_inspector.get(), "PARAMS.area"), typed.data());
        QCOMPARE(typed->text(), QStringLiteral("South"));
        QCOMPARE(editorFor<QLineEdit>(m_inspector.get(), "PARAMS.line")->text(), QStringLiteral("2"));
        // Emitting the signal by hand stands for leaving the field and does not depend on where
        // the focus would go. Exactly one request may follow, so neither the typing nor the reload
        // has sent one before.
        emit typed->editingFinished();
        QTRY_COMPARE_WITH_TIMEOUT(updates.count(), 1, 10000);
        // The write must be built on the reloaded page. Had it used the page as first loaded, it
        // would send "Pumps" and line "1" and so undo the other change; expected are "Pumps 2",
        // the typed "South" and line "2".
        QCOMPARE(updates.last().at(1).toMap().value("title").toString(), QStringLiteral("Pumps 2"));
        QCOMPARE(updates.last().at(3).toMap(), (QVariantMap{{"area", "South"}, {"line", "2"}}));

        // The area now has the value just written, so "zone" is the only difference from what the
        // inspector holds, and it alone has to bring a new row.
        m_inspector->followPageProps("Main", {{"title", "Pumps 2"}}, {}, {{"area", "South"}, {"line", "2"}, {"zone", "3"}});
        settle();
        QVERIFY(editorFor(m_inspector.get(), "PARAMS.zone"));
    }

    // A size the canvas gave the page shows no row until the rows are built; a reload that keeps
    // it, arriving while a parameter is typed, builds that row.
    void pageReloadWithAKeyTheRowsLackBuildsItsRow()
    {
        m_inspector->loadPageProps("Main", {{"title", "Pumps"}}, {}, {{"area", "North"}});
        settle();
        // The size goes into the component at once, but no row is built for it, which the next
        // line confirms. From here on the data has a key that the rows lack.
        m_inspector->onRootResizing(1024, 768);
        QVERIFY(!editorFor(m_inspector.get(), "defaultSize.width"));
        auto *typed = editorFor<QLineEdit>(m_inspector.get(), "PARAMS.area");
        QVERIFY(typed);
        typed->setFocus(Qt::OtherFocusReason);
        typed->selectAll();
        QTest::keyClicks(typed, QStringLiteral("South"));
        // This is the size the inspector already holds. Comparing the reload with the held data
        // would find no new key, so the missing row is found only when the reload is compared with
        // the rows on show.
        const QVariantMap size{{"width", 1024}, {"height", 768}};
        m_inspector->followPageProps("Main", {{"title", "Pumps 2"}, {"defaultSize", size}}, {}, {{"area", "North"}});
        settle();
        QVERIFY(editorFor(m_inspector.get(), "defaultSize.width"));
    }

    void namesFromTheFileAreShownAsText()
    {
        // A project file (another user's, a template's, a proposal's) may name a screen, a component or a
        // key with markup; a local image in it would be read from disk the moment the row is drawn.
        const QString name = QStringLiteral("<b>Tank</b> <img src=\"/no/such/picture.png\">");
        const QString key = QStringLiteral("<i>flow</i>");
        QVariantMap tank = label(QStringLiteral("c1"), QStringLiteral("A"));
        tank.insert(QStringLiteral("props"), QVariantMap{{QStringLiteral("meta"), QVariantMap{{QStringLiteral("name"), name}}},
                                                         {key, 1}});
        // The component is put under a root and the tree is handed over as well, since the path in
        // the header starts with the screen's name and needs the component's place in the tree.
        QVariantMap root = component(QStringLiteral("root"), QStringLiteral("coordinate"));
        root.insert(QStringLiteral("children"), QVariantList{tank});
        m_inspector->setActiveScreenName(QStringLiteral("<h1>Main</h1>"));
        m_inspector->setScreenComponents({root});
        m_inspector->populateFromJson(QStringLiteral("c1"), tank);
        m_inspector->setTemplateProvenance(QStringLiteral("<u>From</u> template"));
        settle();

        QList<QLabel *> labels;
        for (const char *objectName : {"inspectorSelectionName", "inspectorSelectionPath", "inspectorTemplateNote"})
            labels << m_inspector->findChild<QLabel *>(QString::fromLatin1(objectName));
        // Row labels are recognised by "flow" in their full text. One match is expected, which
        // with the three header labels makes the four counted below; a second match would shift
        // nothing but would fail the count.
        for (QLabel *shown : section(*m_inspector, "inspectorPropsSection")->findChildren<QLabel *>())
            if (shown->property("fullText").toString().contains(QLatin1String("flow")))
                labels << shown;
        QCOMPARE(labels.size(), 4);
        QCOMPARE(labels.at(0)->property("fullText").toString(), name);
        QVERIFY(labels.at(1)->property("fullText").toString().startsWith(QLatin1String("<h1>Main</h1> / ")));
        for (QLabel *shown : std::as_const(labels)) {
            QVERIFY2(!shown->text().isEmpty(), qPrintable(shown->objectName()));
            // Text that Qt takes for markup is shown without its tags and so differs from text().
            // Equal strings mean that the tags stay readable on the label.
            QCOMPARE(shownText(shown), shown->text());
        }
        // Tool tips are read by Qt as markup when they look like it.
        QCOMPARE(shownText(labels.at(0)->toolTip()), name);
        QVERIFY(shownText(labels.at(1)->toolTip()).startsWith(QLatin1String("<h1>Main</h1> / ")));
        QCOMPARE(shownText(labels.at(2)->toolTip()), QStringLiteral("<u>From</u> template"));
    }

    void boundGeometryIsDisabled()
    {
        QVariantMap tank = label(QStringLiteral("c1"), QStringLiteral("A"));
        // Only the width has a binding. Its box must be locked, as the binding supplies the value,
        // while the other three stay editable.
        tank.insert(QStringLiteral("bindings"),
                    QVariantMap{{QStringLiteral("width"), QVariantMap{{QStringLiteral("type"), QStringLiteral("tag")}}}});
        m_inspector->populateFromJson(QStringLiteral("c1"), tank);
        QVERIFY(!m_inspector->findChild<QSpinBox *>(QStringLiteral("inspectorWidth"))->isEnabled());
        for (const char *name : {"inspectorX", "inspectorY", "inspectorHeight"})
            QVERIFY2(m_inspector->findChild<QSpinBox *>(QString::fromLatin1(name))->isEnabled(), name);
    }

    void showsTheRootAndTheSessionNode()
    {
        QSignalSpy updates(m_inspector.get(), &PropertyEditor::componentJsonUpdateRequested);
        QVariantMap root = component(QStringLiteral("root"), QStringLiteral("coordinate"));
        // The root has no name of its own, so the header falls back to "Root", and its type reads
        // "screen" in place of the stored "coordinate".
        root.insert(QStringLiteral("isRoot"), true);
        m_inspector->populateFromJson(QStringLiteral("root"), root);
        settle();
        QCOMPARE(headerText(*m_inspector, "inspectorSelectionName"), QStringLiteral("Root"));
        QCOMPARE(m_inspector->findChild<QLabel *>(QStringLiteral("inspectorSelectionType"))->text(), QStringLiteral("screen"));
        // The component was loaded without a background, yet the inspector's copy has one: a
        // default was filled in. The next check makes sure that merely selecting the root does not
        // send this to the project as an edit.
        QCOMPARE(m_inspector->currentComponent().value("props").toMap().value("backgroundColor").toString(),
                 QStringLiteral("#D8D8D8"));
        QCOMPARE(updates.count(), 0);
        // The root has no place inside a parent, so x, y and display are locked; its size remains
        // editable.
        QVERIFY(!m_inspector->findChild<QSpinBox *>(QStringLiteral("inspectorX"))->isEnabled());
        QVERIFY(!m_inspector->findChild<QSpinBox *>(QStringLiteral("inspectorY"))->isEnabled());
        QVERIFY(m_inspector->findChild<QSpinBox *>(QStringLiteral("inspectorWidth"))->isEnabled());
        QVERIFY(!m_inspector->findChild<QCheckBox *>(QStringLiteral("inspectorDisplay"))->isEnabled());
        auto *tabs = m_inspector->findChild<InspectorTabBar *>();
        QVERIFY(!tabs->isCategoryEnabled(QStringLiteral("layout")));
        QCOMPARE(propsRows(*m_inspector), (QStringList{"backgroundColor", "viewMode", "scalePercent"}));

        // The key holds a space and is the first part of the row's path, so "SESSION CUSTOM.shift"
        // leads to the member "shift".
        m_inspector->populateFromJson(QStringLiteral("sessionCustom"),
                                      component(QStringLiteral("sessionCustom"), QStringLiteral("Session"),
                                                {{QStringLiteral("SESSION CUSTOM"), QVariantMap{{QStringLiteral("shift"), QStringLiteral("A")}}}}));
        settle();
        QVERIFY(!tabs->isCategoryEnabled(QStringLiteral("layout")));
        QVERIFY(!m_inspector->findChild<QWidget *>(QStringLiteral("inspectorEventsLink"))->isVisible());
        QVERIFY(editorFor(m_inspector.get(), QStringLiteral("SESSION CUSTOM.shift")));
    }

    void sharesWhatSeveralComponentsHaveInCommon()
    {
        // "text" and "fontSize" occur in all three, with differing values; "meta" is only in the
        // first and "extra" only in the third. Only the common keys may get rows.
        const QVariantList three{component("a", "label", {{"text", "A"}, {"fontSize", 10}, {"meta", QVariantMap{{"name", "x"}}}}),
                                 component("b", "label", {{"text", "A"}, {"fontSize", 10}}),
                                 component("c", "label", {{"text", "B"}, {"fontSize", 20}, {"extra", 1}})};
        m_inspector->populateMultiFromJson(three);
        settle();
        QCOMPARE(headerText(*m_inspector, "inspectorSelectionName"), QStringLiteral("3 component(s)"));
        // The order is alphabetical here: a single label would list "text" before "fontSize",
        // following the schema.
        QCOMPARE(propsRows(*m_inspector), (QStringList{"fontSize", "text"}));
        QCOMPARE(editorFor<QLineEdit>(m_inspector.get(), "text")->placeholderText(), QStringLiteral("(mixed)"));
        // The schema calls the shared integer a number: a decimal editor, seeded with the first value.
        QCOMPARE(editorFor<QDoubleSpinBox>(m_inspector.get(), "fontSize")->property("mixedSeed").toDouble(), 10.0);
        for (const char *name : {"inspectorStyleSection", "inspectorMetaSection", "inspectorCustomSection", "inspectorFlexSection"})
            QVERIFY2(section(*m_inspector, name)->isHidden(), name);
        auto *x = m_inspector->findChild<QSpinBox *>(QStringLiteral("inspectorX"));
        QVERIFY(!x->isEnabled());
        QVERIFY(x->toolTip().startsWith(QLatin1String("Position is per component.")));

        // A label with only "text" and a gauge with only "value" have no key in common, so a note
        // takes the place of the rows.
        m_inspector->populateMultiFromJson({component("a", "label", {{"text", "A"}}), component("g", "gauge", {{"value", 1}})});
        settle();
        auto *note = m_inspector->findChild<QLabel *>(QStringLiteral("multiNoSharedProps"));
        QVERIFY(note);
        QVERIFY(note->text().startsWith(QLatin1String("The 2 selected component(s) share no editable properties")));

        // Back to one component: its rows come back, the tooltip goes.
        m_inspector->populateFromJson("a", component("a", "label", {{"text", "A"}}));
        settle();
        QVERIFY(editorFor<QLineEdit>(m_inspector.get(), "text"));
        // The spin box is the same widget throughout, so what the multi-selection put on it has to
        // be taken off again and would otherwise stay for the single component.
        QVERIFY(x->toolTip().isEmpty());
        // An empty multi-selection is the empty state.
        m_inspector->populateMultiFromJson({});
        QCOMPARE(m_inspector->findChild<QStackedWidget *>()->currentIndex(), 0);
    }

    void showsAPage()
    {
        QSignalSpy pageUpdates(m_inspector.get(), &PropertyEditor::pagePropsUpdateRequested);
        // All three maps are empty, so the name, the type and the button for adding a parameter
        // must come from page mode itself and not from any stored value.
        m_inspector->loadPageProps(QStringLiteral("Main"), {}, {}, {});
        settle();
        QCOMPARE(m_inspector->selectedId(), QStringLiteral("__page__Main"));
        QCOMPARE(m_inspector->currentComponent().value("type").toString(), QStringLiteral("page"));
        QCOMPARE(headerText(*m_inspector, "inspectorSelectionName"), QStringLiteral("Main"));
        QCOMPARE(m_inspector->findChild<QLabel *>(QStringLiteral("inspectorSelectionType"))->text(), QStringLiteral("page"));
        QVERIFY(!m_inspector->findChild<QSpinBox *>(QStringLiteral("inspectorX"))->isEnabled());
        QVERIFY(m_inspector->findChild<QWidget *>(QStringLiteral("inspectorAddParam")));
        // A deselection on the canvas leaves the page on show.
        m_inspector->clearJsonSelection();
        QVERIFY(m_inspector->isPageMode());
        // The refresh names a view other than the one shown, so its values must not get into
        // "Main".
        m_inspector->refreshPagePropsValues(QStringLiteral("Other"), {{"x", 1}});
        QVERIFY(!m_inspector->currentComponent().value("props").toMap().contains("x"));
        m_inspector->onRootResizing(1024, 768);
        QCOMPARE(m_inspector->currentComponent().value("props").toMap().value("defaultSize").toMap(),
                 (QVariantMap{{"width", 1024}, {"height", 768}}));
        // Following the canvas only updates the inspector's copy. An update request here would
        // send back a size that came from the canvas in the first place.
        QCOMPARE(pageUpdates.count(), 0);
    }

    void remembersTheCategoryPerKind()
    {
        auto *tabs = m_inspector->findChild<InspectorTabBar *>();
        m_inspector->populateFromJson("a", label("a", "A"));
        m_inspector->setInspectorCategory(QStringLiteral("style"));
        QCOMPARE(m_inspector->currentCategory(), QStringLiteral("style"));
        QVERIFY(section(*m_inspector, "inspectorStyleSection")->isVisible());
        QVERIFY(!section(*m_inspector, "inspectorPropsSection")->isVisible());
        // The memory lands in the designer's settings file.
        QSettings file(QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath("Ostrel/OstrelTessan.conf"), QSettings::IniFormat);
        QCOMPARE(file.value("inspector/categoryByType").toMap().value("label").toString(), QStringLiteral("style"));

        // Nothing remembered for a chart: the current category stays where it applies.
        m_inspector->populateFromJson("t", component("t", "trend-chart"));
        QCOMPARE(m_inspector->currentCategory(), QStringLiteral("style"));
        // This choice is stored for "trend-chart" only. The label loaded next must go back to
        // "style", its own remembered category, and not stay on "layout".
        m_inspector->setInspectorCategory(QStringLiteral("layout"));
        m_inspector->populateFromJson("b", label("b", "B"));
        QCOMPARE(m_inspector->currentCategory(), QStringLiteral("style"));
        // A root never opens on layout.
        QVariantMap root = component("r", "coordinate");
        root.insert("isRoot", true);
        m_inspector->populateFromJson("r", root);
        QVERIFY(m_inspector->currentCategory() != QLatin1String("layout"));
        // A multi-selection has no Style or Meta: a disabled tab cannot be chosen and nothing is written.
        m_inspector->populateMultiFromJson({label("a", "A"), label("b", "B")});
        QVERIFY(!tabs->isCategoryEnabled(QStringLiteral("meta")));
        m_inspector->setInspectorCategory(QStringLiteral("meta"));
        QVERIFY(m_inspector->currentCategory() != QLatin1String("meta"));
        // sync() reads the file again, so the check sees anything written since it was opened. A
        // multi-selection would be stored under the key "<multi>", which must not appear.
        file.sync();
        QVERIFY(!file.value("inspector/categoryByType").toMap().contains("<multi>"));

        // A new inspector reads the memory back; an unknown category is ignored.
        QSettings store(QStringLiteral("Ostrel"), QStringLiteral("OstrelTessan"));
        QVariantMap memory = store.value("inspector/categoryByType").toMap();
        memory.insert("gauge", "colours");
        store.setValue("inspector/categoryByType", memory);
        // Written out before the second inspector is made, so that it finds the changed memory
        // with "colours" for gauges.
        store.sync();
        PropertyEditor second(nullptr);
        second.populateFromJson("c", label("c", "C"));
        QCOMPARE(second.currentCategory(), QStringLiteral("style"));
        // "colours" is no category, so the gauge is treated like a type with nothing remembered
        // and stays on "style", where the label before it left the inspector.
        second.populateFromJson("g", component("g", "gauge", {{"value", 1}}));
        QCOMPARE(second.currentCategory(), QStringLiteral("style"));
    }

    void filtersRowsAfterTheTyping()
    {
        m_inspector->populateFromJson("a", label("a", "A"));
        settle();
        auto *filter = m_inspector->findChild<QLineEdit *>(QStringLiteral("inspectorFilter"));
        // "FONT" matches the key fontSize without regard to case. The check right after it needs
        // the "text" row to be there still: the rows are not rebuilt inside setText but only after
        // a pause.
        filter->setText(QStringLiteral("FONT"));
        // Rebuilt once the typing pauses, keys and labels matched without regard to case.
        QVERIFY(editorFor(m_inspector.get(), "text"));
        QTRY_VERIFY_WITH_TIMEOUT(!editorFor(m_inspector.get(), "text"), 30000);
        settle();
        QCOMPARE(propsRows(*m_inspector), QStringList{"fontSize"});
        // A filter of spaces alone counts as empty, so all the rows come back.
        filter->setText(QStringLiteral("   "));
        QTRY_VERIFY_WITH_TIMEOUT(editorFor(m_inspector.get(), "text"), 30000);

        // Typed during a multi-selection, it waits for the next single one.
        m_inspector->populateMultiFromJson({label("a", "A"), label("b", "B")});
        settle();
        filter->setText(QStringLiteral("size"));
        settle();
        // The "text" row does not match "size" but must still be there, as the filter does not
        // apply to several components. Loading a single one then applies the waiting text, and
        // only fontSize is left.
        QVERIFY(editorFor(m_inspector.get(), "text"));
        m_inspector->populateFromJson("c", label("c", "C"));
        settle();
        QCOMPARE(propsRows(*m_inspector), QStringList{"fontSize"});
    }

private:
    // Declared before the inspector, so that even without cleanup the inspector would be destroyed
    // first.
    std::unique_ptr<QUndoStack> m_stack;
    std::unique_ptr<PropertyEditor> m_inspector;
};

TESSAN_TEST(TestInspectorLoading)

} // namespace inspectorloading
#include "TestInspectorLoading.moc"
