/*
 * Checks text search over a project and the collection of tag references, against a sample project
 * and small component trees written as JSON. Two helpers flatten results into strings, so each
 * comparison covers order as well as content. The sample is read both converted whole and as page
 * model members, and both forms must give equal results. The references collected from it then
 * feed the check for broken tag paths.
 */
#include "TessanTestRegistry.h"
#include "model/ModelTestSupport.h"

#include "model/PageModelEntries.h"
#include "model/ProjectSearch.h"
#include "model/TagReferences.h"

#include <QTest>

namespace searchandreferences {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;

namespace {

// An empty part leaves two bars side by side: the script hit, which belongs to no screen, reads
// "script||helpers|script: helpers".
QStringList labels(const QList<SearchHit> &hits)
{
    QStringList out;
    for (const SearchHit &hit : hits)
        out << hit.kind + QLatin1Char('|') + hit.screenName + QLatin1Char('|') + hit.name + QLatin1Char('|') + hit.label;
    return out;
}

// The screen name is left out of the string, which is why tagReferencesOfAComponent compares it
// separately.
QStringList locations(const QList<TagReference> &refs)
{
    QStringList out;
    for (const TagReference &ref : refs)
        out << ref.componentId + QLatin1Char(' ') + ref.location + QLatin1Char(' ') + ref.path;
    return out;
}

} // namespace

// Qt Test runs the private slots as test functions; one ending in _data fills the rows for the
// slot it is named after, with values streamed in the order of its addColumn calls. Since Q_OBJECT
// stands in a .cpp here, the .moc include at the end is needed to compile the generated code.
class TestSearchAndReferences : public QObject
{
    Q_OBJECT
private slots:
    void searchHits_data()
    {
        QTest::addColumn<QString>("needle");
        QTest::addColumn<QStringList>("hits");
        // The script name "helpers" holds an s, so a search for the bare letter would find
        // something; the expected list is empty all the same.
        QTest::newRow("one letter") << " s " << QStringList();
        QTest::newRow("name, any case") << "TITLE" << QStringList{"component|Overview|Title|props.meta.name: Title"};
        QTest::newRow("numbers in props are not text") << "1500" << QStringList();
        // The index counts every action of the event from zero, so [1] is the second action of
        // onClick.
        QTest::newRow("action target") << "line1/run"
                                       << QStringList{"action|Overview|Start|events.onClick[1].tagPath: [DEFAULT]Line1/Run"};
        QTest::newRow("handler action") << "refreshT"
                                        << QStringList{"action|Overview|Trend|messageHandlers[0].actions[0].scriptName: refreshTrend"};
        QTest::newRow("screen, query and script") << "helpers" << QStringList{"script||helpers|script: helpers"};
        QTest::newRow("legacy widgets") << "old" << QStringList{"component|Legacy|label|props.text: old"};
        // The expression is matched as it is written, quotes included, not by the value it would
        // give.
        QTest::newRow("binding expression") << "'line"
                                            << QStringList{"binding|Overview|Title|bindings.text.expression: 'Line ' + 1"};
        // One needle can hit a screen and a component on it. The screen comes first, with an empty
        // name part, since its name already stands in the screen part.
        QTest::newRow("screen name") << "overv"
                                     << QStringList{"screen||Overview|screen: Overview",
                                                    "component|Overview|Title|props.text: Line 1 overview"};
    }
    void searchHits()
    {
        QFETCH(QString, needle);
        QFETCH(QStringList, hits);
        QCOMPARE(labels(searchProject(sampleProject().toVariantMap(), needle)), hits);
        QCOMPARE(labels(searchProject(pageModelMembers(sampleProject()), needle)), hits);
    }

