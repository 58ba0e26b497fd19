/*
 * Feeds small project models to ProblemsValidation and checks the problem lists it signals, plus
 * the tag references that collectModuleTagReferences finds. A run is asynchronous: run() has a
 * worker walk the model, the tag validator may then be asked about paths, and problemsReady
 * delivers the findings as argument 0 and the reason for a failed tag check as argument 1. Tests
 * answer the validator at once or keep its callback for later, which lets them overlap two runs in
 * a chosen order. Spies accumulate rounds, so expected counts build on earlier steps.
 */
#include "TessanTestRegistry.h"
#include "WorkerStepHold.h"
#include "model/ModelTestSupport.h"

#include "model/ProblemsValidation.h"

#include <QSignalSpy>
#include <QTest>

namespace problemsvalidation {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;

namespace {

// Keeps the callback next to the paths it was asked about, so a test can answer late or after a
// newer run has started. The callback takes a success flag, the paths that were not found, and an
// error text.
struct PendingRequest {
    QStringList paths;
    ProblemsValidation::TagValidationDone done;
};

// Builds one screen "S" whose components c0, c1 and so on each bind a different tag: a count of 2
// gives [D]T0 and [D]T1. The paths must differ because repeated paths are asked once, which would
// make the request smaller than count.
QVariantMap modelWithPaths(int count)
{
    QVariantList children;
    for (int i = 0; i < count; ++i)
        children << QVariantMap{{QStringLiteral("id"), QStringLiteral("c%1").arg(i)},
                                {QStringLiteral("bindings"),
                                 QVariantMap{{QStringLiteral("v"), QVariantMap{{QStringLiteral("type"), QStringLiteral("tag")},
                                                                            {QStringLiteral("path"), QStringLiteral("[D]T%1").arg(i)}}}}}};
    // The root container is present even for a count of 0, so this screen adds no
    // noRecognisedContainer finding of its own.
    return {{QStringLiteral("screens"),
             QVariantList{QVariantMap{{QStringLiteral("name"), QStringLiteral("S")},
                                      {QStringLiteral("root"), QVariantMap{{QStringLiteral("type"), QStringLiteral("coordinate")},
                                                                           {QStringLiteral("children"), children}}}}}}};
}

} // namespace

// Each slot creates its own ProblemsValidation, so no run carries over between tests. The 30000 ms
// in the QTRY macros is an upper bound; they return as soon as the condition holds.
class TestProblemsValidation : public QObject
{
    Q_OBJECT
private slots:
    void runsAndAnswers()
    {
        ProblemsValidation run;
        QList<PendingRequest> requests;
        QSignalSpy shown(&run, &ProblemsValidation::problemsReady);
        QSignalSpy unavailable(&run, &ProblemsValidation::validationUnavailable);

        // No tag path: local findings, nothing asked.
        run.run(QVariantMap{{QStringLiteral("screens"), QVariantList{QVariantMap{{QStringLiteral("name"), QStringLiteral("E")}}}}});
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, 30000);
        // The one finding comes from screen "E" having no root container.
        QCOMPARE(shown.last().at(0).value<QList<projectindex::Problem>>().size(), 1);

        // No validator is set yet, so the run must still finish by itself and give the missing
        // connection as its reason.
        run.run(modelWithPaths(1));
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 2, 30000);
        // takeLast() also removes the round from the spy, leaving one entry. The counts below
        // continue from 1, not from 2.
        QCOMPARE(shown.takeLast().at(1).toString(), QStringLiteral("no Kestor connection"));

