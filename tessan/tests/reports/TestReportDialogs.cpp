// The render and preview dialogs: parameter editors by type, and renders through the
// real gateway saved to a file or shown as PDF with its page count and zoom.
#include "TessanTestRegistry.h"

#include "ModalDriver.h"
#include "ReportGateway.h"
#include "ReportTestSupport.h"

#include "clients/CountingProxy.h"
#include "clients/MuteGateway.h"
#include "reports/RenderPreviewDialog.h"
#include "reports/RenderReportDialog.h"
#include "reports/ReportRenderClient.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QNetworkReply>
#include <QProcess>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>
#include <optional>

namespace reportdialogs {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;
using namespace reporttest;
using windowtest::ModalDriver;

namespace {

// Sets only the three fields the tests vary. An empty default makes a parameter required as far as
// these dialogs go: "site" without one is labelled "* site:", while "count" with default "x" is
// plain "count:".
ReportParameter parameterOf(const QString &name, const QString &type, const QString &defaultValue)
{
    ReportParameter parameter;
    parameter.name = name;
    parameter.type = type;
    parameter.defaultValue = defaultValue;
    return parameter;
}

// Asks pdfinfo for the page count, as a second opinion on the viewer's own. Returns -1 when the
// program cannot start, runs past 30 s or prints no page line, so a caller comparing labels fails
// on "Page 1 / -1" rather than passing by chance.
int pdfPages(const QString &path)
{
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {path});
    if (!info.waitForFinished(30000))
        return -1;
    // The multiline option lets ^ match at the start of each output line; without it only a page
    // count on the very first line would be found.
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^Pages:\\s+(\\d+)"), QRegularExpression::MultilineOption).match(QString::fromUtf8(info.readAll()));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

} // namespace

// Runs the dialogs against one started gateway and one client shared by the slots. Tests that hold
// a reply back put a CountingProxy in front of the gateway and use a client of their own, so their
// signal spies count only their own renders. Answers to the boxes a dialog opens are queued on a
// ModalDriver before the click, and the QTRY waits then run the event loop in which render replies
// arrive. A slot ending in _data supplies the rows for the slot of the same name.
class TestReportDialogs : public QObject
{
    Q_OBJECT

    std::unique_ptr<GatewayFixture> gateway;
    // Declared after the gateway and therefore destroyed before it, so the client does not outlive
    // the server it talks to.
    std::unique_ptr<ReportRenderClient> client;

private slots:
    // Qt Test runs this before the other slots and runs none of them if it fails, so they may use
    // the gateway and the client without checking them.
    void initTestCase()
    {
        gateway = std::make_unique<GatewayFixture>(reportsProject());
        QVERIFY(gateway->start());
        client = std::make_unique<ReportRenderClient>();
        client->setBaseUrl(gateway->baseUrl());
        client->setToken(gateway->token());
    }

