// Undo and redo of the window's project steps when the scripts' editors wrote to the same
// list in between, without a step of their own: nothing typed since is lost.
#include "TessanTestRegistry.h"

#include "app/ProjectEditCommand.h"
#include "bridge/TessanBridge.h"
#include "support/FreePort.h"

#include <QTest>
#include <QUndoStack>

using namespace ostrel::tessan;

namespace {

QString bodyOf(const TessanBridge &bridge, const QString &name)
{
    for (const QVariant &s : bridge.listProjectScripts())
        if (s.toMap().value(QStringLiteral("name")).toString() == name)
            return s.toMap().value(QStringLiteral("body")).toString();
    return QStringLiteral("(none)");
}

QStringList namesOf(const TessanBridge &bridge)
{
    QStringList out;
    for (const QVariant &s : bridge.listProjectScripts())
        out << s.toMap().value(QStringLiteral("name")).toString();
    return out;
}

void typeBody(TessanBridge &bridge, const QString &name, const QString &body)
{
    // As the script editor commits: the record rewritten, no undo step.
    QVERIFY(bridge.upsertProjectScript({{QStringLiteral("name"), name}, {QStringLiteral("body"), body}}));
}

} // namespace

class TestProjectEditUndo : public QObject
{
    Q_OBJECT
    std::unique_ptr<TessanBridge> bridge;
    std::unique_ptr<QUndoStack> stack;

    void newScript(const QString &name)
    {
        ProjectEdit edit(bridge.get(), stack.get(), QStringLiteral("New project script \"%1\"").arg(name),
                         {QStringLiteral("projectScripts")});
        QVERIFY(bridge->upsertProjectScript({{QStringLiteral("name"), name}, {QStringLiteral("body"), QStringLiteral("def main():\n    pass\n")}}));
        QVERIFY(edit.commit());
    }

private slots:
    void init()
    {
        bridge = std::make_unique<TessanBridge>();
        // Nothing listens there: the edits stay in the designer.
        bridge->configureGateway(QStringLiteral("http://127.0.0.1:%1").arg(ostrel::test::freeTcpPort()), QString(),
                                 QStringLiteral("Plant"));
        QVERIFY(bridge->createScreen(QString()));
        stack = std::make_unique<QUndoStack>();
    }

    void aStepUntouchedSinceComesBackExactly()
    {
        typeBody(*bridge, QStringLiteral("tools"), QStringLiteral("x = 1\n"));
        newScript(QStringLiteral("helpers"));
        stack->undo();
        QCOMPARE(namesOf(*bridge), QStringList{QStringLiteral("tools")});
        stack->redo();
        QCOMPARE(namesOf(*bridge), (QStringList{QStringLiteral("tools"), QStringLiteral("helpers")}));
        QCOMPARE(bodyOf(*bridge, QStringLiteral("helpers")), QStringLiteral("def main():\n    pass\n"));
    }

    void redoBringsBackWhatWasTypedIntoTheNewScript()
    {
        newScript(QStringLiteral("helpers"));
        typeBody(*bridge, QStringLiteral("helpers"), QStringLiteral("def add(a, b):\n    return a + b\n"));
        stack->undo();
        QCOMPARE(namesOf(*bridge), QStringList());
        stack->redo();
        QCOMPARE(bodyOf(*bridge, QStringLiteral("helpers")), QStringLiteral("def add(a, b):\n    return a + b\n"));
        // And round again, still whole.
        stack->undo();
        stack->redo();
        QCOMPARE(bodyOf(*bridge, QStringLiteral("helpers")), QStringLiteral("def add(a, b):\n    return a + b\n"));
    }

    void undoKeepsWhatWasTypedIntoAnotherScript()
    {
        typeBody(*bridge, QStringLiteral("tools"), QStringLiteral("x = 1\n"));
        newScript(QStringLiteral("helpers"));
        typeBody(*bridge, QStringLiteral("tools"), QStringLiteral("x = 2\n"));
        stack->undo();
        QCOMPARE(namesOf(*bridge), QStringList{QStringLiteral("tools")});
        QCOMPARE(bodyOf(*bridge, QStringLiteral("tools")), QStringLiteral("x = 2\n"));
        // Typed again while the step is undone: redo keeps that too.
        typeBody(*bridge, QStringLiteral("tools"), QStringLiteral("x = 3\n"));
        stack->redo();
        QCOMPARE(namesOf(*bridge), (QStringList{QStringLiteral("tools"), QStringLiteral("helpers")}));
        QCOMPARE(bodyOf(*bridge, QStringLiteral("tools")), QStringLiteral("x = 3\n"));
    }
};

TESSAN_TEST(TestProjectEditUndo)
#include "TestProjectEditUndo.moc"
