// The tag browser's renames and deletes of tags that a project declares in its own
// providers, in the running designer against the real gateway. The gateway's tag routes
// change only the running tags there, so the change goes into the project's save with the
// references, as one undo step, and is what the gateway starts with after a restart. A
// provider of a project that is not open changes only at run time, and the browser says so.
#include "ModalDriver.h"
#include "TessanTestRegistry.h"
#include "WindowFixture.h"

#include "app/GatewayTagRenames.h"
#include "app/TessanMainWindow.h"
#include "bridge/GatewayProjects.h"
#include "bridge/ProjectDocument.h"
#include "bridge/TessanBridge.h"
#include "tags/TagBrowserPanel.h"

#include "ostrel/tags/LazyTagTree.h"

#include <QAction>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidgetItem>
#include <QUndoStack>
#include <QUrl>

#include <algorithm>
#include <memory>

namespace projecttagsroad {

using namespace ostrel::tessan;
using namespace windowtest;

namespace {

constexpr int kWaitMs = 30000;

QJsonObject memoryTag(const QString &path)
{
    return {{"path", path}, {"type", "memory"}, {"dataType", "double"}, {"initialValue", 1.5}};
}

QJsonArray ownProviders(const QString &name, const QStringList &paths)
{
    QJsonArray tags;
    for (const QString &path : paths)
        tags.append(memoryTag(path));
    return {QJsonObject{{"name", name}, {"type", "internal"}, {"tags", tags}}};
}

QStringList tagPaths(const QJsonObject &project)
{
    QStringList out;
    for (const QJsonValue &tag : project.value("providers").toArray().at(0).toObject().value("tags").toArray())
        out << tag.toObject().value("path").toString();
    return out;
}

QTreeWidgetItem *browserRow(const QString &path, bool tag, const QString &udtType = {})
{
    auto *row = new QTreeWidgetItem({path.mid(path.lastIndexOf(QLatin1Char('/')) + 1)});
    row->setData(0, LazyTagTree::NodePathRole, path);
    row->setData(0, LazyTagTree::IsTagRole, tag);
    row->setData(0, LazyTagTree::TagPathRole, tag ? path : QString());
    if (!udtType.isEmpty()) {
        row->setData(0, LazyTagTree::UdtInstancePathRole, path);
        row->setData(0, LazyTagTree::TypeRole, udtType);
    }
    return row;
}

} // namespace

class TestProjectTagsRoad : public QObject
{
    Q_OBJECT

    RoadGateway gw;
    StandInPage page;
    std::unique_ptr<TessanMainWindow> window;
    StatusRecorder *status = nullptr;

    QUndoStack *undoStack() const { return window->findChild<QUndoStack *>(); }
    bool savedNow()
    {
        return QTest::qWaitFor([this] { return !window->isWindowModified() && !window->bridge()->saveInFlight(); },
                               kWaitMs);
    }
    int tagStatus(const QString &path) const
    {
        return gw.gateway
            .call(QStringLiteral("GET"), QStringLiteral("/api/tags/") + QString::fromLatin1(QUrl::toPercentEncoding(path)))
            .status;
    }
    QByteArray stored(const QString &project) const
    {
        return gw.gateway.call(QStringLiteral("GET"), QStringLiteral("/api/projects/") + project).body;
    }
    // Runs the browser's entry on a row as the context menu would.
    void runEntry(const QString &path, bool tag, const QString &entry, const QString &udtType = {})
    {
        std::unique_ptr<QTreeWidgetItem> row(browserRow(path, tag, udtType));
        std::unique_ptr<QMenu> menu(window->tagBrowserPanel()->tagsContextMenu(row.get()));
        for (QAction *action : menu->actions())
            if (action->text() == entry)
                return action->trigger();
        QFAIL(qPrintable(QStringLiteral("no entry %1 on %2").arg(entry, path)));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(gw.start());
        // Plant declares PlantTags, and its view Main shows one of them; Child declares ChildTags.
        QJsonObject plant = ownProjectContent(gw.project(QStringLiteral("Plant")));
        plant.insert("providers", ownProviders("PlantTags", {"Line/Flow", "Tank/A", "Tank/B"}));
        QJsonArray screens = plant.value("screens").toArray();
        QJsonObject main = screens.at(0).toObject();
        QJsonObject root = main.value("root").toObject();
        QJsonArray children = root.value("children").toArray();
        children.append(QJsonObject{
            {"id", "flow-1"},
            {"type", "label"},
            {"props", QJsonObject{{"meta", QJsonObject{{"name", "Flow"}}}}},
            {"bindings", QJsonObject{{"text", QJsonObject{{"type", "tag"}, {"path", "[PLANTTAGS]Line/Flow"}}}}}});
        root.insert("children", children);
        main.insert("root", root);
        screens.replace(0, main);
        plant.insert("screens", screens);
        QJsonObject child = ownProjectContent(gw.project(QStringLiteral("Child")));
        child.insert("providers", ownProviders("ChildTags", {"Spare/X", "Spare/Z", "Spare/W"}));
        for (const QJsonObject &project : {plant, child})
            QCOMPARE(gw.gateway.call("POST", "/api/projects/" + project.value("name").toString(), project).status, 200);
        // A project's providers are taken up when the gateway starts.
        QVERIFY(gw.restart());
        QCOMPARE(tagStatus(QStringLiteral("[PLANTTAGS]Line/Flow")), 200);
        QCOMPARE(tagStatus(QStringLiteral("[CHILDTAGS]Spare/X")), 200);
        window = openStandInWindow(gw, page);
        QVERIFY(window);
        status = new StatusRecorder(window.get());
    }

