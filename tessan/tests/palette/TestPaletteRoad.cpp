// The palette fed from the real gateway: a company template saved there is
// listed under "Company" with its picture; screenshots in both themes.
#include "PaletteFixture.h"
#include "TessanTestRegistry.h"

#include "clients/AwaitCall.h"
#include "clients/GatewayFixture.h"
#include "clients/KestorProjectClient.h"
#include "templates/TemplateThumbnails.h"

#include "ostrel/theme/OstrelTheme.h"

#include <QDir>
#include <QJsonArray>
#include <QLineEdit>
#include <QProcess>
#include <QTest>

namespace paletteroad {

using namespace ostrel::tessan;
using namespace ostrel::tessan::palette;
using namespace ostrel::tessan::test;
using namespace palettetest;

// Starts a gateway, saves one company template there over HTTP and follows it through the client
// into a ComponentPalette. The tests read the list back, turn it into entries, hand these to the
// palette and then fetch the picture separately by template id. Both tests depend on the template
// saved in initTestCase. The second one also captures the palette's window from outside the
// process, once per theme.
class TestPaletteRoad : public QObject
{
    Q_OBJECT

    GatewayFixture m_gateway;
    // Created only once the gateway runs, as it needs the address and token. Being declared after
    // the gateway, it is destroyed before it.
    std::unique_ptr<KestorProjectClient> m_client;

    // Waits for the client's callback and returns the listed items as entries. A failure is only
    // logged here, because QVERIFY returns without a value and so cannot stand in a function that
    // returns a list.
    QList<palettetemplate::Entry> gatewayTemplates()
    {
        using Listed = std::function<void(bool, QList<QJsonObject>, QString)>;
        // await turns the callback's arguments into a tuple: success, the items and the error
        // text.
        const auto listed = await<bool, QList<QJsonObject>, QString>([this](Listed cb) { m_client->fetchPaletteTemplates(cb); });
        if (!std::get<0>(listed))
            qWarning("listing templates failed: %s", qPrintable(std::get<2>(listed)));
        QList<palettetemplate::Entry> entries;
        for (const QJsonObject &item : std::get<1>(listed))
            entries << palettetemplate::fromListJson(item);
        return entries;
    }

private slots:
    // Qt Test runs this once before the other slots and skips them if it fails, so they can count
    // on the saved template.
    void initTestCase()
    {
        QVERIFY(m_gateway.start());
        m_client = std::make_unique<KestorProjectClient>(m_gateway.baseUrl(), m_gateway.token());
        // Both components use the same placeholder, {{Pump}}, with different tails. It counts
        // once, which is why the palette row later says "1 tag".
        const QJsonArray children{
            QJsonObject{{"id", "p"}, {"type", "pump"}, {"x", 0}, {"y", 0}, {"width", 60}, {"height", 60},
                        {"props", QJsonObject{{"tagPath", "{{Pump}}/Running"}}}},
            QJsonObject{{"id", "v"}, {"type", "value-display"}, {"x", 70}, {"y", 20}, {"width", 90}, {"height", 24},
                        {"props", QJsonObject{{"tagPath", "{{Pump}}/Speed"}}}}};
        // The root just encloses the children: the display starts at 70 and is 90 wide, which
        // gives 160, and the pump is 60 high.
        const QJsonObject root{{"id", "template-root"}, {"type", "coordinate"}, {"width", 160}, {"height", 60}, {"children", children}};
        // The picture is drawn from the same children and travels as base64, since JSON cannot
        // carry raw bytes.
        const QJsonObject document{{"name", "Pump faceplate"},
                                   {"description", "Running state and speed"},
                                   {"template", QJsonObject{{"kind", "component"}, {"category", "Pumps"}}},
                                   {"screens", QJsonArray{QJsonObject{{"name", "Pump faceplate"}, {"root", root}}}},
                                   {"thumbnailPng", QString::fromLatin1(palettetemplate::renderThumbnailPng(children, QSize(96, 56), 2).toBase64())}};
        const HttpAnswer saved = m_gateway.call("POST", "/api/palette-templates", document);
        // 201 is the HTTP status for a created resource; on any other, the answer's body becomes
        // the failure message.
        QVERIFY2(saved.status == 201, saved.body.constData());
    }

