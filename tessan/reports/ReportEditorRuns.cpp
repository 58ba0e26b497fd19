// The report editor's Run history tab: the gateway's recent runs of the current
// report, and the download of one run's artefact.
#include "reports/ReportEditorPrivate.h"

#include "clients/KestorRequest.h"
#include "model/OffThread.h"
#include "ostrel/net/GatewayReplies.h"
#include "ostrel/widgets/ModalPrompts.h"
#include "ostrel/widgets/UiFactories.h"
#include "reports/RenderReportDialog.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QSaveFile>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace ostrel::tessan {

namespace {

constexpr int kRunsTimeoutMs = 15000;
constexpr int kDownloadTimeoutMs = 30000;
// A run artefact is a rendered report; the gateway's own cap is far below this.
constexpr qint64 kMaxArtefactBytes = 512LL * 1024 * 1024;
// What is read of a failed download's answer for the gateway's reason.
constexpr qint64 kMaxRefusalBytes = 64 * 1024;
// A plant keeps 200 runs unless told otherwise: all of them fit; a longer list is cut.
constexpr qsizetype kMaxShownRuns = 200;
// A cell shows a name or a status; longer text from the gateway is cut.
constexpr qsizetype kMaxCellChars = 500;

// One row of the table, as read from the gateway's list.
struct RunRow {
    QString id;
    QString started;
    QString trigger;
    QString user;
    QString status;
    QString duration;
};

struct RunList {
    QList<RunRow> rows;
    qsizetype total = 0;
};

// Runs on a worker: the list may be large and comes from outside.
RunList readRuns(const QByteArray &body)
{
    const QJsonArray runs = QJsonDocument::fromJson(body).array();
    RunList out;
    out.total = runs.size();
    const qsizetype shown = std::min(runs.size(), kMaxShownRuns);
    out.rows.reserve(shown);
    for (qsizetype i = 0; i < shown; ++i) {
        const QJsonObject run = runs.at(i).toObject();
        RunRow row;
        row.id = run.value(QStringLiteral("id")).toString();
        const QString startedText = run.value(QStringLiteral("startedAt")).toString();
        const QDateTime started = QDateTime::fromString(startedText, Qt::ISODateWithMs);
        row.started = started.isValid() ? started.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                        : startedText.left(kMaxCellChars);
        row.trigger = run.value(QStringLiteral("trigger")).toString().left(kMaxCellChars);
        row.user = run.value(QStringLiteral("user")).toString().left(kMaxCellChars);
        row.status = run.value(QStringLiteral("status")).toString().left(kMaxCellChars);
        const double ms = std::trunc(run.value(QStringLiteral("durationMs")).toDouble(0));
        row.duration = QStringLiteral("%1 s").arg(ms / 1000.0, 0, 'f', 1);
        out.rows << row;
    }
    return out;
}

QNetworkRequest runsRequest(const QString &baseUrl, const QString &path, const QString &token, int timeoutMs)
{
    QString base = baseUrl;
    if (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    if (!token.isEmpty())
        return authorizedRequest(base, path, token, timeoutMs, false);
    QNetworkRequest request(QUrl(base + path, QUrl::TolerantMode));
    request.setTransferTimeout(timeoutMs);
    return request;
}

// Writes the bytes through a temporary file; empty on success, else the reason.
QString writeArtefact(const QString &path, const QByteArray &bytes)
{
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return out.errorString();
    if (out.write(bytes) != bytes.size())
        return out.errorString();
    if (!out.commit())
        return out.errorString();
    return {};
}

} // namespace

QWidget *ReportEditorWidget::buildRunHistoryTab()
{
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("reportRunHistoryTab"));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    QLabel *hint = ui::hint(tr("Recent renders of this report — on-demand and scheduled. Select a run and choose Download "
                               "to save its artifact."),
                            page);
    hint->setContentsMargins(8, 4, 8, 4);
    layout->addWidget(hint);
    d->runs = new QTableWidget(0, 5, page);
    d->runs->setObjectName(QStringLiteral("reportRunHistoryTable"));
    d->runs->setHorizontalHeaderLabels({tr("Started"), tr("Trigger"), tr("User"), tr("Status"), tr("Duration")});
    d->runs->horizontalHeader()->setStretchLastSection(true);
    for (const auto &[column, width] : {std::pair{0, 160}, std::pair{1, 90}, std::pair{2, 110}, std::pair{3, 80}})
        d->runs->setColumnWidth(column, width);
    d->runs->verticalHeader()->setVisible(false);
    d->runs->setSelectionBehavior(QAbstractItemView::SelectRows);
    d->runs->setSelectionMode(QAbstractItemView::SingleSelection);
    d->runs->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(d->runs, 1);
    d->runsCut = ui::hint(QString(), page);
    d->runsCut->setObjectName(QStringLiteral("reportRunHistoryCut"));
    d->runsCut->setContentsMargins(8, 4, 8, 4);
    d->runsCut->hide();
    layout->addWidget(d->runsCut);
    layout->addWidget(ui::hairline(page));
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(8, 4, 8, 4);
    buttons->setSpacing(4);
    QPushButton *refresh = ui::secondaryButton(tr("Refresh"), page);
    refresh->setObjectName(QStringLiteral("reportRunHistoryRefresh"));
    d->downloadRun = ui::secondaryButton(tr("Download"), page);
    d->downloadRun->setObjectName(QStringLiteral("reportRunHistoryDownload"));
    d->downloadRun->setEnabled(false);
    buttons->addWidget(refresh);
    buttons->addWidget(d->downloadRun);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    connect(refresh, &QPushButton::clicked, this, &ReportEditorWidget::refreshRunHistory);
    connect(d->downloadRun, &QPushButton::clicked, this, &ReportEditorWidget::onDownloadRun);
    connect(d->runs, &QTableWidget::itemSelectionChanged, this,
            [this] { d->downloadRun->setEnabled(d->runs->currentRow() >= 0 && !d->runs->selectedItems().isEmpty()); });
    return page;
}