    void cleanupTestCase()
    {
        window.reset();
        qunsetenv("OSTREL_TESSAN_DESIGNER_URL");
    }

    // The tag's definition and the view's binding change together, in one save and one undo step.
    void aRenameGoesIntoTheProjectWithItsReferences()
    {
        ModalDriver driver;
        const quint64 saves = window->bridge()->saveRequests();
        const int steps = undoStack()->count();
        driver.then(ModalDriver::type(QStringLiteral("Rate")));
        runEntry(QStringLiteral("[PLANTTAGS]Line/Flow"), true, QStringLiteral("Rename tag…"));
        QTRY_VERIFY_WITH_TIMEOUT(status->seen(QStringLiteral("Tag renamed — saving 1 updated reference(s)…")), kWaitMs);
        QVERIFY(savedNow());
        QCOMPARE(window->bridge()->saveRequests(), saves + 1);
        QCOMPARE(undoStack()->count(), steps + 1);
        QCOMPARE(undoStack()->text(steps), QStringLiteral("Rename tag"));
        QCOMPARE(tagPaths(gw.project(QStringLiteral("Plant"))), (QStringList{"Line/Rate", "Tank/A", "Tank/B"}));
        QVERIFY(stored(QStringLiteral("Plant")).contains("[PLANTTAGS]Line/Rate"));
        QVERIFY(!stored(QStringLiteral("Plant")).contains("Line/Flow"));
        QCOMPARE(tagStatus(QStringLiteral("[PLANTTAGS]Line/Rate")), 200);
        QVERIFY2(driver.boxes.isEmpty(), qPrintable(driver.boxes.join('\n')));

        // Undone, the definition and the reference come back together; redone, both go again. The
        // running tag follows each turn, and each is saved at once. The save of the definitions goes
        // first and leaves the running tag to the rename (the gateway takes them up at its start), so
        // the rename back and again each go through.
        auto *renames = window->findChild<GatewayTagRenames *>();
        QVERIFY(renames);
        QSignalSpy renamed(renames, &GatewayTagRenames::renamed);
        QSignalSpy refused(renames, &GatewayTagRenames::failed);
        undoStack()->undo();
        QByteArray document = QJsonDocument(window->bridge()->document()).toJson(QJsonDocument::Compact);
        QVERIFY(document.contains("\"path\":\"Line/Flow\"") && document.contains("[PLANTTAGS]Line/Flow"));
        QVERIFY(!document.contains("Line/Rate"));
        QVERIFY(savedNow());
        QVERIFY(stored(QStringLiteral("Plant")).contains("[PLANTTAGS]Line/Flow"));
        QTRY_VERIFY_WITH_TIMEOUT(tagStatus(QStringLiteral("[PLANTTAGS]Line/Flow")) == 200, kWaitMs);
        QCOMPARE(tagStatus(QStringLiteral("[PLANTTAGS]Line/Rate")), 404);
        QTRY_VERIFY_WITH_TIMEOUT(!renamed.isEmpty() || !refused.isEmpty(), kWaitMs);
        QCOMPARE(renamed.value(0), (QVariantList{QStringLiteral("[PLANTTAGS]Line/Rate"), QStringLiteral("[PLANTTAGS]Line/Flow")}));
        undoStack()->redo();
        document = QJsonDocument(window->bridge()->document()).toJson(QJsonDocument::Compact);
        QVERIFY(document.contains("\"path\":\"Line/Rate\"") && document.contains("[PLANTTAGS]Line/Rate"));
        QVERIFY(!document.contains("Line/Flow"));
        QVERIFY(savedNow());
        QVERIFY(!stored(QStringLiteral("Plant")).contains("Line/Flow"));
        QTRY_VERIFY_WITH_TIMEOUT(tagStatus(QStringLiteral("[PLANTTAGS]Line/Rate")) == 200, kWaitMs);
        QCOMPARE(tagStatus(QStringLiteral("[PLANTTAGS]Line/Flow")), 404);
        QTRY_VERIFY_WITH_TIMEOUT(renamed.size() + refused.size() == 2, kWaitMs);
        QCOMPARE(renamed.value(1), (QVariantList{QStringLiteral("[PLANTTAGS]Line/Flow"), QStringLiteral("[PLANTTAGS]Line/Rate")}));
        QVERIFY2(refused.isEmpty(), qPrintable(refused.value(0).value(2).toString()));
        QVERIFY2(driver.boxes.isEmpty(), qPrintable(driver.boxes.join('\n')));
    }

