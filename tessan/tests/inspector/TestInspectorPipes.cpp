// Pipes in the props section: the type switch, the rows a pipe shows without a
// schema (and with a mimic's flanges), the flow rows its flow style picks, and
// the branches block with a group of rows per branch.
#include "InspectorFixture.h"
#include "TessanTestRegistry.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QUndoStack>

namespace inspectorpipes {

using namespace inspectortest;

namespace {

// The key paths of the rows shown, in order.
QStringList pipeRowPaths(QWidget *inspector, const QString &prefix = QString())
{
    // Only widgets carrying a propertyName property count as rows, and meta. and style paths are
    // left out. isHidden() looks at the widget's own hidden state, not its parents', so an editor
    // inside a collapsed block is still listed.
    QStringList paths;
    QList<QWidget *> editors;
    for (QWidget *widget : inspector->findChildren<QWidget *>()) {
        const QString path = widget->property("propertyName").toString();
        if (path.isEmpty() || path.startsWith("meta.") || path.startsWith("style") || widget->isHidden())
            continue;
        // Without a prefix only top-level keys pass: "diameter" is kept and "branches.0.diameter"
        // is dropped. With the prefix "branches.0." it is the other way round. The trailing dot
        // matters to callers, since "branches.1" would also match the rows of branch 10.
        if (!prefix.isEmpty() ? path.startsWith(prefix) : !path.contains('.'))
            editors << widget;
    }
    // findChildren() follows the object tree, not the screen, so the rows are sorted by height.
    // Each editor's own y is relative to its parent, hence the mapping into the inspector's
    // coordinates. The layout must be settled before this gives a meaningful order.
    std::sort(editors.begin(), editors.end(), [inspector](QWidget *a, QWidget *b) {
        return a->mapTo(inspector, QPoint()).y() < b->mapTo(inspector, QPoint()).y();
    });
    for (QWidget *editor : editors)
        paths << editor->property("propertyName").toString();
    return paths;
}

// Reads an editor's value as the user sees it, which can differ from what the component stores,
// such as a colour shown in upper case. The casts accept null, so a missing editor falls through
// to the last line.
QString pipeShownValue(QWidget *inspector, const QString &path)
{
    QWidget *editor = editorFor(inspector, path);
    if (auto *combo = qobject_cast<QComboBox *>(editor))
        return combo->currentText();
    if (auto *line = qobject_cast<QLineEdit *>(editor))
        return line->text();
    if (auto *spin = qobject_cast<QAbstractSpinBox *>(editor))
        return spin->text();
    if (auto *button = qobject_cast<QPushButton *>(editor))
        return button->text();
    return editor ? editor->property("checked").toString() : QStringLiteral("<none>");
}

} // namespace

// Each test feeds components to a real PropertyEditor through show(), then reads back rows,
// signals or the current component. Showing the same id twice exercises the refresh of a component
// already on screen; a new id exercises a change of selection.
class TestInspectorPipes : public QObject
{
    Q_OBJECT

    std::unique_ptr<QUndoStack> m_stack;
    // Built with a raw pointer to m_stack, so it is declared after the stack and is destroyed
    // before it.
    std::unique_ptr<PropertyEditor> m_inspector;

    // The id passed on is the one inside the component, so the two cannot disagree. settle() runs
    // before returning, which lets tests read rows and positions straight away.
    void show(const QVariantMap &component)
    {
        m_inspector->populateFromJson(component.value("id").toString(), component);
        settle();
    }

private slots:
    void init()
    {
        // Qt Test calls init() before every test function and every data row, so no undo step or
        // shown component carries over. The stack must exist before the inspector that receives
        // its pointer.
        m_stack = std::make_unique<QUndoStack>();
        m_inspector = std::make_unique<PropertyEditor>(m_stack.get());
        m_inspector->resize(380, 2000);
        m_inspector->show();
    }
    void cleanup()
    {
        // The inspector goes first because it was given the stack's raw pointer.
        m_inspector.reset();
        m_stack.reset();
    }

