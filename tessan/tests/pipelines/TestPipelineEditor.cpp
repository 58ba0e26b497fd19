// The alarm pipeline editor: the chooser's add, rename and delete with their
// prompts, undo steps named and folded as the user sees them, zoom bounds, where a
// node from the palette lands, problems on cards and in the notice line, and the
// section handed back with everything it was given.
#include "PipelineTestSupport.h"
#include "ShownAsText.h"
#include "TessanTestRegistry.h"
#include "window/ModalDriver.h"

#include "pipelines/PipelineEditorWidget.h"
#include "pipelines/PipelineNodePropertyWidget.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QSignalSpy>
#include <QThread>
#include <QToolBar>
#include <QUndoStack>

#include <functional>
#include <utility>

namespace pipelineeditor {

using namespace pipelinetest;

namespace {

AlarmPipelineConfig configOf(const QJsonObject &section)
{
    return alarmPipelineConfigFromJson(section);
}

// The dialog of that name the last command left up over `parent`; null when none is.
template <typename T>
T *shownDialog(QWidget *parent, const QString &name)
{
    T *shown = nullptr;
    for (T *candidate : parent->findChildren<T *>(name))
        if (candidate->isVisible())
            shown = candidate;
    return shown;
}

// The name prompt up over the editor, answered: `text` typed (null keeps the proposal), or
// Cancel; what it proposed, or "none" when no prompt is up.
QString answerName(QWidget *editor, const QString &name, const QString &text, bool ok = true)
{
    auto *input = shownDialog<QInputDialog>(editor, name);
    if (!input)
        return QStringLiteral("none");
    const QString proposed = input->windowTitle() + QLatin1Char('|') + input->labelText() + QLatin1Char('|') + input->textValue();
    if (!text.isNull())
        input->setTextValue(text);
    if (ok)
        input->accept();
    else
        input->reject();
    return proposed;
}

// The box of that name up over the editor, closed with `button`; its "title: text", empty when none is up.
QString answerBox(QWidget *editor, const QString &name, QMessageBox::StandardButton button = QMessageBox::Ok)
{
    auto *box = shownDialog<QMessageBox>(editor, name);
    if (!box)
        return {};
    const QString said = box->windowTitle() + QStringLiteral(": ") + box->text();
    if (QAbstractButton *pressed = box->button(button))
        pressed->click();
    else
        box->reject();
    return said;
}

QStringList namesOf(const AlarmPipelineConfig &config)
{
    QStringList names;
    for (const AlarmPipeline &pipeline : config.pipelines)
        names << pipeline.name;
    return names;
}

QJsonObject sectionWith(const QList<AlarmPipeline> &pipelines, bool withEnabled = true)
{
    QJsonArray list;
    for (const AlarmPipeline &p : pipelines)
        list.append(pipelineToJson(p));
    QJsonObject section{{QStringLiteral("pipelines"), list}};
    if (withEnabled)
        section.insert(QStringLiteral("enabled"), true);
    return section;
}

AlarmPipeline named(const QString &id, const QString &name, const QJsonArray &nodes, const QJsonArray &edges = {})
{
    AlarmPipeline p = record(nodes, edges, name);
    QJsonObject json = pipelineToJson(p);
    json.insert(QStringLiteral("id"), id);
    return pipelineFromJson(json);
}

} // namespace

class TestPipelineEditor : public QObject
{
    Q_OBJECT

    std::unique_ptr<PipelineEditorWidget> editor;

    QAbstractButton *button(const char *name)
    {
        return qobject_cast<QAbstractButton *>(
            editor->toolbar()->widgetForAction(editor->toolbar()->findChild<QAction *>(QString::fromLatin1(name))));
    }
    QComboBox *chooser() { return editor->toolbar()->findChild<QComboBox *>(QStringLiteral("pipelineChooser")); }
    QWidget *overlay() { return editor->findChild<QWidget *>(QStringLiteral("pipelineEmptyState")); }
    QLabel *notice() { return editor->findChild<QLabel *>(QStringLiteral("pipelineNotice")); }
    QString zoomText() { return editor->toolbar()->findChild<QLabel *>(QStringLiteral("pipelineZoomLabel"))->text(); }
    PipelineNodeItem *item(const QString &id) { return editor->scene()->nodeItem(id); }

private slots:
    void init()
    {
        editor = std::make_unique<PipelineEditorWidget>();
        editor->resize(1000, 700);
        editor->show();
        QVERIFY(QTest::qWaitForWindowExposed(editor.get(), 30000));
    }
    void cleanup() { editor.reset(); }