    // The rename follows the references in every member of the project, the provider written in
    // any letter case as the gateway reads it; one undo takes every one of them back, redo brings them again.
    void aRenameUndoneTakesBackEveryReference()
    {
        ModalDriver driver;
        const QString oldRef = QStringLiteral("[plantTags]Tank/A");
        const QJsonObject refs{
            {"projectScripts", QJsonArray{QJsonObject{{"name", "tools"}, {"body", "v = read('" + oldRef + "')\n"}}}},
            {"scripts", QJsonArray{QJsonObject{{"name", "onA"}, {"kind", "tagChange"}, {"triggerTag", oldRef},
                                               {"body", "pass\n"}}}},
            {"namedQueries", QJsonArray{QJsonObject{{"name", "q"}, {"query", "SELECT 1 -- {" + oldRef + "}"}}}},
            {"alarmPipelines",
             QJsonObject{{"enabled", true},
                         {"pipelines", QJsonArray{QJsonObject{{"id", "p"}, {"name", "p"}, {"notes", "{" + oldRef + "} * 2"}}}}}},
            {"reporting", QJsonObject{{"reports", QJsonArray{QJsonObject{{"name", "r"}, {"title", "{" + oldRef + "}"}}}}}},
            {"sharedPageSettings", QJsonObject{{"title", "Level {" + oldRef + "}"}}}};
        for (auto it = refs.begin(); it != refs.end(); ++it)
            window->bridge()->setActiveProjectField(it.key(), it.value().toVariant());
        QVariantList screens = window->bridge()->latestProjectScreens().value("screens").toList();
        QVariantMap main = screens.at(0).toMap();
        main.insert("description", "Shows {" + oldRef + "}");
        screens.replace(0, main);
        window->bridge()->setActiveProjectField("screens", screens);
        window->saveProject();
        QVERIFY(savedNow());

        const int steps = undoStack()->count();
        // As the browser does: the gateway renames the tag, then the window follows.
        QCOMPARE(gw.gateway.call("POST", "/api/tags/rename",
                                 QJsonObject{{"oldPath", "[PLANTTAGS]Tank/A"}, {"newPath", "[PLANTTAGS]Tank/C"}})
                     .status,
                 200);
        window->onTagRenamed(QStringLiteral("[PLANTTAGS]Tank/A"), QStringLiteral("[PLANTTAGS]Tank/C"));
        QVERIFY(savedNow());
        QCOMPARE(undoStack()->count(), steps + 1);
        const QStringList members = refs.keys() << QStringLiteral("screens");
        const auto open = [this] {
            return activeProjectObject(window->bridge()->document(), window->bridge()->activeProjectName());
        };
        const auto text = [&open](const QString &key) {
            return QString::fromUtf8(QJsonDocument(QJsonArray{open().value(key)}).toJson(QJsonDocument::Compact));
        };
        const auto renamedEverywhere = [&](bool renamed) {
            for (const QString &key : std::as_const(members)) {
                const QString member = text(key);
                if (member.contains(renamed ? oldRef : QStringLiteral("[PLANTTAGS]Tank/C"))
                    || !member.contains(renamed ? QStringLiteral("[PLANTTAGS]Tank/C") : oldRef))
                    return key + QStringLiteral(": ") + member;
            }
            return QString();
        };
        QCOMPARE(renamedEverywhere(true), QString());
        QVERIFY(tagPaths(open()).contains("Tank/C"));
        undoStack()->undo();
        QCOMPARE(renamedEverywhere(false), QString());
        QVERIFY(tagPaths(open()).contains("Tank/A"));
        undoStack()->redo();
        QCOMPARE(renamedEverywhere(true), QString());
        window->saveProject();
        QVERIFY(savedNow());
        QVERIFY(!stored(QStringLiteral("Plant")).contains(oldRef.toUtf8()));
        QVERIFY2(driver.boxes.isEmpty(), qPrintable(driver.boxes.join('\n')));
    }

