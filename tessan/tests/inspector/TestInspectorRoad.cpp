// The inspector on a real screen against the real gateway: project "Plant" as the
// gateway serves it, its label shown, "B" typed into the text row and Tab
// pressed with real keys; the harness writes each emitted component into the
// document and saves it, as the window does. Undo, a dropped tag, and commits that
// change nothing (which must not save). Real keys through a four-sides row and Escape
// in an inline rename, which write nothing. Screenshots of a label and a trend chart in
// both themes.
#include "InspectorFixture.h"
#include "RoadDoubleClicks.h"
#include "RoadKeys.h"
#include "TessanTestRegistry.h"

#include "clients/AwaitCall.h"
#include "clients/GatewayFixture.h"
#include "clients/KestorProjectClient.h"
#include "model/ComponentQueries.h"

#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/BoxModelEditor.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QUndoStack>

#include <memory>

namespace inspectorroad {

using namespace inspectortest;
using namespace ostrel::tessan;
using namespace ostrel::tessan::test;

namespace {

const QJsonObject kLabel{{"id", "label-1"}, {"type", "label"}, {"x", 40}, {"y", 40}, {"width", 160}, {"height", 32},
                         {"props", QJsonObject{{"text", "A"}, {"meta", QJsonObject{{"name", "Tank level"}}}}}};
const QJsonObject kChart{{"id", "chart-1"}, {"type", "trend-chart"}, {"x", 40}, {"y", 120}, {"width", 480}, {"height", 260},
                         {"props", QJsonObject{{"pens", QJsonArray{QJsonObject{{"id", "pen-1"}, {"tagPath", "[DEFAULT]Tank1/Level"},
                                                                                {"label", "Level"}, {"color", "#4a9eff"},
                                                                                {"strokeWidth", 1.5}, {"lineStyle", "solid"},
                                                                                {"yAxis", "left"}, {"showDots", false}}}}}}};

} // namespace

class TestInspectorRoad : public QObject
{
    Q_OBJECT

    GatewayFixture m_gateway;
    std::unique_ptr<KestorProjectClient> m_client;
    QJsonObject m_document;
    int m_saves = 0;