    void emptyProjectShowsTheEmptyState()
    {
        QSignalSpy changed(editor.get(), &PipelineEditorWidget::moduleChanged);
        editor->setModule(configOf({}));
        QVERIFY(overlay()->isVisible());
        QVERIFY(!button("pipelineDelete")->isEnabled() && !button("pipelineRename")->isEnabled());
        QCOMPARE(editor->currentIndex(), -1);
        QCOMPARE(changed.count(), 0);

        editor->setModule(configOf(sectionWith({named("a", "First", {node("s", "start", 0, 0)}),
                                                named("b", "Second", {node("t", "start", 0, 0)})})));
        QVERIFY(overlay()->isHidden());
        QCOMPARE(editor->currentIndex(), 0);
        QCOMPARE(chooser()->count(), 2);
        QVERIFY(item("s"));
        QCOMPARE(changed.count(), 0);
    }

    void addProposesANameAndStartsWithStartAndEnd_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("proposed");
        QTest::newRow("no folder") << "" << "New pipeline";
        QTest::newRow("folder") << "Plant/Area" << "Plant/Area/New Pipeline";
    }

    void addProposesANameAndStartsWithStartAndEnd()
    {
        QFETCH(QString, folder);
        QFETCH(QString, proposed);
        editor->setModule(configOf({}));
        QSignalSpy changed(editor.get(), &PipelineEditorWidget::moduleChanged);
        editor->onAddPipeline(folder);
        QCOMPARE(answerName(editor.get(), "newPipelineDialog", QStringLiteral("  Tank alarms  ")),
                 QStringLiteral("New pipeline|Pipeline name:|") + proposed);
        QCOMPARE(changed.count(), 1);
        const AlarmPipeline added = editor->module().pipelines.last();
        QCOMPARE(added.name, QStringLiteral("Tank alarms"));
        QCOMPARE(added.id.size(), 36);
        QCOMPARE(added.nodes.size(), 2);
        QCOMPARE(added.nodes.at(0).type, PipelineNodeType::Start);
        QCOMPARE(QPointF(added.nodes.at(0).x, added.nodes.at(0).y), QPointF(80, 200));
        QCOMPARE(added.nodes.at(1).type, PipelineNodeType::End);
        QCOMPARE(QPointF(added.nodes.at(1).x, added.nodes.at(1).y), QPointF(400, 200));
        QVERIFY(added.edges.isEmpty());
        QCOMPARE(editor->currentIndex(), 0);
        QVERIFY(overlay()->isHidden());

        // The same name again is refused; a blank one or Cancel says nothing.
        editor->onAddPipeline();
        answerName(editor.get(), "newPipelineDialog", QStringLiteral("Tank alarms"));
        QCOMPARE(answerBox(editor.get(), "pipelineRefusedBox"),
                 QStringLiteral("Duplicate name: A pipeline named \"Tank alarms\" already exists."));
        editor->onAddPipeline();
        answerName(editor.get(), "newPipelineDialog", QStringLiteral("   "));
        editor->onAddPipeline();
        answerName(editor.get(), "newPipelineDialog", QStringLiteral("Other"), false);
        QVERIFY(answerBox(editor.get(), "pipelineRefusedBox").isEmpty());
        QCOMPARE(editor->module().pipelines.size(), 1);
        QCOMPARE(changed.count(), 1);
    }

