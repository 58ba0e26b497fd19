// The main window's rules that need no window, as tables: the pull decision, the
// canvas page's navigation origin and the bundle search, the assistant's context
// budget, the route migration, recent projects and the small naming rules.
#include "TessanTestRegistry.h"

#include "app/DeleteViewDialog.h"
#include "app/ProjectSync.h"
#include "app/RecentProjects.h"
#include "app/TabStops.h"
#include "app/WindowRules.h"
#include "browser/ProjectBrowserPanel.h"
#include "model/ComponentTree.h"
#include "ui/canvas/CanvasNavigation.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace windowrules {

using namespace ostrel::tessan;

class TestWindowRules : public QObject
{
    Q_OBJECT
private slots:
    void pullDecision_data()
    {
        QTest::addColumn<bool>("projectOpen");
        QTest::addColumn<bool>("dirty");
        QTest::addColumn<bool>("restored");
        QTest::addColumn<QString>("restoredAt");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("textHas");
        QTest::newRow("no project") << false << true << true << QString() << 2 << "nothing to pull";
        QTest::newRow("clean") << true << false << false << QString() << 0 << "";
        QTest::newRow("dirty") << true << true << false << QString() << 1 << "unsaved changes";
        QTest::newRow("restored, time known") << true << false << true << QStringLiteral("Mon Dec 14 10:00:00 2026") << 1
                                              << "restored from Mon Dec 14 10:00:00 2026";
        QTest::newRow("restored wins over dirty") << true << true << true << QString() << 1
                                                  << "restored earlier this session";
    }
    void pullDecision()
    {
        QFETCH(bool, projectOpen);
        QFETCH(bool, dirty);
        QFETCH(bool, restored);
        QFETCH(QString, restoredAt);
        QFETCH(int, kind);
        QFETCH(QString, textHas);
        const PullDecision decision = decidePull({dirty, projectOpen, restored, restoredAt});
        QCOMPARE(int(decision.kind), kind);
        QCOMPARE(decision.title, QStringLiteral("Pull from Kestor"));
        QVERIFY2(decision.text.contains(textHas), qPrintable(decision.text));
        QCOMPARE(decision.confirmLabel, kind == 1 ? QStringLiteral("Replace") : QString());
    }