    // A tag of one of the gateway's own providers, directly under the provider: the gateway keeps
    // the rename in its file. Undo renames it back there with the references, redo renames it
    // again, each turn saved at once.
    void anUndoneRenameOfAGatewayTagRenamesItBack()
    {
        ModalDriver driver;
        const QString oldPath = QStringLiteral("[DEFAULT]Pump"), newPath = QStringLiteral("[DEFAULT]Motor");
        const ostrel::tessan::test::HttpAnswer made =
            gw.gateway.call("POST", "/api/tags", QJsonObject{{"provider", "DEFAULT"}, {"path", "Pump"}, {"dataType", "Double"}});
        QCOMPARE(made.status, 200);
        QVERIFY2(made.json().value("persisted").toBool(), made.body.constData());
        QVariantList screens = window->bridge()->latestProjectScreens().value("screens").toList();
        QVariantMap main = screens.at(0).toMap();
        main.insert("description", "Runs {" + oldPath + "}");
        screens.replace(0, main);
        window->bridge()->setActiveProjectField("screens", screens);
        window->saveProject();
        QVERIFY(savedNow());

        const int steps = undoStack()->count();
        driver.then(ModalDriver::type(QStringLiteral("Motor")));
        runEntry(oldPath, true, QStringLiteral("Rename tag…"));
        QTRY_COMPARE_WITH_TIMEOUT(undoStack()->count(), steps + 1, kWaitMs);
        QCOMPARE(undoStack()->text(steps), QStringLiteral("Rename tag references"));
        QVERIFY(savedNow());
        const auto state = [&](bool renamed) {
            const QString now = renamed ? newPath : oldPath, was = renamed ? oldPath : newPath;
            QStringList wrong;
            if (!QTest::qWaitFor([&] { return tagStatus(now) == 200 && tagStatus(was) == 404; }, kWaitMs))
                wrong << QStringLiteral("gateway has not %1 alone").arg(now);
            if (!savedNow() || !stored(QStringLiteral("Plant")).contains(("{" + now + "}").toUtf8()))
                wrong << QStringLiteral("stored project does not refer to %1").arg(now);
            return wrong.join(QStringLiteral("; "));
        };
        QCOMPARE(state(true), QString());
        undoStack()->undo();
        QCOMPARE(state(false), QString());
        undoStack()->redo();
        QCOMPARE(state(true), QString());
        QVERIFY2(driver.boxes.isEmpty(), qPrintable(driver.boxes.join('\n')));
    }

    // The old name taken on the gateway meanwhile: the rename back is refused, and the undo says so
    // (the references went back, the tag did not) instead of passing as done. Redo is refused the same way.
    void anUndoneRenameTheGatewayRefusesIsSaid()
    {
        ModalDriver driver;
        const QString oldPath = QStringLiteral("[DEFAULT]Valve"), newPath = QStringLiteral("[DEFAULT]Gate");
        const auto make = [this] {
            return gw.gateway.call("POST", "/api/tags", QJsonObject{{"provider", "DEFAULT"}, {"path", "Valve"}, {"dataType", "Double"}})
                .status;
        };
        QCOMPARE(make(), 200);
        QVariantList screens = window->bridge()->latestProjectScreens().value("screens").toList();
        QVariantMap main = screens.at(0).toMap();
        main.insert("description", "Opens {" + oldPath + "}");
        screens.replace(0, main);
        window->bridge()->setActiveProjectField("screens", screens);
        window->saveProject();
        QVERIFY(savedNow());

        const int steps = undoStack()->count();
        driver.then(ModalDriver::type(QStringLiteral("Gate")));
        runEntry(oldPath, true, QStringLiteral("Rename tag…"));
        QTRY_COMPARE_WITH_TIMEOUT(undoStack()->count(), steps + 1, kWaitMs);
        QVERIFY(savedNow());
        QTRY_COMPARE_WITH_TIMEOUT(tagStatus(newPath), 200, kWaitMs);
        QCOMPARE(make(), 200);

        const QString refusedBack = QStringLiteral("Rename failed: The gateway did not rename '%1' to '%2': ").arg(newPath, oldPath);
        const QString refusedAgain = QStringLiteral("Rename failed: The gateway did not rename '%1' to '%2': ").arg(oldPath, newPath);
        driver.then(ModalDriver::press()).then(ModalDriver::press());
        undoStack()->undo();
        QVERIFY(savedNow());
        QVERIFY(stored(QStringLiteral("Plant")).contains(("{" + oldPath + "}").toUtf8()));
        QTRY_COMPARE_WITH_TIMEOUT(driver.boxes.size(), 1, kWaitMs);
        QVERIFY2(driver.boxes.at(0).startsWith(refusedBack), qPrintable(driver.boxes.at(0)));
        undoStack()->redo();
        QVERIFY(savedNow());
        QTRY_COMPARE_WITH_TIMEOUT(driver.boxes.size(), 2, kWaitMs);
        QVERIFY2(driver.boxes.at(1).startsWith(refusedAgain), qPrintable(driver.boxes.at(1)));
        // Both tags stand as the gateway kept them.
        QCOMPARE(tagStatus(newPath), 200);
        QCOMPARE(tagStatus(oldPath), 200);
    }

