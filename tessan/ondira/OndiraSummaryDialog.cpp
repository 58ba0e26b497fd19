/*
 * Shows one AI-generated summary in a non-modal window, together with its sources and the data
 * classes sent to the model. The constructor only builds the widgets; run() sends the stored
 * request, and the reply comes back through a callback to showResult(), which fills them in. A
 * serial number ties each reply to its request, so an outdated reply cannot overwrite a newer one.
 * showOndiraSummary() puts these steps in order for callers: check availability, construct, show,
 * then run.
 */
#include "ondira/OndiraSummaryDialog.h"

#include "ondira/OndiraContext.h"
#include "ondira/WrappedText.h"

#include "ostrel/net/GatewayReplies.h"
#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/UiFactories.h"

#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace ostrel::tessan::ondira {

namespace {

// The free functions here have no tr() of their own, so the context is spelled out. Translations
// are looked up by this exact name.
QString trs(const char *text)
{
    return QCoreApplication::translate("ostrel::tessan::ondira::OndiraSummaryDialog", text);
}

// Plain text keeps markup in an id or a gateway message from being rendered; it appears as typed.
QLabel *summaryLabel(const QString &objectName, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

} // namespace

// The kind is matched exactly, and an unknown one keeps the general word: kind "device" with id
// "P7" gives "Device: P7", kind "other" gives "Summary: P7".
QString subjectTitle(const SummaryRequest &request)
{
    QString label = trs("Summary");
    if (request.kind == QLatin1String("tagFolder"))
        label = trs("Tag folder");
    else if (request.kind == QLatin1String("udtInstance"))
        label = trs("UDT instance");
    else if (request.kind == QLatin1String("device"))
        label = trs("Device");
    else if (request.kind == QLatin1String("screen"))
        label = trs("Screen");
    else if (request.kind == QLatin1String("alarmGroup"))
        label = trs("Alarm group");
    return label + QStringLiteral(": ") + request.id;
}

// A null api_ falls back to the shared context's client, read once here.
OndiraSummaryDialog::OndiraSummaryDialog(SummaryRequest request_, OndiraApi *api_, QWidget *parent)
    : QDialog(parent)
    , request(std::move(request_))
    , api(api_ ? api_ : ondiraContext().client)
{
    setObjectName(QStringLiteral("ondiraSummaryDialog"));
    setWindowTitle(trs("Ondira summary"));
    setWindowIcon(ondiraEyeIcon(32));
    connect(OstrelThemeNotifier::instance(), &OstrelThemeNotifier::themeChanged, this,
            [this] { setWindowIcon(ondiraEyeIcon(32)); });
    setModal(false);
    // Closing deletes the dialog, so a pointer to it must not be used afterwards, and a reply may
    // arrive when it is already gone.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(520, 440);
    QVBoxLayout *layout = ui::dialogLayout(this);
    layout->addWidget(ui::sectionHeader(trs("Ondira (AI-generated)"), this));
    titleLabel = summaryLabel(QStringLiteral("ondiraSummaryTitle"), this);
    titleLabel->setText(subjectTitle(request));
    layout->addWidget(titleLabel);
    statusLabel = summaryLabel(QStringLiteral("ondiraSummaryStatus"), this);
    layout->addWidget(statusLabel);
    summaryView = new QPlainTextEdit(this);
    summaryView->setObjectName(QStringLiteral("ondiraSummaryText"));
    summaryView->setReadOnly(true);
    layout->addWidget(summaryView, 1);
    layout->addWidget(ui::sectionHeader(trs("Sources"), this));
    sourcesList = new QListWidget(this);
    sourcesList->setObjectName(QStringLiteral("ondiraSummaryCitations"));
    sourcesList->setMaximumHeight(110);
    layout->addWidget(sourcesList);
    classesLabel = summaryLabel(QStringLiteral("ondiraSummaryClasses"), this);
    layout->addWidget(classesLabel);
    aiLabel = summaryLabel(QStringLiteral("ondiraSummaryAiLabel"), this);
    aiLabel->setText(trs("AI-generated, may be wrong — not a safety function"));
    layout->addWidget(aiLabel);
    refreshButton = new QPushButton(trs("Refresh"), this);
    refreshButton->setObjectName(QStringLiteral("ondiraSummaryRefresh"));
    connect(refreshButton, &QPushButton::clicked, this, [this] { run(true); });
    QPushButton *close = ui::primaryButton(trs("Close"), this);
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    ui::dialogButtonRow(layout, {refreshButton, close});
}

void OndiraSummaryDialog::run(bool refresh)
{
    if (!api) {
        statusLabel->setText(trs("Ondira is not available."));
        return;
    }
    request.refresh = refresh;
    // If one run takes 4 and the next takes 5 before the first reply, the reply for 4 no longer
    // matches and is dropped.
    const quint64 mine = ++serial;
    // Set before the call, so that a reply delivered during it is not overwritten by the waiting
    // state.
    statusLabel->setText(trs("Summarizing…"));
    refreshButton->setEnabled(false);
    QPointer<OndiraSummaryDialog> self(this);
    api->summary(request, [self, mine](const SummaryResult &result) {
        if (!self || self->serial != mine)
            return;
        // Ended by a new sign-in: back to idle without a word.
        if (result.error == QLatin1String(kCancelledError) && result.httpStatus == 0) {
            self->statusLabel->clear();
            self->refreshButton->setEnabled(true);
            return;
        }
        self->showResult(result);
    });
}

// The list is emptied before the outcome is checked, because addItem() appends: a second result
// would otherwise repeat the sources.
void OndiraSummaryDialog::showResult(const SummaryResult &result)
{
    refreshButton->setEnabled(true);
    sourcesList->clear();
    if (!result.ok) {
        // The gateway's own words: a status line holds only so many of them.
        const QString reason = kestornet::shownReplyText(result.message);
        // 403 and 503 mean the assistant itself is refused or down, so they get a lead-in; other
        // failures show the reason alone.
        statusLabel->setText(result.httpStatus == 403 || result.httpStatus == 503
                                 ? trs("Ondira is not available: %1").arg(reason)
                                 : reason);
        return;
    }
    // The time, the sources and the classes are the gateway's words too: a wrapped label lays out
    // all it holds on every resize, so each is cut as a line of a box shows it.
    statusLabel->setText((result.cached ? trs("Generated %1 (cached)") : trs("Generated %1"))
                             .arg(kestornet::shownTypedValue(result.generatedAt)));
    setWrappedText(summaryView, result.summary);
    for (const SummaryCitation &citation : result.citations) {
        const QString ref = kestornet::shownTypedValue(citation.ref);
        sourcesList->addItem(citation.kind == QLatin1String("alarm") ? trs("alarm %1").arg(ref) : ref);
    }
    // No classes empties the label, so an earlier result's list does not linger. The cut covers
    // the whole joined sentence.
    classesLabel->setText(
        result.dataClasses.isEmpty()
            ? QString()
            : kestornet::shownReplyText(
                  trs("Sent to the model: %1").arg(QStringList(result.dataClasses).join(QStringLiteral(", ")))));
}

// Returns null when the assistant may not be offered. Otherwise the dialog deletes itself on
// closing, so a caller that keeps the pointer needs a guarded one.
QWidget *showOndiraSummary(QWidget *parent, const QString &kind, const QString &id)
{
    if (!ondiraAvailable())
        return nullptr;
    auto *dialog = new OndiraSummaryDialog(SummaryRequest{kind, id, false}, nullptr, parent);
    dialog->show();
    dialog->run(false);
    return dialog;
}

} // namespace ostrel::tessan::ondira
