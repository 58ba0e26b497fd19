// Undo and redo of the window's project steps when an editor wrote to the same list in between
// without a step of this history (a script body typed, a pipeline drawn): nothing written since is lost.
#include "TessanTestRegistry.h"

#include "app/ProjectEditCommand.h"
#include "bridge/TessanBridge.h"
#include "support/FreePort.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QSignalSpy>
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

    // A step that brings an entry back (a "New" redone, a delete undone) while another entry holds
    // its name since (a pull, another page): the entry comes back under a free name, with a fresh id
    // where another holds its id, and the other entry stays as it is. A renamed entry whose old name
    // is taken keeps its name and what was typed into it. The status line says so each time.
    void aStepBringingBackATakenNameLeavesNamesUnique_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariantList>("start");
        QTest::addColumn<QVariantList>("stepped");
        // Undone first and redone after the write since, or undone after it.
        QTest::addColumn<bool>("redo");
        QTest::addColumn<QVariantList>("since");
        QTest::addColumn<QVariantList>("turned");
        QTest::addColumn<QString>("status");
        // The list after turning the step once more.
        QTest::addColumn<QVariantList>("back");
        const auto entry = [](const char *id, const char *name, const char *body) -> QVariant {
            if (!*id)
                return QVariantMap{{"name", name}, {"body", body}};
            return QVariantMap{{"id", id}, {"name", name}, {"body", body}};
        };
        const QList<std::pair<const char *, const char *>> kinds{{"alarmPipelines", "pipeline"},
                                                                 {"reporting", "report"},
                                                                 {"scripts", "script"},
                                                                 {"projectScripts", "project script"},
                                                                 {"namedQueries", "named query"}};
        for (const auto &[key, noun] : kinds) {
            const bool ids = listKeyOf(QString::fromLatin1(key)).size() > 0;
            const QVariant tools = entry(ids ? "t1" : "", "tools", "x");
            const QVariant mine = entry(ids ? "h1" : "", "helpers", "template");
            const QVariant pulled = entry(ids ? "h9" : "", "helpers", "pulled");
            const QVariant mineBack = entry(ids ? "h1" : "", "helpers_2", "template");
            const QString cameBack =
                QStringLiteral("\"helpers\" came back as \"helpers_2\": another %1 is named \"helpers\".").arg(noun);
            QTest::addRow("%s, new redone", key)
                << key << QVariantList{tools} << QVariantList{tools, mine} << true << QVariantList{tools, pulled}
                << QVariantList{tools, mineBack, pulled} << cameBack << QVariantList{tools, pulled};
            QTest::addRow("%s, delete undone", key)
                << key << QVariantList{tools, mine} << QVariantList{tools} << false << QVariantList{tools, pulled}
                << QVariantList{tools, mineBack, pulled} << cameBack << QVariantList{tools, pulled};
        }
        // A file holding one id twice: the entry put back must not make a third.
        QTest::newRow("alarmPipelines, one id twice, delete undone")
            << "alarmPipelines" << QVariantList{entry("p1", "tools", "x"), entry("p1", "helpers", "template")}
            << QVariantList{entry("p1", "tools", "x")} << false
            << QVariantList{entry("p1", "tools", "x"), entry("h9", "helpers", "pulled")}
            << QVariantList{entry("p1", "tools", "x"), entry("(fresh)", "helpers_2", "template"),
                            entry("h9", "helpers", "pulled")}
            << QStringLiteral("\"helpers\" came back as \"helpers_2\": another pipeline is named \"helpers\".")
            << QVariantList{entry("p1", "tools", "x"), entry("h9", "helpers", "pulled")};
        for (const auto &[key, noun] : kinds.mid(2))
            QTest::addRow("%s, rename undone", key)
                << key << QVariantList{entry("", "A", "x")} << QVariantList{entry("", "B", "x")} << false
                << QVariantList{entry("", "B", "typed"), entry("", "A", "pulled")}
                << QVariantList{entry("", "B", "typed"), entry("", "A", "pulled")}
                << QStringLiteral("\"B\" keeps its name: another %1 is named \"A\".").arg(noun)
                << QVariantList{entry("", "B", "typed"), entry("", "A", "pulled")};
        // A name too long for the status line is quoted cut short.
        const auto named = [](const QString &name, const char *body) -> QVariant {
            return QVariantMap{{"name", name}, {"body", body}};
        };
        const QString longName = QString(300, QLatin1Char('n'));
        const QString cut = QString(80, QLatin1Char('n')) + QStringLiteral("…");
        const QVariant tools = named("tools", "x");
        QTest::newRow("scripts, long name, delete undone")
            << "scripts" << QVariantList{tools, named(longName, "template")} << QVariantList{tools} << false
            << QVariantList{tools, named(longName, "pulled")}
            << QVariantList{tools, named(longName + "_2", "template"), named(longName, "pulled")}
            << QStringLiteral("\"%1\" came back as \"%1\": another script is named \"%1\".").arg(cut)
            << QVariantList{tools, named(longName, "pulled")};
        QTest::newRow("scripts, long name, rename undone")
            << "scripts" << QVariantList{named(longName, "x")} << QVariantList{named("B", "x")} << false
            << QVariantList{named("B", "typed"), named(longName, "pulled")}
            << QVariantList{named("B", "typed"), named(longName, "pulled")}
            << QStringLiteral("\"B\" keeps its name: another script is named \"%1\".").arg(cut)
            << QVariantList{named("B", "typed"), named(longName, "pulled")};
    }
    void aStepBringingBackATakenNameLeavesNamesUnique()
    {
        QFETCH(QString, key);
        QFETCH(QVariantList, start);
        QFETCH(QVariantList, stepped);
        QFETCH(bool, redo);
        QFETCH(QVariantList, since);
        QFETCH(QVariantList, turned);
        QFETCH(QString, status);
        QFETCH(QVariantList, back);
        setEntries(key, start);
        {
            ProjectEdit edit(bridge.get(), stack.get(), QStringLiteral("Step"), {key});
            setEntries(key, stepped);
            QVERIFY(edit.commit());
        }
        if (redo)
            stack->undo();
        setEntries(key, since);
        QSignalSpy said(bridge.get(), &TessanBridge::statusRequested);
        redo ? stack->redo() : stack->undo();
        // A fresh id is checked for being unique, then compared as "(fresh)".
        QJsonArray now = QJsonArray::fromVariantList(entries(key));
        QSet<QString> ids;
        for (qsizetype i = 0; i < now.size(); ++i) {
            QJsonObject e = now.at(i).toObject();
            const QString id = e.value(QStringLiteral("id")).toString();
            QVERIFY2(id.isEmpty() || !ids.contains(id), qPrintable(id));
            ids.insert(id);
            if (i < turned.size() && turned.at(i).toMap().value(QStringLiteral("id")) == QStringLiteral("(fresh)")) {
                QVERIFY(!id.isEmpty());
                e.insert(QStringLiteral("id"), QStringLiteral("(fresh)"));
                now.replace(i, e);
            }
        }
        QCOMPARE(now, QJsonArray::fromVariantList(turned));
        QStringList messages;
        for (const QList<QVariant> &args : std::as_const(said))
            messages << args.value(0).toString();
        QVERIFY2(messages.contains(status), qPrintable(messages.join(QLatin1Char('|'))));
        redo ? stack->undo() : stack->redo();
        QCOMPARE(QJsonArray::fromVariantList(entries(key)), QJsonArray::fromVariantList(back));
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