    // A folder and a UDT instance (which the gateway renames by a route of its own): undo renames
    // the gateway's folder or instance back with the references, redo renames it again, each turn
    // saved at once.
    void anUndoneRenameOfAFolderOrInstanceRenamesItBack_data()
    {
        QTest::addColumn<QString>("oldPath");
        QTest::addColumn<QString>("newPath");
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("udtType");
        QTest::newRow("folder") << "[DEFAULT]Tank" << "[DEFAULT]Vessel" << "Level" << "";
        QTest::newRow("instance") << "[DEFAULT]Cell/Pump1" << "[DEFAULT]Cell/Pump2" << "Speed" << "Pump";
    }
    void anUndoneRenameOfAFolderOrInstanceRenamesItBack()
    {
        QFETCH(QString, oldPath);
        QFETCH(QString, newPath);
        QFETCH(QString, member);
        QFETCH(QString, udtType);
        ModalDriver driver;
        if (udtType.isEmpty()) {
            const ostrel::tessan::test::HttpAnswer made = gw.gateway.call(
                "POST", "/api/tags",
                QJsonObject{{"provider", "DEFAULT"}, {"path", oldPath.mid(9) + "/" + member}, {"dataType", "Double"}});
            QVERIFY2(made.status == 200, made.body.constData());
        } else {
            const ostrel::tessan::test::HttpAnswer type = gw.gateway.call(
                "POST", "/api/udts",
                QJsonObject{{"name", udtType}, {"members", QJsonArray{QJsonObject{{"name", member}, {"type", "float"}}}}});
            QVERIFY2(type.status / 100 == 2, type.body.constData());
            const ostrel::tessan::test::HttpAnswer made =
                gw.gateway.call("POST", "/api/udts/instances", QJsonObject{{"path", oldPath}, {"udtType", udtType}});
            QVERIFY2(made.status == 200, made.body.constData());
        }
        QTRY_COMPARE_WITH_TIMEOUT(tagStatus(oldPath + "/" + member), 200, kWaitMs);
        QVariantList screens = window->bridge()->latestProjectScreens().value("screens").toList();
        QVariantMap main = screens.at(0).toMap();
        main.insert("description", "Runs {" + oldPath + "/" + member + "}");
        screens.replace(0, main);
        window->bridge()->setActiveProjectField("screens", screens);
        window->saveProject();
        QVERIFY(savedNow());

        const int steps = undoStack()->count();
        driver.then(ModalDriver::type(newPath.mid(std::max(newPath.lastIndexOf('/'), newPath.indexOf(']')) + 1)));
        runEntry(oldPath, false, udtType.isEmpty() ? QStringLiteral("Rename folder…") : QStringLiteral("Rename instance…"),
                 udtType);
        QTRY_COMPARE_WITH_TIMEOUT(undoStack()->count(), steps + 1, kWaitMs);
        QVERIFY(savedNow());
        const auto state = [&](bool renamed) {
            const QString now = (renamed ? newPath : oldPath) + "/" + member, was = (renamed ? oldPath : newPath) + "/" + member;
            QStringList wrong;
            if (!QTest::qWaitFor([&] { return tagStatus(now) == 200 && tagStatus(was) == 404; }, kWaitMs))
                wrong << QStringLiteral("gateway has not %1 alone").arg(now);
            if (!savedNow() || !stored(QStringLiteral("Plant")).contains(("{" + now + "}").toUtf8()))
                wrong << QStringLiteral("stored project does not refer to %1").arg(now);
            return wrong.join(QStringLiteral("; "));
        };
        QCOMPARE(state(true), QString());
        undoStack()->undo();
        QCOMPARE(state(false), QString());
        undoStack()->redo();
        QCOMPARE(state(true), QString());
        QVERIFY2(driver.boxes.isEmpty(), qPrintable(driver.boxes.join('\n')));
    }

