// Undo and redo of the window's project steps when an editor wrote to the same list in between
// without a step of this history (a script body typed, a pipeline drawn): nothing written since is lost.
#include "TessanTestRegistry.h"

#include "app/ProjectEditCommand.h"
#include "bridge/TessanBridge.h"
#include "support/FreePort.h"

#include <QJsonArray>
#include <QTest>
#include <QUndoStack>

namespace projecteditundo {

using namespace ostrel::tessan;

class TestProjectEditUndo : public QObject
{
    Q_OBJECT
    std::unique_ptr<TessanBridge> bridge;
    std::unique_ptr<QUndoStack> stack;

    // The entries are the member itself, or the list of a section (the pipelines, the reports).
    static QString listKeyOf(const QString &key)
    {
        if (key == QLatin1String("alarmPipelines"))
            return QStringLiteral("pipelines");
        return key == QLatin1String("reporting") ? QStringLiteral("reports") : QString();
    }

    QVariantList entries(const QString &key) const
    {
        const QVariant member = bridge->latestProjectScreens().value(key);
        return listKeyOf(key).isEmpty() ? member.toList() : member.toMap().value(listKeyOf(key)).toList();
    }

    QStringList names(const QString &key) const
    {
        QStringList out;
        for (const QVariant &e : entries(key))
            out << e.toMap().value(QStringLiteral("name")).toString();
        return out;
    }

    QString bodyOf(const QString &key, const QString &name) const
    {
        for (const QVariant &e : entries(key))
            if (e.toMap().value(QStringLiteral("name")).toString() == name)
                return e.toMap().value(QStringLiteral("body")).toString();
        return QStringLiteral("(none)");
    }

    // As the editors commit: the entry rewritten in the list, no undo step.
    void write(const QString &key, const QString &name, const QString &body)
    {
        QVariantList list = entries(key);
        const QVariantMap entry{{QStringLiteral("name"), name}, {QStringLiteral("body"), body}};
        bool replaced = false;
        for (QVariant &e : list)
            if (e.toMap().value(QStringLiteral("name")).toString() == name) {
                e = entry;
                replaced = true;
            }
        if (!replaced)
            list << entry;
        setEntries(key, list);
    }

    void setEntries(const QString &key, const QVariantList &list)
    {
        if (listKeyOf(key).isEmpty()) {
            bridge->setActiveProjectField(key, list);
            return;
        }
        QVariantMap section = bridge->latestProjectScreens().value(key).toMap();
        section.insert(listKeyOf(key), list);
        section.insert(QStringLiteral("enabled"), true);
        bridge->setActiveProjectField(key, section);
    }

    // A step of the window's history that adds an entry.
    void addAsStep(const QString &key, const QString &name)
    {
        ProjectEdit edit(bridge.get(), stack.get(), QStringLiteral("New \"%1\"").arg(name), {key});
        write(key, name, QStringLiteral("template"));
        QVERIFY(edit.commit());
    }

    static void lists()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("project scripts") << "projectScripts";
        QTest::newRow("event scripts") << "scripts";
        QTest::newRow("named queries") << "namedQueries";
        QTest::newRow("alarm pipelines") << "alarmPipelines";
        QTest::newRow("reports") << "reporting";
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