    void rowsWithoutSchema_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QVariantMap>("props");
        QTest::addColumn<QStringList>("rows");
        // The expected lists are compared in order, so moving a row in the inspector fails these
        // cases even when the set of rows is unchanged.
        const QStringList body{"diameter", "color", "wallColor", "cornerStyle"};
        const QStringList flow{"flowEnabled", "flowSpeed", "flowDirection", "flowStyle"};
        QTest::newRow("pipe") << "pipe" << QVariantMap{} << body + flow + QStringList{"flowColor"};
        QTest::newRow("mimic") << "mimic-pipe" << QVariantMap{}
                               << body + QStringList{"showFlanges", "flangeSpacing"} + flow + QStringList{"flowColor"};
        // Twelve rows are expected: four body, four flow, three for particles, and label, a key
        // outside the usual pipe rows that comes last. flowColor is stored but must not appear.
        QTest::newRow("particles keep a stored flow colour out of sight")
            << "pipe" << QVariantMap{{"flowStyle", "particles"}, {"flowColor", "#123456"}, {"label", "x"}}
            << body + flow + QStringList{"particleColor", "flowDensity", "flowGlow", "label"};
        QTest::newRow("arrows") << "pipe" << QVariantMap{{"flowStyle", "arrows"}}
                                << body + flow + QStringList{"flowColor", "arrowReverse"};
    }
    void rowsWithoutSchema()
    {
        QFETCH(QString, type);
        QFETCH(QVariantMap, props);
        QFETCH(QStringList, rows);
        show(component("p1", type, props));
        QCOMPARE(pipeRowPaths(m_inspector.get()), rows);
        // No data row stores a diameter, so 12 is a default that the row only displays. In the
        // same way flowStyle reads "dashes" when the component has none.
        QCOMPARE(pipeShownValue(m_inspector.get(), "diameter"), QStringLiteral("12"));
        QCOMPARE(pipeShownValue(m_inspector.get(), "flowStyle"), props.value("flowStyle", "dashes").toString());
        QVERIFY(!m_inspector->findChild<QWidget *>("inspectorPipeBranches"));
        // Runs for the particles case only: a value whose row is not shown must survive in the
        // component.
        if (props.contains("flowColor"))
            QCOMPARE(m_inspector->currentComponent().value("props").toMap().value("flowColor"), QVariant("#123456"));
    }

    void typeSwitchAsksTheWindow()
    {
        show(component("p1", "pipe"));
        // The spy is created after show(), so only signals caused by the user's choice are
        // counted.
        QSignalSpy changes(m_inspector.get(), &PropertyEditor::componentTypeChangeRequested);
        auto *type = m_inspector->findChild<QComboBox *>("inspectorPipeType");
        QCOMPARE(type->currentText(), QStringLiteral("Simple Pipe"));
        // The entry is looked up by its stored type string, not by the label the user reads.
        type->setCurrentIndex(type->findData("pnid-pipe"));
        QCOMPARE(changes.count(), 1);
        QCOMPARE(changes.at(0), (QVariantList{"p1", "pnid-pipe"}));
        // The inspector only requests the change, with the id and the wanted type. An empty undo
        // stack shows that it made no edit itself.
        QCOMPARE(m_stack->count(), 0);
        // A P&ID line lists its branches as an ordinary row.
        show(component("p2", "pnid-pipe", {{"branches", QVariantList{QVariantMap{}}}}));
        QVERIFY(!m_inspector->findChild<QWidget *>("inspectorPipeBranches"));
        QVERIFY(m_inspector->findChild<QComboBox *>("inspectorPipeType"));
    }