    void parameterEditors()
    {
        // The editors are made without a parent, so nothing else would delete them; the unique_ptr
        // owns each one. Where it is a temporary, it lives until the end of the comparison that
        // uses it.
        const auto editor = [](const ReportParameter &p) { return std::unique_ptr<QWidget>(createParameterEditor(p, nullptr)); };
        // "x" is no integer, so the editor starts at 0. A spin box cannot be empty, hence it
        // counts as filled and 0 is what gets sent.
        const ReportParameter count = parameterOf(QStringLiteral("count"), QStringLiteral("integer"), QStringLiteral("x"));
        auto spin = editor(count);
        QCOMPARE(qobject_cast<QSpinBox *>(spin.get())->value(), 0);
        QCOMPARE(parameterEditorValue(count, spin.get()), QJsonValue(0));
        QVERIFY(parameterEditorFilled(count, spin.get()));
        QCOMPARE(parameterLabelText(count), QStringLiteral("count:"));
        const ReportParameter weight = parameterOf(QStringLiteral("w"), QStringLiteral("number"), QStringLiteral("2.5"));
        QCOMPARE(parameterEditorValue(weight, editor(weight).get()), QJsonValue(2.5));
        // The default is read without regard to case or surrounding spaces: " YES " gives true.
        const ReportParameter flag = parameterOf(QStringLiteral("f"), QStringLiteral("boolean"), QStringLiteral(" YES "));
        QCOMPARE(parameterEditorValue(flag, editor(flag).get()), QJsonValue(true));
        // A default that does not parse as a date falls back to today instead of leaving the
        // editor on some arbitrary day.
        const ReportParameter day = parameterOf(QStringLiteral("d"), QStringLiteral("date"), QStringLiteral("nope"));
        QCOMPARE(qobject_cast<QDateEdit *>(editor(day).get())->date(), QDate::currentDate());
        // Times are sent in UTC whatever offset the default carries: 10:20:30 at +02:00 becomes
        // 08:20:30Z.
        const ReportParameter when = parameterOf(QStringLiteral("t"), QStringLiteral("dateTime"), QStringLiteral("2024-03-05T10:20:30+02:00"));
        QCOMPARE(parameterEditorValue(when, editor(when).get()), QJsonValue(QStringLiteral("2024-03-05T08:20:30Z")));
        // A type in other letters is text, sent as typed; a required text needs a character.
        const ReportParameter site = parameterOf(QStringLiteral("site"), QStringLiteral("Integer"), QString());
        auto line = editor(site);
        QVERIFY(qobject_cast<QLineEdit *>(line.get()));
        QCOMPARE(parameterLabelText(site), QStringLiteral("* site:"));
        QVERIFY(!parameterEditorFilled(site, line.get()));
        // Two spaces do not count as a character for the filled check, yet the value itself is not
        // trimmed: " 7" below is sent with its leading space.
        qobject_cast<QLineEdit *>(line.get())->setText(QStringLiteral("  "));
        QVERIFY(!parameterEditorFilled(site, line.get()));
        qobject_cast<QLineEdit *>(line.get())->setText(QStringLiteral(" 7"));
        QCOMPARE(parameterEditorValue(site, line.get()), QJsonValue(QStringLiteral(" 7")));
        QCOMPARE(parameterLabelText(parameterOf(QString(), QStringLiteral("integer"), QString())), QStringLiteral("* (unnamed):"));

        // Render follows the required text field.
        RenderReportDialog dialog(QStringLiteral("Plant"), QStringLiteral("Shift report"), {site, count}, client.get(),
                                  QStringLiteral(" Excel "), nullptr);
        // The format passed in is trimmed and lowercased, so " Excel " selects "excel".
        QCOMPARE(dialog.format(), QStringLiteral("excel"));
        auto *render = child<QPushButton>(&dialog, "renderReportButton");
        // "site" has no default and is still empty, which alone keeps the button off; "count" is
        // already filled by its 0.
        QVERIFY(!render->isEnabled());
        dialog.findChild<QLineEdit *>()->setText(QStringLiteral("x"));
        QVERIFY(render->isEnabled());
        // Without parameters the prompt answers at once.
        std::optional<QJsonObject> values;
        // The callback has to run before the call returns, since the next line reads the result
        // without an event loop in between. The optional tells "never called" apart from "called
        // with no values".
        askReportParameters(nullptr, {}, [&values](const QJsonObject &chosen) { values = chosen; });
        QVERIFY(values && values->isEmpty());
    }