    void renameAndDelete()
    {
        editor->setModule(configOf(sectionWith({named("a", "First", {node("s", "start", 0, 0), node("l", "log", 300, 0)}),
                                                named("b", "Second", {node("t", "start", 0, 0)})})));
        const auto rename = [this](const QString &typed) {
            button("pipelineRename")->click();
            return answerName(editor.get(), "renamePipelineDialog", typed);
        };
        // Own name, blank: nothing. A move gives something to undo; the rename is a step after it.
        QCOMPARE(rename(QStringLiteral("First")), QStringLiteral("Rename pipeline|New name:|First"));
        rename(QStringLiteral(" "));
        QCOMPARE(editor->module().pipelines.first().name, QStringLiteral("First"));
        item("l")->setPos(320, 0);
        emit editor->scene()->pipelineChanged();
        QCOMPARE(editor->undoStack()->count(), 1);
        rename(QStringLiteral("Second"));
        QCOMPARE(answerBox(editor.get(), "pipelineRefusedBox"),
                 QStringLiteral("Duplicate name: A pipeline named \"Second\" already exists."));
        rename(QStringLiteral("Primary"));
        QCOMPARE(editor->module().pipelines.first().name, QStringLiteral("Primary"));
        QCOMPARE(chooser()->itemText(0), QStringLiteral("Primary"));
        // The moved node went back with the renamed pipeline.
        QCOMPARE(editor->module().pipelines.first().nodes.at(1).x, 320.0);
        QCOMPARE(editor->undoStack()->count(), 2);
        QCOMPARE(editor->undoStack()->undoText(), QStringLiteral("Rename pipeline"));
        QSignalSpy changed(editor.get(), &PipelineEditorWidget::moduleChanged);
        editor->undoStack()->undo();
        QCOMPARE(editor->module().pipelines.first().name, QStringLiteral("First"));
        QCOMPARE(chooser()->itemText(0), QStringLiteral("First"));
        QCOMPARE(changed.last().first().value<AlarmPipelineConfig>().pipelines.first().name, QStringLiteral("First"));
        QCOMPARE(item("l")->pos().x(), 320.0);
        editor->undoStack()->undo();
        QCOMPARE(item("l")->pos().x(), 300.0);
        editor->undoStack()->redo();
        editor->undoStack()->redo();
        QCOMPARE(editor->module().pipelines.first().name, QStringLiteral("Primary"));
        QCOMPARE(chooser()->itemText(0), QStringLiteral("Primary"));
        QCOMPARE(editor->module().pipelines.first().nodes.at(1).x, 320.0);

        // No: nothing. Yes: the next remaining pipeline opens; the last one leaves the empty state.
        button("pipelineDelete")->click();
        QVERIFY(!answerBox(editor.get(), "pipelineDeleteQuestion", QMessageBox::No).isEmpty());
        QCOMPARE(editor->module().pipelines.size(), 2);
        button("pipelineDelete")->click();
        QCOMPARE(answerBox(editor.get(), "pipelineDeleteQuestion", QMessageBox::Yes),
                 QStringLiteral("Delete pipeline: Delete pipeline \"Primary\"?"));
        QCOMPARE(editor->module().pipelines.size(), 1);
        QCOMPARE(chooser()->currentText(), QStringLiteral("Second"));
        QVERIFY(item("t"));
        button("pipelineDelete")->click();
        answerBox(editor.get(), "pipelineDeleteQuestion", QMessageBox::Yes);
        QVERIFY(overlay()->isVisible());
        QVERIFY(!editor->undoStack()->canUndo());
        QVERIFY(!button("pipelineDelete")->isEnabled());
    }

    // With the window's history for list steps, the editor's rename is one of them: it stays to be
    // taken back once another pipeline was shown and the graph's steps started afresh.
    void aRenameIsAStepOfTheOwnersHistory()
    {
        struct ModuleStep : QUndoCommand {
            std::function<void(bool)> turn;
            bool pushed = true;
            void undo() override { turn(false); }
            void redo() override
            {
                if (!std::exchange(pushed, false))
                    turn(true);
            }
        };
        QUndoStack project;
        editor->setListStep([this, &project](const QString &text, const std::function<void()> &change) {
            const AlarmPipelineConfig before = editor->module();
            change();
            auto *step = new ModuleStep;
            step->setText(text);
            step->turn = [this, before, after = editor->module()](bool redone) {
                const AlarmPipelineConfig &wanted = redone ? after : before;
                if (!editor->takeModuleKeepingShown(wanted))
                    editor->setModule(wanted);
            };
            project.push(step);
        });
        editor->setModule(configOf(sectionWith({named("a", "First", {node("s", "start", 0, 0), node("l", "log", 300, 0)}),
                                                named("b", "Second", {node("t", "start", 0, 0)})})));
        item("l")->setPos(320, 0);
        emit editor->scene()->pipelineChanged();
        button("pipelineRename")->click();
        answerName(editor.get(), "renamePipelineDialog", QStringLiteral("Primary"));
        QCOMPARE(editor->module().pipelines.first().name, QStringLiteral("Primary"));
        QCOMPARE(editor->undoStack()->count(), 1);
        QCOMPARE(project.count(), 1);
        QCOMPARE(project.undoText(), QStringLiteral("Rename pipeline \"First\""));

        editor->showPipelineAt(1);
        editor->showPipelineAt(0);
        QVERIFY(!editor->undoStack()->canUndo());
        project.undo();
        QCOMPARE(editor->module().pipelines.first().name, QStringLiteral("First"));
        QCOMPARE(chooser()->itemText(0), QStringLiteral("First"));
        QCOMPARE(editor->module().pipelines.first().nodes.at(1).x, 320.0);
        project.redo();
        QCOMPARE(editor->module().pipelines.first().name, QStringLiteral("Primary"));
        QCOMPARE(chooser()->currentText(), QStringLiteral("Primary"));
    }