    QJsonObject stored()
    {
        return m_gateway.call(QStringLiteral("GET"), QStringLiteral("/api/projects/Plant")).json();
    }
    static QJsonObject componentIn(const QJsonObject &project, const QString &id)
    {
        for (const QJsonValue &child : project.value("screens").toArray().at(0).toObject().value("root").toObject().value("children").toArray())
            if (child.toObject().value("id").toString() == id)
                return child.toObject();
        return {};
    }
    // The project's files on the gateway's disk, as one digest.
    QByteArray projectFilesDigest() const
    {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        QStringList files{QDir(m_gateway.dataDir()).filePath("ostrel_project.json")};
        QDirIterator it(QDir(m_gateway.dataDir()).filePath("projects"), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        files.sort();
        for (const QString &path : std::as_const(files)) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly)) {
                hash.addData(path.toUtf8());
                hash.addData(file.readAll());
            }
        }
        return hash.result().toHex();
    }
    // What the window does with an edit: into the view's tree, then saved.
    void writeBack(const QVariantMap &component)
    {
        QJsonArray screens = m_document.value("screens").toArray();
        QJsonObject screen = screens.at(0).toObject();
        QVariantMap root = screen.value("root").toObject().toVariantMap();
        QVERIFY(writeBackComponent(root, component));
        screen.insert("root", QJsonObject::fromVariantMap(root));
        screens.replace(0, screen);
        m_document.insert("screens", screens);
        using Status = std::function<void(bool, qint32, QString)>;
        const auto saved = await<bool, qint32, QString>(
            [this](Status cb) { m_client->saveProject(QStringLiteral("Plant"), m_document, cb); });
        QVERIFY2(std::get<0>(saved), qPrintable(std::get<2>(saved)));
        ++m_saves;
    }
    QVariantMap selection(const QString &id)
    {
        QVariantMap component = componentIn(m_document, id).toVariantMap();
        component.insert("screenName", "Main");
        return component;
    }
    void screenshot(QWidget *window, const QString &name)
    {
        const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
        QDir().mkpath(folder);
        window->repaint();
        QCoreApplication::processEvents();
        QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QString::number(window->winId()),
                                                     folder + QLatin1Char('/') + name});
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_gateway.start());
        m_client = std::make_unique<KestorProjectClient>(m_gateway.baseUrl(), m_gateway.token());
        using Result = std::function<void(bool, QString)>;
        const auto created = await<bool, QString>(
            [this](Result cb) { m_client->createProjectFromTemplate(QStringLiteral("Plant"), QString(), QString(), cb); });
        QVERIFY2(std::get<0>(created), qPrintable(std::get<1>(created)));
        const QJsonObject screen{{"name", "Main"},
                                 {"root", QJsonObject{{"id", "root"}, {"type", "coordinate"}, {"width", 1280}, {"height", 800},
                                                      {"children", QJsonArray{kLabel, kChart}}}}};
        m_document = QJsonObject{{"name", "Plant"}, {"screens", QJsonArray{screen}}};
        using Status = std::function<void(bool, qint32, QString)>;
        const auto saved = await<bool, qint32, QString>(
            [this](Status cb) { m_client->saveProject(QStringLiteral("Plant"), m_document, cb); });
        QVERIFY(std::get<0>(saved));
        // From here on the harness works on the project as the gateway serves it (the project client's
        // fetchProject answers with the name only; the window reads the project through the bridge).
        m_document = stored();
        m_document.remove(QStringLiteral("updatedAt"));
        QCOMPARE(componentIn(m_document, "label-1").value("props").toObject().value("text").toString(), QStringLiteral("A"));
    }

    void editsTheLabelOnTheGateway()
    {
        QUndoStack stack;
        RecordingBindings bindings;
        PropertyEditor inspector(&stack);
        inspector.setBindings(&bindings);
        inspector.setComponentSchemas(schemaFixture());
        inspector.setKestorContext(m_gateway.baseUrl(), m_gateway.token(), QStringLiteral("Plant"));
        // Saved from the event loop, as the window's asynchronous save is, not inside the edit.
        connect(&inspector, &PropertyEditor::componentJsonUpdateRequested, this, [this](const QVariantMap &c) { writeBack(c); },
                Qt::QueuedConnection);
        inspector.resize(380, 720);
        inspector.show();
        QVERIFY(QTest::qWaitForWindowExposed(&inspector, 30000));
        xdo({"windowactivate", "--sync", QString::number(inspector.winId())});
        QVERIFY(QTest::qWaitForWindowActive(&inspector, 30000));
        inspector.populateFromJson("label-1", selection("label-1"));
        settle();

        // Typed with the keyboard: select the old text, type B, Tab out.
        QLineEdit *text = editorFor<QLineEdit>(&inspector, "text");
        clickInto(text);
        QTRY_VERIFY_WITH_TIMEOUT(text->hasFocus(), 30000);
        xdo({"key", "--delay", "40", "ctrl+a"});
        xdo({"type", "--delay", "40", "B"});
        xdo({"key", "--delay", "40", "Tab"});
        QTRY_COMPARE_WITH_TIMEOUT(m_saves, 1, 30000);
        QCOMPARE(stack.count(), 1);
        QCOMPARE(componentIn(stored(), "label-1").value("props").toObject().value("text").toString(), QStringLiteral("B"));

        // Undo goes to the gateway too.
        stack.undo();
        QTRY_COMPARE_WITH_TIMEOUT(m_saves, 2, 30000);
        QCOMPARE(componentIn(stored(), "label-1").value("props").toObject().value("text").toString(), QStringLiteral("A"));

        // Commits that change nothing make no step and no save: the files stay as they are.
        const QByteArray digest = projectFilesDigest();
        settle();
        text = editorFor<QLineEdit>(&inspector, "text");
        clickInto(text);
        QTRY_VERIFY_WITH_TIMEOUT(text->hasFocus(), 30000);
        xdo({"key", "--delay", "40", "ctrl+a"});
        xdo({"type", "--delay", "40", "A"});
        xdo({"key", "--delay", "40", "Tab"});
        // The keys have arrived once the Tab has taken the focus on.
        QTRY_VERIFY_WITH_TIMEOUT(!text->hasFocus(), 30000);
        inspector.populateFromJson("chart-1", selection("chart-1"));
        settle();
        QLineEdit *title = editorFor<QLineEdit>(&inspector, "title");
        clickInto(title);
        QTRY_VERIFY_WITH_TIMEOUT(title->hasFocus(), 30000);
        xdo({"type", "--delay", "40", "x"});
        xdo({"key", "--delay", "40", "BackSpace", "Tab"});
        QTRY_VERIFY_WITH_TIMEOUT(!title->hasFocus(), 30000);
        QCOMPARE(stack.count(), 1);
        QCOMPARE(m_saves, 2);
        QCOMPARE(projectFilesDigest(), digest);

        // A tag dropped on the text row binds it.
        inspector.populateFromJson("label-1", selection("label-1"));
        settle();
        QVERIFY(bindings.drop(editorFor(&inspector, "text"), QStringLiteral("[DEFAULT]Tank1/Level")));
        QTRY_COMPARE_WITH_TIMEOUT(m_saves, 3, 30000);
        const QJsonObject binding = componentIn(stored(), "label-1").value("bindings").toObject().value("text").toObject();
        QCOMPARE(binding.value("type").toString(), QStringLiteral("tag"));
        QCOMPARE(binding.value("path").toString(), QStringLiteral("[DEFAULT]Tank1/Level"));
        QVERIFY(QRegularExpression("^[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}$").match(binding.value("id").toString()).hasMatch());
        QCOMPARE(componentIn(stored(), "label-1").value("props").toObject().value("text").toString(), QStringLiteral("A"));
    }

    // Real keys through a four-sides row and an inline rename: leaving the sides unchanged keeps
    // a value they cannot show, which the row shows whole and writes as typed, and Escape in a
    // rename keeps the old name and writes nothing.
    void keysThatChangeNothingWriteNothing()
    {
        QUndoStack stack;
        PropertyEditor inspector(&stack);
        inspector.setComponentSchemas(schemaFixture());
        QSignalSpy updates(&inspector, &PropertyEditor::componentJsonUpdateRequested);
        inspector.resize(380, 720);
        inspector.show();
        QVERIFY(QTest::qWaitForWindowExposed(&inspector, 30000));
        xdo({"windowactivate", "--sync", QString::number(inspector.winId())});
        QVERIFY(QTest::qWaitForWindowActive(&inspector, 30000));
        const QVariantMap style{{"padding", "1px 2px 3px 4px 5px"}, {"margin", "4px 4px 4px 4px"}};
        QVariantMap odd = component("odd-1", "label", {{"text", "Odd"}, {"customProps", QVariantMap{{"key", 1}}}},
                                    {{"style", style}});
        inspector.populateFromJson("odd-1", odd);
        inspector.setInspectorCategory("style");
        settle();

        auto *padding = editorFor<BoxModelEditor>(&inspector, "style.padding");
        auto *margin = editorFor<BoxModelEditor>(&inspector, "style.margin");
        QVERIFY(padding && margin);
        const auto inSides = [padding, margin] {
            QWidget *focus = QApplication::focusWidget();
            return focus && (padding->isAncestorOf(focus) || margin->isAncestorOf(focus));
        };
        // Five parts are more than the four fields show: the row shows the value whole.
        QVERIFY(padding->showsWhole() && !margin->showsWhole());
        clickInto(padding->wholeField());
        QTRY_VERIFY_WITH_TIMEOUT(padding->wholeField()->hasFocus(), 30000);
        // Tab on through every part of both rows and out of them.
        for (int i = 0; i < 12 && inSides(); ++i) {
            QWidget *was = QApplication::focusWidget();
            xdo({"key", "--delay", "40", "Tab"});
            QTRY_VERIFY_WITH_TIMEOUT(QApplication::focusWidget() != was, 30000);
        }
        QVERIFY(!inSides());
        settle();
        QCOMPARE(stack.count(), 0);
        QCOMPARE(updates.count(), 0);
        QCOMPARE(inspector.currentComponent().value("style").toMap(), style);
        // A part the user changes is written.
        margin = editorFor<BoxModelEditor>(&inspector, "style.margin");
        clickInto(margin->field(1));
        QTRY_VERIFY_WITH_TIMEOUT(margin->field(1)->hasFocus(), 30000);
        xdo({"key", "--delay", "40", "ctrl+a"});
        xdo({"type", "--delay", "40", "9px"});
        xdo({"key", "--delay", "40", "Tab"});
        QTRY_COMPARE_WITH_TIMEOUT(stack.count(), 1, 30000);
        QCOMPARE(inspector.currentComponent().value("style").toMap().value("margin").toString(), QStringLiteral("4px 9px 4px 4px"));
        // The rows were rebuilt for the new value; the focus is on the part Tab went to.
        QTRY_VERIFY_WITH_TIMEOUT(editorFor<BoxModelEditor>(&inspector, "style.margin") != margin, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(editorFor<BoxModelEditor>(&inspector, "style.margin")->field(2)->hasFocus(), 30000);
        // The whole value is written as typed, the fifth part kept until the user takes it out.
        QCOMPARE(inspector.currentComponent().value("style").toMap().value("padding"), style.value("padding"));
        settle();
        padding = editorFor<BoxModelEditor>(&inspector, "style.padding");
        clickInto(padding->wholeField());
        QTRY_VERIFY_WITH_TIMEOUT(padding->wholeField()->hasFocus(), 30000);
        xdo({"key", "--delay", "40", "End"});
        xdo({"key", "--delay", "40", "--repeat", "4", "BackSpace"});
        QTRY_COMPARE_WITH_TIMEOUT(padding->wholeField()->text(), QStringLiteral("1px 2px 3px 4px"), 30000);
        xdo({"key", "--delay", "40", "Tab"});
        QTRY_COMPARE_WITH_TIMEOUT(stack.count(), 2, 30000);
        QCOMPARE(inspector.currentComponent().value("style").toMap().value("padding").toString(), QStringLiteral("1px 2px 3px 4px"));
        settle();
        QVERIFY(!editorFor<BoxModelEditor>(&inspector, "style.padding")->showsWhole());

        // Escape in the rename of a custom property.
        inspector.setInspectorCategory("props");
        settle();
        QLabel *name = nullptr;
        for (QLabel *label : inspector.findChildren<QLabel *>())
            if (label->property("propPath").toString() == QLatin1String("customProps.key") && label->isVisible())
                name = label;
        QVERIFY(name);
        const QString doubleClicked = doubleClickAt(name, name->rect().center());
        QVERIFY2(doubleClicked.isEmpty(), qPrintable(doubleClicked));
        QPointer<QLineEdit> rename;
        QTRY_VERIFY_WITH_TIMEOUT((rename = qobject_cast<QLineEdit *>(QApplication::focusWidget()))
                    && rename->property("propPath").toString() == QLatin1String("customProps.key"), 20000);
        xdo({"key", "--delay", "40", "ctrl+a"});
        xdo({"type", "--delay", "40", "speed"});
        QTRY_COMPARE_WITH_TIMEOUT(rename->text(), QStringLiteral("speed"), 20000);
        xdo({"key", "--delay", "40", "Escape"});
        QWidget *value = editorFor(&inspector, "customProps.key");
        QTRY_VERIFY_WITH_TIMEOUT(value && value->hasFocus(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!rename, 20000);
        QVERIFY(name->isVisible());
        QCOMPARE(name->text(), QStringLiteral("key"));
        QCOMPARE(stack.count(), 2);
        QCOMPARE(inspector.currentComponent().value("props").toMap().value("customProps").toMap(), (QVariantMap{{"key", 1}}));
    }

    // Real keys on a chart's pens: Escape takes back what was typed into a pen's Y Axis, and
    // leaving it saves nothing; Space on the last pen's remove button removes it and leaves the
    // focus on "+ Add Pen", where Space adds one; both steps undo on the gateway.
    void penKeysOnTheGateway()
    {
        QUndoStack stack;
        PropertyEditor inspector(&stack);
        inspector.setComponentSchemas(schemaFixture());
        connect(&inspector, &PropertyEditor::componentJsonUpdateRequested, this, [this](const QVariantMap &c) { writeBack(c); },
                Qt::QueuedConnection);
        inspector.resize(380, 720);
        inspector.show();
        QVERIFY(QTest::qWaitForWindowExposed(&inspector, 30000));
        xdo({"windowactivate", "--sync", QString::number(inspector.winId())});
        QVERIFY(QTest::qWaitForWindowActive(&inspector, 30000));
        inspector.populateFromJson("chart-1", selection("chart-1"));
        settle();
        const int saves = m_saves;
        const QByteArray digest = projectFilesDigest();
        const auto storedPens = [this] {
            return componentIn(stored(), "chart-1").value("props").toObject().value("pens").toArray();
        };

        auto *axis = editorFor<QComboBox>(&inspector, "pens.0.yAxis");
        QVERIFY(axis && axis->isEditable());
        clickInto(axis->lineEdit());
        QTRY_VERIFY_WITH_TIMEOUT(axis->hasFocus(), 30000);
        xdo({"key", "--delay", "40", "ctrl+a"});
        xdo({"type", "--delay", "40", "zz"});
        QTRY_COMPARE_WITH_TIMEOUT(axis->currentText(), QStringLiteral("zz"), 30000);
        xdo({"key", "--delay", "40", "Escape"});
        QTRY_COMPARE_WITH_TIMEOUT(axis->currentText(), QStringLiteral("left"), 30000);
        xdo({"key", "--delay", "40", "Tab"});
        QTRY_VERIFY_WITH_TIMEOUT(!axis->hasFocus(), 30000);
        settle();
        QCOMPARE(stack.count(), 0);
        QCOMPARE(m_saves, saves);
        QCOMPARE(projectFilesDigest(), digest);

        auto *remove = inspector.findChild<QPushButton *>("inspectorRemovePen_0");
        QVERIFY(remove);
        remove->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(remove->hasFocus(), 30000);
        xdo({"key", "--delay", "40", "space"});
        QTRY_COMPARE_WITH_TIMEOUT(m_saves, saves + 1, 30000);
        QCOMPARE(storedPens().size(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::focusWidget()
                                     && QApplication::focusWidget()->objectName() == QLatin1String("inspectorAddPen"),
                                 30000);
        xdo({"key", "--delay", "40", "space"});
        QTRY_COMPARE_WITH_TIMEOUT(m_saves, saves + 2, 30000);
        QCOMPARE(storedPens().size(), 1);
        QCOMPARE(storedPens().at(0).toObject().value("label").toString(), QStringLiteral("Pen 1"));

        // One at a time: each save goes out from the one before.
        stack.undo();
        QTRY_COMPARE_WITH_TIMEOUT(m_saves, saves + 3, 30000);
        stack.undo();
        QTRY_COMPARE_WITH_TIMEOUT(m_saves, saves + 4, 30000);
        QCOMPARE(storedPens().size(), 1);
        QCOMPARE(storedPens().at(0).toObject().value("label").toString(), QStringLiteral("Level"));
    }

    void screenshotsInBothThemes()
    {
        const OstrelTheme was = currentTheme();
        for (const OstrelTheme theme : {OstrelTheme::Daylight, OstrelTheme::Night}) {
            setTheme(theme);
            const QString suffix = theme == OstrelTheme::Night ? QStringLiteral("night") : QStringLiteral("daylight");
            for (const char *id : {"label-1", "chart-1"}) {
                // Built after the switch, so its style sheets take the theme's colours.
                PropertyEditor inspector(nullptr);
                inspector.setComponentSchemas(schemaFixture());
                inspector.setActiveScreenName("Main");
                inspector.setScreenComponents({m_document.value("screens").toArray().at(0).toObject().value("root").toObject().toVariantMap()});
                inspector.resize(380, 720);
                inspector.show();
                QVERIFY(QTest::qWaitForWindowExposed(&inspector, 30000));
                inspector.populateFromJson(id, selection(id));
                settle();
                const QString kind = QString::fromLatin1(id).section('-', 0, 0);
                screenshot(&inspector, QStringLiteral("inspector-%1-%2.png").arg(kind, suffix));
            }
        }
        setTheme(was);
    }
};

TESSAN_TEST(TestInspectorRoad)

} // namespace inspectorroad
#include "TestInspectorRoad.moc"