    // A tag that lives only in the running gateway (its definition taken out of the gateway's file by
    // hand; a tag made at run time has none): the gateway renames the running tag, which is for
    // good, so nothing is said and no definition is written. The project follows only where it
    // refers to the tag, as one step whose undo renames the running tag back; with no reference
    // there is no step and no save.
    void aRenameOfATagOnlyAtRunTime_data()
    {
        QTest::addColumn<QString>("leaf");
        QTest::addColumn<bool>("referenced");
        QTest::newRow("referenced") << QStringLiteral("Used") << true;
        QTest::newRow("not referenced") << QStringLiteral("Unused") << false;
    }

    void aRenameOfATagOnlyAtRunTime()
    {
        QFETCH(QString, leaf);
        QFETCH(bool, referenced);
        ModalDriver driver;
        const QString oldPath = "[DEFAULT]Live/" + leaf, newPath = oldPath + "2";
        const auto declared = [this](const QString &path) {
            return gw.gateway.call("GET", "/api/config/tags/" + QString::fromLatin1(QUrl::toPercentEncoding(path)))
                .json()
                .value("declared")
                .toBool();
        };
        QCOMPARE(gw.gateway.call("POST", "/api/tags", QJsonObject{{"provider", "DEFAULT"}, {"path", "Live/" + leaf}, {"dataType", "Double"}})
                     .status,
                 200);
        QVERIFY(savedNow());
        QFile file(gw.gateway.dataDir() + "/ostrel_project.json");
        QVERIFY(file.open(QIODevice::ReadOnly));
        QJsonObject document = QJsonDocument::fromJson(file.readAll()).object();
        file.close();
        QJsonArray providers = document.value("providers").toArray();
        for (qsizetype i = 0; i < providers.size(); ++i) {
            QJsonObject provider = providers.at(i).toObject();
            QJsonArray tags = provider.value("tags").toArray();
            for (qsizetype t = tags.size() - 1; t >= 0; --t)
                if (tags.at(t).toObject().value("path").toString() == "Live/" + leaf)
                    tags.removeAt(t);
            provider.insert("tags", tags);
            providers.replace(i, provider);
        }
        document.insert("providers", providers);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(file.write(QJsonDocument(document).toJson()) > 0);
        file.close();
        QVERIFY(!declared(oldPath));
        QCOMPARE(tagStatus(oldPath), 200);
        if (referenced) {
            QVariantList screens = window->bridge()->latestProjectScreens().value("screens").toList();
            QVariantMap main = screens.at(0).toMap();
            main.insert("description", "Reads {" + oldPath + "}");
            screens.replace(0, main);
            window->bridge()->setActiveProjectField("screens", screens);
            window->saveProject();
            QVERIFY(savedNow());
        }

        const int steps = undoStack()->count();
        const quint64 saves = window->bridge()->saveRequests();
        QSignalSpy renamed(window->tagBrowserPanel(), &TagBrowserPanel::tagRenamed);
        driver.then(ModalDriver::type(leaf + "2"));
        runEntry(oldPath, true, QStringLiteral("Rename tag…"));
        QVERIFY(renamed.wait(kWaitMs));
        QVERIFY(savedNow());
        QVERIFY(status->seen(referenced ? QStringLiteral("Tag renamed — saving 1 updated reference(s)…")
                                        : QStringLiteral("Tag renamed: %1 → %2 (no project references)").arg(oldPath, newPath)));
        QCOMPARE(tagStatus(newPath), 200);
        QCOMPARE(tagStatus(oldPath), 404);
        QVERIFY(!declared(newPath));
        QCOMPARE(undoStack()->count(), steps + (referenced ? 1 : 0));
        QCOMPARE(window->bridge()->saveRequests(), saves + (referenced ? 1 : 0));
        QCOMPARE(stored(QStringLiteral("Plant")).contains(("{" + newPath + "}").toUtf8()), referenced);
        if (referenced) {
            undoStack()->undo();
            QVERIFY(savedNow());
            QVERIFY(stored(QStringLiteral("Plant")).contains(("{" + oldPath + "}").toUtf8()));
            QTRY_VERIFY_WITH_TIMEOUT(tagStatus(oldPath) == 200 && tagStatus(newPath) == 404, kWaitMs);
            QVERIFY(!declared(oldPath));
            undoStack()->redo();
            QVERIFY(savedNow());
            QVERIFY(stored(QStringLiteral("Plant")).contains(("{" + newPath + "}").toUtf8()));
            QTRY_VERIFY_WITH_TIMEOUT(tagStatus(newPath) == 200 && tagStatus(oldPath) == 404, kWaitMs);
            QVERIFY(!declared(newPath));
        }
        QVERIFY2(driver.boxes.isEmpty(), qPrintable(driver.boxes.join('\n')));
    }