    void renderToFile()
    {
        QTemporaryDir scratch;
        const QString target = scratch.filePath(QStringLiteral("shift.xlsx"));
        RenderReportDialog dialog(QStringLiteral("Plant"), QStringLiteral("Shift report"),
                                  {parameterOf(QStringLiteral("site"), QStringLiteral("string"), QStringLiteral("North"))},
                                  client.get(), QStringLiteral("excel"), nullptr);
        dialog.setModal(false);
        dialog.show();
        auto *render = child<QPushButton>(&dialog, "renderReportButton");
        ModalDriver modal;
        // Queued before the click because the Save box appears on its own once the render's answer
        // arrives, while the wait below is running the event loop.
        modal.then(ModalDriver::pick(target));
        render->click();
        // One request at a time.
        QVERIFY(dialog.rendering());
        QVERIFY(!render->isEnabled());
        // Acceptance is the sign that the file is complete: the checks below read it with no
        // further waiting.
        QTRY_COMPARE_WITH_TIMEOUT(dialog.result(), int(QDialog::Accepted), 60000);
        // The Save box was answered where the test runs, not in a loop of its own.
        QCOMPARE(modal.loopLevels, QList<int>{QThread::currentThread()->loopLevel()});
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // An xlsx workbook is a ZIP archive, and those begin with the letters PK; an error page or
        // a PDF saved under this name would fail here.
        QVERIFY(file.read(2) == "PK");
        file.close();
        // An openpyxl of Debian opens it.
        QProcess python;
        // With -c, sys.argv[0] is "-c" itself, so the workbook's path arrives as sys.argv[1]. A
        // failed import or an unreadable workbook raises and gives a non-zero exit code.
        python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QStringLiteral("import openpyxl,sys; "
                                                                                    "wb=openpyxl.load_workbook(sys.argv[1]); "
                                                                                    "print(len(wb.sheetnames))"),
                                                 target});
        QVERIFY(python.waitForFinished(60000));
        QCOMPARE(python.exitCode(), 0);
        QVERIFY(python.readAllStandardOutput().trimmed().toInt() >= 1);
    }

    // The Save box opens without waiting from the render's answer: Render stays off while it is
    // up, and once it is cancelled Render is offered again, the dialog open, nothing written.
    void aCancelledSaveBoxOffersRenderAgain()
    {
        RenderReportDialog dialog(QStringLiteral("Plant"), QStringLiteral("Shift report"), {}, client.get(), QString(), nullptr);
        dialog.setModal(false);
        dialog.show();
        auto *render = child<QPushButton>(&dialog, "renderReportButton");
        bool offThenUp = false;
        ModalDriver modal;
        // The button's state is recorded while the box is up and checked later in the slot: a
        // QVERIFY inside the lambda would return from the lambda only.
        modal.then([&offThenUp, render](QWidget *files) {
            offThenUp = !render->isEnabled();
            ModalDriver::reject()(files);
        });
        render->click();
        QTRY_VERIFY_WITH_TIMEOUT(modal.drained(), 60000);
        QVERIFY(offThenUp);
        // Render may come back a little after the driver has finished its step, so this is waited
        // for rather than checked at once.
        QTRY_VERIFY_WITH_TIMEOUT(render->isEnabled(), 30000);
        QVERIFY(dialog.isVisible());
        // A QDialog's result starts out as Rejected, so this shows only that the dialog was never
        // accepted; the visibility check above shows that it was not closed.
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(modal.loopLevels, QList<int>{QThread::currentThread()->loopLevel()});
    }

    // Cancel (or Escape) on the progress box stops the wait: the render is dropped, no Save
    // box comes for it, and Render is offered again.
    void cancellingTheProgressDropsTheRender_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("cancel button") << false;
        QTest::newRow("escape") << true;
    }
    void cancellingTheProgressDropsTheRender()
    {
        QFETCH(bool, escape);
        CountingProxy proxy(gateway->port());
        ReportRenderClient held;
        held.setBaseUrl(proxy.baseUrl());
        held.setToken(gateway->token());
        QSignalSpy finished(&held, &ReportRenderClient::renderFinished);
        QSignalSpy failed(&held, &ReportRenderClient::renderFailed);
        QTemporaryDir scratch;
        const QString target = scratch.filePath(QStringLiteral("second.pdf"));
        RenderReportDialog dialog(QStringLiteral("Plant"), QStringLiteral("Shift report"), {}, &held, QString(), nullptr);
        dialog.setModal(false);
        dialog.show();
        auto *render = child<QPushButton>(&dialog, "renderReportButton");
        const QString route = QStringLiteral("POST /api/reports/");
        // Armed before the click so that this very request is the one held. Once the proxy has
        // counted it, the render is surely under way and cannot complete while the test cancels
        // it.
        proxy.holdNextReplyTo(route);
        render->click();
        QTRY_COMPARE_WITH_TIMEOUT(proxy.count(route), 1, 60000);
        // The guarded pointer turns null when the box is destroyed, which the wait further down
        // uses to see that the progress box is really deleted and not merely hidden.
        QPointer<QProgressDialog> busy = dialog.findChild<QProgressDialog *>(QStringLiteral("renderReportBusy"));
        QVERIFY(busy && busy->isVisible());
        if (escape) {
            QTest::keyClick(busy, Qt::Key_Escape);
        } else {
            auto *cancel = busy->findChild<QPushButton *>();
            QVERIFY(cancel);
            QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
            cancel->click();
        }
        // Checked without a wait: cancelling takes effect within the key press or click itself,
        // not when the network notices.
        QVERIFY(!dialog.rendering());
        QVERIFY(render->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!busy, 30000);

        // The held answer is let go, and a second render is saved: the first never answers.
        proxy.holdReplies(false);
        ModalDriver modal;
        modal.then(ModalDriver::pick(target));
        render->click();
        QTRY_COMPARE_WITH_TIMEOUT(dialog.result(), int(QDialog::Accepted), 60000);
        QVERIFY(modal.drained());
        QVERIFY(QFile::exists(target));
        // Two renders were requested but only the second is reported. The cancelled one emits
        // neither signal, so a dialog never shows a failure for something the user stopped.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(failed.count(), 0);
    }

    // A preview closed while its render is under way cancels it: the request ends at once rather
    // than download, up to its cap, an answer nobody reads, and nothing of it is answered.
    void closingThePreviewCancelsItsRender_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("escape") << QStringLiteral("escape");
        QTest::newRow("closed") << QStringLiteral("closed");
        QTest::newRow("deleted") << QStringLiteral("deleted");
    }
    void closingThePreviewCancelsItsRender()
    {
        QFETCH(QString, how);
        CountingProxy proxy(gateway->port());
        ReportRenderClient held;
        held.setBaseUrl(proxy.baseUrl());
        held.setToken(gateway->token());
        QSignalSpy finished(&held, &ReportRenderClient::renderFinished);
        QSignalSpy failed(&held, &ReportRenderClient::renderFailed);
        // Counts connections closed at the proxy. It reads 0 just before the preview is ended, so
        // the close awaited later is the result of that ending.
        QSignalSpy ended(&proxy, &CountingProxy::connectionClosed);
        const QString route = QStringLiteral("POST /api/reports/");
        proxy.holdNextReplyTo(route);
        auto preview = std::make_unique<RenderPreviewDialog>(QStringLiteral("Plant"), QStringLiteral("Shift report"),
                                                             QJsonObject{}, &held, nullptr);
        preview->setModal(false);
        preview->show();
        QTRY_COMPARE_WITH_TIMEOUT(proxy.count(route), 1, 60000);
        // Page 0 is the waiting state; the tests below see page 1 once the PDF is shown and page 2
        // for an error.
        QCOMPARE(preview->currentPage(), 0);
        QCOMPARE(ended.count(), 0);
        if (how == QLatin1String("escape")) {
            QTest::keyClick(preview.get(), Qt::Key_Escape);
            QVERIFY(!preview->isVisible());
        } else if (how == QLatin1String("closed")) {
            QVERIFY(preview->close());
        } else {
            preview.reset();
        }
        // The reply is still held at this point, so the connection can only end because the client
        // gave up the request.
        QTRY_VERIFY_WITH_TIMEOUT(!ended.isEmpty(), 30000);

        // The held answer is let go; the next render on the client is the only one answered.
        proxy.holdReplies(false);
        // render() returns the request's number, which the signal carries as its first argument.
        // Comparing the two proves that the one answer seen is this render's and not a late one
        // from the preview.
        const quint64 next = held.render(QStringLiteral("Plant"), QStringLiteral("Shift report"), {}, QStringLiteral("pdf"));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
        QCOMPARE(finished.at(0).at(0).toULongLong(), next);
        QCOMPARE(failed.count(), 0);
    }

    // The window shares one client between its dialogs: with a preview and a render under
    // way at once, each takes its own answer, whichever comes first.
    void twoRendersUnderWayTakeTheirOwnAnswers_data()
    {
        QTest::addColumn<bool>("previewHeld");
        QTest::newRow("render held") << false;
        QTest::newRow("preview held") << true;
    }
    void twoRendersUnderWayTakeTheirOwnAnswers()
    {
        QFETCH(bool, previewHeld);
        CountingProxy proxy(gateway->port());
        ReportRenderClient shared;
        shared.setBaseUrl(proxy.baseUrl());
        shared.setToken(gateway->token());
        QTemporaryDir scratch;
        const QString target = scratch.filePath(QStringLiteral("shift.xlsx"));
        // A workbook here against the preview's PDF makes the two answers distinguishable by their
        // first bytes, which the end of the test relies on.
        RenderReportDialog render(QStringLiteral("Plant"), QStringLiteral("Shift report"), {}, &shared, QStringLiteral("excel"),
                                  nullptr);
        render.setModal(false);
        render.show();
        ModalDriver modal;
        modal.then(ModalDriver::pick(target));
        // Created only by startPreview, because building the preview is what requests its render.
        // Declared after the client, it is also destroyed before it.
        std::unique_ptr<RenderPreviewDialog> preview;
        const auto startPreview = [&] {
            preview = std::make_unique<RenderPreviewDialog>(QStringLiteral("Plant"), QStringLiteral("Shift report"),
                                                            QJsonObject{}, &shared, nullptr);
            preview->setModal(false);
            preview->show();
        };
        const auto startRender = [&] { child<QPushButton>(&render, "renderReportButton")->click(); };
        const QString route = QStringLiteral("POST /api/reports/");
        proxy.holdNextReplyTo(route);
        previewHeld ? startPreview() : startRender();
        // The second render starts only after the first has reached the proxy, so the hold falls
        // on the intended one. In the "preview held" row the preview's reply is kept back and the
        // workbook passes it.
        QTRY_COMPARE_WITH_TIMEOUT(proxy.count(route), 1, 60000);
        previewHeld ? startRender() : startPreview();

        // The answer let through reaches its own dialog only.
        if (previewHeld) {
            QTRY_COMPARE_WITH_TIMEOUT(render.result(), int(QDialog::Accepted), 60000);
            QCOMPARE(preview->currentPage(), 0);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(preview->currentPage(), 1, 60000);
            // Had the dialog taken the preview's answer as its own, it would have stopped
            // rendering or used up the queued Save step.
            QVERIFY(render.rendering());
            QVERIFY(!modal.drained());
        }
        proxy.holdReplies(false);
        if (previewHeld)
            QTRY_COMPARE_WITH_TIMEOUT(preview->currentPage(), 1, 60000);
        else
            QTRY_COMPARE_WITH_TIMEOUT(render.result(), int(QDialog::Accepted), 60000);
        QVERIFY(modal.drained());
        QCOMPARE(proxy.count(route), 2);
        // The render dialog saved its workbook, not the preview's PDF.
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.read(2), QByteArray("PK"));
    }

    // The Save box and the failure box run an event loop of their own: each opens after the
    // render's reply has been handled, not inside its handler.
    void answersAreToldAfterTheReplyIsHandled_data()
    {
        QTest::addColumn<QString>("report");
        QTest::newRow("rendered") << QStringLiteral("Shift report");
        QTest::newRow("refused") << QStringLiteral("Nope");
    }
    void answersAreToldAfterTheReplyIsHandled()
    {
        QFETCH(QString, report);
        const bool refused = report == QLatin1String("Nope");
        QTemporaryDir scratch;
        RenderReportDialog dialog(QStringLiteral("Plant"), report, {}, client.get(), QString(), nullptr);
        dialog.setModal(false);
        dialog.show();
        ModalDriver modal;
        // A refused report ends in a message box, which needs a button pressed; a rendered one
        // ends in the Save box, which needs a path.
        modal.then(refused ? ModalDriver::press() : ModalDriver::pick(scratch.filePath(QStringLiteral("out.pdf"))));
        child<QPushButton>(&dialog, "renderReportButton")->click();
        QNetworkReply *reply = nullptr;
        // Finds the reply the click has just created. Finished replies of earlier tests may still
        // hang under the shared client, hence the running check. QUrl's path() is decoded, so the
        // space in "Shift report" matches as written.
        for (QNetworkReply *r : client->findChildren<QNetworkReply *>())
            if (r->isRunning() && r->url().path().contains(report))
                reply = r;
        QVERIFY(reply);
        std::optional<bool> answeredInside;
        // Slots run in the order they were connected, so this one runs after those connected
        // during the click. A box opened inside such a handler would have been answered in its
        // nested loop by now, and drained() would be true.
        connect(reply, &QNetworkReply::finished, &dialog, [&] { answeredInside = modal.drained(); });
        QTRY_VERIFY_WITH_TIMEOUT(answeredInside.has_value(), 60000);
        QVERIFY(!*answeredInside);
        QTRY_VERIFY_WITH_TIMEOUT(modal.drained(), 30000);
        if (refused)
            QVERIFY2(modal.boxes.last().startsWith(QStringLiteral("Render failed (HTTP 404): ")), qPrintable(modal.boxes.last()));
        else
            QTRY_COMPARE_WITH_TIMEOUT(dialog.result(), int(QDialog::Accepted), 30000);
    }

    void renderFailures()
    {
        // A report the gateway does not know: its reason under the status.
        RenderReportDialog missing(QStringLiteral("Plant"), QStringLiteral("Nope"), {}, client.get(), QString(), nullptr);
        missing.setModal(false); // the driver answers the dialogs it opens, not itself
        missing.show();
        ModalDriver modal;
        modal.then(ModalDriver::press());
        child<QPushButton>(&missing, "renderReportButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(modal.drained(), 60000);
        QVERIFY2(modal.boxes.last().startsWith(QStringLiteral("Render failed (HTTP 404): ")), qPrintable(modal.boxes.last()));
        // Shown from the render's answer, the box is answered where the test runs, not in a loop of its own.
        const int testLoop = QThread::currentThread()->loopLevel();
        QCOMPARE(modal.loopLevels.last(), testLoop);
        QVERIFY(child<QPushButton>(&missing, "renderReportButton")->isEnabled());

        // A file that cannot be written: the dialog says so and stays open.
        QTemporaryDir scratch;
        const QString folder = windowtest::unwritableFolder(scratch.path());
        // The skip leaves the whole slot, so the part without a client below does not run on such
        // a machine either.
        if (folder.isEmpty())
            QSKIP("no folder here refuses files");
        const QString target = QDir(folder).filePath(QStringLiteral("out.pdf"));
        RenderReportDialog dialog(QStringLiteral("Plant"), QStringLiteral("Shift report"), {}, client.get(), QString(), nullptr);
        dialog.setModal(false);
        dialog.show();
        // Two steps in order: choose the path in the Save box, then dismiss the message saying it
        // could not be opened.
        modal.then(ModalDriver::pick(target)).then(ModalDriver::press());
        child<QPushButton>(&dialog, "renderReportButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(modal.drained(), 60000);
        // The driver is reused, so its list still holds the HTTP 404 text from the first part;
        // this failure is the second entry, and file choices add none.
        QTRY_VERIFY_WITH_TIMEOUT(modal.boxes.size() == 2, 30000);
        QVERIFY2(modal.boxes.last().startsWith(QStringLiteral("Render report: Failed to open output file:\n")),
                 qPrintable(modal.boxes.last()));
        QCOMPARE(modal.loopLevels.last(), testLoop);
        QVERIFY(dialog.isVisible());
        QVERIFY(!QFile::exists(target));

        // No client at all.
        RenderReportDialog offline(QStringLiteral("Plant"), QStringLiteral("Shift report"), {}, nullptr, QString(), nullptr);
        offline.setModal(false);
        offline.show();
        modal.then(ModalDriver::press());
        child<QPushButton>(&offline, "renderReportButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(modal.drained(), 30000);
        QCOMPARE(modal.boxes.last(), QStringLiteral("Render report: No Kestor connection configured."));
        QCOMPARE(modal.loopLevels.last(), testLoop);
    }

    void preview()
    {
        RenderPreviewDialog dialog(QStringLiteral("Plant"), QStringLiteral("Shift report"),
                                   QJsonObject{{QStringLiteral("site"), QStringLiteral("Quay")}}, client.get(), nullptr);
        dialog.show();
        QCOMPARE(dialog.currentPage(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(dialog.currentPage(), 1, 60000);
        // The page counter agrees with pdfinfo on the same render, and the text holds the parameter.
        QSignalSpy finished(client.get(), &ReportRenderClient::renderFinished);
        // Uses the preview's parameters so that both documents have the same number of pages.
        client->render(QStringLiteral("Plant"), QStringLiteral("Shift report"), QJsonObject{{QStringLiteral("site"), QStringLiteral("Quay")}},
                       QStringLiteral("pdf"));
        QVERIFY(finished.wait(60000));
        QTemporaryDir scratch;
        const QString pdf = scratch.filePath(QStringLiteral("preview.pdf"));
        QFile file(pdf);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(finished.at(0).at(1).toByteArray());
        // Closing flushes the buffered bytes; the outside programs below would otherwise read a
        // cut-off file.
        file.close();
        QCOMPARE(dialog.pageLabelText(), QStringLiteral("Page 1 / %1").arg(pdfPages(pdf)));
        QProcess text;
        // The "-" makes pdftotext write to standard output instead of a file.
        text.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
        QVERIFY(text.waitForFinished(30000));
        QVERIFY(text.readAllStandardOutput().contains("Site Quay"));

        // Zoom: 125 % steps in and out, within 10 % to 800 %.
        dialog.zoomIn();
        dialog.zoomIn();
        const QString twice = dialog.zoomLabelText();
        // The whole range from 10 to 800 percent is a factor of 80, or 20 steps of 1.25. Thirty
        // steps in and forty out therefore overrun either limit from any starting zoom, and the
        // label must stop exactly on it.
        for (int i = 0; i < 30; ++i)
            dialog.zoomIn();
        QCOMPARE(dialog.zoomLabelText(), QStringLiteral("800%"));
        for (int i = 0; i < 40; ++i)
            dialog.zoomOut();
        QCOMPARE(dialog.zoomLabelText(), QStringLiteral("10%"));
        QVERIFY(twice.endsWith(QLatin1Char('%')));

        // Bytes that are no PDF, and no client. The client's first render is number 1; another
        // number is some other dialog's answer.
        MuteGateway mute;
        QVERIFY(mute.listen());
        ReportRenderClient quiet;
        quiet.setBaseUrl(mute.baseUrl());
        // Never shown, yet it already owns render number 1, because the constructor requests the
        // render. The signals are then emitted by hand, so the test decides which answer arrives
        // and when.
        RenderPreviewDialog broken(QStringLiteral("Plant"), QStringLiteral("Shift report"), {}, &quiet, nullptr);
        // Number 2 belongs to nobody here. The preview must stay on its waiting page rather than
        // show a failure that is not its own.
        emit quiet.renderFailed(2, 500, QStringLiteral("not mine"));
        QCOMPARE(broken.currentPage(), 0);
        // A successful answer under the right number can still be unusable: HTML bytes do not load
        // as a PDF, so the preview goes to its error page.
        emit quiet.renderFinished(1, QByteArrayLiteral("<html>not a pdf</html>"));
        QCOMPARE(broken.currentPage(), 2);
        QCOMPARE(broken.errorText(), QStringLiteral("Render failed\n\nCould not parse PDF response from Kestor"));
        // The error is already there when the constructor returns, without showing the dialog or
        // running an event loop.
        RenderPreviewDialog offline(QStringLiteral("Plant"), QStringLiteral("Shift report"), {}, nullptr, nullptr);
        QCOMPARE(offline.errorText(), QStringLiteral("Render failed\n\nNo Kestor connection configured"));
    }
};

TESSAN_TEST(TestReportDialogs)

} // namespace reportdialogs
#include "TestReportDialogs.moc"
