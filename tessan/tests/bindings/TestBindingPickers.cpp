// What the binding pages insert and pick: the component property picker, the
// expression function catalog and its menu, and the indirect references with
// their JSON, their check against the path and their table.
#include "ShownAsText.h"
#include "TessanTestRegistry.h"

#include "BindingTestSupport.h"
#include "bindings/ComponentPropertyPickerDialog.h"
#include "bindings/ExpressionFunctionCatalog.h"
#include "bindings/IndirectReferences.h"
#include "bindings/ScreenData.h"

#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>

#include <memory>

namespace bindingpickers {

using namespace ostrel::tessan;
using namespace bindingtest;

namespace {

// With visibleOnly, rows hidden by a filter are left out, so the same helper reads the full list
// and the filtered one.
QStringList childTexts(const QTreeWidgetItem *item, bool visibleOnly = false)
{
    QStringList out;
    for (int i = 0; i < item->childCount(); ++i)
        if (!visibleOnly || !item->child(i)->isHidden())
            out << item->child(i)->text(0);
    return out;
}

// Asks isHidden() and not isVisible(): the tables here are never shown on screen, so isVisible()
// would be false even for a warning that is set. A hidden label counts as no warning, whatever
// text it holds.
QString warningOf(IndirectReferencesTable &table)
{
    auto *label = table.findChild<QLabel *>(QStringLiteral("indirectWarning"));
    return label->isHidden() ? QString() : label->text();
}

// Leaves source.kind at its default, which the tests below rely on for view parameter rows.
IndirectReference viewParam(int index, const QString &name)
{
    IndirectReference reference;
    reference.index = index;
    reference.source.name = name;
    return reference;
}

} // namespace

// Drives the pickers, the function catalog and the indirect references table directly or through a
// whole dialog, without running a modal loop. Each slot builds its own widgets and data, so no
// slot depends on what another left behind. Widgets are found by object name and grid cells by
// column: 0 is the row number, 1 the source, 2 the name or property, 3 the remove button. Renaming
// a widget or moving a column breaks these lookups.
class TestBindingPickers : public QObject
{
    Q_OBJECT
private slots:
    // A component's id comes from the view file: the row's tip shows it as written.
    void componentIdsAreTippedAsWritten()
    {
        // Qt renders a tooltip that looks like rich text as HTML, so this id would lose its tags
        // and turn into bold text and an image unless it is escaped first.
        const QVariantList components{QVariantMap{{"id", "<b>c1</b><img src=\"/no/such.png\">"}, {"type", "label"}}};
        ComponentPropertyPickerDialog picker(components, nullptr, {});
        auto *tree = picker.findChild<QTreeWidget *>(QStringLiteral("componentPropertyTree"));
        QCOMPARE(tree->topLevelItemCount(), 1);
        QCOMPARE(test::shownText(tree->topLevelItem(0)->toolTip(0)), components.at(0).toMap().value("id").toString());
    }