    // A rename undone after the list was written again outside the history (a graph drawn, a
    // rename in the pipeline editor, a script typed): the entry, found by its id, gets only its name
    // back. Reports may share an id; those go by their name. Scripts and queries have no id: the
    // entry is found by the name the step left it with, the new one on undo, the old one on redo
    // after what was typed while undone.
    void aRenameUndoneKeepsWhatWasWrittenSince_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariantList>("start");
        QTest::addColumn<QVariantList>("renamed");
        QTest::addColumn<QVariantList>("since");
        QTest::addColumn<QVariantList>("undone");
        // Written while undone (nothing when empty), and the list redone.
        QTest::addColumn<QVariantList>("typedUndone");
        QTest::addColumn<QVariantList>("redone");
        const auto entry = [](const char *id, const char *name, const char *body) -> QVariant {
            return QVariantMap{{"id", id}, {"name", name}, {"body", body}};
        };
        const auto named = [](const char *name, const char *body) -> QVariant {
            return QVariantMap{{"name", name}, {"body", body}};
        };
        for (const char *key : {"alarmPipelines", "reporting"}) {
            QTest::addRow("%s, written since", key)
                << key << QVariantList{entry("p1", "A", "x")} << QVariantList{entry("p1", "B", "x")}
                << QVariantList{entry("p1", "B", "drawn")} << QVariantList{entry("p1", "A", "drawn")}
                << QVariantList{} << QVariantList{entry("p1", "B", "drawn")};
            QTest::addRow("%s, renamed since", key)
                << key << QVariantList{entry("p1", "A", "x")} << QVariantList{entry("p1", "B", "x")}
                << QVariantList{entry("p1", "C", "x")} << QVariantList{entry("p1", "A", "x")} << QVariantList{}
                << QVariantList{entry("p1", "C", "x")};
        }
        QTest::newRow("reporting, two with one id")
            << "reporting" << QVariantList{entry("r1", "D", "y"), entry("r1", "A", "x")}
            << QVariantList{entry("r1", "D", "y"), entry("r1", "B", "x")}
            << QVariantList{entry("r1", "D", "z"), entry("r1", "B", "x")}
            << QVariantList{entry("r1", "D", "z"), entry("r1", "A", "x")} << QVariantList{}
            << QVariantList{entry("r1", "D", "z"), entry("r1", "B", "x")};
        for (const char *key : {"scripts", "projectScripts", "namedQueries"})
            QTest::addRow("%s, typed since", key)
                << key << QVariantList{named("T", "t"), named("A", "x")} << QVariantList{named("T", "t"), named("B", "x")}
                << QVariantList{named("T", "t"), named("B", "typed")} << QVariantList{named("T", "t"), named("A", "typed")}
                << QVariantList{named("T", "t2"), named("A", "typed again")}
                << QVariantList{named("T", "t2"), named("B", "typed again")};
    }
    void aRenameUndoneKeepsWhatWasWrittenSince()
    {
        QFETCH(QString, key);
        QFETCH(QVariantList, start);
        QFETCH(QVariantList, renamed);
        QFETCH(QVariantList, since);
        QFETCH(QVariantList, undone);
        QFETCH(QVariantList, typedUndone);
        QFETCH(QVariantList, redone);
        setEntries(key, start);
        {
            ProjectEdit edit(bridge.get(), stack.get(), QStringLiteral("Rename"), {key});
            setEntries(key, renamed);
            QVERIFY(edit.commit());
        }
        setEntries(key, since);
        // As JSON: a list member comes back holding JSON objects, a section's list maps.
        const auto json = [](const QVariantList &list) { return QJsonArray::fromVariantList(list); };
        stack->undo();
        QCOMPARE(json(entries(key)), json(undone));
        if (!typedUndone.isEmpty())
            setEntries(key, typedUndone);
        stack->redo();
        QCOMPARE(json(entries(key)), json(redone));
    }

    void aStepUntouchedSinceComesBackExactly_data() { lists(); }
    void aStepUntouchedSinceComesBackExactly()
    {
        QFETCH(QString, key);
        write(key, QStringLiteral("tools"), QStringLiteral("x = 1"));
        addAsStep(key, QStringLiteral("helpers"));
        stack->undo();
        QCOMPARE(names(key), QStringList{QStringLiteral("tools")});
        stack->redo();
        QCOMPARE(names(key), (QStringList{QStringLiteral("tools"), QStringLiteral("helpers")}));
        QCOMPARE(bodyOf(key, QStringLiteral("helpers")), QStringLiteral("template"));
    }

    void redoBringsBackWhatWasWrittenIntoTheNewEntry_data() { lists(); }
    void redoBringsBackWhatWasWrittenIntoTheNewEntry()
    {
        QFETCH(QString, key);
        addAsStep(key, QStringLiteral("helpers"));
        write(key, QStringLiteral("helpers"), QStringLiteral("typed"));
        stack->undo();
        QCOMPARE(names(key), QStringList());
        stack->redo();
        QCOMPARE(bodyOf(key, QStringLiteral("helpers")), QStringLiteral("typed"));
        // And round again, still whole.
        stack->undo();
        stack->redo();
        QCOMPARE(bodyOf(key, QStringLiteral("helpers")), QStringLiteral("typed"));
    }

    void undoKeepsWhatWasWrittenIntoAnotherEntry_data() { lists(); }
    void undoKeepsWhatWasWrittenIntoAnotherEntry()
    {
        QFETCH(QString, key);
        write(key, QStringLiteral("tools"), QStringLiteral("x = 1"));
        addAsStep(key, QStringLiteral("helpers"));
        write(key, QStringLiteral("tools"), QStringLiteral("x = 2"));
        stack->undo();
        QCOMPARE(names(key), QStringList{QStringLiteral("tools")});
        QCOMPARE(bodyOf(key, QStringLiteral("tools")), QStringLiteral("x = 2"));
        // Written again while the step is undone: redo keeps that too.
        write(key, QStringLiteral("tools"), QStringLiteral("x = 3"));
        stack->redo();
        QCOMPARE(names(key), (QStringList{QStringLiteral("tools"), QStringLiteral("helpers")}));
        QCOMPARE(bodyOf(key, QStringLiteral("tools")), QStringLiteral("x = 3"));
    }
};

TESSAN_TEST(TestProjectEditUndo)

} // namespace projecteditundo
#include "TestProjectEditUndo.moc"