    // A value over 80 characters is cut to its first 77 plus three dots, which makes 80 again; one
    // of exactly 80 stays whole. The "x: " in front does not count towards the limit, so both
    // labels here are 83 long.
    void longValuesAreCut()
    {
        QList<SearchHit> hits;
        // The last argument becomes the part of the label before the colon; the empty ones do not
        // show in it.
        addSearchHit(hits, QString(100, QLatin1Char('a')), QStringLiteral("aa"), {}, {}, {}, {}, QStringLiteral("x"));
        addSearchHit(hits, QString(80, QLatin1Char('a')), QStringLiteral("aa"), {}, {}, {}, {}, QStringLiteral("x"));
        QCOMPARE(hits[0].label, QStringLiteral("x: ") + QString(77, QLatin1Char('a')) + QStringLiteral("..."));
        QCOMPARE(hits[1].label, QStringLiteral("x: ") + QString(80, QLatin1Char('a')));
    }

    void tagReferencesAndBrokenPaths()
    {
        // The model converted whole and as the designer holds it read alike.
        const QList<TagReference> refs = collectProjectTagReferences(sampleProject().toVariantMap());
        QCOMPARE(collectProjectTagReferences(pageModelMembers(sampleProject())), refs);
        QCOMPARE(locations(refs), (QStringList{"c-2 bindings.value.path [DEFAULT]Line1/Speed",
                                               "c-3 events.onClick[1].tagPath [DEFAULT]Line1/Run",
                                               "c-5 props.pens[0].tagPath [DEFAULT]Line1/Speed"}));
        // The second argument lists paths that were not found, not paths that exist: c-2 and c-5
        // name Line1/Speed and are both reported, one problem for each reference. The lower-case
        // entry does not match c-3's [DEFAULT]Line1/Run, so case counts here and there are two
        // problems, not three.
        const QList<projectindex::Problem> broken =
            findBrokenTagPaths(refs, {QStringLiteral("[DEFAULT]Line1/Speed"), QStringLiteral("[default]line1/run")});
        QCOMPARE(broken.size(), 2);
        // The problem takes over the screen, component and location of its reference, which lead
        // back to the place to mend.
        QCOMPARE(broken[0], (projectindex::Problem{"error", "brokenTagPath", "Tag not found: [DEFAULT]Line1/Speed", "Overview",
                                                   "c-2", "bindings.value.path"}));
        QCOMPARE(broken[1].componentId, QStringLiteral("c-5"));
    }