    void branchesTakeWhatTheyLackFromThePipe()
    {
        // Three cases: a branch that stores nothing, one with its own flow style, and one with its
        // own style and diameter but an empty flow colour.
        const QVariantList branches{QVariantMap{},
                                    QVariantMap{{"flowStyle", "arrows"}},
                                    QVariantMap{{"flowStyle", "dots"}, {"flowColor", ""}, {"diameter", 20}}};
        show(component("p1", "mimic-pipe", {{"flowStyle", "particles"}, {"color", "#abcdef"}, {"branches", branches}}));
        QVERIFY(m_inspector->findChild<QWidget *>("inspectorPipeBranches"));
        const QStringList fixed{"diameter", "color", "wallColor", "cornerStyle", "flowEnabled", "flowSpeed", "flowDirection", "flowStyle"};
        // Collects one branch's rows and strips the first two sections of the path, so
        // "branches.0.diameter" becomes "diameter" and the branches can be compared with the same
        // lists.
        const auto keysOf = [this](int i) {
            QStringList keys;
            for (const QString &path : pipeRowPaths(m_inspector.get(), QStringLiteral("branches.%1.").arg(i)))
                keys << path.section('.', 2);
            return keys;
        };
        // Branch 0 has no style and takes the pipe's particles, giving eight fixed rows plus
        // three. Branches 1 and 2 follow their own style instead.
        QCOMPARE(keysOf(0), (fixed + QStringList{"particleColor", "flowDensity", "flowGlow"}));
        QCOMPARE(keysOf(1), (fixed + QStringList{"flowColor", "arrowReverse"}));
        QCOMPARE(keysOf(2), (fixed + QStringList{"flowColor"}));
        // The colour comes from the pipe. The particle colour below is stored by neither, so a
        // default is shown.
        QCOMPARE(pipeShownValue(m_inspector.get(), "branches.0.color"), QStringLiteral("#ABCDEF"));
        QCOMPARE(pipeShownValue(m_inspector.get(), "branches.0.particleColor"), QStringLiteral("#FFFFFF"));
        QCOMPARE(pipeShownValue(m_inspector.get(), "branches.0.flowGlow"), QStringLiteral("true"));
        QCOMPARE(pipeShownValue(m_inspector.get(), "branches.1.arrowReverse"), QStringLiteral("false"));
        // An empty stored colour counts as lacking and shows the default, not a blank row.
        QCOMPARE(pipeShownValue(m_inspector.get(), "branches.2.flowColor"), QStringLiteral("#FFFFFF"));
        // Neither the branch nor the pipe stores a diameter, so the row stays blank and does not
        // show the 12 that a pipe's own row displays.
        QCOMPARE(pipeShownValue(m_inspector.get(), "branches.0.diameter"), QString());
        QCOMPARE(pipeShownValue(m_inspector.get(), "branches.2.diameter"), QStringLiteral("20"));

        // Collapsing one branch hides only its rows.
        auto *second = m_inspector->findChild<QWidget *>("inspectorPipeBranch_1");
        QPushButton *toggle = nullptr;
        for (QLabel *label : m_inspector->findChildren<QLabel *>())
            if (label->text() == QLatin1String("Branch 2"))
                toggle = label->parentWidget()->findChild<QPushButton *>(QString(), Qt::FindDirectChildrenOnly);
        QVERIFY(toggle);
        // The title's parent may hold several buttons directly; the last of them is the one that
        // collapses the block.
        const QList<QPushButton *> buttons = toggle->parentWidget()->findChildren<QPushButton *>(QString(), Qt::FindDirectChildrenOnly);
        buttons.last()->click();
        QVERIFY(second->isHidden());
        QVERIFY(!m_inspector->findChild<QWidget *>("inspectorPipeBranch_0")->isHidden());

        // An edited branch value becomes the branch's own; the pipe's stays.
        typeAndLeave(editorFor<QLineEdit>(m_inspector.get(), "branches.0.diameter"), "30");
        // Read back from the component, not from the rows, to prove that the edit landed in the
        // branch and that the pipe's colour kept its stored lower-case form.
        const QVariantMap props = m_inspector->currentComponent().value("props").toMap();
        QCOMPARE(props.value("branches").toList().at(0).toMap().value("diameter").toString(), QStringLiteral("30"));
        QCOMPARE(props.value("color"), QVariant("#abcdef"));
    }