    void componentPropertyPicker()
    {
        // The gauge has value both as a prop and as a binding, to show that it is listed once. The
        // third component has no id, so no reference could name it.
        const QVariantList components = jsonList(R"([{"id":"c42","type":"gauge","props":{"value":1,"meta":{"name":"Pump 1"},"min":0},"bindings":{"value":{}}},{"id":"c43","type":"label","props":{"meta":{"name":"Pump 2"},"text":"x"}},{"type":"label","props":{}}])");
        // Only label has a schema, so the gauge falls back to the usual list for its type. The
        // label's row then joins text and a1 from the schema with meta from its props, and
        // style.color drops out.
        const QVariantMap schemas = json(R"({"label":{"props":[{"key":"text"},{"key":"style.color"},{"key":"a1"}]}})");
        ComponentPropertyPickerDialog picker(components, nullptr, schemas);
        QCOMPARE(picker.windowTitle(), QStringLiteral("Pick component property"));
        auto *tree = picker.findChild<QTreeWidget *>(QStringLiteral("componentPropertyTree"));
        QCOMPARE(tree->topLevelItemCount(), 2); // the component without an id is left out
        QTreeWidgetItem *gauge = tree->topLevelItem(0);
        QCOMPARE(gauge->text(0), QStringLiteral("Pump 1"));
        QCOMPARE(gauge->toolTip(0), QStringLiteral("c42"));
        // props, bindings and the type's usual properties, each once, sorted.
        QCOMPARE(childTexts(gauge), (QStringList{"arcColor", "label", "max", "meta", "min", "unit", "value", "visible"}));
        // A schema with a usable key replaces the usual list; dotted keys are not offered.
        QCOMPARE(childTexts(tree->topLevelItem(1)), (QStringList{"a1", "meta", "text"}));

        auto *insert = picker.findChild<QPushButton *>(QStringLiteral("componentPropertyInsert"));
        // Child 6 is "value" in the sorted list checked above, counting from arcColor at 0.
        tree->setCurrentItem(gauge->child(6));
        QCOMPARE(picker.selectedReference(), QStringLiteral("{c42.value}"));
        QCOMPARE(picker.selectedComponentId(), QStringLiteral("c42"));
        QCOMPARE(picker.selectedPropPath(), QStringLiteral("value"));
        QVERIFY(insert->isEnabled());
        // A component's own row names no property, so there is nothing to insert and the button
        // must go off again.
        tree->setCurrentItem(gauge);
        QVERIFY(picker.selectedReference().isEmpty() && !insert->isEnabled());

        // The filter matches names and properties, not ids.
        auto *filter = picker.findChild<QLineEdit *>(QStringLiteral("componentPropertyFilter"));
        // "1" is in the name "Pump 1", so the gauge keeps all eight properties. "Pump 2" does not
        // match, so that component stays only for its property a1.
        filter->setText(QStringLiteral("1"));
        QCOMPARE(childTexts(gauge, true).size(), 8);
        QCOMPARE(childTexts(tree->topLevelItem(1), true), QStringList{QStringLiteral("a1")});
        // c42 is the gauge's id but appears in neither its name nor its properties, so the whole
        // component is hidden.
        filter->setText(QStringLiteral("c42"));
        QVERIFY(gauge->isHidden());

        // With no components the tree holds one explanatory row, whose empty flags keep it from
        // being selected.
        ComponentPropertyPickerDialog empty({}, nullptr, {});
        auto *emptyTree = empty.findChild<QTreeWidget *>(QStringLiteral("componentPropertyTree"));
        QCOMPARE(emptyTree->topLevelItem(0)->text(0), QStringLiteral("(No components available in current screen)"));
        QCOMPARE(emptyTree->topLevelItem(0)->flags(), Qt::NoItemFlags);
    }