    void aCompanyTemplateIsListedWithItsPicture()
    {
        ComponentPalette palette;
        palette.resize(300, 720);
        palette.show();
        QVERIFY(QTest::qWaitForWindowExposed(&palette, 30000));
        const QList<palettetemplate::Entry> entries = gatewayTemplates();
        palette.setTemplates(entries);
        QTreeWidgetItem *row = paletteRow(palette, "Pump faceplate");
        QVERIFY(row);
        // The group comes from the entry's source, while the template's own category, "Pumps",
        // appears in the subtitle.
        QCOMPARE(row->parent()->text(0), QStringLiteral("Company"));
        QCOMPARE(row->data(0, SubtitleRole).toString(), QStringLiteral("Pumps · 1 tag"));
        QCOMPARE(row->toolTip(0), QStringLiteral("Pump faceplate\nRunning state and speed"));
        // The posted document carries no id, so it is looked up: the row stores an index into the
        // palette's templates, and the entry there has the id.
        const QString id = palette.templates().at(row->data(0, TemplateIndexRole).toInt()).id;
        using Bytes = std::function<void(bool, QByteArray)>;
        const auto picture = await<bool, QByteArray>([this, id](Bytes cb) { m_client->fetchPaletteTemplateThumbnail(id, cb); });
        QVERIFY(std::get<0>(picture));
        // The picture arrives after the rows were built and is matched to its template by source
        // and id together.
        palette.setTemplateThumbnail("company", id, QImage::fromData(std::get<1>(picture), "PNG"));
        palette.findChild<QLineEdit *>("componentPaletteSearch")->setText("pump");
        // The search runs with the picture already set, and the template must still be the only
        // one of its kind shown.
        QCOMPARE(shownRows(palette, Template), QStringList{"Pump faceplate"});
    }

    void screenshotsInBothThemes()
    {
        const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
        QDir().mkpath(folder);
        // Fetched once, so both pictures show the same entries.
        const QList<palettetemplate::Entry> entries = gatewayTemplates();
        for (const OstrelTheme theme : {OstrelTheme::Daylight, OstrelTheme::Night}) {
            // The theme is set before the palette is constructed, so each pass builds a fresh
            // palette under its own theme.
            setTheme(theme);
            ComponentPalette palette;
            palette.resize(300, 720);
            palette.show();
            QVERIFY(QTest::qWaitForWindowExposed(&palette, 30000));
            palette.setTemplates(entries);
            for (const char *collapsed : {"Components", "Process"})
                paletteRow(palette, collapsed)->setExpanded(false);
            // value(0) gives a default entry for an empty list, where at(0) would assert.
            const QString id = entries.value(0).id;
            using Bytes = std::function<void(bool, QByteArray)>;
            const auto picture = await<bool, QByteArray>([this, id](Bytes cb) { m_client->fetchPaletteTemplateThumbnail(id, cb); });
            palette.setTemplateThumbnail("company", id, QImage::fromData(std::get<1>(picture), "PNG"));
            // The capture reads the window from another process, so painting and pending events
            // have to be finished first.
            palette.repaint();
            QCoreApplication::processEvents();
            const QString name = theme == OstrelTheme::Night ? QStringLiteral("palette-night.png") : QStringLiteral("palette-daylight.png");
            // ImageMagick's import takes the window by its X11 id. QProcess::execute waits for it
            // and returns its exit code, or a negative number if it could not start or crashed, so
            // 0 is the only success.
            QCOMPARE(QProcess::execute("import", {"-window", QString::number(palette.winId()), folder + '/' + name}), 0);
        }
        // The theme is shared by the whole process, so it is put back for whatever runs next.
        setTheme(OstrelTheme::Daylight);
    }
};

TESSAN_TEST(TestPaletteRoad)

} // namespace paletteroad
#include "TestPaletteRoad.moc"