void ReportEditorWidget::refreshRunHistory()
{
    if (!d->runs || !hasCurrentReport())
        return;
    const QString reportName = d->module.reports.at(d->current).name;
    // The rows shown belong to the report asked for, of the project and gateway asked: a failed
    // answer for this one must not leave another report's runs (and their ids) under its name. A
    // copied project holds the same report ids.
    const QStringList runsOf{d->baseUrl, d->projectName, d->module.reports.at(d->current).id};
    if (d->runs->property("reportName").toString() != reportName || d->runs->property("runsOf").toStringList() != runsOf) {
        d->runs->setRowCount(0);
        d->downloadRun->setEnabled(false);
        d->runsCut->hide();
        d->runs->setProperty("reportName", reportName);
        d->runs->setProperty("runsOf", runsOf);
    }
    ++d->runsAsked;
    if (d->baseUrl.isEmpty() || d->projectName.isEmpty())
        return;
    if (d->runsReply) {
        QNetworkReply *old = d->runsReply;
        d->runsReply = nullptr;
        old->abort();
    }
    const QString path = QStringLiteral("/api/reports/%1/%2/runs")
                             .arg(kestornet::encodeSegment(d->projectName), kestornet::encodeSegment(reportName));
    QNetworkReply *reply = d->network->get(runsRequest(d->baseUrl, path, d->token, kRunsTimeoutMs));
    kestornet::capReply(reply, kestornet::kMaxReplyBytes);
    d->runsReply = reply;
    reply->setProperty("reportName", reportName);
    reply->setProperty("runsAsked", d->runsAsked);
    connect(reply, &QNetworkReply::finished, this, &ReportEditorWidget::onRunHistoryReplyFinished);
}

void ReportEditorWidget::onRunHistoryReplyFinished()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    reply->deleteLater();
    if (reply == d->runsReply)
        d->runsReply = nullptr;
    else
        return; // an older request, aborted by a newer one
    if (reply->error() != QNetworkReply::NoError) {
        // Refused to the session now signed in (another user, say): the runs listed were read
        // for another, and their Download must not stay open to this one.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if ((status == 401 || status == 403) && reply->property("runsAsked").toULongLong() == d->runsAsked) {
            d->runs->setRowCount(0);
            d->downloadRun->setEnabled(false);
            d->runsCut->hide();
        }
        return;
    }
    // The list is read on a worker; it fills the table only while its report is still the one
    // shown and no newer request has been sent.
    const QString reportName = reply->property("reportName").toString();
    const quint64 asked = reply->property("runsAsked").toULongLong();
    if (asked != d->runsAsked)
        return;
    runOffThread<RunList>(
        this, "reading the report's run history", [body = reply->readAll()] { return readRuns(body); },
        [this, asked, reportName](const RunList &list) {
            if (asked != d->runsAsked || !hasCurrentReport() || d->module.reports.at(d->current).name != reportName ||
                d->runs->property("reportName").toString() != reportName)
                return;
            d->runs->setRowCount(0);
            d->downloadRun->setEnabled(false);
            d->runs->setRowCount(int(list.rows.size()));
            for (int row = 0; row < list.rows.size(); ++row) {
                const RunRow &run = list.rows.at(row);
                auto *startedItem = new QTableWidgetItem(run.started);
                startedItem->setData(Qt::UserRole, run.id);
                d->runs->setItem(row, 0, startedItem);
                d->runs->setItem(row, 1, new QTableWidgetItem(run.trigger));
                d->runs->setItem(row, 2, new QTableWidgetItem(run.user));
                auto *statusItem = new QTableWidgetItem(run.status);
                if (run.status == QLatin1String("failure"))
                    statusItem->setForeground(QColor(QStringLiteral("#e12d39")));
                else if (run.status == QLatin1String("success"))
                    statusItem->setForeground(QColor(QStringLiteral("#17955a")));
                d->runs->setItem(row, 3, statusItem);
                d->runs->setItem(row, 4, new QTableWidgetItem(run.duration));
            }
            const qsizetype more = list.total - list.rows.size();
            d->runsCut->setText(more > 0 ? tr("The newest %1 runs are shown; %2 more are not.").arg(list.rows.size()).arg(more)
                                         : QString());
            d->runsCut->setVisible(more > 0);
        },
        [](const QString &) {});
}