    // A value a row only shows (the pipe's, a stand-in default) is shown again when the same
    // component comes back, not blanked because the component does not store it.
    void inPlaceRefreshKeepsWhatARowOnlyShows_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QVariantMap>("props");
        QTest::newRow("branch") << "pipe"
                                << QVariantMap{{"color", "#123456"}, {"flowStyle", "particles"}, {"branches", QVariantList{QVariantMap{}}}};
        QTest::newRow("no schema") << "pipe" << QVariantMap{};
        QTest::newRow("mimic, arrows") << "mimic-pipe" << QVariantMap{{"flowStyle", "arrows"}};
    }
    void inPlaceRefreshKeepsWhatARowOnlyShows()
    {
        QFETCH(QString, type);
        QFETCH(QVariantMap, props);
        // Maps each path to its displayed text for both pipe and branch rows, so one comparison
        // catches a lost row, an extra row or a changed value.
        const auto shown = [this] {
            QMap<QString, QString> values;
            for (const QString &path : pipeRowPaths(m_inspector.get()) + pipeRowPaths(m_inspector.get(), "branches."))
                values.insert(path, pipeShownValue(m_inspector.get(), path));
            return values;
        };
        show(component("p1", type, props));
        const QMap<QString, QString> first = shown();
        // Guards against a hollow pass, since two empty maps would compare equal.
        QVERIFY(first.contains("diameter"));
        show(component("p1", type, props));
        QCOMPARE(shown(), first);
        // The schema given is for another type, so the pipe still has none and its rows must read
        // as before.
        m_inspector->setComponentSchemas({{"gauge", QVariantMap{}}});
        settle();
        QCOMPARE(shown(), first);
    }

    void aBranchFollowsThePipeInPlace()
    {
        QVariantMap props{{"color", "#123456"}, {"flowStyle", "particles"}, {"branches", QVariantList{QVariantMap{}}}};
        show(component("p1", "pipe", props));
        QCOMPARE(pipeShownValue(m_inspector.get(), "branches.0.flowDensity"), QStringLiteral("1"));
        // Only the pipe changes and the id stays the same. The branch stores no colour, so its row
        // must move to the new one, while the density, a default, must still read 1.
        props.insert("color", "#654321");
        show(component("p1", "pipe", props));
        QCOMPARE(pipeShownValue(m_inspector.get(), "branches.0.color"), QStringLiteral("#654321"));
        QCOMPARE(pipeShownValue(m_inspector.get(), "branches.0.flowDensity"), QStringLiteral("1"));
    }

    void aRefusedTypeSwitchShowsTheTypeKept()
    {
        show(component("p1", "pipe"));
        auto *type = m_inspector->findChild<QComboBox *>("inspectorPipeType");
        // Nothing in this test answers the request, which stands for a refusal, so the combo has
        // to return to the type the component still has.
        type->setCurrentIndex(type->findData("pnid-pipe"));
        // No answer (the view cannot be edited): the component is still a simple pipe.
        QCOMPARE(type->currentText(), QStringLiteral("Simple Pipe"));
        show(component("p1", "pipe"));
        QCOMPARE(m_inspector->findChild<QComboBox *>("inspectorPipeType")->currentText(), QStringLiteral("Simple Pipe"));
        // Converted: the same component comes back as another type, with that type's rows.
        show(component("p1", "mimic-pipe"));
        QCOMPARE(m_inspector->findChild<QComboBox *>("inspectorPipeType")->currentText(), QStringLiteral("Mimic Pipe"));
        QVERIFY(pipeRowPaths(m_inspector.get()).contains("showFlanges"));
    }

    // Down on the type row asks for the next type; the converted pipe comes back with other rows,
    // and the focus is on its type row again, not on the bare panel.
    void aPipeConvertedFromTheKeysKeepsTheFocusOnItsType()
    {
        // Keyboard focus is only granted in an active window; without this wait the focus checks
        // below could fail for reasons outside the inspector.
        QVERIFY(QTest::qWaitForWindowActive(m_inspector.get(), 30000));
        show(component("p1", "pipe", {{"branches", QVariantList{QVariantMap{}}}}));
        QSignalSpy changes(m_inspector.get(), &PropertyEditor::componentTypeChangeRequested);
        auto *type = m_inspector->findChild<QComboBox *>("inspectorPipeType");
        type->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(type->hasFocus(), 30000);
        QTest::keyClick(type, Qt::Key_Down);
        QCOMPARE(changes.count(), 1);
        QCOMPARE(changes.at(0), (QVariantList{"p1", "pnid-pipe"}));
        // Plays the window's part by returning the same id with the requested type.
        show(component("p1", "pnid-pipe", {{"branches", QVariantList{QVariantMap{}}}}));
        // Focus is checked by object name and not through the earlier pointer, because the
        // conversion may have replaced the combo box.
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::focusWidget()
                                     && QApplication::focusWidget()->objectName() == QLatin1String("inspectorPipeType"),
                                 30000);
        QCOMPARE(qobject_cast<QComboBox *>(QApplication::focusWidget())->currentText(), QStringLiteral("P&ID Line"));
        // Another component shown takes no focus from the one before.
        show(component("p2", "mimic-pipe"));
        // No focus at all is accepted here; only focus on the type row of the new component is
        // wrong.
        QVERIFY(!QApplication::focusWidget() || QApplication::focusWidget()->objectName() != QLatin1String("inspectorPipeType"));
    }

    void manyBranchesShowASummaryAndKeepTheRest()
    {
        QVariantList branches;
        for (int i = 0; i < 19999; ++i)
            branches << QVariantMap{};
        // The last of the 20000 branches is the only one with a value, so a list cut short or
        // rebuilt from the visible rows would be noticed.
        branches << QVariantMap{{"diameter", 7}};
        show(component("p1", "pipe", {{"branches", branches}, {"label", "x"}}));
        int editors = 0;
        for (QWidget *widget : m_inspector->findChildren<QWidget *>())
            editors += widget->property("propertyName").toString().startsWith("branches.") ? 1 : 0;
        // With eight fixed rows per branch, showing them all would take 160000 editors. The cap of
        // 1100 keeps the number of widgets independent of the list's length.
        QVERIFY2(editors <= 1100, qPrintable(QString::number(editors)));
        auto *summary = m_inspector->findChild<QLabel *>("propSummary_branches");
        QVERIFY(summary);
        QVERIFY2(summary->text().startsWith(QStringLiteral("20000 branches")), qPrintable(summary->text()));
        // Rows after the block still get their own budget.
        QVERIFY(editorFor(m_inspector.get(), "label"));

        typeAndLeave(editorFor<QLineEdit>(m_inspector.get(), "branches.0.diameter"), "30");
        const QVariantList after = m_inspector->currentComponent().value("props").toMap().value("branches").toList();
        // Editing one visible branch writes the list back whole: still 20000 entries, the first
        // now 30 and the unseen last one still 7.
        QCOMPARE(after.size(), 20000);
        QCOMPARE(after.at(0).toMap().value("diameter").toInt(), 30);
        QCOMPARE(after.at(19999).toMap().value("diameter").toInt(), 7);
    }
};

TESSAN_TEST(TestInspectorPipes)

} // namespace inspectorpipes
#include "TestInspectorPipes.moc"