    // The screen comes as its tree (the root and its children): each picker lists every component of it.
    void pickersListTheWholeScreen()
    {
        DialogContext context;
        // c0 and c2 have no name and are listed by id. Tank1 sits two levels down, which shows
        // that the walk goes into groups and lists a parent before its children.
        context.components = jsonList(R"([{"id":"c0","type":"coordinate","props":{},"children":[
            {"id":"c1","type":"label","props":{"meta":{"name":"Pump1"}}},
            {"id":"c2","type":"group","props":{},"children":[{"id":"c3","type":"tank","props":{"meta":{"name":"Tank1"}}}]}]}])");
        const QStringList everyComponent{"c0", "Pump1", "c2", "Tank1"};
        // Takes a parent item so that the tree's invisible root can be passed in to list the
        // top-level rows.
        const auto componentsOf = [](QTreeWidgetItem *parent) {
            QStringList out;
            for (int i = 0; i < parent->childCount(); ++i)
                out << parent->child(i)->text(0);
            return out;
        };
        // Takes over a picker that its owner also holds as a child. The result must be destroyed
        // before the owner, which declaring it later in the same scope ensures; deleting it then
        // removes it from the owner's children, so it is freed once.
        const auto takePicker = [](QWidget *owner) {
            auto *picker = owner->findChild<ComponentPropertyPickerDialog *>();
            return std::unique_ptr<ComponentPropertyPickerDialog>(picker);
        };

        // The Expression page's "Pick a component property".
        auto dialog = openDialog(json(R"({"type":"expression","expression":"1"})"), context);
        // The click has to return with the picker still open. If the picker ran a loop of its own
        // here, the next line would not be reached until it closed.
        child<QPushButton>(dialog.get(), "bindingInsertProperty")->click();
        const auto fromExpression = takePicker(dialog.get());
        QVERIFY(fromExpression);
        auto *tree = fromExpression->findChild<QTreeWidget *>(QStringLiteral("componentPropertyTree"));
        QCOMPARE(componentsOf(tree->invisibleRootItem()), everyComponent);
        QTreeWidgetItem *pump = tree->topLevelItem(1);
        // The row is found by text because its position depends on the type's usual properties.
        // The reference below uses the id c1, not the shown name Pump1.
        tree->setCurrentItem(pump->child(childTexts(pump).indexOf(QStringLiteral("label"))));
        QCOMPARE(fromExpression->selectedReference(), QStringLiteral("{c1.label}"));

        // The Property page's "Browse…", under "View".
        child<QPushButton>(dialog.get(), "bindingPropertyBrowse")->click();
        auto *browse = dialog->findChild<QDialog *>(QStringLiteral("propertyPickerDialog"));
        QVERIFY(browse);
        // Stays null if the "View" group is missing, so the check after the loop fails before the
        // pointer is used.
        QTreeWidgetItem *view = nullptr;
        auto *paths = browse->findChild<QTreeWidget *>(QStringLiteral("propertyTree"));
        for (int i = 0; i < paths->topLevelItemCount(); ++i)
            if (paths->topLevelItem(i)->text(0) == QLatin1String("View"))
                view = paths->topLevelItem(i);
        QVERIFY(view);
        // The four components are direct children of "View" in the same order as in the other
        // pickers, with the nested Tank1 last, at index 3.
        QCOMPARE(view->childCount(), 4);
        QVERIFY(view->child(3)->text(0).contains(QStringLiteral("Tank1")));
        delete browse;

        // An indirect reference's "Pick property…".
        IndirectReferencesTable table;
        table.setComponents(context.components);
        IndirectReference reference;
        // This kind is what puts a button in column 2; a view parameter row has a combo box there,
        // and the cast below would give null.
        reference.source.kind = IndirectSourceKind::ComponentProp;
        table.setReferences({reference});
        auto *grid = table.findChild<QTableWidget *>(QStringLiteral("indirectReferencesGrid"));
        qobject_cast<QPushButton *>(grid->cellWidget(0, 2))->click();
        const auto fromTable = takePicker(&table);
        QVERIFY(fromTable);
        QCOMPARE(componentsOf(fromTable->findChild<QTreeWidget *>(QStringLiteral("componentPropertyTree"))->invisibleRootItem()),
                 everyComponent);
    }

    // Past the cap the pickers list the first components and say the list is cut; a screen of
    // exactly as many lists them all without a note.
    void aCutListSaysSo()
    {
        // The root counts as one component, so the loop adds count - 1 children: a count of 3
        // gives c0, c1 and c2. With lastHasChild the last child is replaced by a group holding one
        // more, which makes count + 1 in all, the extra one a level deeper.
        const auto screenOf = [](qsizetype count, bool lastHasChild) {
            QVariantList children;
            for (qsizetype i = 1; i < count; ++i)
                children << QVariantMap{{"id", QStringLiteral("c%1").arg(i)}, {"type", "label"}, {"props", QVariantMap{}}};
            if (lastHasChild)
                children.last() = QVariantMap{{"id", "last"}, {"type", "group"}, {"props", QVariantMap{}},
                                              {"children", QVariantList{QVariantMap{{"id", "inner"}, {"type", "label"}}}}};
            return QVariantList{QVariantMap{{"id", "c0"}, {"type", "coordinate"}, {"props", QVariantMap{}}, {"children", children}}};
        };
        // Starts as true so that the first check proves the call clears the flag and does not
        // merely leave it alone.
        bool cut = true;
        QCOMPARE(componentsInTreeOrder(screenOf(kMaxListedComponents, false), &cut).size(), kMaxListedComponents);
        QVERIFY(!cut);
        QCOMPARE(componentsInTreeOrder(screenOf(kMaxListedComponents + 1, false), &cut).size(), kMaxListedComponents);
        QVERIFY(cut);
        // The cap is reached exactly at the last group, with only its inner child left over. The
        // cut must still be reported, although no sibling follows.
        QCOMPARE(componentsInTreeOrder(screenOf(kMaxListedComponents, true), &cut).size(), kMaxListedComponents);
        QVERIFY(cut);

        const QString note = QStringLiteral("Only the first 5000 components of this view are listed.");
        // A missing label and an empty one both read as no note, so either passes when the list is
        // complete.
        const auto noteOf = [](QWidget *picker) {
            auto *label = picker->findChild<QLabel *>(QStringLiteral("componentListCutNote"));
            return label ? label->text() : QString();
        };
        // Goes through the same three pickers at exactly the cap and one past it, so each must
        // both show the note and leave it out.
        for (const bool over : {false, true}) {
            DialogContext context;
            context.components = screenOf(kMaxListedComponents + (over ? 1 : 0), false);
            const QString expected = over ? note : QString();
            auto dialog = openDialog(json(R"({"type":"expression","expression":"1"})"), context);
            child<QPushButton>(dialog.get(), "bindingInsertProperty")->click();
            // Owned here and declared after the dialog, so it goes first and the dialog does not
            // delete it a second time.
            std::unique_ptr<ComponentPropertyPickerDialog> fromExpression(dialog->findChild<ComponentPropertyPickerDialog *>());
            QVERIFY(fromExpression);
            QCOMPARE(noteOf(fromExpression.get()), expected);
            child<QPushButton>(dialog.get(), "bindingPropertyBrowse")->click();
            std::unique_ptr<QDialog> browse(dialog->findChild<QDialog *>(QStringLiteral("propertyPickerDialog")));
            QVERIFY(browse);
            QCOMPARE(noteOf(browse.get()), expected);

            IndirectReferencesTable table;
            table.setComponents(context.components);
            IndirectReference reference;
            reference.source.kind = IndirectSourceKind::ComponentProp;
            table.setReferences({reference});
            auto *grid = table.findChild<QTableWidget *>(QStringLiteral("indirectReferencesGrid"));
            qobject_cast<QPushButton *>(grid->cellWidget(0, 2))->click();
            std::unique_ptr<ComponentPropertyPickerDialog> fromTable(table.findChild<ComponentPropertyPickerDialog *>());
            QVERIFY(fromTable);
            QCOMPARE(noteOf(fromTable.get()), expected);
        }
    }

    void functionCatalog()
    {
        const QList<ExpressionFunctionInfo> &catalog = expressionFunctionCatalog();
        // Adding or removing a catalog function means changing this number as well.
        QCOMPARE(catalog.size(), 64);
        const QList<ExpressionFunctionGroup> groups = groupFunctionsByCategory(catalog);
        QStringList categories;
        for (const ExpressionFunctionGroup &group : groups)
            categories << group.category;
        QCOMPARE(categories, (QStringList{"Math", "Logic", "Conversion", "String", "Bitwise", "Date and time"}));
        QVERIFY(functionReferenceHtml(catalog).startsWith(QLatin1String("<b>Math:</b> abs, ceil, floor")));

        // An unknown name gives a default-made entry, so a function missing from the catalog shows
        // up as a failed comparison below.
        const auto byName = [&catalog](const QString &name) {
            for (const ExpressionFunctionInfo &info : catalog)
                if (info.name == name)
                    return info;
            return ExpressionFunctionInfo();
        };
        // Separators stand only between arguments: three arguments give two commas, while one
        // argument and none both give empty brackets.
        QCOMPARE(functionCallTemplate(byName(QStringLiteral("clamp"))), QStringLiteral("clamp(, , )"));
        QCOMPARE(functionCallTemplate(byName(QStringLiteral("now"))), QStringLiteral("now()"));
        QCOMPARE(functionCallTemplate(byName(QStringLiteral("abs"))), QStringLiteral("abs()"));
        QCOMPARE(functionCallTemplate(byName(QStringLiteral("substring"))), QStringLiteral("substring(, )"));
        QCOMPARE(byName(QStringLiteral("concat")).maxArgs, -1);

        // Elements without a name are skipped, missing members read as empty.
        const QList<ExpressionFunctionInfo> parsed = parseFunctionCatalog(R"x([{"name":"f","minArgs":2,"signature":"f(a, b)"},{"minArgs":1},7])x");
        QCOMPARE(parsed.size(), 1);
        QCOMPARE(parsed.first().summary, QString());

        // The menu inserts the call template of the action chosen.
        QMenu menu;
        QStringList inserted;
        populateFunctionMenu(&menu, nullptr, [&inserted](const QString &text) { inserted << text; });
        // One submenu for each of the six categories checked above, so the first is Math.
        QCOMPARE(menu.actions().size(), 6);
        QMenu *math = menu.actions().first()->menu();
        QAction *roundDec = nullptr;
        for (QAction *action : math->actions())
            if (action->text().startsWith(QLatin1String("roundDec(")))
                roundDec = action;
        QVERIFY(roundDec);
        QCOMPARE(roundDec->text(), QStringLiteral("roundDec(x, decimals) - Round to a number of decimals, half away from zero."));
        // Triggering the action runs the callback without the menu being opened.
        roundDec->trigger();
        QCOMPARE(inserted, QStringList{QStringLiteral("roundDec(, )")});
    }

    void indirectReferenceJson()
    {
        // Two of the five elements survive. The first has its index as a string, the fourth has a
        // kind in the wrong case and the last is not an object. An index of 2.5 is no whole number
        // and reads as 0, but its entry is kept. The component reference drops the name it came
        // with, as that kind does not use one.
        const QList<IndirectReference> read = indirectReferencesFromJson(QJsonDocument::fromJson(R"([{"index":"2","source":{"kind":"viewParam","name":"a"}},{"index":2.5,"source":{"kind":"pageParam","name":"b"}},{"index":3,"source":{"kind":"componentProp","componentId":"c1","propPath":"value","name":"ignored"}},{"index":4,"source":{"kind":"ViewParam","name":"c"}},5])").array());
        QCOMPARE(read.size(), 2);
        QCOMPARE(read[0].index, 0);
        QCOMPARE(read[0].source.name, QStringLiteral("b"));
        QCOMPARE(read[1].source.componentId, QStringLiteral("c1"));
        QVERIFY(read[1].source.name.isEmpty());
        QList<IndirectReference> written = read;
        // A name of blanks only and, below, a component reference with nothing picked are both
        // unfinished rows: they are left out of the JSON, so four references write two.
        written << viewParam(5, QStringLiteral("   "));
        IndirectReference unpicked;
        unpicked.source.kind = IndirectSourceKind::ComponentProp;
        written << unpicked;
        // Compared as text, which works because QJsonObject keeps its keys sorted: componentId
        // comes before kind whatever order they were set in.
        QCOMPARE(QJsonDocument(indirectReferencesToJson(written)).toJson(QJsonDocument::Compact),
                 QByteArray(R"([{"index":0,"source":{"kind":"pageParam","name":"b"}},)"
                            R"({"index":3,"source":{"componentId":"c1","kind":"componentProp","propPath":"value"}}])"));
        // Each number is listed once, in order of first use. Letters and a space inside the braces
        // make it no placeholder, and a number too large for qint32 is read as 0 instead of being
        // dropped.
        QCOMPARE(placeholderNumbers(QStringLiteral("{1}/{1}/{2}/{x}/{ 3}/{99999999999}")), (QList<qint32>{1, 2, 0}));
    }

    void indirectTableChecksThePath()
    {
        IndirectReferencesTable table;
        QSignalSpy changed(&table, &IndirectReferencesTable::changed);
        table.setViewParams({QStringLiteral("a"), QStringLiteral("b")});
        table.setReferences({viewParam(1, QStringLiteral("a")), viewParam(2, QStringLiteral("b"))});
        // The two setters above account for both signals. The count stays at 2 after setPath,
        // because the path only affects the warning and not the references.
        QCOMPARE(changed.size(), 2);
        table.setPath(QStringLiteral("A/{1}"));
        QCOMPARE(changed.size(), 2);
        QCOMPARE(warningOf(table), QStringLiteral("⚠ row(s) 2 never appear in the path"));
        // Using {1} twice is allowed; only {3}, which has no row, is reported.
        table.setPath(QStringLiteral("{1}/{1}/{2}/{3}"));
        QCOMPARE(warningOf(table), QStringLiteral("⚠ path references {3} with no matching row"));
        table.setPath(QStringLiteral("{1}/{2}"));
        QCOMPARE(warningOf(table), QString());

        // Stored out of order: shown in stored order and numbered 1..n.
        table.setReferences({viewParam(3, QStringLiteral("a"))});
        // The single row stored as 3 is now row 1, so {3} matches nothing and row 1 is unused.
        // Both complaints appear in one warning, joined by a semicolon.
        table.setPath(QStringLiteral("A/{3}"));
        QCOMPARE(warningOf(table), QStringLiteral("⚠ path references {3} with no matching row; row(s) 1 never appear in the path"));

        // Removing row 1 of three renumbers the rest; the path stays.
        table.setReferences({viewParam(1, QStringLiteral("a")), viewParam(2, QStringLiteral("b")), viewParam(3, QStringLiteral("c"))});
        auto *grid = table.findChild<QTableWidget *>(QStringLiteral("indirectReferencesGrid"));
        // Drops the signals counted so far, so the check below sees only what the removal emits.
        changed.clear();
        qobject_cast<QPushButton *>(grid->cellWidget(0, 3))->click();
        QCOMPARE(changed.size(), 1);
        QCOMPARE(grid->rowCount(), 2);
        // The former row 3 now reads 2, and b has moved up to be the first reference.
        QCOMPARE(grid->item(1, 0)->text(), QStringLiteral("2"));
        QCOMPARE(table.references().at(0).source.name, QStringLiteral("b"));

        // A source change drops the typed name; back again, the box starts empty.
        auto *source = qobject_cast<QComboBox *>(grid->cellWidget(0, 1));
        // Entry 2 of the source box is the component property and entry 0 the view parameter. Each
        // change puts a different kind of widget in column 2, so the cell is fetched again every
        // time and no pointer to it is kept.
        source->setCurrentIndex(2);
        QVERIFY(qobject_cast<QPushButton *>(grid->cellWidget(0, 2)));
        QCOMPARE(grid->cellWidget(0, 2)->property("text").toString(), QStringLiteral("Pick property…"));
        source->setCurrentIndex(0);
        QCOMPARE(qobject_cast<QComboBox *>(grid->cellWidget(0, 2))->currentText(), QString());
        // "+ Add Row" appends a view parameter row.
        table.findChild<QPushButton *>(QStringLiteral("indirectAddRow"))->click();
        // Two rows were left after the removal, so the new one is third and gets index 3.
        QCOMPARE(table.references().size(), 3);
        QCOMPARE(table.references().last().index, 3);
    }

    // A stored component id of a megabyte: its row's button shows the start of "id.property"
    // (laid out whole, 0.4 s a paint), and the reference keeps the whole id.
    void aLongPickedPropertyIsShownCut()
    {
        // The id is 4 + 1048576 characters long, with a recognisable start to look for on the
        // button.
        const QString id = QStringLiteral("pump") + QString(1 << 20, QLatin1Char('x'));
        IndirectReference reference;
        reference.index = 1;
        reference.source.kind = IndirectSourceKind::ComponentProp;
        reference.source.componentId = id;
        reference.source.propPath = QStringLiteral("value");
        IndirectReferencesTable table;
        table.setReferences({reference});
        auto *button = qobject_cast<QPushButton *>(
            table.findChild<QTableWidget *>(QStringLiteral("indirectReferencesGrid"))->cellWidget(0, 2));
        QVERIFY(button);
        // One character beyond the limit is accepted.
        QVERIFY2(button->text().size() <= IndirectReferencesTable::kMaxShownSourceChars + 1,
                 qPrintable(QString::number(button->text().size())));
        QVERIFY(button->text().startsWith(QStringLiteral("pumpxxx")));
        // Only the button's text is cut: both the reference handed back and the JSON written from
        // it must hold the full id, or saving would point the binding at another component.
        QCOMPARE(table.references().first().source.componentId, id);
        QCOMPARE(indirectReferencesToJson(table.references()).first().toObject().value("source").toObject().value("componentId").toString(), id);
    }
};

// Makes the class runnable by this name. It needs the main that creates a QApplication, since
// widgets cannot be made under a plain QGuiApplication; as the name does not end in "Page", it
// runs offscreen there.
TESSAN_TEST(TestBindingPickers)

} // namespace bindingpickers
#include "TestBindingPickers.moc"
