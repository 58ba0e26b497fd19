// What the sections build: the editor each value gets, containers and their
// rows, the meta and flex sections, the two fixed catalogues and the style
// defaults.
#include "InspectorFixture.h"
#include "TessanTestRegistry.h"

#include "inspector/PropertyOptionCatalogue.h"
#include "inspector/StyleCatalogue.h"
#include "inspector/TrimmedDoubleSpin.h"

#include "ostrel/widgets/BoxModelEditor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QUndoStack>

namespace inspectorsections {

using namespace inspectortest;
using namespace ostrel::tessan::inspector;
using ostrel::tessan::DimensionEdit;

namespace {

// Returns the row texts in index order, group headers included, so a comparison pins order and
// wording together.
QStringList comboTexts(QComboBox *combo)
{
    // A box without rows gives an empty list; a null combo would crash here, so the type looked up
    // must be right.
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}

} // namespace

// Qt Test runs init() and cleanup() around each test and each data row, so no undo step or shown
// component leaks from one to the next. The catalogue, default and spin box tests at the end call
// their functions directly and leave the inspector alone.
class TestInspectorSections : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        // The stack comes first because the inspector is built with a raw pointer to it.
        m_stack = std::make_unique<QUndoStack>();
        m_inspector = std::make_unique<PropertyEditor>(m_stack.get());
        m_inspector->setComponentSchemas(schemaFixture());
        // These two names are the screens a view choice offers; choicesAreFilledAndSelected
        // expects them between "(none)" and the missing entry.
        m_inspector->setProjectScreens({QVariantMap{{"name", "Main"}}, QVariantMap{{"name", "Alarms"}}});
        m_inspector->resize(380, 700);
        // isVisible() is true only when the ancestors are shown too, so the visibility checks need
        // the inspector itself on screen.
        m_inspector->show();
    }
    void cleanup()
    {
        // The inspector goes before the stack whose raw pointer it was given.
        m_inspector.reset();
        m_stack.reset();
    }

    // A row gives a component type, a dotted path, the value stored there and the class name
    // expected for its editor, without namespace. Several rows repeat a path with another value,
    // to show where the value and not the key decides.
    void eachValueGetsItsEditor_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("editor");
        QTest::newRow("schema select of true and false") << "label" << "wrap" << QVariant("1") << "QCheckBox";
        QTest::newRow("schema select") << "label" << "align" << QVariant("center") << "QComboBox";
        QTest::newRow("schema number") << "label" << "fontSize" << QVariant(12) << "TrimmedDoubleSpin";
        // The value is empty text, so the colour button cannot come from what the value looks
        // like.
        QTest::newRow("schema colour") << "label" << "color" << QVariant("") << "QPushButton";
        QTest::newRow("boolean") << "gauge" << "on" << QVariant(true) << "QCheckBox";
        QTest::newRow("integer") << "gauge" << "count" << QVariant(3) << "QSpinBox";
        // 1 shifted left by 40 is 1099511627776, more than the 2147483647 a QSpinBox can hold. The
        // same path with 3 gets the spin box, so the size of the number decides.
        QTest::newRow("beyond int32") << "gauge" << "count" << QVariant(qlonglong(1) << 40) << "QLineEdit";
        QTest::newRow("double") << "gauge" << "ratio" << QVariant(0.5) << "TrimmedDoubleSpin";
        QTest::newRow("colour key") << "gauge" << "fillColor" << QVariant("#112233") << "QPushButton";
        // Same key as the row before, but the three-digit form gets a text field and not the
        // colour button.
        QTest::newRow("short colour text") << "gauge" << "fillColor" << QVariant("#fff") << "QLineEdit";
        QTest::newRow("custom colour") << "gauge" << "customProps.accent" << QVariant("#11223380") << "QPushButton";
        QTest::newRow("custom text") << "gauge" << "customProps.note" << QVariant("hello") << "QLineEdit";
        QTest::newRow("catalogue choice by last segment") << "gauge" << "flex.wrap" << QVariant("wrap") << "QComboBox";
        // flex.wrap finds choices through its last segment, while grow has none there, so the
        // whole number 2 falls through to the plain integer editor.
        QTest::newRow("catalogue nothing for flex.grow") << "gauge" << "flex.grow" << QVariant(2) << "QSpinBox";
        QTest::newRow("axis") << "gauge" << "pens.0.yAxis" << QVariant("axis2") << "QComboBox";
        QTest::newRow("menu item kind") << "gauge" << "meta.contextMenu.items.3.type" << QVariant("submenu") << "QComboBox";
        QTest::newRow("view") << "gauge" << "viewName" << QVariant("Old") << "QComboBox";
        QTest::newRow("icon") << "gauge" << "icon" << QVariant("home") << "QLineEdit";
    }
    // Builds a component in which the path exists, shows it in the category that holds the path,
    // and compares the editor's class with the expected one.
    void eachValueGetsItsEditor()
    {
        QFETCH(QString, type);
        QFETCH(QString, path);
        QFETCH(QVariant, value);
        QFETCH(QString, editor);
        // Only the last segment names a property at top level; build the nesting the path asks for.
        QVariantMap props;
        // "flex.wrap" becomes two segments, "pens.0.yAxis" three; the first one picks the shape
        // built below.
        const QStringList segments = path.split('.');
        if (segments.size() == 1) {
            props.insert(path, value);
        } else if (segments.first() == QLatin1String("pens")) {
            // One entry is enough, since the path asks for index 0. The type of the data row is
            // replaced, so the "gauge" written there has no effect for this path.
            props.insert("pens", QVariantList{QVariantMap{{"yAxis", value}}});
            type = "trend-chart";
        } else if (segments.first() == QLatin1String("meta")) {
            // Three plain numbers fill indexes 0 to 2, so the map with the type lands at index 3
            // as the path says.
            props.insert("meta", QVariantMap{{"contextMenu", QVariantMap{{"items", QVariantList{1, 2, 3, QVariantMap{{"type", value}}}}}}});
        } else {
            // Uses the first two segments and no more; a data row with a deeper path needs a
            // branch of its own above.
            props.insert(segments.at(0), QVariantMap{{segments.at(1), value}});
        }
        m_inspector->populateFromJson("c", component("c", type, props));
        m_inspector->setInspectorCategory(segments.first() == QLatin1String("meta") ? "meta" : "props");
        settle();
        QWidget *widget = editorFor(m_inspector.get(), path);
        QVERIFY2(widget, qPrintable(path));
        // className() includes the namespaces, and the section after the last "::" is the bare
        // name; a name without "::" stays whole. This compares the exact class, so replacing an
        // editor by a subclass with its own Q_OBJECT fails the row.
        QCOMPARE(QString::fromLatin1(widget->metaObject()->className()).section("::", -1), editor);
    }

    void choicesAreFilledAndSelected()
    {
        m_inspector->populateFromJson("c", component("c", "gauge", {{"viewName", "Old"}, {"style", QVariantMap()}}));
        settle();
        auto *views = editorFor<QComboBox>(m_inspector.get(), "viewName");
        // "Old" is not one of the two screens set in init(), so it is appended and marked missing
        // instead of being lost. The data checked next holds the bare name without the mark.
        QCOMPARE(comboTexts(views), (QStringList{"(none)", "Main", "Alarms", "Old (missing)"}));
        QCOMPARE(views->currentData().toString(), QStringLiteral("Old"));

        QVariantMap schemas = schemaFixture();
        // Group G1 is interrupted by the ungrouped "c" on purpose, to show that a header belongs
        // to a run of options and not to the group as a whole.
        schemas.insert("gauge", QVariantMap{{"props", QVariantList{schemaEntry(
                                              "mode", "select", QString(),
                                              {{"options", QVariantList{QVariantMap{{"value", "a"}, {"group", "G1"}},
                                                                        QVariantMap{{"value", "b"}, {"group", "G1"}},
                                                                        QVariantMap{{"value", "c"}},
                                                                        QVariantMap{{"value", "d"}, {"group", "G1"}}}}})}}});
        m_inspector->setComponentSchemas(schemas);
        m_inspector->populateFromJson("g", component("g", "gauge", {{"mode", "zz"}, {"viewMode", "Percent"}, {"ports", "4"},
                                                                    {"flowEnabled", "maybe"}}));
        settle();
        auto *mode = editorFor<QComboBox>(m_inspector.get(), "mode");
        // Traced through the options: a opens the G1 header, b joins it, c stands without one, and
        // d opens G1 a second time, which makes six rows from four options. The options carry no
        // label, so their values are shown capitalised.
        QCOMPARE(comboTexts(mode), (QStringList{"G1", "A", "B", "C", "G1", "D"}));
        // Headers cannot be chosen; an unknown value shows the first option, unwritten.
        QVERIFY(!(qobject_cast<QStandardItemModel *>(mode->model())->item(0)->flags() & Qt::ItemIsEnabled));
        QCOMPARE(mode->currentText(), QStringLiteral("A"));
        // Stored text need not match a choice exactly: "Percent" selects the entry with the data
        // "percent", "4" shows as "4-Way", and "maybe", which is neither true nor false, shows
        // "false".
        QCOMPARE(editorFor<QComboBox>(m_inspector.get(), "viewMode")->currentData().toString(), QStringLiteral("percent"));
        QCOMPARE(editorFor<QComboBox>(m_inspector.get(), "ports")->currentText(), QStringLiteral("4-Way"));
        QCOMPARE(editorFor<QComboBox>(m_inspector.get(), "flowEnabled")->currentText(), QStringLiteral("false"));
        // Choosing an entry stores its value as text.
        auto *ports = editorFor<QComboBox>(m_inspector.get(), "ports");
        ports->setCurrentIndex(0);
        // Setting the index in code does not emit activated(), which QComboBox keeps for a user's
        // choice, so the test emits it itself.
        emit ports->activated(0);
        QCOMPARE(m_inspector->currentComponent().value("props").toMap().value("ports"), QVariant(QStringLiteral("3")));
    }

    void containersFoldTheirMembers()
    {
        // The members are given as b, B, a, but QVariantMap sorts its keys by code unit, upper
        // case before lower, which is the order expected below.
        m_inspector->populateFromJson("c", component("c", "gauge", {{"customProps", QVariantMap{{"obj", QVariantMap{{"b", 1}, {"B", 2}, {"a", 3}}},
                                                                                                {"list", QVariantList()}}}}));
        settle();
        QStringList order;
        for (QWidget *widget : m_inspector->findChildren<QWidget *>()) {
            const QString path = widget->property("propertyName").toString();
            // "customProps.obj." is 16 characters long, so mid(16) leaves the member's name.
            if (path.startsWith("customProps.obj."))
                order << path.mid(16);
        }
        QCOMPARE(order, (QStringList{"B", "a", "b"}));
        QStringList counts;
        for (QLabel *label : m_inspector->findChildren<QLabel *>())
            if (label->text().startsWith('{') || label->text().startsWith('['))
                counts << label->text();
        // Braces count the members of a map and brackets the entries of a list: obj has three, the
        // empty list none.
        QVERIFY(counts.contains("{3}"));
        QVERIFY(counts.contains("[0]"));
    }

    // A capability the list does not hold (the gateway knows more) is shown, not read as "(none)", and an
    // Effect picked for it is stored.
    void securityKeepsACapabilityItDoesNotList()
    {
        const QVariantMap security{{"capability", "ReportView"}, {"effect", "hide"}};
        m_inspector->populateFromJson("c", component("c", "gauge", {{"meta", QVariantMap{{"security", security}}}}));
        m_inspector->setInspectorCategory("meta");
        settle();
        auto *capability = m_inspector->findChild<QComboBox *>("inspectorMetaCapability");
        auto *effect = m_inspector->findChild<QComboBox *>("inspectorMetaEffect");
        QCOMPARE(capability->currentText(), QStringLiteral("ReportView"));
        // The Effect box sits in a row widget that is hidden as a whole while no capability is
        // set, so the parent is asked and not the box.
        QVERIFY(!effect->parentWidget()->isHidden());
        effect->setCurrentIndex(effect->findData("disable"));
        emit effect->activated(effect->currentIndex());
        QCOMPARE(m_stack->count(), 1);
        QCOMPARE(m_stack->undoText(), QStringLiteral("Edit meta.security"));
        // The security map is compared whole: changing the effect must carry the unlisted
        // capability along.
        QCOMPARE(m_inspector->currentComponent().value("props").toMap().value("meta").toMap().value("security").toMap(),
                 (QVariantMap{{"capability", "ReportView"}, {"effect", "disable"}}));
        settle();
        // The boxes are looked up afresh, because an edit refreshes the rows and earlier pointers
        // may be stale.
        QCOMPARE(m_inspector->findChild<QComboBox *>("inspectorMetaCapability")->currentText(), QStringLiteral("ReportView"));
        QCOMPARE(m_inspector->findChild<QComboBox *>("inspectorMetaEffect")->currentData().toString(), QStringLiteral("disable"));
    }

    void showsMeta()
    {
        // Neither member stored here has a row of its own. The checks below expect an empty name
        // and a ticked visible box, both standing for absent members, and nothing for display or
        // Zeta.
        m_inspector->populateFromJson("c", component("c", "gauge", {{"meta", QVariantMap{{"display", false}, {"Zeta", QVariantMap()}}}}));
        m_inspector->setInspectorCategory("meta");
        settle();
        QCOMPARE(editorFor<QLineEdit>(m_inspector.get(), "meta.name")->text(), QString());
        QVERIFY(editorFor<QCheckBox>(m_inspector.get(), "meta.visible")->isChecked());
        QVERIFY(!editorFor(m_inspector.get(), "meta.display"));
        QVERIFY(!editorFor(m_inspector.get(), "meta.Zeta"));
        auto *capability = m_inspector->findChild<QComboBox *>("inspectorMetaCapability");
        auto *effect = m_inspector->findChild<QComboBox *>("inspectorMetaEffect");
        QCOMPARE(capability->currentText(), QStringLiteral("(none)"));
        QVERIFY(effect->parentWidget()->isHidden());
        capability->setCurrentIndex(capability->findData("TagWrite"));
        emit capability->activated(capability->currentIndex());
        QCOMPARE(m_stack->undoText(), QStringLiteral("Edit meta.security"));
        // Only the capability was picked; "hide" is the effect stored along with it when none was
        // set before.
        QCOMPARE(m_inspector->currentComponent().value("props").toMap().value("meta").toMap().value("security").toMap(),
                 (QVariantMap{{"capability", "TagWrite"}, {"effect", "hide"}}));
        settle();
        capability = m_inspector->findChild<QComboBox *>("inspectorMetaCapability");
        QVERIFY(!m_inspector->findChild<QComboBox *>("inspectorMetaEffect")->parentWidget()->isHidden());
        // Index 0 is "(none)". Choosing it removes the security member instead of storing an empty
        // one.
        capability->setCurrentIndex(0);
        emit capability->activated(0);
        QVERIFY(!m_inspector->currentComponent().value("props").toMap().value("meta").toMap().contains("security"));
        settle();
        // Locked: stored as true, and unlocking removes the member (and an emptied meta with it).
        m_inspector->populateFromJson("d", component("d", "gauge"));
        settle();
        m_inspector->findChild<QCheckBox *>("inspectorMetaLocked")->click();
        QCOMPARE(m_inspector->currentComponent().value("props").toMap().value("meta").toMap().value("locked"), QVariant(true));
        settle();
        // The rows refreshed after the edit still show a component without meta.visible as visible.
        QVERIFY(editorFor<QCheckBox>(m_inspector.get(), "meta.visible")->isChecked());
        m_inspector->findChild<QCheckBox *>("inspectorMetaLocked")->click();
        QVERIFY(!m_inspector->currentComponent().value("props").toMap().contains("meta"));
        QCOMPARE(m_stack->undoText(), QStringLiteral("Edit meta.locked"));
    }

    void showsFlexForFlexChildrenOnly()
    {
        QVariantMap item = component("c", "gauge", {{"flex", QVariantMap{{"alignSelf", "Center"}, {"shrink", 1}}}});
        // parentType belongs to the component itself, beside props, and tells which kind of
        // container holds it.
        item.insert("parentType", "coordinate");
        m_inspector->populateFromJson("c", item);
        m_inspector->setInspectorCategory("layout");
        // isHidden() reports the section's own state, so a hidden ancestor cannot make this check
        // pass by accident.
        QVERIFY(m_inspector->findChild<QWidget *>("inspectorFlexSection")->isHidden());
        item.insert("parentType", "flex-column");
        m_inspector->populateFromJson("c", item);
        settle();
        QVERIFY(m_inspector->findChild<QWidget *>("inspectorFlexSection")->isVisible());
        QCOMPARE(m_inspector->findChild<QSpinBox *>("inspectorFlex_shrink")->value(), 1);
        // The stored "Center" is shown as "auto", whereas viewMode above accepts "Percent" for
        // "percent".
        QCOMPARE(m_inspector->findChild<QComboBox *>("inspectorFlex_alignSelf")->currentText(), QStringLiteral("auto"));
        auto *basis = m_inspector->findChild<DimensionEdit *>("inspectorFlex_basis");
        // No signal is emitted by hand here: choosing the "auto" unit is enough to write
        // flex.basis, and the word is the whole value, without a number.
        basis->unitList()->setCurrentIndex(basis->unitList()->findText("auto"));
        QCOMPARE(m_inspector->currentComponent().value("props").toMap().value("flex").toMap().value("basis").toString(),
                 QStringLiteral("auto"));
        QCOMPARE(m_stack->undoText(), QStringLiteral("Edit flex.basis"));
        // The root never shows it.
        item.insert("isRoot", true);
        // parentType is still "flex-column", so isRoot alone must hide the section.
        m_inspector->populateFromJson("r", item);
        QVERIFY(m_inspector->findChild<QWidget *>("inspectorFlexSection")->isHidden());
    }

    void cataloguesAreComplete()
    {
        // An exact count, so adding or removing a catalogue entry means changing this number as
        // well.
        QCOMPARE(propertyOptionCatalogue().size(), 47);
        // The full path and the bare name are separate entries with different choices: four for
        // the style key, three for the plain property.
        QCOMPARE(findPropertyOption("style.textAlign")->options.size(), 4);
        QCOMPARE(findPropertyOption("textAlign")->options.size(), 3);
        QVERIFY(!findPropertyOption("flex.grow"));
        // The text before the bar is what the user sees, the part after it what is stored.
        QCOMPARE(splitChoice("P&ID|pnid"), std::make_pair(QStringLiteral("P&ID"), QStringLiteral("pnid")));
        QList<int> groups;
        QString group;
        // Counts runs of equal group names: a change of name appends a zero, which is then raised
        // for each key in the run. The first name must not be empty, or last() would be called on
        // an empty list. A group whose keys were not adjacent would show up as two runs.
        for (const StylePropertySpec &spec : styleProperties()) {
            if (spec.group != group)
                groups << 0;
            group = spec.group;
            ++groups.last();
        }
        // Seven runs holding 31 keys in all; the style editor's list of groups is expected to have
        // seven entries too.
        QCOMPARE(groups, (QList<int>{9, 2, 4, 2, 3, 1, 10}));
        QVERIFY(!findStyleProperty("FontSize"));
        // The default is a valid but empty text, which differs from the invalid QVariant of a key
        // without a default, as width below.
        QCOMPARE(findStyleProperty("lineHeight")->defaultValue, QVariant(QString()));
        QVERIFY(findStyleProperty("lineHeight")->units.contains("auto"));
        QVERIFY(!findStyleProperty("fontSize")->units.contains("auto"));
        // The catalogue's choices for a style key are the style list's.
        for (const StylePropertySpec &spec : styleProperties())
            if (spec.kind == StylePropertyKind::Choice)
                QCOMPARE(findPropertyOption("style." + spec.key)->options, spec.options);
    }

    void styleDefaults()
    {
        const QVariantMap labelType{{"type", "label"}};
        QCOMPARE(defaultStyleValue(labelType, false, "color"), QVariant("#a9b7c6"));
        QCOMPARE(defaultStyleValue(labelType, false, "fontWeight"), QVariant("normal"));
        QCOMPARE(defaultStyleValue({{"type", "value-display"}}, false, "fontSize"), QVariant("18px"));
        QCOMPARE(defaultStyleValue({{"type", "button"}}, true, "backgroundColor"), QVariant("#D8D8D8"));
        QCOMPARE(defaultStyleValue({{"type", "button"}}, true, "fontSize"), QVariant("14px"));
        QVERIFY(!defaultStyleValue(labelType, false, "width").isValid());
        QCOMPARE(defaultStyleFor({{"type", "tab"}}, false), QVariantMap());
        QCOMPARE(defaultStyleFor({{"type", "Label"}}, false), (QVariantMap{{"overflow", "hidden"}}));
        // Surrounding spaces are ignored in the comparison but case is not, so " 14px " equals the
        // default and "14PX" does not. Blank text equals the empty default of lineHeight.
        QVERIFY(!differsFromStyleDefault(labelType, false, "fontSize", " 14px "));
        QVERIFY(differsFromStyleDefault(labelType, false, "fontSize", "14PX"));
        QVERIFY(!differsFromStyleDefault(labelType, false, "lineHeight", "  "));
        const QList<StyleGroupSpec> &tab = componentStyleGroups("tab");
        QCOMPARE(tab.size(), 3);
        QCOMPARE(tab.at(1).states.at(2).first, QStringLiteral("disabled"));
        QVERIFY(componentStyleGroups("label").isEmpty());
    }

    void decimalEditorsTrimTheirZeros()
    {
        TrimmedDoubleSpin spin;
        spin.setDecimals(2);
        spin.setLocale(QLocale::c());
        // With two decimals 1.5 would read "1.50" and 2 would read "2.00". The 10 shows that zeros
        // are cut after the decimal separator only, and not from the whole number.
        QCOMPARE(spin.textFromValue(1.5), QStringLiteral("1.5"));
        QCOMPARE(spin.textFromValue(2), QStringLiteral("2"));
        QCOMPARE(spin.textFromValue(10), QStringLiteral("10"));
        // The separator is a comma here, so the trimming has to follow the locale of the spin box.
        spin.setLocale(QLocale(QLocale::German));
        QCOMPARE(spin.textFromValue(1.5), QStringLiteral("1,5"));
        // 0.125 needs three decimals, so the two set above are raised and the value is not rounded
        // to 0.13.
        applyDoubleSpinLimits(&spin, 0.125, {{"default", 1}});
        QCOMPARE(spin.decimals(), 3);
        // Fourteen decimals are asked for and ten given, the upper limit. With no minimum in the
        // map the range starts at -1e9.
        applyDoubleSpinLimits(&spin, 2, {{"decimals", 14}});
        QCOMPARE(spin.decimals(), 10);
        QCOMPARE(spin.minimum(), -1e9);
    }

private:
    // Declared before the inspector, so that it is destroyed after it should cleanup() not have
    // run.
    std::unique_ptr<QUndoStack> m_stack;
    std::unique_ptr<PropertyEditor> m_inspector;
};

TESSAN_TEST(TestInspectorSections)

} // namespace inspectorsections
#include "TestInspectorSections.moc"
