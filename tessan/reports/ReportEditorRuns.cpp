// The report editor's Run history tab: the gateway's recent runs of the current
// report, and the download of one run's artefact.
#include "reports/ReportEditorPrivate.h"

#include "clients/KestorRequest.h"
#include "ostrel/net/GatewayReplies.h"
#include "ostrel/widgets/UiFactories.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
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
    // The rows shown belong to the report asked for: a failed answer for this one must not
    // leave another report's runs (and their ids) under its name.
    if (d->runs->property("reportName").toString() != reportName) {
        d->runs->setRowCount(0);
        d->downloadRun->setEnabled(false);
        d->runs->setProperty("reportName", reportName);
    }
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
    if (reply->error() != QNetworkReply::NoError)
        return;
    const QJsonArray runs = QJsonDocument::fromJson(reply->readAll()).array();
    d->runs->setRowCount(0);
    d->downloadRun->setEnabled(false);
    for (const QJsonValue &value : runs) {
        const QJsonObject run = value.toObject();
        const int row = d->runs->rowCount();
        d->runs->insertRow(row);
        const QString startedText = run.value(QStringLiteral("startedAt")).toString();
        const QDateTime started = QDateTime::fromString(startedText, Qt::ISODateWithMs);
        auto *startedItem = new QTableWidgetItem(
            started.isValid() ? started.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : startedText);
        startedItem->setData(Qt::UserRole, run.value(QStringLiteral("id")).toString());
        d->runs->setItem(row, 0, startedItem);
        d->runs->setItem(row, 1, new QTableWidgetItem(run.value(QStringLiteral("trigger")).toString()));
        d->runs->setItem(row, 2, new QTableWidgetItem(run.value(QStringLiteral("user")).toString()));
        const QString status = run.value(QStringLiteral("status")).toString();
        auto *statusItem = new QTableWidgetItem(status);
        if (status == QLatin1String("failure"))
            statusItem->setForeground(QColor(QStringLiteral("#e12d39")));
        else if (status == QLatin1String("success"))
            statusItem->setForeground(QColor(QStringLiteral("#17955a")));
        d->runs->setItem(row, 3, statusItem);
        const double ms = std::trunc(run.value(QStringLiteral("durationMs")).toDouble(0));
        d->runs->setItem(row, 4, new QTableWidgetItem(QStringLiteral("%1 s").arg(ms / 1000.0, 0, 'f', 1)));
    }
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
    // The table may still show the runs of the report selected before.
    if (d->runs->property("reportName").toString() != reportName)
        return;
    const QString file = QFileDialog::getSaveFileName(this, tr("Download run"),
                                                      QStringLiteral("%1_%2").arg(reportName, runId));
    if (file.isEmpty())
        return;
    const QString path = QStringLiteral("/api/reports/%1/%2/runs/%3/download")
                             .arg(kestornet::encodeSegment(d->projectName), kestornet::encodeSegment(reportName),
                                  kestornet::encodeSegment(runId));
    QNetworkReply *reply = d->network->get(runsRequest(d->baseUrl, path, d->token, kDownloadTimeoutMs));
    kestornet::capReply(reply, kMaxArtefactBytes);
    connect(reply, &QNetworkReply::finished, this, [this, reply, file] {
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            QMessageBox::warning(this, tr("Download failed"), kestornet::replyErrorText(reply));
            return;
        }
        const QByteArray bytes = reply->readAll();
        // The artefact can be large: it is written off the GUI thread.
        auto *watcher = new QFutureWatcher<QString>(this);
        connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher, file] {
            watcher->deleteLater();
            if (!watcher->result().isEmpty())
                QMessageBox::warning(this, tr("Download failed"), tr("Could not write to ") + QDir::toNativeSeparators(file));
        });
        watcher->setFuture(QtConcurrent::run([file, bytes] { return writeArtefact(file, bytes); }));
    });
}

} // namespace ostrel::tessan