        run.setTagValidator([&requests](const QStringList &paths, ProblemsValidation::TagValidationDone done) {
            requests << PendingRequest{paths, std::move(done)};
        });
        const QVariantMap project = sampleProject().toVariantMap();
        run.run(project);
        // Waiting for the first request before running again makes sure both runs reach the
        // validator; otherwise the first could be overtaken during its walk and never ask.
        QTRY_COMPARE_WITH_TIMEOUT(requests.size(), 1, 30000);
        run.run(project);
        QTRY_COMPARE_WITH_TIMEOUT(requests.size(), 2, 30000);
        // Screen paths first, then module paths; each once.
        QCOMPARE(requests[0].paths, (QStringList{"[DEFAULT]Line1/Speed", "[DEFAULT]Line1/Run", "[DEFAULT]Line1/Ack",
                                                 "[DEFAULT]Line1/Out"}));
        // Answers the overtaken run with a missing tag. If it were accepted, a round would appear
        // once the event loop has turned.
        requests[0].done(true, {QStringLiteral("[DEFAULT]Line1/Speed")}, {});
        QTest::qWait(0);
        QCOMPARE(shown.count(), 1); // an older answer is dropped
        requests[1].done(true, {QStringLiteral("[DEFAULT]Line1/Speed"), QStringLiteral("[DEFAULT]Line1/Ack")}, {});
        QCOMPARE(shown.count(), 1); // handled after the current event
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 2, 30000);
        QStringList rows;
        // Flattens each problem to "severity code screenName message". For module findings the
        // screenName slot holds the scope, such as "Pipeline: Main".
        for (const projectindex::Problem &p : shown.last().at(0).value<QList<projectindex::Problem>>())
            rows << p.severity + QLatin1Char(' ') + p.code + QLatin1Char(' ') + p.screenName + QLatin1Char(' ') + p.message;
        // The screen's broken path has to be the first row, ahead of the pipeline's.
        QVERIFY2(rows.first() == QStringLiteral("error brokenTagPath Overview Tag not found: [DEFAULT]Line1/Speed"), qPrintable(rows.join('\n')));
        QVERIFY(rows.contains(QStringLiteral("error pipelineNode Pipeline: Main Tag not found: [DEFAULT]Line1/Ack")));
        QVERIFY(rows.contains(QStringLiteral("error noRecognisedContainer  Screen has no 'root' container and no legacy 'widgets' array — nothing on it can be rendered, edited, or validated.")) == false);
        QVERIFY(std::none_of(rows.begin(), rows.end(), [](const QString &r) { return r.startsWith(QLatin1String("hint")); }));

        // One path more than a request carries: of 2001 distinct paths 2000 are sent, and the cut
        // is reported as a finding of its own once an answer succeeds.
        run.run(modelWithPaths(2001));
        QTRY_COMPARE_WITH_TIMEOUT(requests.size(), 3, 30000);
        QCOMPARE(requests.last().paths.size(), 2000);
        // A failure with an empty error text still needs something to show, hence the general
        // reason below.
        requests.last().done(false, {}, {});
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 3, 30000);
        QCOMPARE(shown.last().at(1).toString(), QStringLiteral("request failed"));
        run.run(modelWithPaths(2001));
        QTRY_COMPARE_WITH_TIMEOUT(requests.size(), 4, 30000);
        requests.last().done(true, {}, {});
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 4, 30000);
        // The truncation notice closes the list, after the findings themselves, and the reason
        // stays empty because the check did succeed.
        QCOMPARE(shown.last().at(0).value<QList<projectindex::Problem>>().last().code, QStringLiteral("validationTruncated"));
        QVERIFY(shown.last().at(1).toString().isEmpty());
        QCOMPARE(unavailable.count(), 0);
    }

    // What the designer finds itself is listed whether or not the gateway can check the tag
    // paths, and whether or not there is a tag path to check; a failed check says why.
    void localFindingsStayWhenTheTagCheckCannotRun_data()
    {
        // "error" is what the validator answers and "reason" is what must come out in argument 1.
        // "connected" decides whether a validator is set at all.
        QTest::addColumn<bool>("connected");
        QTest::addColumn<int>("tagPaths");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("tagMissing");
        QTest::newRow("no tag path to check") << true << 0 << true << "" << "" << false;
        QTest::newRow("checked, one tag missing") << true << 1 << true << "" << "" << true;
        QTest::newRow("no gateway connection") << false << 1 << true << "" << "no Kestor connection" << false;
        QTest::newRow("the gateway refuses") << true << 1 << false << "HTTP 403" << "HTTP 403" << false;
        // The error is a single space: text that is blank after trimming counts as no reason, so
        // the general one replaces it.
        QTest::newRow("a failure without a reason") << true << 1 << false << " " << "request failed" << false;
    }
    void localFindingsStayWhenTheTagCheckCannotRun()
    {
        QFETCH(bool, connected);
        QFETCH(int, tagPaths);
        QFETCH(bool, ok);
        QFETCH(QString, error);
        // "reason" is not fetched here because QTEST at the end reads that column by its name.
        QFETCH(bool, tagMissing);
        ProblemsValidation run;
        // This validator answers before it returns, so the callback must also work when called
        // from inside the request. On success it reports each asked path as missing.
        if (connected)
            run.setTagValidator([&](const QStringList &paths, ProblemsValidation::TagValidationDone done) {
                done(ok, ok ? paths : QStringList(), error);
            });
        // The fields are severity, code, message, screen, component and location, in that order;
        // "S" is therefore the screen name that the rows below show.
        const projectindex::Problem bindingError{QStringLiteral("error"), QStringLiteral("bindingError"),
                                                 QStringLiteral("Binding failed to evaluate (x + )"),
                                                 QStringLiteral("S"), QStringLiteral("c0"), QStringLiteral("props.text")};
        // Binding errors are handed in from outside rather than found by the walk, and they must
        // be set before run() to appear in its round.
        run.setBindingErrorProblems({bindingError});
        QSignalSpy shown(&run, &ProblemsValidation::problemsReady);
        QSignalSpy unavailable(&run, &ProblemsValidation::validationUnavailable);
        // One view with a bound component (or none), one with no container at all.
        QVariantMap model = modelWithPaths(tagPaths);
        // toList() returns a copy, so the extended list has to be inserted into the model again.
        QVariantList screens = model.value(QStringLiteral("screens")).toList();
        screens << QVariantMap{{QStringLiteral("name"), QStringLiteral("Bare")}};
        model.insert(QStringLiteral("screens"), screens);
        run.run(model);
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, 30000);
        QCOMPARE(unavailable.count(), 0);
        QStringList rows;
        for (const projectindex::Problem &p : shown.first().at(0).value<QList<projectindex::Problem>>())
            rows << p.code + QLatin1Char(' ') + p.screenName;
        // The order is part of the check: missing tags, then binding errors, then structural
        // findings. With one missing tag the rows are brokenTagPath S, bindingError S,
        // noRecognisedContainer Bare.
        QStringList expected{"bindingError S", "noRecognisedContainer Bare"};
        if (tagMissing)
            expected.prepend(QStringLiteral("brokenTagPath S"));
        QCOMPARE(rows, expected);
        QTEST(shown.first().at(1).toString(), "reason");
    }

    // Views shown inside each other (brought by an import or a pull) are named, once per loop,
    // on the first view of it; a view showing another that shows nothing back is no finding.
    void embedLoopsAreListed()
    {
        ProblemsValidation run;
        QSignalSpy shown(&run, &ProblemsValidation::problemsReady);
        // Each embedded view gets the id "e-" plus the name of the view it shows, so the expected
        // componentId tells which embedding closes the loop.
        const auto viewShowing = [](const char *name, QStringList shows) {
            QVariantList children;
            for (const QString &view : shows)
                children << QVariantMap{{"id", "e-" + view}, {"type", "embedded-view"}, {"props", QVariantMap{{"viewName", view}}}};
            return QVariantMap{{"name", QString::fromLatin1(name)},
                               {"root", QVariantMap{{"id", "root"}, {"type", "coordinate"}, {"children", children}}}};
        };
        // Main and Panel show each other, Panel also shows Pump, and Self shows itself. Pump shows
        // nothing, so the step from Panel to Pump must not be listed.
        run.run(QVariantMap{{"screens", QVariantList{viewShowing("Main", {"Panel"}), viewShowing("Panel", {"Main", "Pump"}),
                                                     viewShowing("Pump", {}), viewShowing("Self", {"Self"})}}});
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, 30000);
        QStringList rows;
        for (const projectindex::Problem &p : shown.first().at(0).value<QList<projectindex::Problem>>())
            rows << QStringList{p.severity, p.code, p.screenName, p.componentId, p.location, p.message}.join(QLatin1Char(' '));
        // The two-view loop appears under Main and not again under Panel. A view showing itself is
        // a loop of length one and gets the same wording.
        QCOMPARE(rows, (QStringList{
                           "error embedLoop Main e-Panel props.viewName \"Main\" shows itself (Main → Panel → Main): the loop is drawn without end. "
                           "Remove one of its embedded views.",
                           "error embedLoop Self e-Self props.viewName \"Self\" shows itself (Self → Self): the loop is drawn without end. "
                           "Remove one of its embedded views."}));
    }

    // A missing tag of a pipeline or a node script is listed under it, at its node, with where
    // the node holds the path: the node's kind, whatever the pipeline or script is called.
    void moduleTagPathsSayWhichNodeHoldsThem()
    {
        const auto node = [](const char *id, const char *type, QVariantMap props) {
            return QVariantMap{{"id", id}, {"type", type}, {"props", props}};
        };
        // The second node has an empty "tag", so its path is taken from "target". Both nodes
        // report the same location text, whichever key held the path.
        const QVariantList pipelineNodes{node("tag", "set-property", {{"tag", "[D]Gone/Tag"}}),
                                         node("target", "set-property", {{"tag", ""}, {"target", "[D]Gone/Target"}})};
        // The write path is padded with spaces and is expected back trimmed.
        const QVariantList graphNodes{node("read", "read-tag", {{"path", "[D]Gone/Read"}, {"variable", "level"}}),
                                      node("write", "write-tag", {{"path", " [D]Gone/Write "}, {"value", "1"}}),
                                      node("value", "tag-value", {{"path", "[D]Gone/Value"}})};
        const QVariantMap model{
            {"alarmPipelines", QVariantMap{{"pipelines", QVariantList{QVariantMap{{"id", "p"}, {"name", "Tank alarms"},
                                                                                  {"nodes", pipelineNodes}}}}}},
            {"scripts", QVariantList{QVariantMap{{"name", "OnLevel"}, {"kind", "node"}, {"graph", QVariantMap{{"nodes", graphNodes}}}}}}};
        // Calls the collector directly, without a run or a worker, so the references can be
        // compared in the order they are found: pipelines first, then scripts.
        QStringList refs;
        for (const ModuleTagReference &ref : collectModuleTagReferences(model))
            refs << QStringList{ref.path, ref.scope, ref.code, ref.nodeId, ref.location}.join(QLatin1Char('|'));
        QCOMPARE(refs, (QStringList{"[D]Gone/Tag|Pipeline: Tank alarms|pipelineNode|tag|Set Property: target",
                                    "[D]Gone/Target|Pipeline: Tank alarms|pipelineNode|target|Set Property: target",
                                    "[D]Gone/Read|Script: OnLevel|scriptNode|read|Read tag: tag path",
                                    "[D]Gone/Write|Script: OnLevel|scriptNode|write|Write tag: tag path",
                                    "[D]Gone/Value|Script: OnLevel|scriptNode|value|Tag value: tag path"}));
    }

    // The project is walked on a worker, over the copy it was given: what is shown follows the
    // latest edit; a run overtaken by another (walked or not, asked of the gateway or not) is
    // dropped, and so is its answer.
    void theLatestEditIsShownAndAStaleRunDropped()
    {
        // Names the worker step to stop and starts without holding it; setHolding() switches the
        // hold on and off below.
        WorkerStepHold hold("checking the project for problems", false);
        ProblemsValidation run;
        QList<PendingRequest> requests;
        run.setTagValidator([&requests](const QStringList &paths, ProblemsValidation::TagValidationDone done) {
            requests << PendingRequest{paths, std::move(done)};
        });
        QSignalSpy shown(&run, &ProblemsValidation::problemsReady);
        // A view with no container: one finding, named after the view.
        const auto bare = [](const char *view) {
            return QVariantMap{{QStringLiteral("screens"), QVariantList{QVariantMap{{QStringLiteral("name"), QString::fromLatin1(view)}}}}};
        };
        // Joins the view names of all rounds so far, so a stale round would show up as an extra
        // name even if a later one followed it.
        const auto shownViews = [&shown] {
            QStringList views;
            for (const QList<QVariant> &round : std::as_const(shown))
                for (const projectindex::Problem &p : round.at(0).value<QList<projectindex::Problem>>())
                    views << p.screenName;
            return views;
        };

        // Asked while the worker is busy with an earlier run: only the latest is walked.
        hold.setHolding(true);
        run.run(bare("A"));
        run.run(bare("C"));
        hold.letGo(2);
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, 30000);
        // Asked back to back, nothing in between: walked or not, the first is never shown.
        hold.setHolding(false);
        run.run(bare("D"));
        run.run(bare("E"));
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 2, 30000);
        run.run(bare("F"));
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 3, 30000);
        // A and D are absent: each was overtaken before its findings could be shown.
        QCOMPARE(shownViews(), (QStringList{"C", "E", "F"}));

        // The gateway's answer to a run edited since comes back while the new run is walked.
        run.run(modelWithPaths(1));
        QTRY_COMPARE_WITH_TIMEOUT(requests.size(), 1, 30000);
        // The hold goes on before the second run starts, which keeps that run in its walk while
        // the first run's answer arrives.
        hold.setHolding(true);
        run.run(modelWithPaths(2));
        requests.first().done(true, {QStringLiteral("[D]T0")}, {});
        // Lets queued events run, so an answer that was wrongly accepted would have time to raise
        // the count.
        QTest::qWait(0);
        QCOMPARE(shown.count(), 3);
        hold.letGo();
        QTRY_COMPARE_WITH_TIMEOUT(requests.size(), 2, 30000);
        QCOMPARE(requests.last().paths, (QStringList{"[D]T0", "[D]T1"}));
        requests.last().done(true, {QStringLiteral("[D]T1")}, {});
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 4, 30000);
        // Two paths were asked and one was reported missing, so there is one row. A row for T0
        // would mean the dropped answer had leaked into this round.
        const QList<projectindex::Problem> rows = shown.last().at(0).value<QList<projectindex::Problem>>();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().message, QStringLiteral("Tag not found: [D]T1"));
    }

    // The gateway's answer is matched against every reference of the project on the worker too;
    // a match of a run edited since is dropped.
    void theAnswerIsMatchedOffTheGuiThread()
    {
        // Holds from the start, so the first match stops as soon as the worker reaches it.
        WorkerStepHold matching("matching the tag references");
        ProblemsValidation run;
        QList<PendingRequest> requests;
        run.setTagValidator([&requests](const QStringList &paths, ProblemsValidation::TagValidationDone done) {
            requests << PendingRequest{paths, std::move(done)};
        });
        QSignalSpy shown(&run, &ProblemsValidation::problemsReady);
        run.run(modelWithPaths(2));
        QTRY_COMPARE_WITH_TIMEOUT(requests.size(), 1, 30000);
        requests.first().done(true, {QStringLiteral("[D]T0")}, {});
        QTRY_COMPARE_WITH_TIMEOUT(matching.reached(), 1, 30000);
        // Reaching this line while the match is held shows that the GUI thread is not waiting for
        // it.
        QCOMPARE(shown.count(), 0);

        // Overtakes the first run while its match is still held; releasing it afterwards lets a
        // stale match finish, and its result must go nowhere.
        run.run(modelWithPaths(3));
        matching.letAllGo();
        QTRY_COMPARE_WITH_TIMEOUT(requests.size(), 2, 30000);
        // [D]T2 exists in the three-path model but not in the two-path one, so the row below can
        // come only from the second run.
        requests.last().done(true, {QStringLiteral("[D]T2")}, {});
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, 30000);
        const QList<projectindex::Problem> rows = shown.first().at(0).value<QList<projectindex::Problem>>();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().message, QStringLiteral("Tag not found: [D]T2"));
        // Both answers reached the matching step, yet one round was shown: the first result was
        // dropped after its match had begun.
        QCOMPARE(matching.reached(), 2);
    }
};

TESSAN_TEST(TestProblemsValidation)

} // namespace problemsvalidation
#include "TestProblemsValidation.moc"
