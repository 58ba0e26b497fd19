// A screen import that would show a view inside itself is refused whole.
#include "TessanTestRegistry.h"

#include "app/ScreenImportApply.h"
#include "model/EmbedLoops.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

namespace screenimportloops {

using namespace ostrel::tessan;

namespace {

// Builds a view with one embedded-view child for each name in `shown`, in that order. An empty
// list gives a view that shows nothing and so ends any chain of embeds that reaches it.
QJsonObject embedding(const QString &name, const QStringList &shown)
{
    QJsonArray children;
    for (const QString &view : shown)
        children.append(QJsonObject{{"id", "e-" + view}, {"type", "embedded-view"},
                                    {"props", QJsonObject{{"viewName", view}}}});
    return QJsonObject{{"name", name}, {"root", QJsonObject{{"id", "root"}, {"type", "coordinate"}, {"children", children}}}};
}

// Panel shows Main; Ring1 and Ring2 show each other already.
QJsonArray projectScreens()
{
    return {embedding("Main", {}), embedding("Panel", {"Main"}), embedding("Ring1", {"Ring2"}), embedding("Ring2", {"Ring1"})};
}

// The loop check takes the state before the import as a variant map, while the import works on
// JSON arrays; this turns one into the other.
QVariantMap modelOf(const QJsonArray &screens)
{
    return {{QStringLiteral("screens"), screens.toVariantList()}};
}

QStringList names(const QJsonArray &screens)
{
    QStringList out;
    for (const QJsonValue &screen : screens)
        out << screen.toObject().value("name").toString();
    return out;
}

} // namespace

class TestScreenImportLoops : public QObject
{
    Q_OBJECT
private slots:
    // "written" holds the names the import stored, and "loop" the path of views that starts and
    // ends at the same one. An empty loop means the import may go ahead.
    void aLoopTheImportClosesIsFound_data()
    {
        QTest::addColumn<QJsonArray>("file");
        QTest::addColumn<int>("choice");
        QTest::addColumn<QStringList>("written");
        QTest::addColumn<QStringList>("loop");
        // Panel already shows Main, so a Main that shows Panel closes the circle: Main, Panel,
        // Main.
        QTest::newRow("overwritten to show the view that shows it")
            << QJsonArray{embedding("Main", {"Panel"})} << int(CollisionChoice::Overwrite) << QStringList{"Main"}
            << QStringList{"Main", "Panel", "Main"};
        // Panel still shows the old Main, which shows nothing, so Main_2 leads to Panel, then
        // Main, and stops.
        QTest::newRow("renamed: the copy shows Panel, nothing shows the copy")
            << QJsonArray{embedding("Main", {"Panel"})} << int(CollisionChoice::Rename) << QStringList{"Main_2"} << QStringList{};
        QTest::newRow("a new view showing itself")
            << QJsonArray{embedding("Solo", {"Solo"})} << int(CollisionChoice::Rename) << QStringList{"Solo"}
            << QStringList{"Solo", "Solo"};
        // X2 leads to Z, Y, X and then Main, which shows nothing: a long chain is not a loop.
        QTest::newRow("a chain of new views into the project")
            << QJsonArray{embedding("X", {"Main"}), embedding("Y", {"X"}), embedding("Z", {"Y"}), embedding("X2", {"Z"})}
            << int(CollisionChoice::Rename) << QStringList{"X", "Y", "Z", "X2"} << QStringList{};
        QTest::newRow("a new view shown by the one it shows")
            << QJsonArray{embedding("A", {"B"}), embedding("B", {"A"})} << int(CollisionChoice::Rename)
            << QStringList{"A", "B"} << QStringList{"A", "B", "A"};
        // Ring1 is written again with the embed it had before. Its loop is in the state before the
        // import too, so it is not held against the import.
        QTest::newRow("a loop the project held already stays its own business")
            << QJsonArray{embedding("Ring1", {"Ring2"})} << int(CollisionChoice::Overwrite) << QStringList{"Ring1"}
            << QStringList{};
        // Main is taken, so the file's Main is left out, and with it the embed that would have
        // closed the loop.
        QTest::newRow("skipped, nothing written") << QJsonArray{embedding("Main", {"Panel"})} << int(CollisionChoice::Skip)
                                                  << QStringList{} << QStringList{};
    }
    void aLoopTheImportClosesIsFound()
    {
        QFETCH(QJsonArray, file);
        QFETCH(int, choice);
        const QJsonArray before = projectScreens();
        ScreenImportCounts counts;
        // The plan settles each view's name and the apply step fills `counts`. The result is a
        // separate array, so `before` is still there to compare with.
        const QJsonArray after = applyScreenImport(before, planScreenImport(file, names(before), CollisionChoice(choice)),
                                                   QStringLiteral("2026-12-30T00:00:00Z"), counts);
        QTEST(counts.written, "written");
        // Needs all three: the old state to know loops that were there already, the new screens to
        // follow embeds through, and the written names.
        const QStringList loop = screenImportEmbedLoop(modelOf(before), after, counts.written);
        QTEST(loop, "loop");
        // The message is built only for a loop that was found; with an empty list there is nothing
        // to refuse.
        if (!loop.isEmpty())
            QCOMPARE(screenImportLoopMessage(loop),
                     QStringLiteral("Refusing to import — %1\n\nNothing was imported.").arg(embedLoopMessage(loop)));
    }
};

TESSAN_TEST(TestScreenImportLoops)

} // namespace screenimportloops
#include "TestScreenImportLoops.moc"
