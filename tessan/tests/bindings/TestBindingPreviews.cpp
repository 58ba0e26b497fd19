// The binding manager's live outputs against the real gateway (through a relay
// that counts the requests): the chain preview of a tag, one tag read per pause
// in typing, expressions with references, scripts in the gateway's Python, named
// query rows, history, Apply's question when an output shows an error, and map
// rows the gateway skips kept as stored.
#include "TessanTestRegistry.h"

#include "BindingTestSupport.h"
#include "ShownCut.h"
#include "TestSupport.h"
#include "WorkerStepHold.h"
#include "clients/CountingProxy.h"
#include "clients/GatewayFixture.h"
#include "clients/TagProject.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTest>

namespace bindingpreviews {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;
using namespace bindingtest;

namespace {

// Longest wait for one polled condition. The QTRY macros return as soon as the condition holds, so
// the size of the limit costs time in a failing run, not in a passing one. The test of the stuck
// gateway has a longer limit of its own.
constexpr int kGatewayWaitMs = 20000;

// Reads the widget's text afresh at each call. The QTRY macros evaluate their expression again on
// each poll, so the tests pass this call to them; a string taken beforehand would go on showing
// the first state.
QString outputOf(QWidget *dialog, const char *name)
{
    return child<QPlainTextEdit>(dialog, name)->toPlainText();
}

} // namespace

// One gateway and one proxy serve the whole run, and Qt Test runs the slots in the order they are
// declared. The history test writes 1000 to 1299 into [DEFAULT]Tank/Level, so a test that expects
// its starting value 42 has to stand before that one. The proxy's request log is shared as well: a
// test either resets it or compares with a count it took first.
class TestBindingPreviews : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The order is forced: the port exists once the gateway has started, and the proxy needs
        // that port. The dialogs are then given the proxy's address instead of the gateway's,
        // which is what makes their requests countable.
        m_gateway = std::make_unique<GatewayFixture>(plantTagProject());
        QVERIFY(m_gateway->start());
        m_proxy = std::make_unique<CountingProxy>(m_gateway->port());
        m_context.baseUrl = m_proxy->baseUrl() + QStringLiteral("/");
        m_context.token = m_gateway->token();
        // The label c1 can be reached by its id and by the name Pump1 from its meta member. Its
        // size of 3 is a number the expression test adds up, and its text is what the property
        // binding of the stuck-gateway test points at.
        m_context.components = jsonList(R"([{"id":"c0","type":"coordinate","props":{},"children":[{"id":"c1","type":"label","props":{"meta":{"name":"Pump1"},"text":"On","size":3}}]}])");
        // This is the designer's list of queries, from which the page builds its parameter fields.
        // The default North matters to the query tests: they set another text, because a field set
        // to the text it already holds reports no change and would start no run.
        m_context.namedQueries = jsonList(R"([{"name":"Levels","queryType":"select","parameters":[{"name":"site","type":"string","defaultValue":"North"}]}])");
    }

    void cleanupTestCase()
    {
        // The proxy goes first, since it relays to a port that the gateway owns.
        m_proxy.reset();
        m_gateway.reset();
    }

    void tagValueThroughAMapStep()
    {
        // Reset before the dialog opens, so that the count below covers the requests made while it
        // is opening.
        m_proxy->reset();
        auto dialog = openDialog(json(R"({"path":"[DEFAULT]Tank/Level","transforms":[{"type":"map","outputType":"color","entries":[{"from":"value > 30","to":"\u0023ff0000"}],"fallback":"\u002300ff00"}]})"),
                                 m_context);
        QTRY_COMPARE_WITH_TIMEOUT(outputOf(dialog.get(), "bindingTagOutput"),
                                  QStringLiteral("Raw: 42\nT1 (Map): \"#ff0000\"\nFinal: \"#ff0000\""), kGatewayWaitMs);
        // One read of that tag; never the whole tag list.
        QCOMPARE(m_proxy->count(QStringLiteral("GET /api/tags/%5BDEFAULT%5DTank%2FLevel")), 1);
        QVERIFY(!m_proxy->requests().contains(QStringLiteral("GET /api/tags")));
        // The output shows no error, so Apply has nothing to ask and the dialog is already
        // accepted when the click returns. That is why the result is compared without polling.
        applyButton(dialog.get())->click();
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
    }

    // Map rows the gateway skips (input or output not text, or not an object at all) are shown
    // read-only and written back as stored, as is a fallback that is not text: what the editor sends
    // to the gateway yields what the stored step yields.
    void skippedMapRowsStayAsStored_data()
    {
        // The column readOnly has one entry per stored row, in row order, so its length is also
        // the number of rows the card has to show.
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QList<bool>>("readOnly");
        QTest::addColumn<QString>("finalLine");
        // Both arguments are raw JSON text, spliced in as they are. A text fallback therefore
        // brings its own quotes, while an object or array fallback is passed without them; this is
        // how the rows choose the JSON type under test.
        const auto step = [](const char *entries, const char *fallback) {
            return QByteArray(R"({"type":"map","outputType":"value","entries":)") + entries + R"(,"fallback":)" + fallback + "}";
        };
        const QString big = QStringLiteral("Final: \"big\"");
        const QString none = QStringLiteral("Final: \"none\"");
        // The tag's value is 42, so a gateway that took the number 42 as a condition would answer
        // hit. It skips that row, the second one matches because 42 > 30, and the final value is
        // big. The row with the boolean output ends the same way.
        QTest::newRow("number input") << step(R"([{"from":42,"to":"hit"},{"from":"value > 30","to":"big"}])", R"("none")")
                                      << QList<bool>{true, false} << big;
        QTest::newRow("boolean output") << step(R"([{"from":"42","to":true},{"from":"value > 30","to":"big"}])", R"("none")")
                                        << QList<bool>{true, false} << big;
        QTest::newRow("null input") << step(R"([{"from":null,"to":"hit"}])", R"("none")") << QList<bool>{true} << none;
        // Each of the two rows has one side that is not text, so both are skipped and the text
        // fallback is what remains, although the second condition reads 42 like the tag.
        QTest::newRow("object input, array output")
            << step(R"([{"from":{"v":42},"to":"hit"},{"from":"42","to":["hit"]}])", R"("none")") << QList<bool>{true, true}
            << none;
        QTest::newRow("output missing") << step(R"([{"from":"42"}])", R"("none")") << QList<bool>{true} << none;
        // None of the three entries is an object, yet each still gets a row of its own. That keeps
        // the number of rows and the order of the stored list intact.
        QTest::newRow("not an object") << step(R"(["42",42,null])", R"("none")") << QList<bool>{true, true, true} << none;
        // The row is an ordinary one and stays editable, but 1 does not match 42. The step then
        // needs its fallback, which is an object and not text, so the step fails instead of
        // yielding a value. The array fallback below fails alike with no rows at all.
        QTest::newRow("object fallback") << step(R"([{"from":"1","to":"one"}])", R"({"text":"none"})")
                                         << QList<bool>{false} << QStringLiteral("Final: (no value - step T1 failed)");
        QTest::newRow("array fallback") << step(R"([])", R"(["none"])") << QList<bool>{}
                                        << QStringLiteral("Final: (no value - step T1 failed)");
    }

    void skippedMapRowsStayAsStored()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QList<bool>, readOnly);
        QFETCH(QString, finalLine);
        const QByteArray record = R"({"type":"tag","path":"[DEFAULT]Tank/Level","transforms":[)" + stored + "]}";
        auto dialog = openDialog(json(record.constData()), m_context);
        // The card is looked up inside the tag page and not in the whole dialog, because other
        // pages have a transform chain of their own.
        auto *card = dialog->findChild<QWidget *>(QStringLiteral("bindingTagPage"))->findChild<QWidget *>(QStringLiteral("xformCard"));
        const QList<QLineEdit *> conditions = card->findChildren<QLineEdit *>(QStringLiteral("mapConditionEdit"));
        const QList<QLineEdit *> outputs = card->findChildren<QLineEdit *>(QStringLiteral("mapOutputEdit"));
        // Checked before the loop, which indexes both lists by the positions of readOnly.
        QCOMPARE(conditions.size(), readOnly.size());
        for (qsizetype i = 0; i < readOnly.size(); ++i) {
            QCOMPARE(conditions.at(i)->isReadOnly(), readOnly.at(i));
            QCOMPARE(outputs.at(i)->isReadOnly(), readOnly.at(i));
            // Typed into as the engineer would: a skipped row takes nothing.
            if (readOnly.at(i)) {
                // Keys sent to a read-only line edit change nothing. Had one of them got through,
                // the comparison of the written steps at the end would show it.
                QTest::keyClicks(conditions.at(i), QStringLiteral("1"));
                QTest::keyClicks(outputs.at(i), QStringLiteral("1"));
            }
        }
        QTRY_VERIFY2_WITH_TIMEOUT(outputOf(dialog.get(), "bindingTagOutput").endsWith(finalLine),
                                  qPrintable(outputOf(dialog.get(), "bindingTagOutput")), kGatewayWaitMs);
        if (finalLine.contains(QLatin1String("failed")))
            QVERIFY(outputOf(dialog.get(), "bindingTagOutput").contains(QLatin1String("map fallback must be text")));
        // In place before the click, because the two rows with a failing fallback open the
        // question whether to apply anyway. For the other rows nothing is asked and the answer
        // goes unused; polling the result covers both courses.
        DialogAnswerer answers({QStringLiteral("Apply anyway")});
        applyButton(dialog.get())->click();
        QTRY_COMPARE_WITH_TIMEOUT(dialog->result(), int(QDialog::Accepted), kGatewayWaitMs);
        // Compared as compact JSON text. QJsonObject keeps its keys sorted, so the order of
        // members makes no difference, while the types do: 42 and "42" are written differently.
        const auto compact = [](const QJsonArray &steps) { return QJsonDocument(steps).toJson(QJsonDocument::Compact); };
        QCOMPARE(compact(QJsonArray::fromVariantList(dialog->binding().value("transforms").toList())),
                 compact(QJsonDocument::fromJson("[" + stored + "]").array()));
    }

    void typingReadsTheTagOnce()
    {
        auto dialog = openDialog({}, m_context);
        auto *output = child<QPlainTextEdit>(dialog.get(), "bindingTagOutput");
        QLineEdit *path = tagPathLine(dialog.get());
        // Reset after the dialog is up, so what is counted is caused by the typing alone.
        m_proxy->reset();
        QTest::keyClicks(path, QStringLiteral("[DEFAULT]Pump/Speed"));
        // Compared at once, without polling: the notice comes from the text change itself and not
        // from a reply.
        QCOMPARE(output->toPlainText(), QStringLiteral("Loading current value…"));
        QTRY_COMPARE_WITH_TIMEOUT(output->toPlainText(), QStringLiteral("Raw: 25\nFinal: 25"), kGatewayWaitMs);
        // The argument is the beginning of the request line, so a read of a half-typed path would
        // be counted too. Nineteen characters were typed and one request went out, which means the
        // read waits for the pause after the last key.
        QCOMPARE(m_proxy->count(QStringLiteral("GET /api/tags/")), 1);

        // The provider in another case is another path.
        path->setText(QStringLiteral("[default]Pump/Speed"));
        QTRY_COMPARE_WITH_TIMEOUT(output->toPlainText(), QStringLiteral("Tag not found on the gateway: [default]Pump/Speed"),
                                  kGatewayWaitMs);
        // The state property marks the output as an error. The template path further down leaves
        // it empty, although its output shows a message and no value either.
        QCOMPARE(output->property("state").toString(), QStringLiteral("error"));
        // Without a provider nothing is asked; a template has no live value.
        m_proxy->reset();
        path->setText(QStringLiteral("Pump/Speed"));
        // Both of these answers are there as soon as the text is set, since they follow from the
        // path alone. The count of zero at the end covers the two paths together, the reset being
        // before the first.
        QCOMPARE(output->toPlainText(),
                 QStringLiteral("Tag not found: Pump/Speed\nA tag path starts with its provider, like [DEFAULT]."));
        path->setText(QStringLiteral("[DEFAULT]Area/{1}/Level"));
        QCOMPARE(output->toPlainText(),
                 QStringLiteral("This path has {...} parts that are filled in at runtime, so there is no live value here."));
        QCOMPARE(output->property("state").toString(), QString());
        QCOMPARE(m_proxy->count(QStringLiteral("GET /api/tags/")), 0);
    }

    // The expression breaks off after its operator, so the gateway cannot run the step. The output
    // then says twice that something is wrong: on the line of the step with the error, and on the
    // final line, which names T1.
    void failedStepAsksBeforeApplying()
    {
        auto dialog = openDialog(json(R"({"type":"tag","path":"[DEFAULT]Tank/Level","transforms":[{"type":"expression","expression":"value +"}]})"),
                                 m_context);
        QTRY_VERIFY_WITH_TIMEOUT(outputOf(dialog.get(), "bindingTagOutput").endsWith(QLatin1String("Final: (no value - step T1 failed)")),
                                 kGatewayWaitMs);
        QVERIFY(outputOf(dialog.get(), "bindingTagOutput").contains(QLatin1String("T1 (Expression): null   [ERROR] ")));
        DialogAnswerer answers({QStringLiteral("Cancel")});
        applyButton(dialog.get())->click();
        // Asked without waiting.
        QTRY_COMPARE_WITH_TIMEOUT(answers.seen.size(), 1, kGatewayWaitMs);
        QCOMPARE(answers.seen.first().title, QStringLiteral("Apply with an error?"));
        QVERIFY2(answers.seen.first().text.startsWith(QLatin1String("The live output shows an error:\nStep T1: ")),
                 qPrintable(answers.seen.first().text));
        // Cancel answers the question and not the dialog, so the binding is still open for
        // editing.
        QVERIFY(dialog->isVisible());
    }

    // What an output shows of the gateway's refusal also goes into Apply's question: 20 lines of
    // 500 characters of it at most there, whichever page refused.
    void refusalsAreAskedAboutCut_data()
    {
        // The proxy answers the request named by refused itself, with status, statusText and
        // answer. The column output names the widget that has to show the text in shown, and asked
        // is what Apply's question must contain. The last two differ where the page words the
        // error in its own way.
        QTest::addColumn<QByteArray>("binding");
        QTest::addColumn<QString>("refused");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("asked");
        QTest::addColumn<QByteArray>("statusText");
        // The two texts go over different limits. The first has 5000 lines of three letters, so
        // the number of lines has to be cut; the second is a single line of 100000 characters, so
        // its length has to be.
        const QString manyLines = QStringLiteral("why\n").repeated(5000);
        const QString longLine(100000, u'r');
        // A failed step is no failed request: the answer has status 200 and the failure stands in
        // the body, as ok false with an error text beside it.
        const auto failedStep = [](const QString &error) {
            return QJsonDocument(QJsonObject{{QStringLiteral("raw"), 42},
                                             {QStringLiteral("steps"),
                                              QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("expression")},
                                                                     {QStringLiteral("ok"), false},
                                                                     {QStringLiteral("error"), error}}}}})
                .toJson(QJsonDocument::Compact);
        };
        // The form of a refused request, one error member, which the row below sends with status
        // 500.
        const auto refusal = [](const QString &error) {
            return QJsonDocument(QJsonObject{{QStringLiteral("error"), error}}).toJson(QJsonDocument::Compact);
        };
        QTest::newRow("a tag's failed step, many lines")
            << QByteArray(R"({"type":"tag","path":"[DEFAULT]Tank/Level","transforms":[{"type":"expression","expression":"value + 1"}]})")
            << "POST /api/transforms/preview" << 200 << failedStep(manyLines) << "bindingTagOutput" << "[ERROR] why\nwhy"
            << "Step T1: why\nwhy" << QByteArray("Answered");
        QTest::newRow("an expression's failed step, one long line")
            << QByteArray(R"({"type":"expression","expression":"1 + 1"})") << "POST /api/transforms/preview" << 200
            << failedStep(longLine) << "bindingExpressionOutput" << "Error: rrrr" << "Error: rrrr"
            << QByteArray("Answered");
        QTest::newRow("a refused query, many lines")
            << QByteArray(R"({"type":"namedQuery","queryName":"Levels"})") << "POST /api/projects/Plant/named-queries/" << 500
            << refusal(manyLines) << "bindingQueryOutput" << "Query failed: why\nwhy"
            << "Query failed: why\nwhy" << QByteArray("Answered");
        // Said only on the status line, which the transport's text carries.
        QTest::newRow("a bound property's tag read, only the status line")
            << QByteArray(R"({"type":"property","path":"view.c2.props.text"})") << "GET /api/tags/" << 500 << QByteArray("{}")
            << "bindingPropertyOutput" << "Current tag values unavailable (" << "server replied: ssss" << QByteArray(8000, 's');
    }
    void refusalsAreAskedAboutCut()
    {
        QFETCH(QByteArray, binding);
        QFETCH(QString, refused);
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        QFETCH(QString, output);
        QFETCH(QString, shown);
        QFETCH(QString, asked);
        QFETCH(QByteArray, statusText);
        m_proxy->reset();
        // Set up before the dialog opens, because the tag, expression and property rows send the
        // request in question without further input. The query row sends it later, after the
        // project is set and its parameter changed.
        m_proxy->answerNextRequestTo(refused, status, answer, statusText);
        // A copy, so that the component added here stays out of the context the other tests share.
        DialogContext context = m_context;
        // A label whose text is bound to a tag: its current value is the tag's.
        context.components << json(R"({"id":"c2","type":"label","props":{},"bindings":{"text":{"type":"tag","path":"[DEFAULT]Pump/Speed"}}})");
        auto dialog = openDialog(json(binding.constData()), context);
        // A query runs in its project, once that is known and a parameter changes.
        if (output == QLatin1String("bindingQueryOutput")) {
            QTRY_COMPARE_WITH_TIMEOUT(outputOf(dialog.get(), "bindingQueryOutput"),
                                      QStringLiteral("Query preview needs an open project on a connected gateway."),
                                      kGatewayWaitMs);
            dialog->setProjectName(QStringLiteral("Plant"));
            child<QLineEdit>(dialog.get(), "bindingQueryParam_site")->setText(QStringLiteral("South"));
        }
        // Holds the characters that constData points to for as long as the polling below uses
        // them.
        const QByteArray outputName = output.toLatin1();
        QTRY_VERIFY_WITH_TIMEOUT(outputOf(dialog.get(), outputName.constData()).contains(shown), kGatewayWaitMs);
        DialogAnswerer answers({QStringLiteral("Cancel")});
        applyButton(dialog.get())->click();
        QTRY_COMPARE_WITH_TIMEOUT(answers.seen.size(), 1, kGatewayWaitMs);
        const QString question = answers.seen.first().text;
        // The failure message takes the first 200 characters, as the question can be very long
        // just when the cut under test does not happen.
        QVERIFY2(question.startsWith(QStringLiteral("The live output shows an error:\n")) && question.contains(asked),
                 qPrintable(question.left(200)));
        // The heading, the lines kept and the mark of the rest, a hint, the question.
        VERIFY_SHOWN_CUT(question, 26, 540);
    }

    // A text tag holding megabytes (a recipe, a JSON payload): its live output shows the start of
    // the text, cut, instead of laying the whole text out as one line, which held the designer.
    void aHugeTextValueIsShownCut_data()
    {
        QTest::addColumn<QByteArray>("binding");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("mebibytes");
        QTest::newRow("read, no steps") << QByteArray(R"({"type":"tag","path":"[DEFAULT]Tank/Level"})") << "Final: \"xxx" << 4;
        QTest::newRow("through a step")
            << QByteArray(R"({"type":"tag","path":"[DEFAULT]Tank/Level","transforms":[{"type":"expression","expression":"value"}]})")
            << "T1 (Expression): \"xxx" << 1;
    }
    void aHugeTextValueIsShownCut()
    {
        QFETCH(QByteArray, binding);
        QFETCH(QString, shown);
        QFETCH(int, mebibytes);
        // The step's answer repeats the text twice more, within what the designer reads of an answer.
        const QString huge(mebibytes * 1024 * 1024, u'x');
        // The proxy gives this reply to one read of the tag, and the value the gateway itself
        // holds stays 42. In the row with a step the large text then goes on to the gateway's own
        // preview, which returns it as the result of T1.
        const QJsonObject read{{QStringLiteral("path"), QStringLiteral("[DEFAULT]Tank/Level")},
                               {QStringLiteral("value"), huge},
                               {QStringLiteral("quality"), QStringLiteral("Good")}};
        m_proxy->reset();
        m_proxy->answerNextRequestTo(QStringLiteral("GET /api/tags/%5BDEFAULT%5DTank%2FLevel"), 200,
                                     QJsonDocument(read).toJson(QJsonDocument::Compact));
        auto dialog = openDialog(json(binding.constData()), m_context);
        QTRY_VERIFY2_WITH_TIMEOUT(outputOf(dialog.get(), "bindingTagOutput").contains(shown),
                                  qPrintable(outputOf(dialog.get(), "bindingTagOutput").left(300)), kGatewayWaitMs);
        const QString output = outputOf(dialog.get(), "bindingTagOutput");
        // 4 MiB of text is 4194304 characters, so an output below 10000 cannot hold the value or
        // even a hundredth of it.
        QVERIFY2(output.size() < 10000, qPrintable(output.left(200)));
        // The ellipsis stands inside the closing quote: the text is cut first and quoted
        // afterwards, so a shortened value still reads as a text.
        QVERIFY2(output.contains(QStringLiteral("x\u2026\"")), qPrintable(output.left(200)));
    }

    void aNewExpressionStepPassesTheValueThrough()
    {
        auto dialog = openDialog(json(R"({"type":"tag","path":"[DEFAULT]Tank/Level"})"), m_context);
        QTRY_COMPARE_WITH_TIMEOUT(outputOf(dialog.get(), "bindingTagOutput"), QStringLiteral("Raw: 42\nFinal: 42"),
                                  kGatewayWaitMs);
        auto *tagPage = dialog->findChild<QWidget *>(QStringLiteral("bindingTagPage"));
        // A new step starts as a Map; entry 2 of the type box then turns it into an Expression.
        // The wait before this makes sure that 42 has been read without a step first.
        tagPage->findChild<QPushButton *>(QStringLiteral("xformAddBtn"))->click();
        auto *card = tagPage->findChild<QWidget *>(QStringLiteral("xformCard"));
        card->findChild<QComboBox *>(QStringLiteral("xformTypeCombo"))->setCurrentIndex(2);
        // What the card starts with is an expression the gateway's transform language runs.
        QTRY_COMPARE_WITH_TIMEOUT(outputOf(dialog.get(), "bindingTagOutput"),
                                  QStringLiteral("Raw: 42\nT1 (Expression): 42\nFinal: 42"), kGatewayWaitMs);
        QCOMPARE(card->findChild<QPlainTextEdit *>(QStringLiteral("xformExpressionEdit"))->toPlainText(),
                 QStringLiteral("value"));
    }

    void scriptStepRunsInTheGatewaysPython()
    {
        // The script doubles 42 to 84. Just the start of the output is compared, which leaves open
        // what the format step after it makes of the number.
        auto dialog = openDialog(json(R"({"type":"tag","path":"[DEFAULT]Tank/Level","transforms":[{"type":"script","source":"return value * 2"},{"type":"format","pattern":"0.0"}]})"),
                                 m_context);
        QTRY_VERIFY_WITH_TIMEOUT(outputOf(dialog.get(), "bindingTagOutput").startsWith(QLatin1String("Raw: 42\nT1 (Script): 84\n")),
                                 kGatewayWaitMs);
    }

    void expressionWithReferences()
    {
        DialogContext context = m_context;
        auto dialog = openDialog(json(R"({"type":"expression","expression":"{[DEFAULT]Pump/Speed} * 60"})"), context);
        QCOMPARE(dialog->currentPage(), int(BindingManagerDialog::ExpressionPage));
        // The braces hold a tag path, Pump/Speed is 25, and 25 * 60 gives 1500.
        QTRY_COMPARE_WITH_TIMEOUT(outputOf(dialog.get(), "bindingExpressionOutput"), QStringLiteral("Value: 1500"), kGatewayWaitMs);
        auto *editor = child<QPlainTextEdit>(dialog.get(), "bindingExpressionEdit");
        // A burst of typing evaluates once; a component reference is read from the screen, by name or id.
        m_proxy->reset();
        // Clearing comes after the reset, so an evaluation started by the empty editor would be
        // counted as well, and the count of one below would not hold.
        editor->clear();
        editor->setFocus();
        // Three ways to refer to a value in one expression. Pump1 and c1 are the same label, found
        // by name and by id, and give 3 each; the tag function gives 25. The sum is 31.
        QTest::keyClicks(editor, QStringLiteral("{Pump1.size} + {c1.size} + tag('[DEFAULT]Pump/Speed')"));
        QTRY_COMPARE_WITH_TIMEOUT(outputOf(dialog.get(), "bindingExpressionOutput"), QStringLiteral("Value: 31"), kGatewayWaitMs);
        QCOMPARE(m_proxy->count(QStringLiteral("POST /api/transforms/preview")), 1);
        editor->setPlainText(QStringLiteral("{Pump1.missing} + 1"));
        QTRY_COMPARE_WITH_TIMEOUT(outputOf(dialog.get(), "bindingExpressionOutput"),
                                  QStringLiteral("Component property not found in this view: Pump1.missing"), kGatewayWaitMs);
        editor->setPlainText(QStringLiteral("{[DEFAULT]Nope} + 1"));
        QTRY_COMPARE_WITH_TIMEOUT(outputOf(dialog.get(), "bindingExpressionOutput"),
                                  QStringLiteral("Tag not found on the gateway: [DEFAULT]Nope"), kGatewayWaitMs);
        // Columns are counted from 1: the parenthesis is column 1 and the brace that is not closed
        // is column 2.
        editor->setPlainText(QStringLiteral("({a)"));
        QTRY_COMPARE_WITH_TIMEOUT(outputOf(dialog.get(), "bindingExpressionOutput"),
                                  QStringLiteral("Error: Missing closing } for the { at column 2."), kGatewayWaitMs);
    }

    void scriptAndQueryPages()
    {
        auto script = openDialog(json(R"({"type":"script","source":"return 6 * 7"})"), m_context);
        QTRY_COMPARE_WITH_TIMEOUT(outputOf(script.get(), "bindingScriptOutput"), QStringLiteral("Value: 42"), kGatewayWaitMs);

        auto query = openDialog(json(R"({"type":"namedQuery","queryName":"Levels"})"), m_context);
        QTRY_COMPARE_WITH_TIMEOUT(outputOf(query.get(), "bindingQueryOutput"),
                                  QStringLiteral("Query preview needs an open project on a connected gateway."), kGatewayWaitMs);
        query->setProjectName(QStringLiteral("Plant"));
        // Changing the parameter is what starts the run, as setting the project alone leaves the
        // page waiting. The row that comes back repeats the value as site, which shows that the
        // typed text and not the default North was sent.
        child<QLineEdit>(query.get(), "bindingQueryParam_site")->setText(QStringLiteral("South"));
        QTRY_COMPARE_WITH_TIMEOUT(outputOf(query.get(), "bindingQueryOutput"),
                                  QStringLiteral("1 row(s).\nFirst: {\"site\":\"South\",\"two\":2}"), kGatewayWaitMs);
    }

    // A parameter left as loaded previews with its stored value, as Apply writes it (not its text);
    // one shown empty (a stored null) is left out, so the query's default runs.
    void queryPreviewSendsWhatApplyWrites_data()
    {
        // The column stored is the saved parameters object and sent is the one the request has to
        // carry. They differ in the null row alone, where the parameter is missing from the
        // request.
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("number") << QByteArray(R"({"site":7})") << QByteArray(R"({"site":7})");
        QTest::newRow("boolean") << QByteArray(R"({"site":true})") << QByteArray(R"({"site":true})");
        QTest::newRow("list") << QByteArray(R"({"site":["N","S"]})") << QByteArray(R"({"site":["N","S"]})");
        QTest::newRow("object") << QByteArray(R"({"site":{"a":1}})") << QByteArray(R"({"site":{"a":1}})");
        QTest::newRow("text") << QByteArray(R"({"site":"East"})") << QByteArray(R"({"site":"East"})");
        QTest::newRow("null") << QByteArray(R"({"site":null})") << QByteArray("{}");
    }
    void queryPreviewSendsWhatApplyWrites()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QByteArray, sent);
        QVariantMap binding = json(R"({"type":"namedQuery","queryName":"Levels"})");
        binding.insert(QStringLiteral("parameters"), QJsonDocument::fromJson(stored).object().toVariantMap());
        auto query = openDialog(binding, m_context);
        query->setProjectName(QStringLiteral("Plant"));
        // Typed over and back: the field shows the loaded text again.
        auto *site = child<QLineEdit>(query.get(), "bindingQueryParam_site");
        const QString loaded = site->text();
        const QString prefix = QStringLiteral("POST /api/projects/Plant/named-queries/Levels/execute");
        // Taken as a difference, because earlier queries are still in the proxy's log. The two
        // text changes below follow each other without a return to the event loop, and the
        // expected total of one more run shows that they are joined into one.
        const int before = m_proxy->count(prefix);
        site->setText(loaded + QStringLiteral("x"));
        site->setText(loaded);
        QTRY_COMPARE_WITH_TIMEOUT(m_proxy->count(prefix), before + 1, kGatewayWaitMs);
        // Waits for the run to end as well, so the dialog is not taken down with an answer still
        // on its way.
        QTRY_VERIFY_WITH_TIMEOUT(outputOf(query.get(), "bindingQueryOutput") != QLatin1String("Running query…"), kGatewayWaitMs);
        // A body without a parameters member gives an empty object here, so a parameter left out
        // altogether and an empty object sent compare alike.
        const QJsonObject parameters =
            QJsonDocument::fromJson(m_proxy->lastBody(prefix)).object().value(QStringLiteral("parameters")).toObject();
        QCOMPARE(parameters, QJsonDocument::fromJson(sent).object());
        const QVariantMap applied = query->binding().value(QStringLiteral("parameters")).toMap();
        // With a stored null the applied record keeps the null while the request carries nothing.
        // In the other rows the two have to agree, the JSON types included.
        if (applied.value(QStringLiteral("site")).isNull())
            QVERIFY(parameters.isEmpty());
        else
            QCOMPARE(parameters, QJsonObject::fromVariantMap(applied));
    }

    // A query's rows or a history can run to megabytes: the answer is read on a worker,
    // and the dialog shows it once read.
    void answersAreReadOffTheGuiThread()
    {
        // Holds the step of that name until letAllGo. The output has to go on saying that the
        // query is running while the hold lasts, and the test's own polling shows that the GUI
        // thread is still free.
        WorkerStepHold reading("reading a binding preview answer");
        auto query = openDialog(json(R"({"type":"namedQuery","queryName":"Levels"})"), m_context);
        query->setProjectName(QStringLiteral("Plant"));
        child<QLineEdit>(query.get(), "bindingQueryParam_site")->setText(QStringLiteral("East"));
        QTRY_VERIFY_WITH_TIMEOUT(reading.reached() > 0, kGatewayWaitMs);
        QCOMPARE(outputOf(query.get(), "bindingQueryOutput"), QStringLiteral("Running query…"));
        reading.letAllGo();
        QTRY_COMPARE_WITH_TIMEOUT(outputOf(query.get(), "bindingQueryOutput"),
                                  QStringLiteral("1 row(s).\nFirst: {\"site\":\"East\",\"two\":2}"), kGatewayWaitMs);
    }

    void historyShowsTheNewestPoints()
    {
        // The values run from 1000 to 1299, so the newest one is also the largest. The last points
        // and the maximum can therefore be checked against the same number.
        for (int i = 0; i < 300; ++i)
            QVERIFY(m_gateway->call(QStringLiteral("POST"), QStringLiteral("/api/tags/%5BDEFAULT%5DTank%2FLevel"),
                                    {{QStringLiteral("value"), 1000 + i}})
                        .status
                    < 300);
        // Until the historian holds all of them.
        QTRY_VERIFY_WITH_TIMEOUT(m_gateway->call(QStringLiteral("GET"), QStringLiteral("/api/history?path=%5BDEFAULT%5DTank%2FLevel"
                                                                                         "&range=today&buckets=1&mode=last"))
                                         .json()
                                         .value(QStringLiteral("records"))
                                         .toArray()
                                         .first()
                                         .toObject()
                                         .value(QStringLiteral("last"))
                                         .toDouble()
                                     == 1299,
                                 kGatewayWaitMs);
        // Five points are asked for out of 300. The count and the latest value, 1299, show that
        // they are taken from the end of the history.
        auto dialog = openDialog(json(R"({"type":"tagHistory","path":"[DEFAULT]Tank/Level","range":{"mode":"lastNPoints","n":5}})"),
                                 m_context);
        QTRY_COMPARE_WITH_TIMEOUT(outputOf(dialog.get(), "bindingHistoryOutput"),
                                  QStringLiteral("5 point(s) in the range.\nLatest: {\"path\":\"[DEFAULT]Tank/Level\","
                                                 "\"quality\":\"Good\",\"value\":1299}"),
                                  kGatewayWaitMs);
        auto *aggregate = child<QComboBox>(dialog.get(), "bindingHistoryAggregateCombo");
        auto *range = child<QComboBox>(dialog.get(), "bindingHistoryRangeCombo");
        // The range is changed before the aggregate, because a binding to the last N points uses
        // none. With a range of days and max, the history comes down to a single value, and so the
        // output reads as a value and not as a list of points.
        range->setCurrentIndex(range->findData(QStringLiteral("lastNDays")));
        aggregate->setCurrentIndex(aggregate->findData(QStringLiteral("max")));
        QTRY_COMPARE_WITH_TIMEOUT(outputOf(dialog.get(), "bindingHistoryOutput"), QStringLiteral("Value: 1299"), kGatewayWaitMs);

        // Why a history read fails, in the engineer's terms.
        auto *path = child<QLineEdit>(dialog.get(), "bindingHistoryPathEdit");
        path->setText(QStringLiteral("[DEFAULT]Pump/Speed"));
        QTRY_COMPARE_WITH_TIMEOUT(outputOf(dialog.get(), "bindingHistoryOutput"),
                                  QStringLiteral("[DEFAULT]Pump/Speed is not historized. Turn on history for this tag to query it."),
                                  kGatewayWaitMs);
        path->setText(QStringLiteral("[PLC9]Tank/Level"));
        QTRY_COMPARE_WITH_TIMEOUT(outputOf(dialog.get(), "bindingHistoryOutput"),
                                  QStringLiteral("Unknown provider [PLC9]. This gateway has: DEFAULT, SYSTEM."), kGatewayWaitMs);
        // The provider names in the message above were found without reading the whole tag list.
        QVERIFY(!m_proxy->requests().contains(QStringLiteral("GET /api/tags")));
    }

    void chainPreviewGivesUpOnAStuckGateway()
    {
        // Accepts connections and never answers.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        DialogContext context = m_context;
        // The address of this server replaces the proxy's in a copy of the context, so nothing
        // reaches the real gateway here.
        context.baseUrl = QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort());
        auto dialog = openDialog(json(R"({"type":"property","path":"view.c1.props.text"})"), context);
        QElapsedTimer waited;
        // Started after the dialog has opened, when the preview's own 15 s may already be running.
        // The lower bound is therefore 14 s and not 15.
        waited.start();
        // It says it gave up waiting, not that someone canceled it.
        QTRY_COMPARE_WITH_TIMEOUT(outputOf(dialog.get(), "bindingPropertyOutput"),
                                  QStringLiteral("Preview unavailable: timed out after 15 s"), 40000);
        QVERIFY(waited.elapsed() >= 14000);
    }

private:
    // Members are destroyed in reverse order, so the proxy goes before the gateway even if
    // cleanupTestCase was not reached.
    std::unique_ptr<GatewayFixture> m_gateway;
    std::unique_ptr<CountingProxy> m_proxy;
    DialogContext m_context;
};

TESSAN_TEST(TestBindingPreviews)

} // namespace bindingpreviews
#include "TestBindingPreviews.moc"