    void aDeletedFolderLeavesTheProject()
    {
        ModalDriver driver;
        const int steps = undoStack()->count();
        const QStringList kept = tagPaths(gw.project(QStringLiteral("Plant")));
        QCOMPARE(kept.filter(QStringLiteral("Tank/")).size(), 2);
        driver.then(ModalDriver::press(QStringLiteral("Yes")));
        runEntry(QStringLiteral("[PLANTTAGS]Tank"), false, QStringLiteral("Delete folder…"));
        QTRY_VERIFY_WITH_TIMEOUT(status->seen(QStringLiteral("Deleted [PLANTTAGS]Tank — saving project 'Plant'…")), kWaitMs);
        QVERIFY(savedNow());
        QCOMPARE(undoStack()->count(), steps + 1);
        QCOMPARE(undoStack()->text(steps), QStringLiteral("Delete tag"));
        QCOMPARE(tagPaths(gw.project(QStringLiteral("Plant"))), QStringList{"Line/Rate"});
        QCOMPARE(tagStatus(QStringLiteral("[PLANTTAGS]Tank/A")), 404);

        // The delete was saved at once, so are its undo and redo: the gateway's copy of the project
        // gets the definitions back, then loses them again, without a save of the user's.
        const quint64 saves = window->bridge()->saveRequests();
        undoStack()->undo();
        QVERIFY(savedNow());
        QCOMPARE(window->bridge()->saveRequests(), saves + 1);
        QCOMPARE(tagPaths(gw.project(QStringLiteral("Plant"))), kept);
        undoStack()->redo();
        QVERIFY(savedNow());
        QCOMPARE(window->bridge()->saveRequests(), saves + 2);
        QCOMPARE(tagPaths(gw.project(QStringLiteral("Plant"))), QStringList{"Line/Rate"});
    }

    // Child is not open: its tags change only when Child is saved, so the rename lives only at run time.
    void aRenameInAProjectNotOpenIsSaidToBeLostOnRestart()
    {
        ModalDriver driver;
        const QByteArray child = stored(QStringLiteral("Child"));
        driver.then(ModalDriver::type(QStringLiteral("Y"))).then(ModalDriver::press());
        runEntry(QStringLiteral("[CHILDTAGS]Spare/X"), true, QStringLiteral("Rename tag…"));
        QTRY_VERIFY_WITH_TIMEOUT(!driver.boxes.isEmpty(), kWaitMs);
        QCOMPARE(driver.boxes.last(), QStringLiteral("Rename tag: '[CHILDTAGS]Spare/X' was renamed to '[CHILDTAGS]Spare/Y' on "
                                                     "the running gateway only — the new name will be lost on restart."));
        QCOMPARE(tagStatus(QStringLiteral("[CHILDTAGS]Spare/Y")), 200);
        QCOMPARE(stored(QStringLiteral("Child")), child);
    }

    // A delete the gateway made only in its running tags is said to come back on restart when a
    // project not open declares the tag; one it kept in its file, or one only ever made at run time
    // (Y is X's name from a rename that stayed at run time), is gone for good. Deletes run one after
    // the other, so a later warned one shows that the earlier said nothing.
    void aDeleteTheGatewayDidNotKeepIsSaidToComeBack_data()
    {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QStringList>("warned");
        QTest::newRow("declared by a project not open") << QStringList{"[CHILDTAGS]Spare/Z"}
                                                        << QStringList{"[CHILDTAGS]Spare/Z"};
        QTest::newRow("only at run time") << QStringList{"[CHILDTAGS]Spare/Y", "[CHILDTAGS]Spare/W"}
                                          << QStringList{"[CHILDTAGS]Spare/W"};
        QTest::newRow("kept in the file") << QStringList{"[DEFAULT]Scratch/Kept"} << QStringList{};
    }

    void aDeleteTheGatewayDidNotKeepIsSaidToComeBack()
    {
        QFETCH(QStringList, paths);
        QFETCH(QStringList, warned);
        if (paths.first().startsWith(QLatin1String("[DEFAULT]"))) {
            const ostrel::tessan::test::HttpAnswer made = gw.gateway.call(
                QStringLiteral("POST"), QStringLiteral("/api/tags"),
                QJsonObject{{"provider", "DEFAULT"}, {"path", "Scratch/Kept"}, {"dataType", "Double"}});
            QCOMPARE(made.status, 200);
            QVERIFY2(made.json().value("persisted").toBool(), made.body.constData());
        }
        // Every answer is queued first: a box that should not come takes the next one.
        ModalDriver driver;
        QStringList boxes;
        for (const QString &path : std::as_const(paths)) {
            QCOMPARE(tagStatus(path), 200);
            driver.then(ModalDriver::press(QStringLiteral("Yes")));
            boxes << QStringLiteral("Delete tag: Delete tag '%1'?").arg(path);
            if (warned.contains(path)) {
                driver.then(ModalDriver::press());
                boxes << QStringLiteral("Delete tag: '%1' was deleted on the running gateway only — the gateway's "
                                        "project file was not changed, so what it declares there comes back on restart.")
                             .arg(path);
            }
        }
        for (const QString &path : std::as_const(paths)) {
            QSignalSpy deleted(window->tagBrowserPanel(), &TagBrowserPanel::tagDeleted);
            runEntry(path, true, QStringLiteral("Delete tag…"));
            QVERIFY(deleted.wait(kWaitMs));
            QCOMPARE(tagStatus(path), 404);
        }
        QTRY_COMPARE_WITH_TIMEOUT(driver.boxes.size(), boxes.size(), kWaitMs);
        QCOMPARE(driver.boxes, boxes);
    }

