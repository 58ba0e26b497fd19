#include "TessanTestRegistry.h"
#include "model/ModelTestSupport.h"

#include "model/ProblemsValidation.h"

#include <QSignalSpy>
#include <QTest>

namespace problemsvalidation {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;

namespace {

struct PendingRequest {
    QStringList paths;
    ProblemsValidation::TagValidationDone done;
};

QVariantMap modelWithPaths(int count)
{
    QVariantList children;
    for (int i = 0; i < count; ++i)
        children << QVariantMap{{QStringLiteral("id"), QStringLiteral("c%1").arg(i)},
                                {QStringLiteral("bindings"),
                                 QVariantMap{{QStringLiteral("v"), QVariantMap{{QStringLiteral("type"), QStringLiteral("tag")},
                                                                            {QStringLiteral("path"), QStringLiteral("[D]T%1").arg(i)}}}}}};
    return {{QStringLiteral("screens"),
             QVariantList{QVariantMap{{QStringLiteral("name"), QStringLiteral("S")},
                                      {QStringLiteral("root"), QVariantMap{{QStringLiteral("type"), QStringLiteral("coordinate")},
                                                                           {QStringLiteral("children"), children}}}}}}};
}

} // namespace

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

        // No tag path: local findings at once, nothing asked.
        run.run(QVariantMap{{QStringLiteral("screens"), QVariantList{QVariantMap{{QStringLiteral("name"), QStringLiteral("E")}}}}});
        QCOMPARE(shown.count(), 1);
        QCOMPARE(shown.last().at(0).value<QList<projectindex::Problem>>().size(), 1);

        run.run(modelWithPaths(1));
        QCOMPARE(unavailable.takeFirst().at(0).toString(), QStringLiteral("no Kestor connection"));

        run.setTagValidator([&requests](const QStringList &paths, ProblemsValidation::TagValidationDone done) {
            requests << PendingRequest{paths, std::move(done)};
        });
        const QVariantMap project = sampleProject().toVariantMap();
        run.run(project);
        run.run(project);
        QCOMPARE(requests.size(), 2);
        // Screen paths first, then module paths; each once.
        QCOMPARE(requests[0].paths, (QStringList{"[DEFAULT]Line1/Speed", "[DEFAULT]Line1/Run", "[DEFAULT]Line1/Ack",
                                                 "[DEFAULT]Line1/Out"}));
        requests[0].done(true, {QStringLiteral("[DEFAULT]Line1/Speed")}, {});
        QTest::qWait(0);
        QCOMPARE(shown.count(), 1); // an older answer is dropped
        requests[1].done(true, {QStringLiteral("[DEFAULT]Line1/Speed"), QStringLiteral("[DEFAULT]Line1/Ack")}, {});
        QCOMPARE(shown.count(), 1); // handled after the current event
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 2, 30000);
        QStringList rows;
        for (const projectindex::Problem &p : shown.last().at(0).value<QList<projectindex::Problem>>())
            rows << p.severity + QLatin1Char(' ') + p.code + QLatin1Char(' ') + p.screenName + QLatin1Char(' ') + p.message;
        QVERIFY2(rows.first() == QStringLiteral("error brokenTagPath Overview Tag not found: [DEFAULT]Line1/Speed"), qPrintable(rows.join('\n')));
        QVERIFY(rows.contains(QStringLiteral("error pipelineNode Pipeline: Main Tag not found: [DEFAULT]Line1/Ack")));
        QVERIFY(rows.contains(QStringLiteral("error noRecognisedContainer  Screen has no 'root' container and no legacy 'widgets' array — nothing on it can be rendered, edited, or validated.")) == false);
        QVERIFY(std::none_of(rows.begin(), rows.end(), [](const QString &r) { return r.startsWith(QLatin1String("hint")); }));

        run.run(modelWithPaths(2001));
        QCOMPARE(requests.last().paths.size(), 2000);
        requests.last().done(false, {}, {});
        QTRY_COMPARE_WITH_TIMEOUT(unavailable.count(), 1, 30000);
        QCOMPARE(unavailable.last().at(0).toString(), QStringLiteral("request failed"));
        run.run(modelWithPaths(2001));
        requests.last().done(true, {}, {});
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 3, 30000);
        QCOMPARE(shown.last().at(0).value<QList<projectindex::Problem>>().last().code, QStringLiteral("validationTruncated"));
    }
};

TESSAN_TEST(TestProblemsValidation)

} // namespace problemsvalidation
#include "TestProblemsValidation.moc"