void ReportEditorWidget::onDownloadRun()
{
    if (!d->runs || !hasCurrentReport() || d->baseUrl.isEmpty() || d->projectName.isEmpty())
        return;
    const int row = d->runs->currentRow();
    const QTableWidgetItem *started = row >= 0 ? d->runs->item(row, 0) : nullptr;
    const QString runId = started ? started->data(Qt::UserRole).toString() : QString();
    if (runId.isEmpty())
        return;
    const QString reportName = d->module.reports.at(d->current).name;
    const QString reportId = d->module.reports.at(d->current).id;
    // The table may still show the runs of the report selected before.
    if (d->runs->property("runsOf").toStringList() != QStringList{d->baseUrl, d->projectName, reportId})
        return;
    // The gateway keeps a run under the name its report had then: renamed since, the report's
    // runs listed are fetched under that name.
    const QString listedAs = d->runs->property("reportName").toString();
    const Asked asked = askedHere();
    // Asked window-modal without waiting; the run is fetched only from the project it was listed in.
    auto *dialog = new QFileDialog(this, tr("Download run"), runDownloadFileName(reportName, runId));
    dialog->setObjectName(QStringLiteral("downloadRunDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this, [this, asked, reportId, reportName, listedAs, runId](const QString &file) {
        if (file.isEmpty()
            || !stillOpen(asked, reportId, tr("Report \"%1\" is no longer open: its run was not downloaded.").arg(reportName)))
            return;
        downloadRun(listedAs, runId, file);
    });
    dialog->open();
}

void ReportEditorWidget::downloadRun(const QString &reportName, const QString &runId, const QString &file)
{
    const QString path = QStringLiteral("/api/reports/%1/%2/runs/%3/download")
                             .arg(kestornet::encodeSegment(d->projectName), kestornet::encodeSegment(reportName),
                                  kestornet::encodeSegment(runId));
    QNetworkReply *reply = d->network->get(runsRequest(d->baseUrl, path, d->token, kDownloadTimeoutMs));
    kestornet::capReply(reply, kMaxArtefactBytes);
    connect(reply, &QNetworkReply::finished, this, [this, reply, file] {
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            // The gateway says why in its "error" member; the transfer's text is for when it said
            // nothing. A refusal is short: only its start is read.
            const QByteArray body = reply->isOpen() ? reply->read(kMaxRefusalBytes) : QByteArray();
            const QString reason = kestornet::shownReplyError(body, kestornet::replyErrorText(reply));
            // Shown, never waited on: this is the download's answer.
            ui::showNotice(d->downloadFailedBox, this, QMessageBox::Warning, tr("Download failed"), reason,
                           QStringLiteral("downloadRunFailed"));
            return;
        }
        const QByteArray bytes = reply->readAll();
        // The artefact can be large: it is written off the GUI thread.
        auto *watcher = new QFutureWatcher<QString>(this);
        connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher, file] {
            watcher->deleteLater();
            if (!watcher->result().isEmpty())
                ui::showNotice(d->downloadFailedBox, this, QMessageBox::Warning, tr("Download failed"),
                               tr("Could not write to ") + QDir::toNativeSeparators(file), QStringLiteral("downloadRunFailed"));
        });
        watcher->setFuture(QtConcurrent::run([file, bytes] { return writeArtefact(file, bytes); }));
    });
}

} // namespace ostrel::tessan
