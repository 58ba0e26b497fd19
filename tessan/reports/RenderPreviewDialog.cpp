/*
 * Requests a PDF rendering as soon as the dialog is built and shows one of three stacked pages:
 * waiting, the document, or an error. The client answers by signal with a render number, and an
 * answer counts only if the number is this dialog's and none was taken before. The answered flag
 * carries that rule: it is set by a result, by a failure or by closing, and after that late
 * signals are ignored and nothing is left to cancel. The PDF is read from memory the dialog owns,
 * so the document has to be closed before that memory goes.
 */
#include "reports/RenderPreviewDialog.h"

#include "reports/ReportRenderClient.h"

#include <QAction>
#include <QBuffer>
#include <QGuiApplication>
#include <QLabel>
#include <QPdfDocument>
#include <QPdfPageNavigator>
#include <QPdfView>
#include <QScreen>
#include <QStackedWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include <cmath>

namespace ostrel::tessan {

struct RenderPreviewDialog::Private {
    QString project;
    QString report;
    QJsonObject parameters;
    QPointer<ReportRenderClient> client;
    QStackedWidget *stack = nullptr;
    QPdfDocument *document = nullptr;
    QPdfView *view = nullptr;
    QLabel *busy = nullptr;
    QLabel *error = nullptr;
    QToolBar *toolbar = nullptr;
    QLabel *pageLabel = nullptr;
    QLabel *zoomLabel = nullptr;
    // The buffer points at this array and does not copy it, so the bytes must stay unchanged for
    // as long as the document is open.
    QByteArray bytes;
    QBuffer *buffer = nullptr;
    quint64 render = 0;
    bool answered = false;
};

namespace {

// Rounds to a whole percent, halves away from zero: a factor of 1.25 gives 125%, and 0.333 gives
// 33%.
QString percentText(double factor)
{
    const double percent = factor * 100;
    return QStringLiteral("%1%").arg(qint64(percent < 0 ? -std::floor(-percent + 0.5) : std::floor(percent + 0.5)));
}

} // namespace

RenderPreviewDialog::RenderPreviewDialog(const QString &projectName, const QString &reportName,
                                         const QJsonObject &parameters, ReportRenderClient *client, QWidget *parent)
    : QDialog(parent)
    , d(std::make_unique<Private>())
{
    d->project = projectName;
    d->report = reportName;
    d->parameters = parameters;
    d->client = client;
    setObjectName(QStringLiteral("renderPreviewDialog"));
    setWindowTitle(tr("Preview: %1").arg(reportName));
    setModal(true);
    // 900 x 1100, within the screen it opens on.
    QSize size(900, 1100);
    // Each side is limited on its own: with 1440 x 900 available, the limit is 1325 x 828 and the
    // dialog opens at 900 x 828.
    if (const QScreen *screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size() * 0.92);
    resize(size);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    d->toolbar = new QToolBar(this);
    d->toolbar->setObjectName(QStringLiteral("previewToolbar"));
    d->toolbar->setIconSize(QSize(16, 16));
    d->toolbar->setMovable(false);
    QAction *out = d->toolbar->addAction(QStringLiteral("-"), this, &RenderPreviewDialog::zoomOut);
    out->setObjectName(QStringLiteral("previewZoomOut"));
    out->setShortcut(QKeySequence::ZoomOut);
    out->setToolTip(tr("Zoom out"));
    QAction *in = d->toolbar->addAction(QStringLiteral("+"), this, &RenderPreviewDialog::zoomIn);
    in->setObjectName(QStringLiteral("previewZoomIn"));
    in->setShortcut(QKeySequence::ZoomIn);
    in->setToolTip(tr("Zoom in"));
    QAction *fit = d->toolbar->addAction(tr("Fit width"), this, &RenderPreviewDialog::fitToWidth);
    fit->setObjectName(QStringLiteral("previewFitWidth"));
    d->zoomLabel = new QLabel(QStringLiteral("100%"), d->toolbar);
    d->zoomLabel->setObjectName(QStringLiteral("previewZoomLabel"));
    d->zoomLabel->setMinimumWidth(44);
    d->zoomLabel->setAlignment(Qt::AlignCenter);
    d->toolbar->addWidget(d->zoomLabel);
    d->toolbar->addSeparator();
    d->pageLabel = new QLabel(tr("Page —"), d->toolbar);
    d->pageLabel->setObjectName(QStringLiteral("previewPageLabel"));
    d->toolbar->addWidget(d->pageLabel);
    layout->addWidget(d->toolbar);

    d->stack = new QStackedWidget(this);
    d->busy = new QLabel(tr("Rendering on Kestor…"), d->stack);
    d->busy->setAlignment(Qt::AlignCenter);
    // The order in which the pages are added fixes their indexes: 0 waiting, 1 document, 2 error.
    // currentPage() hands these out, and the setCurrentIndex() calls rely on them.
    d->stack->addWidget(d->busy);
    d->document = new QPdfDocument(this);
    d->view = new QPdfView(d->stack);
    d->view->setObjectName(QStringLiteral("previewPdfView"));
    d->view->setDocument(d->document);
    d->view->setPageMode(QPdfView::PageMode::MultiPage);
    d->view->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    d->stack->addWidget(d->view);
    d->error = new QLabel(d->stack);
    d->error->setObjectName(QStringLiteral("previewError"));
    d->error->setAlignment(Qt::AlignCenter);
    d->error->setWordWrap(true);
    // The message comes from outside the dialog; as plain text, any markup in it is shown
    // literally.
    d->error->setTextFormat(Qt::PlainText);
    d->stack->addWidget(d->error);
    d->stack->setCurrentIndex(0);
    layout->addWidget(d->stack, 1);

    connect(d->view, &QPdfView::zoomFactorChanged, this, [this](qreal factor) { d->zoomLabel->setText(percentText(factor)); });
    connect(d->view->pageNavigator(), &QPdfPageNavigator::currentPageChanged, this, [this](int page) {
        // The navigator counts from 0, so its page 2 of a document with 5 pages reads "Page 3 /
        // 5".
        d->pageLabel->setText(tr("Page %1 / %2").arg(page + 1).arg(d->document ? d->document->pageCount() : 0));
    });

    if (d->client) {
        connect(d->client, &ReportRenderClient::renderFinished, this, &RenderPreviewDialog::onRenderFinished);
        connect(d->client, &ReportRenderClient::renderFailed, this, &RenderPreviewDialog::onRenderFailed);
        d->render = d->client->render(d->project, d->report, d->parameters, QStringLiteral("pdf"));
    } else {
        // This also marks the dialog as answered, so closing it has no render to cancel.
        showFailure(0, tr("No Kestor connection configured"));
    }
}

RenderPreviewDialog::~RenderPreviewDialog()
{
    // Covers a dialog destroyed without having been closed through done(); after done() this does
    // nothing. The private data goes before the QObject children do, so the document, a child,
    // must let go of the buffer's bytes here.
    dropRender();
    // The document reads from the buffer until it is closed.
    if (d->document)
        d->document->close();
}

// Accepting, rejecting and the window's close button end here. The render is cancelled now because
// the dialog object may live on after it is closed.
void RenderPreviewDialog::done(int result)
{
    dropRender();
    QDialog::done(result);
}

void RenderPreviewDialog::dropRender()
{
    // Closed before the answer: nobody reads it, so its download (up to the client's cap) stops here.
    if (d->answered)
        return;
    // Set even when the client has gone, so that a second call and any late answer have no effect.
    d->answered = true;
    if (d->client)
        d->client->cancelRender(d->render);
}

int RenderPreviewDialog::currentPage() const
{
    return d->stack->currentIndex();
}

int RenderPreviewDialog::pageCount() const
{
    return d->document ? d->document->pageCount() : 0;
}

QString RenderPreviewDialog::pageLabelText() const
{
    return d->pageLabel->text();
}

QString RenderPreviewDialog::zoomLabelText() const
{
    return d->zoomLabel->text();
}

QString RenderPreviewDialog::errorText() const
{
    return d->error->text();
}

void RenderPreviewDialog::onRenderFinished(quint64 render, const QByteArray &pdfBytes)
{
    // The client is shared: any other answer on it is another dialog's.
    if (d->answered || render != d->render)
        return;
    d->answered = true;
    d->bytes = pdfBytes;
    d->buffer = new QBuffer(&d->bytes, this);
    d->buffer->open(QIODevice::ReadOnly);
    d->document->load(d->buffer);
    // A document that loads but has no page is treated as a failure too.
    if (d->document->status() == QPdfDocument::Status::Error || d->document->pageCount() <= 0) {
        showFailure(0, tr("Could not parse PDF response from Kestor"));
        return;
    }
    d->stack->setCurrentIndex(1);
    // The navigator reports changes of page, and the first page is no change, so the label is
    // written here.
    d->pageLabel->setText(tr("Page 1 / %1").arg(d->document->pageCount()));
}

void RenderPreviewDialog::onRenderFailed(quint64 render, int httpStatus, const QString &message)
{
    if (d->answered || render != d->render)
        return;
    showFailure(httpStatus, message);
}

// A status below 1 means there is no HTTP answer to name: 0 gives "Render failed", 503 gives
// "Render failed (HTTP 503)".
void RenderPreviewDialog::showFailure(int httpStatus, const QString &message)
{
    d->answered = true;
    const QString heading = httpStatus < 1 ? tr("Render failed") : tr("Render failed (HTTP %1)").arg(httpStatus);
    d->error->setText(heading + QStringLiteral("\n\n") + message);
    d->stack->setCurrentIndex(2);
}

void RenderPreviewDialog::zoomIn()
{
    d->view->setZoomMode(QPdfView::ZoomMode::Custom);
    // The view follows the factor only in Custom mode, hence the mode change first. Steps
    // multiply: 1.0 becomes 1.25, and 7.0 would become 8.75 but stops at 8.0.
    d->view->setZoomFactor(std::min(kMaxZoom, d->view->zoomFactor() * 1.25));
}

void RenderPreviewDialog::zoomOut()
{
    d->view->setZoomMode(QPdfView::ZoomMode::Custom);
    // The inverse step, so one press each way returns to the same factor; 0.11 would fall to 0.088
    // and stops at 0.1.
    d->view->setZoomFactor(std::max(kMinZoom, d->view->zoomFactor() / 1.25));
}

void RenderPreviewDialog::fitToWidth()
{
    d->view->setZoomMode(QPdfView::ZoomMode::FitToWidth);
}

} // namespace ostrel::tessan