    // The shown pipeline renamed elsewhere keeps the graph and its steps, and undoing or redoing
    // a step made under the old name leaves the new one, the editor's own rename too (it says so);
    // its rename undone while another pipeline took the old name keeps the name too (and says so).
    // A change beyond the name loads afresh.
    void aRenameFromElsewhereKeepsTheStepsAndTheNewName_data()
    {
        QTest::addColumn<bool>("ownRename");
        QTest::addColumn<bool>("oldNameTaken");
        QTest::addColumn<double>("undoneX");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<int>("notices");
        QTest::newRow("a graph step") << false << false << 300.0 << QStringLiteral("Primary") << 0;
        QTest::newRow("the editor's rename") << true << false << 320.0 << QStringLiteral("Primary") << 2;
        QTest::newRow("the editor's rename, old name taken") << true << true << 320.0 << QStringLiteral("Mine") << 1;
    }
    void aRenameFromElsewhereKeepsTheStepsAndTheNewName()
    {
        QFETCH(bool, ownRename);
        QFETCH(bool, oldNameTaken);
        QFETCH(double, undoneX);
        QFETCH(QString, kept);
        QFETCH(int, notices);
        const AlarmPipeline first = named("a", "First", {node("s", "start", 0, 0), node("l", "log", 300, 0)});
        const AlarmPipeline second = named("b", "Second", {node("t", "start", 0, 0)});
        editor->setModule(configOf(sectionWith({first, second})));
        item("l")->setPos(320, 0);
        emit editor->scene()->pipelineChanged();
        QCOMPARE(editor->undoStack()->count(), 1);
        if (ownRename) {
            button("pipelineRename")->click();
            answerName(editor.get(), "renamePipelineDialog", QStringLiteral("Mine"));
            QCOMPARE(editor->module().pipelines.first().name, QStringLiteral("Mine"));
        }
        const int steps = editor->undoStack()->count();
        AlarmPipeline renamed = editor->module().pipelines.first();
        QList<AlarmPipeline> pulled{renamed, second};
        if (oldNameTaken)
            pulled << named("c", "First", {node("u", "start", 0, 0)});
        else
            pulled.first().name = QStringLiteral("Primary");
        QVERIFY(editor->takeModuleKeepingShown(configOf(sectionWith(pulled))));
        QCOMPARE(chooser()->currentText(), kept);
        QCOMPARE(editor->undoStack()->count(), steps);
        const auto namedAsKept = [this, &kept] {
            return editor->module().pipelines.first().name == kept && chooser()->currentText() == kept;
        };
        QSignalSpy told(editor.get(), &PipelineEditorWidget::statusMessage);
        editor->undoStack()->undo();
        QCOMPARE(item("l")->pos().x(), undoneX);
        QVERIFY(namedAsKept());
        editor->undoStack()->redo();
        QCOMPARE(item("l")->pos().x(), 320.0);
        QVERIFY(namedAsKept());
        QCOMPARE(told.size(), notices);
        if (notices > 0)
            QVERIFY(told.first().first().toString().contains(kept));
        AlarmPipeline moved = pulled.first();
        moved.nodes[1].x = 400;
        pulled.first() = moved;
        QVERIFY(!editor->takeModuleKeepingShown(configOf(sectionWith(pulled))));
        QCOMPARE(item("l")->pos().x(), 320.0);
    }