    // What the gateway starts with is what the designer saved.
    // A file the gateway refuses says why: the entries at fault with their reasons, or that the
    // file is more than one request may carry; nothing of it is imported.
    void aRefusedTagImportSaysWhy_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("said");
        QJsonArray faulty{memoryTag("Imp/A"), QJsonObject{{"path", ""}, {"dataType", "double"}},
                          QJsonObject{{"path", "Imp/B"}, {"type", "memory"}, {"dataType", "nonsense"}}, "junk"};
        QTest::newRow("entries at fault")
            << QJsonDocument(QJsonObject{{"schemaVersion", 5}, {"tags", faulty}}).toJson()
            << QStringList{"Invalid import", "Entry 2: Tag path is empty", "Entry 3 (Imp/B): Unsupported dataType 'nonsense'",
                           "Entry 4: Entry must be a JSON object"};
        // Under the designer's 32 MB file limit, over what the gateway takes in one request.
        QJsonArray many;
        const QString note(200, QLatin1Char('x'));
        for (int i = 0; i < 60000; ++i) {
            QJsonObject tag = memoryTag(QStringLiteral("Imp/Big%1").arg(i));
            tag.insert("description", note);
            many.append(tag);
        }
        const QByteArray big = QJsonDocument(QJsonObject{{"schemaVersion", 5}, {"tags", many}}).toJson(QJsonDocument::Compact);
        QVERIFY(big.size() < 32 * 1024 * 1024);
        QTest::newRow("more than one request carries")
            << big << QStringList{"larger than the gateway takes in one request", "Check the gateway's tags"};
    }

    void aRefusedTagImportSaysWhy()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, said);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("tags.json"));
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(file) == file.size());
        out.close();
        ModalDriver driver;
        driver.then(ModalDriver::pick(path)).then(ModalDriver::press());
        runEntry(QStringLiteral("[DEFAULT]Line"), false, QStringLiteral("Import tags from file…"));
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained() && !driver.boxes.isEmpty(), 120000);
        const QString box = driver.boxes.constFirst();
        QVERIFY2(box.startsWith(QStringLiteral("Import tags: ")), qPrintable(box));
        for (const QString &text : said)
            QVERIFY2(box.contains(text), qPrintable(box));
        QCOMPARE(tagStatus(QStringLiteral("[DEFAULT]Imp/A")), 404);
        QCOMPARE(tagStatus(QStringLiteral("[DEFAULT]Imp/Big0")), 404);
    }

    void aRestartedGatewayHasWhatWasSaved()
    {
        QVERIFY(gw.restart());
        QCOMPARE(tagStatus(QStringLiteral("[PLANTTAGS]Line/Rate")), 200);
        QCOMPARE(tagStatus(QStringLiteral("[PLANTTAGS]Line/Flow")), 404);
        QCOMPARE(tagStatus(QStringLiteral("[PLANTTAGS]Tank/A")), 404);
        QCOMPARE(tagPaths(gw.project(QStringLiteral("Plant"))), QStringList{"Line/Rate"});
        QVERIFY(stored(QStringLiteral("Plant")).contains("[PLANTTAGS]Line/Rate"));
        QCOMPARE(tagStatus(QStringLiteral("[CHILDTAGS]Spare/X")), 200);
        QCOMPARE(tagStatus(QStringLiteral("[CHILDTAGS]Spare/Y")), 404);
        QCOMPARE(tagStatus(QStringLiteral("[CHILDTAGS]Spare/Z")), 200);
        QCOMPARE(tagStatus(QStringLiteral("[CHILDTAGS]Spare/W")), 200);
    }
};

TESSAN_TEST(TestProjectTagsRoad)

} // namespace projecttagsroad
#include "TestProjectTagsRoad.moc"