    void navigationPolicy_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("mainFrame");
        QTest::addColumn<bool>("accepted");
        const QString bundle = QStringLiteral("file:///opt/designer/dist/index.html");
        QTest::newRow("file under the folder") << bundle << "file:///opt/designer/dist/assets/app.js" << true << true;
        QTest::newRow("file at depth") << bundle << "file:///opt/designer/dist/a/b/c.html" << false << true;
        QTest::newRow("sibling with the same prefix") << bundle << "file:///opt/designer/dist2/x.html" << true << false;
        QTest::newRow("outside by dot-dot") << bundle << "file:///opt/designer/dist/../secret.html" << true << false;
        QTest::newRow("outside") << bundle << "file:///etc/passwd" << true << false;
        QTest::newRow("folder case differs") << bundle << "file:///opt/Designer/dist/app.js" << true << false;
        QTest::newRow("root origin refuses files") << "file:///" << "file:///opt/x.html" << true << false;
        QTest::newRow("qrc data in main frame") << "qrc:///tessan/web/" << "data:text/html,hi" << true << true;
        QTest::newRow("qrc data in a subframe") << "qrc:///tessan/web/" << "data:text/html,hi" << false << false;
        QTest::newRow("qrc under its folder") << "qrc:///tessan/web/" << "qrc:///tessan/web/index.html" << true << true;
        QTest::newRow("file page, data refused") << bundle << "data:text/html,hi" << true << false;
        QTest::newRow("http same origin") << "http://localhost:5173/index.html" << "http://localhost:5173/x" << true << true;
        QTest::newRow("http other port") << "http://localhost:5173/" << "http://localhost:5174/x" << true << false;
        QTest::newRow("https for http") << "http://localhost:5173/" << "https://localhost:5173/x" << true << false;
        QTest::newRow("numeric for name") << "http://localhost:5173/" << "http://127.0.0.1:5173/x" << true << false;
        QTest::newRow("https 443 explicit") << "https://designer.local/" << "https://designer.local:443/x" << true << true;
        QTest::newRow("untrusted host") << "http://localhost:5173/" << "http://127.0.0.2:9/" << true << false;
        QTest::newRow("about:blank in capitals") << "" << "about:BLANK" << true << true;
        QTest::newRow("other about") << "" << "about:config" << true << false;
        QTest::newRow("empty origin, file") << "" << "file:///tmp/x.html" << true << false;
        QTest::newRow("ftp") << "ftp://localhost/" << "ftp://localhost/x" << true << false;
    }
    void navigationPolicy()
    {
        QFETCH(QString, origin);
        QFETCH(QString, target);
        QFETCH(bool, mainFrame);
        QFETCH(bool, accepted);
        QCOMPARE(acceptsNavigation(QUrl(target), mainFrame, navigationOriginFor(QUrl(origin))), accepted);
    }

    void embeddedOriginFolder()
    {
        const NavigationOrigin origin = navigationOriginFor(QUrl(QStringLiteral("qrc:///tessan/web/")));
        QCOMPARE(origin.rootFolder, QStringLiteral("/tessan/web"));
        QVERIFY(origin.dataAllowed);
        QVERIFY(navigationOriginFor(QUrl()).dataAllowed);
        QVERIFY(!navigationOriginFor(QUrl(QStringLiteral("file:///a/b.html"))).dataAllowed);
    }

    void trustedDesignerUrl_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("trusted");
        QTest::newRow("file") << "file:///opt/x/index.html" << true;
        QTest::newRow("qrc") << "qrc:///tessan/web/index.html" << true;
        QTest::newRow("LOCALHOST") << "http://LOCALHOST:5173/" << true;
        QTest::newRow("ipv6 loopback with port") << "https://[::1]:8443/" << true;
        QTest::newRow("127.0.0.1") << "http://127.0.0.1/" << true;
        QTest::newRow("lan address") << "http://192.168.1.20:5173/" << false;
        QTest::newRow("ftp to localhost") << "ftp://localhost/" << false;
        QTest::newRow("invalid") << "http://[::1" << false;
    }
    void trustedDesignerUrl()
    {
        QFETCH(QString, url);
        QFETCH(bool, trusted);
        QCOMPARE(isTrustedDesignerUrl(QUrl(url)), trusted);
    }

    void bundleSearchReachesFiveParents()
    {
        QTemporaryDir root;
        QVERIFY(QDir(root.path()).mkpath(QStringLiteral("web/designer/dist")));
        QFile index(root.filePath(QStringLiteral("web/designer/dist/index.html")));
        QVERIFY(index.open(QIODevice::WriteOnly));
        index.close();
        const QString five = root.filePath(QStringLiteral("a/b/c/d/e"));
        const QString six = root.filePath(QStringLiteral("a/b/c/d/e/f"));
        QVERIFY(QDir().mkpath(six));
        QCOMPARE(findDesignerBundle(five), QDir::cleanPath(index.fileName()));
        QCOMPARE(findDesignerBundle(root.path()), QDir::cleanPath(index.fileName()));
        QCOMPARE(findDesignerBundle(six), QString());
    }

    void assistantContextStaysWithinBudget()
    {
        const QJsonObject big = makeAssistantContext(QStringLiteral("hallix"), QStringLiteral("Main"), QString(20000, u'x'));
        QVERIFY(QJsonDocument(big).toJson(QJsonDocument::Compact).size() <= 16384);
        QVERIFY(big.value(QStringLiteral("selection")).toString().size() > 15000);
        QCOMPARE(big.value(QStringLiteral("surface")).toString(), QStringLiteral("tessan"));

        // Characters JSON writes six bytes wide: the selection shrinks until the object fits.
        const QJsonObject escaped = makeAssistantContext(QStringLiteral("hallix"), QString(), QString(20000, QChar(1)));
        QVERIFY(QJsonDocument(escaped).toJson(QJsonDocument::Compact).size() <= 16384);
        QVERIFY(escaped.contains(QStringLiteral("selection")));

        // Multi-byte text is cut at a character, never inside a surrogate pair.
        const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80").repeated(100);
        const QJsonObject cut = makeAssistantContext(emoji, QString::fromUtf8("é").repeated(600), QString());
        const QString workspace = cut.value(QStringLiteral("workspace")).toString();
        QCOMPARE(workspace.toUtf8().size(), 256);
        QVERIFY(!workspace.back().isHighSurrogate());
        QCOMPARE(cut.value(QStringLiteral("resource")).toString().toUtf8().size(), 512);
        QVERIFY(!cut.contains(QStringLiteral("selection")));
        QCOMPARE(cutToUtf8Bytes(QString::fromUtf8("a\xF0\x9F\x98\x80"), 4), QStringLiteral("a"));
        QCOMPARE(makeAssistantContext({}, {}, {}), QJsonObject({{QStringLiteral("surface"), QStringLiteral("tessan")}}));
    }

    void routeMigration()
    {
        const auto screen = [](const char *name, QVariant route) {
            QVariantMap map{{QStringLiteral("name"), QString::fromLatin1(name)}, {QStringLiteral("root"), QVariantMap()}};
            if (route.isValid())
                map.insert(QStringLiteral("route"), route);
            return QVariant(map);
        };
        const QVariantList pages{QVariantMap{{QStringLiteral("route"), QStringLiteral("/known")},
                                             {QStringLiteral("primaryView"), QStringLiteral("Old")}}};
        const RouteMigration m = migrateScreenRoutes(
            {screen("A", QStringLiteral("/a")), screen("B", QStringLiteral("/a")), screen("C", QStringLiteral("/known")),
             screen("D", QString()), screen("E", QVariant())},
            pages);
        QVERIFY(m.migrated);
        QCOMPARE(m.pages.size(), 2);
        QCOMPARE(m.pages.at(1).toMap(), (QVariantMap{{QStringLiteral("route"), QStringLiteral("/a")},
                                                     {QStringLiteral("primaryView"), QStringLiteral("A")},
                                                     {QStringLiteral("cornerPriority"), QStringLiteral("inherited")}}));
        for (const QVariant &s : m.screens)
            QVERIFY(!s.toMap().contains(QStringLiteral("route")));
        QCOMPARE(m.screens.at(0).toMap().value(QStringLiteral("root")), QVariant(QVariantMap()));

        const RouteMigration untouched = migrateScreenRoutes({screen("E", QVariant())}, {});
        QVERIFY(!untouched.migrated);
        QVERIFY(untouched.pages.isEmpty());
    }

    void recentProjectsPerGateway()
    {
        const QString a = gatewayKey(QStringLiteral("https://10.0.0.5:8443"));
        const QString b = gatewayKey(QStringLiteral("https://10.0.0.6:8443"));
        QCOMPARE(a, QStringLiteral("10.0.0.5_8443"));
        QCOMPARE(b, QStringLiteral("10.0.0.6_8443"));
        for (int i = 1; i <= 9; ++i)
            rememberRecentProject(a, QStringLiteral("P%1").arg(i));
        QCOMPARE(recentProjects(a).size(), 8);
        QCOMPARE(recentProjects(a).first(), QStringLiteral("P9"));
        QVERIFY(!recentProjects(a).contains(QStringLiteral("P1")));
        rememberRecentProject(a, QStringLiteral("P5"));
        QCOMPARE(recentProjects(a).first(), QStringLiteral("P5"));
        QCOMPARE(recentProjects(a).count(QStringLiteral("P5")), 1);
        rememberRecentProject(b, QStringLiteral("Other"));
        clearRecentProjects(a);
        QVERIFY(recentProjects(a).isEmpty());
        QCOMPARE(recentProjects(b), QStringList{QStringLiteral("Other")});
        rememberRecentProject(QString(), QStringLiteral("x"));
        rememberRecentProject(b, QString());
        QCOMPARE(recentProjects(b), QStringList{QStringLiteral("Other")});
    }

    // A view's name is the project's text, an imported one too: the question before deleting it
    // shows the name as written, and a long name keeps the dialog within a laptop's screen.
    void deleteViewDialogShowsTheNameAsWritten()
    {
        const QString marked = QStringLiteral("<b>Pump</b> & <i>1</i>");
        DeleteViewDialog dialog(marked, {QStringLiteral("Page \"/pumps\": primary view")},
                                {QStringLiteral("Main"), QString(2000, u'M')});
        QCOMPARE(dialog.intro()->textFormat(), Qt::PlainText);
        QCOMPARE(dialog.intro()->text(), QStringLiteral("\"%1\" is still referenced in 1 place(s):").arg(marked));
        // A tool tip that looks like markup is drawn as markup: the name goes in escaped.
        QVERIFY2(!dialog.intro()->toolTip().contains(QStringLiteral("<b>")), qPrintable(dialog.intro()->toolTip()));
        auto *target = dialog.findChild<QComboBox *>(QStringLiteral("deleteViewRetarget"));
        QVERIFY(dialog.retarget().isEmpty()); // nothing chosen: the references go
        target->setCurrentIndex(target->findText(QStringLiteral("Main")));
        QCOMPARE(dialog.retarget(), QStringLiteral("Main"));
        QVERIFY2(dialog.sizeHint().width() < 1000, qPrintable(QString::number(dialog.sizeHint().width())));

        DeleteViewDialog longName(QString(2000, u'P'), {QStringLiteral("Page \"/p\": primary view")}, {});
        QVERIFY2(longName.sizeHint().width() < 1000, qPrintable(QString::number(longName.sizeHint().width())));
        QVERIFY(longName.intro()->text().contains(QChar(0x2026)));
    }

    // A view side from the page properties: what the inspector's rows or a page may send.
    void viewSides_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("side");
        QTest::newRow("whole number") << QVariant(1024) << 1024;
        QTest::newRow("smallest") << QVariant(1) << 1;
        QTest::newRow("largest") << QVariant(10000) << 10000;
        QTest::newRow("whole double from JSON") << QVariant(600.0) << 600;
        QTest::newRow("text of a number") << QVariant(QStringLiteral(" 768 ")) << 768;
        QTest::newRow("zero") << QVariant(0) << -1;
        QTest::newRow("negative") << QVariant(-5) << -1;
        QTest::newRow("too large") << QVariant(999999) << -1;
        QTest::newRow("beyond int") << QVariant(qlonglong(1) << 40) << -1;
        QTest::newRow("fraction") << QVariant(1024.5) << -1;
        QTest::newRow("not a number") << QVariant(std::nan("")) << -1;
        QTest::newRow("text with a unit") << QVariant(QStringLiteral("1024px")) << -1;
        QTest::newRow("empty text") << QVariant(QString()) << -1;
        QTest::newRow("true") << QVariant(true) << -1;
        QTest::newRow("a map") << QVariant(QVariantMap{{QStringLiteral("width"), 5}}) << -1;
        QTest::newRow("absent") << QVariant() << -1;
    }
    void viewSides()
    {
        QFETCH(QVariant, value);
        QFETCH(int, side);
        QCOMPARE(viewSideOf(value), side);
    }

    void namingRules()
    {
        QCOMPARE(gatewayKey(QStringLiteral("https://kestor.plant.local:8443")), QStringLiteral("kestor.plant.local_8443"));
        QCOMPARE(gatewayKey(QStringLiteral("not a url")), QStringLiteral("not_a_url"));
        // A user name or password in the address never reaches the folder and settings names.
        for (const char *address : {"https://op:secret@host:8443", "https://op@host:8443", "op:secret@host:8443"})
            QCOMPARE(gatewayKey(QString::fromLatin1(address)), QStringLiteral("host_8443"));
        QVERIFY(!gatewayKey(QStringLiteral("https://op:secret@")).contains(QStringLiteral("secret")));
        // Letter case, a trailing slash and a path do not count; the port and its absence do.
        QCOMPARE(gatewayKey(QStringLiteral("https://Kestor.PLANT.local:8443/ostrel/")), QStringLiteral("kestor.plant.local_8443"));
        QCOMPARE(gatewayKey(QStringLiteral("https://[FE80::1]:8443")), QStringLiteral("_fe80__1__8443"));
        QCOMPARE(gatewayKey(QStringLiteral("https://kestor.plant.local")), QStringLiteral("kestor.plant.local"));
        // Host names outside ASCII keep apart: one gateway's snapshots are never offered for another's.
        const QString munich = gatewayKey(QStringLiteral("https://münchen.de:8443"));
        const QString monchen = gatewayKey(QStringLiteral("https://mönchen.de:8443"));
        QVERIFY2(munich != monchen, qPrintable(munich));
        QCOMPARE(munich, QStringLiteral("xn--mnchen-3ya.de_8443"));
        QCOMPARE(gatewayKey(QStringLiteral("https://op:pw@münchen.de:8443")), munich);
        QCOMPARE(roleDisplayName(QStringLiteral("Developer")), QStringLiteral("Designer"));
        QCOMPARE(roleDisplayName(QStringLiteral(" designer ")), QStringLiteral("designer (custom)"));
        QCOMPARE(roleDisplayName(QStringLiteral("Admin")), QStringLiteral("Admin"));
        QCOMPARE(proposalsDockTitle(0), QStringLiteral("Ondira Proposals"));
        QCOMPARE(proposalsDockTitle(3), QStringLiteral("Ondira Proposals (3)"));
        QCOMPARE(scriptNameProblem(QStringLiteral("lift_station_alt")), QString());
        QVERIFY(scriptNameProblem(QStringLiteral("2nd")).contains(QStringLiteral("is not a valid script name")));
        QVERIFY(scriptNameProblem(QStringLiteral("yield")).contains(QStringLiteral("reserved Python word")));
        QCOMPARE(scriptNameProblem(QStringLiteral("  ")), QStringLiteral("Enter a script name."));
    }

    void blankGrabsKeepThumbnails()
    {
        QImage blank(400, 300, QImage::Format_ARGB32);
        blank.fill(Qt::white);
        QVERIFY(isBlankGrab(blank));
        QImage painted = blank;
        painted.setPixel(399, 299, qRgb(0, 0, 0));
        QVERIFY(!isBlankGrab(painted));
        QVERIFY(isBlankGrab(QImage(1, 50, QImage::Format_ARGB32)));
        QVERIFY(isBlankGrab(QImage()));
    }

    void sizesAndInheritance()
    {
        QVariantMap screen{{QStringLiteral("defaultSize"),
                            QVariantMap{{QStringLiteral("width"), 800}, {QStringLiteral("height"), 600},
                                        {QStringLiteral("unit"), QStringLiteral("px")}}}};
        const QVariantMap root{{QStringLiteral("width"), 800}, {QStringLiteral("height"), 600}};
        QVERIFY(!ensureDefaultSize(screen, root));
        QVERIFY(ensureDefaultSize(screen, {{QStringLiteral("width"), 1024}, {QStringLiteral("height"), 768}}));
        QCOMPARE(screen.value(QStringLiteral("defaultSize")).toMap().value(QStringLiteral("unit")).toString(),
                 QStringLiteral("px"));
        QVERIFY(!ensureDefaultSize(screen, {{QStringLiteral("width"), 0}, {QStringLiteral("height"), 768}}));
        QVariantMap fresh;
        QVERIFY(ensureDefaultSize(fresh, root));

        const auto view = [](int w, int h) {
            return QVariant(QVariantMap{{QStringLiteral("root"), QVariantMap{{QStringLiteral("width"), w}, {QStringLiteral("height"), h}}}});
        };
        QCOMPARE(rootSizeOf({view(50, 50), view(1280, 800)}), QSize(1280, 800));
        QCOMPARE(rootSizeOf({}), QSize(1920, 1080));

        const QVariantMap model{
            {QStringLiteral("screens"), QVariantList{QVariantMap{{QStringLiteral("name"), QStringLiteral("Own")}}}},
            {QStringLiteral("inheritedScreens"),
             QVariantList{QVariantMap{{QStringLiteral("name"), QStringLiteral("Base")}, {QStringLiteral("inheritedFrom"), QStringLiteral("Plant")}},
                          QVariantMap{{QStringLiteral("name"), QStringLiteral("Own")}, {QStringLiteral("inheritedFrom"), QStringLiteral("Plant")}},
                          QVariantMap{{QStringLiteral("name"), QStringLiteral("Anon")}}}},
            {QStringLiteral("overriddenScreens"),
             QVariantList{QVariantMap{{QStringLiteral("name"), QStringLiteral("Own")}, {QStringLiteral("inheritedFrom"), QStringLiteral("Plant")}}}}};
        QCOMPARE(inheritedSourceOf(QStringLiteral("Base"), model), QStringLiteral("Plant"));
        QCOMPARE(inheritedSourceOf(QStringLiteral("Own"), model), QString());
        QCOMPARE(inheritedSourceOf(QStringLiteral("Anon"), model), QStringLiteral("parent project"));
        QCOMPARE(inheritedTitleSuffix(model, QStringLiteral("Base")), QStringLiteral(" (inherited from Plant, read-only)"));
        QCOMPARE(overrideSourceOf(QStringLiteral("Own"), model), QStringLiteral("Plant"));
        QCOMPARE(overrideSourceOf(QStringLiteral("Base"), model), QString());

        // A child project's components may use the classes its parent defines.
        const QVariantMap classes{{QStringLiteral("styleClasses"), QVariantMap{{QStringLiteral("warn"), QVariantMap()},
                                                                               {QStringLiteral("card"), QVariantMap()}}},
                                  {QStringLiteral("inheritedStyleClasses"),
                                   QVariantMap{{QStringLiteral("big"), QVariantMap()}, {QStringLiteral("card"), QVariantMap()}}}};
        QCOMPARE(styleClassNamesOf(classes), (QStringList{"big", "card", "warn"}));
        QCOMPARE(styleClassNamesOf({}), QStringList());
    }

    void componentJsonChecks_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("problem");
        QTest::newRow("component") << QByteArray(R"({"type":"label","children":[{"type":"button"}]})") << QString();
        QTest::newRow("array") << QByteArray("[1,2]") << "The clipboard holds a JSON array (multiple components) — Paste JSON accepts one component object at a time.";
        QTest::newRow("empty object") << QByteArray("{}") << "The clipboard holds an empty JSON object.";
        QTest::newRow("no type") << QByteArray(R"({"id":"x"})") << "The JSON object has no string \"type\" field — it doesn't look like a component.";
        QTest::newRow("bad child") << QByteArray(R"({"type":"group","children":[{"type":"a"},{"id":"b"}]})")
                                   << "Child 2: The JSON object has no string \"type\" field — it doesn't look like a component.";
    }
    void componentJsonChecks()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, problem);
        const QJsonDocument document = QJsonDocument::fromJson(json);
        QCOMPARE(componentJsonProblem(document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object())),
                 problem);
    }

    // A policy nothing could name is no profile to offer.
    void notificationProfilesNeedATextId()
    {
        const QJsonObject section = QJsonDocument::fromJson(R"({"policies":[
            {"id":"day","name":"Day shift"}, {"id":"","name":"Empty"}, {"id":7,"name":"Number"},
            {"name":"No id"}, {"id":null}, {"id":["night"]}, "night", {"id":"night"}]})")
                                        .object();
        const QList<QPair<QString, QString>> expected{{QStringLiteral("day"), QStringLiteral("Day shift")},
                                                      {QStringLiteral("night"), QString()}};
        QCOMPARE(notificationProfilesOf(section), expected);
    }

    // Open Ondira agent and Open MCP tool offer the names of a gateway's list in one box: only
    // those of its first entries, none empty or longer than any the gateway accepts.
    void aChooserOffersTheListOnlySoFar()
    {
        constexpr qsizetype max = ProjectBrowserPanel::kMaxDefinitionRows;
        QJsonArray listed{QJsonObject{{"name", QString(ProjectBrowserPanel::kMaxDefinitionNameChars + 1, u'n')}},
                          QJsonObject{{"name", ""}}, QJsonObject{}, QJsonValue(7)};
        while (listed.size() < 3 * max)
            listed.append(QJsonObject{{"name", QStringLiteral("d-%1").arg(listed.size())}});
        const QStringList names = offeredDefinitionNames(listed);
        QCOMPARE(names.size(), max - 4);
        QCOMPARE(names.first(), QStringLiteral("d-4"));
        QCOMPARE(names.last(), QStringLiteral("d-%1").arg(max - 1));
        QCOMPARE(offeredDefinitionNames({QJsonObject{{"name", "one"}}}), QStringList{QStringLiteral("one")});

        // A name typed for one past those offered opens it only when the whole list has it, exactly.
        const QList<std::pair<QString, bool>> typed{{QStringLiteral("d-%1").arg(3 * max - 1), true},
                                                    {QStringLiteral("d-4"), true},
                                                    {QStringLiteral("D-4"), false},
                                                    {QStringLiteral("d-%1").arg(3 * max), false},
                                                    {QString(), false},
                                                    {QString(ProjectBrowserPanel::kMaxDefinitionNameChars + 1, u'n'), false}};
        for (const auto &[name, listedHere] : typed)
            QVERIFY2(isListedDefinition(listed, name) == listedHere, qPrintable(name.left(40)));
    }

    void logTextIsEscapedAndCut()
    {
        QCOMPARE(logSafeText(QStringLiteral("a\nb\\c")), QStringLiteral("a\\x0ab\\\\c"));
        QCOMPARE(logSafeText(QString(600, u'x'), 10), QString(10, u'x') + QStringLiteral("…"));
        QCOMPARE(logSafeText(QStringLiteral("abc\U0001F600"), 4), QStringLiteral("abc…"));
    }

    // A scroll area made before its content still comes after the content's fields under Tab,
    // as it does when the content is made first.
    void scrollAreaTabStopFollowsItsContent()
    {
        QWidget window;
        auto *before = new QLineEdit(&window);
        auto *area = new QScrollArea(&window);
        auto *content = new QWidget(area->viewport());
        auto *first = new QLineEdit(content);
        auto *second = new QLineEdit(content);
        area->setWidget(content);
        auto *after = new QLineEdit(&window);
        const auto nextStop = [](QWidget *w) {
            do
                w = w->nextInFocusChain();
            while (!(w->focusPolicy() & Qt::TabFocus));
            return w;
        };
        QCOMPARE(nextStop(before), area);
        placeTabStopAfterContent(area);
        QCOMPARE(nextStop(before), first);
        QCOMPARE(nextStop(first), second);
        QCOMPARE(nextStop(second), area);
        QCOMPARE(nextStop(area), after);
        placeTabStopAfterContent(nullptr);
    }

    // A dialog's edits laid on what a reload brought while it was open: what only one side
    // changed is taken from it, what both changed their own ways stays theirs and is named.
    void editedEntriesMerge_data()
    {
        QTest::addColumn<QVariantMap>("opened");
        QTest::addColumn<QVariantMap>("edited");
        QTest::addColumn<QVariantMap>("now");
        QTest::addColumn<QVariantMap>("merged");
        QTest::addColumn<QStringList>("conflicts");
        QTest::addColumn<bool>("asTexts");
        const QVariantMap a{{"color", "red"}}, b{{"color", "blue"}}, c{{"color", "green"}};
        QTest::newRow("nothing changed meanwhile") << QVariantMap{{"x", a}} << QVariantMap{{"x", b}, {"y", a}}
                                                   << QVariantMap{{"x", a}} << QVariantMap{{"x", b}, {"y", a}} << QStringList{} << false;
        QTest::newRow("theirs kept beside mine") << QVariantMap{{"x", a}, {"z", a}} << QVariantMap{{"x", b}, {"z", a}}
                                                 << QVariantMap{{"x", a}, {"z", c}, {"w", a}}
                                                 << QVariantMap{{"x", b}, {"z", c}, {"w", a}} << QStringList{} << false;
        QTest::newRow("removed by me, kept theirs") << QVariantMap{{"x", a}, {"z", a}} << QVariantMap{{"z", a}}
                                                    << QVariantMap{{"x", a}, {"z", b}} << QVariantMap{{"z", b}}
                                                    << QStringList{} << false;
        QTest::newRow("removed by them, left by me") << QVariantMap{{"x", a}, {"z", a}} << QVariantMap{{"x", a}, {"z", b}}
                                                     << QVariantMap{{"z", a}} << QVariantMap{{"z", b}} << QStringList{} << false;
        QTest::newRow("both the same way") << QVariantMap{{"x", a}} << QVariantMap{{"x", b}} << QVariantMap{{"x", b}}
                                           << QVariantMap{{"x", b}} << QStringList{} << false;
        QTest::newRow("both their own ways") << QVariantMap{{"x", a}, {"y", a}} << QVariantMap{{"x", b}, {"y", b}}
                                             << QVariantMap{{"x", c}, {"y", a}} << QVariantMap{{"x", c}, {"y", b}}
                                             << QStringList{"x"} << false;
        QTest::newRow("removed by me, changed by them") << QVariantMap{{"x", a}} << QVariantMap{} << QVariantMap{{"x", b}}
                                                        << QVariantMap{{"x", b}} << QStringList{"x"} << false;
        QTest::newRow("added by both, apart") << QVariantMap{} << QVariantMap{{"n", a}} << QVariantMap{{"n", b}}
                                              << QVariantMap{{"n", b}} << QStringList{"n"} << false;
        QTest::newRow("an empty entry is an entry") << QVariantMap{} << QVariantMap{{"n", QVariantMap{}}}
                                                    << QVariantMap{} << QVariantMap{{"n", QVariantMap{}}} << QStringList{} << false;
        // Compared as a dialog hands entries back: one it only showed is not a change of it.
        QTest::newRow("only shown, as texts") << QVariantMap{{"x", QVariantMap{{"n", 2}}}}
                                              << QVariantMap{{"x", QVariantMap{{"n", "2"}}}}
                                              << QVariantMap{{"x", QVariantMap{{"n", 3}}}}
                                              << QVariantMap{{"x", QVariantMap{{"n", 3}}}} << QStringList{} << true;
    }
    void editedEntriesMerge()
    {
        QFETCH(QVariantMap, opened);
        QFETCH(QVariantMap, edited);
        QFETCH(QVariantMap, now);
        QFETCH(QVariantMap, merged);
        QFETCH(QStringList, conflicts);
        QFETCH(bool, asTexts);
        const auto texts = [](const QVariant &entry) {
            QVariantMap out;
            const QVariantMap map = entry.toMap();
            for (auto it = map.cbegin(); it != map.cend(); ++it)
                out.insert(it.key(), it.value().toString());
            return QVariant(out);
        };
        const EntryMerge merge = mergeEditedEntries(opened, edited, now, asTexts ? std::function<QVariant(const QVariant &)>(texts)
                                                                                 : std::function<QVariant(const QVariant &)>());
        QCOMPARE(merge.merged, merged);
        QCOMPARE(merge.conflicts, conflicts);
    }
};

TESSAN_TEST(TestWindowRules)

} // namespace windowrules
#include "TestWindowRules.moc"