    // A pull that lands while the rename or delete prompt is up: the answer goes only to the
    // pipeline the prompt named, and a rename's step knows the name it really replaced.
    void aPromptAnsweredAfterAPullActsOnThePipelineItNamed_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("firstGone");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QStringList>("undone");
        QTest::addColumn<QString>("notice");
        const QStringList onlySecond{QStringLiteral("Second")};
        QTest::newRow("delete, the pipeline gone meanwhile")
            << "pipelineDelete" << true << onlySecond << QStringList() << "Pipeline \"First\" is no longer open";
        QTest::newRow("rename, the pipeline gone meanwhile")
            << "pipelineRename" << true << onlySecond << QStringList() << "Pipeline \"First\" is no longer open";
        QTest::newRow("rename, renamed meanwhile")
            << "pipelineRename" << false << QStringList{QStringLiteral("Mine"), QStringLiteral("Second")}
            << QStringList{QStringLiteral("Primary"), QStringLiteral("Second")} << QString();
    }
    void aPromptAnsweredAfterAPullActsOnThePipelineItNamed()
    {
        QFETCH(QString, command);
        QFETCH(bool, firstGone);
        QFETCH(QStringList, after);
        QFETCH(QStringList, undone);
        QFETCH(QString, notice);
        const AlarmPipeline first = named("a", "First", {node("s", "start", 0, 0)});
        const AlarmPipeline second = named("b", "Second", {node("t", "start", 0, 0)});
        editor->setModule(configOf(sectionWith({first, second})));
        QSignalSpy told(editor.get(), &PipelineEditorWidget::statusMessage);
        button(command.toLatin1().constData())->click();
        // The pull lands while the prompt is up, and the engineer answers after it.
        if (firstGone) {
            editor->setModule(configOf(sectionWith({second})));
        } else {
            AlarmPipeline renamed = first;
            renamed.name = QStringLiteral("Primary");
            QVERIFY(editor->takeModuleKeepingShown(configOf(sectionWith({renamed, second}))));
        }
        if (command == QLatin1String("pipelineDelete"))
            QVERIFY(!answerBox(editor.get(), "pipelineDeleteQuestion", QMessageBox::Yes).isEmpty());
        else
            QCOMPARE(answerName(editor.get(), "renamePipelineDialog", QStringLiteral("Mine")).section(QLatin1Char('|'), 2),
                     QStringLiteral("First"));
        QCOMPARE(namesOf(editor->module()), after);
        QCOMPARE(chooser()->currentText(), after.first());
        if (notice.isEmpty()) {
            QCOMPARE(told.size(), 0);
        } else {
            QCOMPARE(told.size(), 1);
            QVERIFY2(told.first().first().toString().startsWith(notice), qPrintable(told.first().first().toString()));
        }
        QCOMPARE(editor->undoStack()->count(), undone.isEmpty() ? 0 : 1);
        if (undone.isEmpty())
            return;
        editor->undoStack()->undo();
        QCOMPARE(namesOf(editor->module()), undone);
        QCOMPARE(chooser()->currentText(), undone.first());
        QCOMPARE(told.size(), 0);
    }

    // New, Rename, the refusal of a taken name and Delete ask without a loop of their own: each
    // command returns with its prompt up, answered at the test's own loop level.
    void theChooserPromptsWaitForNothing()
    {
        editor->setModule(configOf(sectionWith({named("a", "First", {node("s", "start", 0, 0)}),
                                                named("b", "Second", {node("t", "start", 0, 0)})})));
        const int level = QThread::currentThread()->loopLevel();
        windowtest::ModalDriver driver;
        driver.then(windowtest::ModalDriver::type(QStringLiteral("Third")))
            .then(windowtest::ModalDriver::type(QStringLiteral("Second")))
            .then(windowtest::ModalDriver::press())
            .then(windowtest::ModalDriver::press(QStringLiteral("Yes")));
        button("pipelineAdd")->click();
        QTRY_COMPARE_WITH_TIMEOUT(namesOf(editor->module()), (QStringList{"First", "Second", "Third"}), 30000);
        button("pipelineRename")->click();
        QTRY_COMPARE_WITH_TIMEOUT(driver.boxes.size(), 1, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), 30000);
        button("pipelineDelete")->click();
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(namesOf(editor->module()), (QStringList{"First", "Second"}), 30000);
        QCOMPARE(driver.boxes, (QStringList{QStringLiteral("Duplicate name: A pipeline named \"Second\" already exists."),
                                            QStringLiteral("Delete pipeline: Delete pipeline \"Third\"?")}));
        QCOMPARE(driver.loopLevels, (QList<int>{level, level, level, level}));
    }

    // A new pipeline's name given after another section was loaded under the prompt (another
    // project, a pull that changed the open pipeline) adds nothing; a pull that left the open
    // pipeline alone keeps the prompt's answer.
    void aNewNameAfterALoadIsDropped_data()
    {
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("loaded afresh") << true << QStringList{QStringLiteral("Other")};
        QTest::newRow("open pipeline kept") << false << QStringList{QStringLiteral("First"), QStringLiteral("Other"),
                                                                   QStringLiteral("Typed")};
    }
    void aNewNameAfterALoadIsDropped()
    {
        QFETCH(bool, loaded);
        QFETCH(QStringList, after);
        const AlarmPipeline first = named("a", "First", {node("s", "start", 0, 0)});
        editor->setModule(configOf(sectionWith({first})));
        QSignalSpy changed(editor.get(), &PipelineEditorWidget::moduleChanged);
        editor->onAddPipeline();
        const AlarmPipeline other = named("o", "Other", {node("u", "start", 0, 0)});
        if (loaded)
            editor->setModule(configOf(sectionWith({other})));
        else
            QVERIFY(editor->takeModuleKeepingShown(configOf(sectionWith({first, other}))));
        answerName(editor.get(), "newPipelineDialog", QStringLiteral("Typed"));
        QCOMPARE(namesOf(editor->module()), after);
        QCOMPARE(changed.count(), loaded ? 0 : 1);
    }

    void propertyEditsFoldPerNodeAndUndoNamesTheChange()
    {
        editor->setModule(configOf(sectionWith(
            {named("a", "Main", {node("s", "start", 0, 0), node("x", "log", 300, 0), node("y", "log", 600, 0)})})));
        auto *form = editor->propertyWidget();
        const auto editMessage = [&](const QString &id, const QString &text) {
            editor->scene()->clearSelection();
            item(id)->setSelected(true);
            auto *message = form->findChild<QLineEdit *>(QStringLiteral("pipelineLogMessage"));
            message->setFocus();
            QTest::keyClicks(message, text);
        };
        editMessage(QStringLiteral("x"), QStringLiteral("ab"));
        QCOMPARE(editor->undoStack()->count(), 1);
        QCOMPARE(editor->undoStack()->undoText(), QStringLiteral("Edit node"));
        editMessage(QStringLiteral("y"), QStringLiteral("c"));
        editMessage(QStringLiteral("x"), QStringLiteral("d"));
        QCOMPARE(editor->undoStack()->count(), 3);
        QCOMPARE(item("x")->props().value("message").toString(), QStringLiteral("abd"));

        QSignalSpy changed(editor.get(), &PipelineEditorWidget::moduleChanged);
        item("y")->setPos(600, 200);
        emit editor->scene()->pipelineChanged();
        QCOMPARE(editor->undoStack()->undoText(), QStringLiteral("Move node"));
        editor->undoStack()->undo();
        QCOMPARE(item("y")->pos(), QPointF(600, 0));
        QCOMPARE(changed.last().first().value<AlarmPipelineConfig>().pipelines.first().nodes.at(2).y, 0.0);
        editor->undoStack()->undo();
        editor->undoStack()->undo();
        QCOMPARE(item("x")->props().value("message").toString(), QStringLiteral("ab"));
    }

    void zoomStaysWithinItsBounds()
    {
        editor->setModule(configOf(sectionWith({named("a", "Main", {})})));
        QCoreApplication::processEvents();
        button("pipelineZoomFit")->click();
        QCOMPARE(zoomText(), QStringLiteral("100%"));
        editor->view()->setTransform(QTransform::fromScale(17, 17));
        button("pipelineZoomIn")->click();
        QCOMPARE(editor->view()->transform().m11(), 17.0);
        QCOMPARE(zoomText(), QStringLiteral("1700%"));
        editor->view()->setTransform(QTransform::fromScale(0.055, 0.055));
        button("pipelineZoomOut")->click();
        QCOMPARE(editor->view()->transform().m11(), 0.055);
    }

    void aNodeFromThePaletteLandsWhereThereIsRoom()
    {
        editor->setModule(configOf(sectionWith({named("a", "Main", {node("s", "start", 0, 0)})})));
        auto *types = editor->nodeTypePanel()->findChild<QListWidget *>(QStringLiteral("pipelineNodeTypes"));
        QCOMPARE(types->count(), 12);
        // With a node selected: 200 to its right, then down the diagonal while that is taken.
        item("s")->setSelected(true);
        types->setCurrentRow(int(PipelineNodeType::Log));
        emit types->itemDoubleClicked(types->currentItem());
        PipelineNodeItem *first = editor->scene()->nodeItems().last();
        QCOMPARE(first->pos(), QPointF(200, 0));
        QVERIFY(first->isSelected());
        item("s")->setSelected(true);
        first->setSelected(false);
        emit types->itemDoubleClicked(types->currentItem());
        // (228, 28) to (284, 84) still touch it (its ports stand out, and 12 stay clear).
        QCOMPARE(editor->scene()->nodeItems().last()->pos(), QPointF(312, 112));
        // Nothing selected: centred in the view where that is free.
        editor->scene()->clearSelection();
        editor->view()->centerOn(2000, 2000);
        const QPointF centre = editor->view()->mapToScene(editor->view()->viewport()->rect().center());
        emit types->itemDoubleClicked(types->currentItem());
        const QPointF placed = editor->scene()->nodeItems().last()->pos();
        QVERIFY(QLineF(placed + QPointF(80, 41), centre).length() < 1);
        QCOMPARE(editor->undoStack()->undoText(), QStringLiteral("Add node"));
        // Return on the list adds one as the double-click does.
        const qsizetype before = editor->scene()->nodeItems().size();
        editor->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(editor.get(), 30000));
        types->setFocus();
        QTest::keyClick(types, Qt::Key_Return);
        QCOMPARE(editor->scene()->nodeItems().size(), before + 1);
        QCOMPARE(editor->undoStack()->undoText(), QStringLiteral("Add node"));
    }

    void problemsOnCardsAndInTheNoticeLine()
    {
        // A notification node without a profile is "incomplete"; only nodes there at opening show it at once.
        editor->setModule(configOf(sectionWith(
            {named("a", "Main", {node("s", "start", 0, 0), node("n", "notification", 300, 0, {{"profile", ""}})},
                   {link("l", "s", "out", "n", "in")})})));
        const QString lacking = QStringLiteral("Choose a notification profile.");
        QVERIFY(item("n")->problems().contains(lacking));
        PipelineNodeItem *added = editor->scene()->addNode(PipelineNodeType::Notification, QPointF(300, 300));
        QVERIFY(!added->problems().contains(lacking));
        // Once its properties are edited it shows what it lacks.
        editor->scene()->clearSelection();
        added->setSelected(true);
        QTest::keyClicks(editor->propertyWidget()->findChild<QLineEdit *>(QStringLiteral("pipelineNotificationMessage")),
                         QStringLiteral("x"));
        QVERIFY(editor->scene()->nodeItems().last()->problems().contains(lacking));

        // A problem of the whole pipeline is said once in the notice line.
        editor->setModule(configOf(sectionWith({named("b", "Broken", {node("e1", "end", 0, 0), node("e2", "end", 300, 0)})})));
        QVERIFY(notice()->isVisible());
        QCOMPARE(notice()->text().count(QStringLiteral("Pipeline has no Start node.")), 1);
    }

    // A policy renamed or removed in the notification settings: once the new list arrives, the
    // card that still names it warns that it reaches no one.
    void aPolicyGoneMarksTheNodesThatNameIt()
    {
        editor->setModule(configOf(sectionWith(
            {named("a", "Main", {node("s", "start", 0, 0), node("n", "notification", 300, 0, {{"profile", "oncall"}}),
                                 node("e", "end", 600, 0)},
                   {link("l", "s", "out", "n", "in"), link("m", "n", "out", "e", "in")})})));
        editor->setNotificationProfiles({{"oncall", "On call"}}, true);
        QVERIFY(item("n")->problems().isEmpty());
        editor->setNotificationProfiles({{"oncall2", "On call"}}, true);
        QCOMPARE(item("n")->problems(), QStringList{"Unknown notification profile 'oncall': Kestor has no escalation policy "
                                                    "of that id, so alarms through this node reach no one."});
        QVERIFY(!item("n")->hasError() && !item("n")->hintsOnly());
    }

    // Problems quote the project's ids as they are: markup in them is shown as the characters, on
    // the card and in the node's form.
    void problemsShowTheProjectsMarkupAsText()
    {
        using ostrel::tessan::test::shownText;
        const QString target = QStringLiteral("<b>elsewhere</b>");
        editor->setModule(configOf(sectionWith({named(
            "a", "Main",
            {node("s", "start", 0, 0), node("j", "jump", 300, 0, {{"pipeline", target}}), node("e", "end", 600, 0)},
            {link("l1", "s", "out", "j", "in")})})));
        QVERIFY2(shownText(item("j")->toolTip()).contains(target), qPrintable(item("j")->toolTip()));
        editor->scene()->clearSelection();
        item("j")->setSelected(true);
        auto *problems = editor->propertyWidget()->findChild<QLabel *>(QStringLiteral("pipelineNodeProblems"));
        QVERIFY(problems && problems->isVisible());
        QVERIFY2(shownText(problems).contains(target), qPrintable(problems->text()));
    }

    // A stored target, id or policy is quoted in a finding by its first line, cut short: a whole
    // one of a megabyte went into the card's tool tip and the form's word-wrapped label, and each
    // pick of a card took a second.
    void findingsQuoteALongStoredTextCut()
    {
        const QString target = QStringLiteral("far ").repeated(250000) + QStringLiteral("\nsecond line");
        editor->setModule(configOf(sectionWith({named(
            "a", "Main",
            {node("s", "start", 0, 0), node("j", "jump", 300, 0, {{"pipeline", target}}),
             node("n", "notification", 300, 200, {{"profile", target}}),
             node("p", "set-property", 300, 400, {{"tag", QStringLiteral("[") + target + QStringLiteral("]Tag")}}),
             node("e", "end", 600, 0)},
            {link("l1", "s", "out", "j", "in"), link("l2", "s", "out", "n", "in"), link("l3", "s", "out", "p", "in")})})));
        editor->setNotificationProfiles({{"oncall", "On call"}}, true);
        for (const char *id : {"j", "n", "p"}) {
            QCOMPARE(item(id)->problems().size(), 1);
            const QString finding = item(id)->problems().first();
            QVERIFY2(finding.size() < 400, qPrintable(finding.left(400)));
            QVERIFY2(finding.contains(QStringLiteral("far far far")) && !finding.contains(QStringLiteral("second line")),
                     qPrintable(finding.left(400)));
            editor->scene()->clearSelection();
            item(id)->setSelected(true);
            auto *problems = editor->propertyWidget()->findChild<QLabel *>(QStringLiteral("pipelineNodeProblems"));
            QVERIFY(problems->isVisible());
            QCOMPARE(problems->text(), finding);
        }
    }

    // A large pipeline (a long chain that loops back on itself) is read, and selecting all, duplicating
    // and deleting it each tell the form and the window once, not once per card: per card, select-all
    // on 2000 cards held the window for half a minute.
    void bulkSelectionOfALargePipelineIsAnnouncedOnce()
    {
        constexpr int kCards = 2000;
        QJsonArray nodes{node("s", "start", 0, 0)};
        QJsonArray edges;
        for (int i = 0; i < kCards; ++i) {
            const QString id = QStringLiteral("n%1").arg(i);
            nodes.append(node(id, "log", (i % 50) * 200, (i / 50 + 1) * 120, {{"message", "x"}}));
            edges.append(link(QStringLiteral("l%1").arg(i), i ? QStringLiteral("n%1").arg(i - 1) : QStringLiteral("s"), "out",
                              id, "in"));
        }
        edges.append(link("back", QStringLiteral("n%1").arg(kCards - 1), "out", "n0", "in"));
        editor->setModule(configOf(sectionWith({named("big", "Big", nodes, edges)})));
        QCOMPARE(editor->scene()->nodeItems().size(), kCards + 1);
        QCOMPARE(editor->scene()->edgeItems().size(), kCards + 1);

        QSignalSpy announced(editor.get(), &PipelineEditorWidget::editStateChanged);
        editor->selectAllNodes();
        QCOMPARE(announced.count(), 1);
        QCOMPARE(editor->scene()->selectedItems().size(), kCards + 1);
        QCOMPARE(editor->propertyWidget()->currentPage(), 0);

        // The copy's undo step and its selection.
        announced.clear();
        QCOMPARE(editor->duplicateSelection(), kCards + 1);
        QCOMPARE(announced.count(), 2);
        QCOMPARE(editor->scene()->selectedItems().size(), kCards + 1);
        QCOMPARE(editor->scene()->edgeItems().size(), 2 * (kCards + 1));

        announced.clear();
        editor->deleteSelection();
        QCOMPARE(announced.count(), 2);
        QVERIFY(editor->scene()->selectedItems().isEmpty());
        QCOMPARE(editor->scene()->nodeItems().size(), kCards + 1);
        QCOMPARE(editor->undoStack()->undoText(), QStringLiteral("Delete node"));

        // Picking one card still shows it at once.
        editor->scene()->nodeItem("n7")->setSelected(true);
        QCOMPARE(editor->propertyWidget()->node().id, QStringLiteral("n7"));
    }

    // Two nodes of one id (a hand-made or merged project): the edit goes to the card whose form
    // was typed into; the first of that id took it before, and the card edited kept its text.
    void anEditGoesToTheCardShownWhenTwoShareAnId()
    {
        editor->setModule(configOf(sectionWith({named(
            "a", "Main", {node("d", "log", 0, 0, {{"message", "first"}}), node("d", "log", 300, 0, {{"message", "second"}})})})));
        PipelineNodeItem *second = editor->scene()->nodeItems().at(1);
        second->setSelected(true);
        auto *message = editor->propertyWidget()->findChild<QLineEdit *>(QStringLiteral("pipelineLogMessage"));
        QCOMPARE(message->text(), QStringLiteral("second"));
        QTest::keyClicks(message, QStringLiteral("!"));
        const QJsonArray nodes = pipelineToJson(editor->module().pipelines.first()).value("nodes").toArray();
        QCOMPARE(nodes.at(0).toObject().value("props").toObject(), (QJsonObject{{"message", "first"}}));
        QCOMPARE(nodes.at(1).toObject().value("props").toObject().value("message").toString(), QStringLiteral("second!"));
        editor->undoStack()->undo();
        QCOMPARE(pipelineToJson(editor->module().pipelines.first()).value("nodes").toArray(),
                 (QJsonArray{node("d", "log", 0, 0, {{"message", "first"}}), node("d", "log", 300, 0, {{"message", "second"}})}));
    }

    void theSectionGoesBackWithWhatItWasGiven()
    {
        // No "enabled" in the project: none written back; unknown members stay; a position no
        // scene can hold comes back finite after the next edit.
        QJsonObject first = node("s", "start", qInf(), 0);
        first.insert(QStringLiteral("note"), QStringLiteral("kept"));
        QJsonObject pipeline{{"id", "a"}, {"name", "Main"}, {"nodes", QJsonArray{first, node("l", "log", 300, 0)}},
                             {"edges", QJsonArray{}}, {"owner", "ops"}};
        const QJsonObject section{{"pipelines", QJsonArray{pipeline}}, {"schedule", "always"}};
        editor->setModule(configOf(section));
        QCOMPARE(alarmPipelineConfigToJson(editor->module()), section);
        item("l")->setPos(320, 0);
        emit editor->scene()->pipelineChanged();
        const QJsonObject written = alarmPipelineConfigToJson(editor->module());
        QVERIFY(!written.contains(QStringLiteral("enabled")));
        QCOMPARE(written.value("schedule").toString(), QStringLiteral("always"));
        const QJsonObject back = written.value("pipelines").toArray().first().toObject();
        QCOMPARE(back.value("owner").toString(), QStringLiteral("ops"));
        const QJsonObject start = back.value("nodes").toArray().first().toObject();
        QCOMPARE(start.value("note").toString(), QStringLiteral("kept"));
        QCOMPARE(start.value("x").toDouble(), 0.0);
    }
};

TESSAN_TEST(TestPipelineEditor)

} // namespace pipelineeditor
#include "TestPipelineEditor.moc"