    // Every place a component names a tag, in the order it is listed, and what is left out.
    void tagReferencesOfAComponent_data()
    {
        QTest::addColumn<QByteArray>("component");
        QTest::addColumn<QStringList>("found");
        QTest::newRow("binding") << QByteArray(R"({"id":"a","bindings":{"value":{"type":"tag","path":"[D]T"}}})")
                                 << QStringList{"a bindings.value.path [D]T"};
        // A key that looks like QString::arg markers must come through unchanged. If the location
        // were built with chained arg calls, a later value would land inside the key.
        QTest::newRow("binding key with a percent sign")
            << QByteArray(R"({"id":"a","bindings":{"%1 %2":{"type":"tag","path":"[D]T"}}})")
            << QStringList{"a bindings.%1 %2.path [D]T"};
        // Four reasons to leave a binding out: b is not of type tag, c has a placeholder in its
        // path and so names no fixed tag, d has an empty path and e has none.
        QTest::newRow("binding not of a tag, placeholder, empty")
            << QByteArray(R"({"id":"a","bindings":{"b":{"type":"expr","path":"[D]X"},"c":{"type":"tag","path":"[D]{view.n}"},
                             "d":{"type":"tag","path":""},"e":{"type":"tag"}}})")
            << QStringList{};
        // The script action carries a tagPath too, but only the writeTag action counts. Its index
        // is still its place in the full list, so it is [1] and not [0].
        QTest::newRow("event actions") << QByteArray(R"({"id":"a","events":{"onClick":[{"type":"script","tagPath":"[D]S"},
                                                       {"type":"writeTag","tagPath":"[D]W"}],"onHover":[]}})")
                                       << QStringList{"a events.onClick[1].tagPath [D]W"};
        QTest::newRow("message handler actions")
            << QByteArray(R"({"id":"a","messageHandlers":[{"actions":[]},{"actions":[{"type":"writeTag","tagPath":"[D]M"}]}]})")
            << QStringList{"a messageHandlers[1].actions[0].tagPath [D]M"};
        // The pen with the empty path gives no reference but keeps its place in the count, so the
        // next one is pens[1].
        QTest::newRow("pens") << QByteArray(R"({"id":"a","props":{"pens":[{"tagPath":""},{"tagPath":"[D]P"}]}})")
                              << QStringList{"a props.pens[1].tagPath [D]P"};
        // Here the numbers are turned into text, 7 into "7" and 12 into "12", unlike in the
        // search, where a number in the props gives no hit.
        QTest::newRow("numbers where text belongs") << QByteArray(R"({"id":7,"bindings":{"v":{"type":"tag","path":12}}})")
                                                    << QStringList{"7 bindings.v.path 12"};
        // The expected order is bindings, events, message handlers, pens, then children, whatever
        // the order in the JSON. QJsonObject hands out its keys sorted, which would put children
        // right after bindings, so following the keys would fail this row.
        QTest::newRow("all of them, then the children")
            << QByteArray(R"({"id":"p","children":[{"id":"c","bindings":{"v":{"type":"tag","path":"[D]C"}}}],
                             "props":{"pens":[{"tagPath":"[D]P"}]},"messageHandlers":[{"actions":[{"type":"writeTag","tagPath":"[D]M"}]}],
                             "events":{"onClick":[{"type":"writeTag","tagPath":"[D]E"}]},"bindings":{"v":{"type":"tag","path":"[D]B"}}})")
            << QStringList{"p bindings.v.path [D]B", "p events.onClick[0].tagPath [D]E",
                           "p messageHandlers[0].actions[0].tagPath [D]M", "p props.pens[0].tagPath [D]P",
                           "c bindings.v.path [D]C"};
    }

    void tagReferencesOfAComponent()
    {
        QFETCH(QByteArray, component);
        QFETCH(QStringList, found);
        const QJsonObject root = QJsonDocument::fromJson(component).object();
        // A row with broken JSON would parse to an empty object and find no references, and a row
        // that expects none would then pass for the wrong reason.
        QVERIFY(!root.isEmpty());
        // Makes the row's component the root of a single screen named S, the least a model needs
        // for the collector to reach it.
        const QVariantMap model{{QStringLiteral("screens"),
                                 QVariantList{QVariantMap{{QStringLiteral("name"), QStringLiteral("S")},
                                                          {QStringLiteral("root"), root.toVariantMap()}}}}};
        const QList<TagReference> refs = collectProjectTagReferences(model);
        QCOMPARE(locations(refs), found);
        for (const TagReference &ref : refs)
            QCOMPARE(ref.screenName, QStringLiteral("S"));
    }

    void screensWithoutContainer()
    {
        // The first screen has a root with nothing in it and is reported. The second has no root
        // but a widgets list, and that is enough even though the list is empty.
        const QVariantMap model{{QStringLiteral("screens"),
                                 QVariantList{QVariantMap{{QStringLiteral("name"), QStringLiteral("Empty")},
                                                          {QStringLiteral("root"), QVariantMap()}},
                                              QVariantMap{{QStringLiteral("name"), QStringLiteral("Old")},
                                                          {QStringLiteral("widgets"), QVariantList()}}}}};
        const auto problems = screenContainerProblems(model);
        QCOMPARE(problems.size(), 1);
        QCOMPARE(problems[0].screenName, QStringLiteral("Empty"));
        QCOMPARE(problems[0].code, QStringLiteral("noRecognisedContainer"));
    }
};

TESSAN_TEST(TestSearchAndReferences)

} // namespace searchandreferences
#include "TestSearchAndReferences.moc"
