// The live outputs of the binding manager's pages: what each asks the gateway,
// how answers and failures show, and how answers for an older input are dropped.
#include "bindings/BindingManagerPrivate.h"

#include "bindings/BindingTexts.h"
#include "clients/KestorRequest.h"
#include "model/OffThread.h"
#include "ui/views/TagPathTemplateEdit.h"

#include "ostrel/net/GatewayReplies.h"
#include "ostrel/widgets/UiFactories.h"
#include "ostrel/widgets/WholeTexts.h"

#include <QComboBox>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTimer>

#include <memory>

namespace ostrel::tessan {

namespace {

// No preview answer the dialog reads is larger; a larger one fails as unreadable.
constexpr qint64 kMaxPreviewBytes = 16 * 1024 * 1024;
// Quiet time before a preview runs. Five keys typed 100 ms apart restart the timer each time and
// lead to one run, 350 ms after the last key.
constexpr int kPreviewDelayMs = 350;
// A shorter wait for the tag and property pages, used once the value is in hand and just the
// transform steps remain to be run.
constexpr int kLiveOutputDelayMs = 300;
// Cuts rows, samples and failure reasons so that one large answer cannot flood an output box.
constexpr qsizetype kShownTextChars = 300;

// Indexes into previewTimers, which needs a slot for each entry. The tag and property pages have
// timers of their own.
enum PreviewTimer { ExpressionTimer = 0, ScriptTimer, QueryTimer, HistoryTimer };

// QJsonDocument takes an object or an array here, so plain values go through QVariant instead:
// 12.5 gives "12.5" and null gives an empty string.
QString compactJson(const QJsonValue &value)
{
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    return value.toVariant().toString();
}

// The timer comes back stopped and owned by the parent; the caller connects and starts it. Calling
// start() on a running timer begins the wait again, which is what merges quick edits.
QTimer *singleShot(QObject *parent, int interval)
{
    auto *timer = new QTimer(parent);
    timer->setSingleShot(true);
    timer->setInterval(interval);
    return timer;
}

} // namespace

// Sends one gateway request and passes the parsed answer to the handler. Failures reach the same
// handler, so it has to check ok or status itself, and also whether its input is still current.
void BindingManagerDialog::Private::send(const QByteArray &verb, const QString &route,
                                         const QList<QPair<QString, QString>> &query, const QJsonObject *body,
                                         std::function<void(const PreviewReply &)> handler)
{
    // Routes begin with a slash, so trailing ones are removed from the base; a base ending in "//"
    // would otherwise give three in a row.
    QString base = baseUrl.trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    QStringList items;
    // Just the value is encoded. Keys go in as written, so callers must pass names that are
    // already valid in a URL.
    for (const auto &[key, value] : query)
        items << key + QLatin1Char('=') + kestornet::encodeSegment(value);
    QUrl url(base + route, QUrl::TolerantMode);
    // The values are percent-encoded by now, so strict mode is used: the parser should not try to
    // repair them.
    if (!items.isEmpty())
        url.setQuery(items.join(QLatin1Char('&')), QUrl::StrictMode);
    QNetworkRequest request(url);
    // A blank token sends no header at all rather than an empty Bearer value.
    if (!token.trimmed().isEmpty())
        request.setRawHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token.toUtf8());
    // A stalled transfer is aborted after this time. The reply still emits finished, so the
    // handler hears of it as a failure.
    request.setTransferTimeout(requestTimeoutMs);
    QNetworkReply *reply = nullptr;
    // The body is read before send() returns and not kept, which is why callers may pass the
    // address of a local object.
    if (body) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        reply = network->sendCustomRequest(request, verb, QJsonDocument(*body).toJson(QJsonDocument::Compact));
    } else {
        reply = network->sendCustomRequest(request, verb);
    }
    kestornet::capReply(reply, kMaxPreviewBytes);
    // With q as the context object, the lambda is disconnected when the dialog is destroyed, so a
    // late reply does not run it.
    QObject::connect(reply, &QNetworkReply::finished, q, [this, reply, handler = std::move(handler)] {
        PreviewReply answer;
        answer.status = kestornet::httpStatus(reply);
        answer.ok = reply->error() == QNetworkReply::NoError;
        answer.body = reply->readAll();
        // The preview boxes' errors also go into the apply question: the gateway's texts are cut once, here.
        answer.errorString = kestornet::shownReplyText(kestornet::replyErrorText(reply));
        reply->deleteLater();
        // Up to the cap, a query's rows or a history: parsed on a worker, the dialog keeps painting.
        const int status = answer.status;
        // The status was copied beforehand because the answer is moved into the worker's lambda,
        // while the failure lambda still needs the status.
        runOffThread<PreviewReply>(
            q, "reading a binding preview answer",
            [answer = std::move(answer)]() mutable {
                // A body that is not JSON gives a null document, not a failure here. Handlers then
                // see isObject() false, or an empty object from object().
                answer.document = QJsonDocument::fromJson(answer.body);
                answer.errorField = kestornet::jsonErrorField(answer.body);
                if (answer.errorField)
                    answer.errorField = kestornet::shownReplyText(*answer.errorField);
                return answer;
            },
            handler,
            [status](const QString &why) {
                // If the work itself fails, the handler still gets an answer, carrying the HTTP
                // status and the reason but no document.
                PreviewReply failed;
                failed.status = status;
                failed.errorString = why;
                return failed;
            });
    });
}

// Stores the error text for the page that owns the box; an empty text clears it. The order of the
// array is the page index in previewErrors, so the two have to change together.
void BindingManagerDialog::Private::recordPreviewError(QPlainTextEdit *box, const QString &text)
{
    const QPlainTextEdit *boxes[] = {tagOutput, propertyOutput, expressionOutput, scriptOutput, queryOutput, historyOutput};
    // Entries can be null for pages without an output box. Without the check on box, a null
    // argument would match all of those.
    for (int page = 0; page < 6; ++page)
        if (box && boxes[page] == box)
            previewErrors[page] = text;
}

// Writes an output box and its recorded error together. A message can look like an error without
// counting as one: "no gateway connection" passes true and false, so it shows in the error state
// while the page's recorded error is cleared.
void BindingManagerDialog::Private::setPreviewText(QPlainTextEdit *box, const QString &text, bool isError,
                                                   bool countsAsError)
{
    if (!box)
        return;
    box->setPlainText(text);
    // A re-polish costs more than the text: only when the look changes.
    if (box->property("role").toString() != QLatin1String("code"))
        ui::setRole(box, "code");
    // An unset property reads as an empty string, which equals the "no error" side, so a fresh box
    // is not restyled needlessly.
    if (box->property("state").toString() != (isError ? QLatin1String("error") : QLatin1String("")))
        ui::setState(box, isError ? "error" : nullptr);
    recordPreviewError(box, isError && countsAsError ? text : QString());
}

// Starts or restarts the timer for one page. The callback is connected on the first call and
// ignored on later ones, so it must capture nothing that changes and has to read the input when it
// runs.
void BindingManagerDialog::Private::schedulePreview(int timer, std::function<void()> run)
{
    if (!previewTimers[timer]) {
        previewTimers[timer] = singleShot(q, kPreviewDelayMs);
        QObject::connect(previewTimers[timer], &QTimer::timeout, q, std::move(run));
    }
    previewTimers[timer]->start();
}

// This and the three methods after it check that their page's widgets exist before scheduling, as
// the run methods use them without a check of their own.
void BindingManagerDialog::Private::refreshExpressionPreview()
{
    if (expressionOutput && expressionEdit)
        schedulePreview(ExpressionTimer, [this] { runExpressionPreview(); });
}

void BindingManagerDialog::Private::refreshScriptPreview()
{
    if (scriptOutput && scriptEdit)
        schedulePreview(ScriptTimer, [this] { runScriptPreview(); });
}

void BindingManagerDialog::Private::refreshQueryPreview()
{
    if (queryOutput && queryCombo)
        schedulePreview(QueryTimer, [this] { runQueryPreview(); });
}

void BindingManagerDialog::Private::refreshHistoryPreview()
{
    if (historyOutput && historyPathEdit)
        schedulePreview(HistoryTimer, [this] { runHistoryPreview(); });
}

// Tag page ---------------------------------------------------------------------

void BindingManagerDialog::Private::showTagPreviewMessage(const QString &text, bool isError, bool countsAsError)
{
    // Remembered so that refreshTagPreview() can show the same message again without another read.
    tagPreviewMessage = TagPreviewMessage{text, isError, countsAsError};
    setPreviewText(tagOutput, text, isError, countsAsError);
}

// Handles a new tag path: forget the old value, answer directly for paths that cannot be read, and
// start the delayed read for the rest. The tests run from the cheapest to the one that needs a
// gateway.
void BindingManagerDialog::Private::loadTagCurrentValue(const QString &text)
{
    if (!tagOutput)
        return;
    const QString path = text.trimmed();
    // Cleared before any of the returns below; otherwise refreshTagPreview() could show the
    // previous tag's value under the new path.
    hasTagLiveValue = false;
    tagLiveValue = QVariant();
    tagPreviewMessage = TagPreviewMessage();
    // A read may still be waiting for the previous path. The early returns do not restart the
    // timer, so it would fire and send a request nobody needs.
    if (tagReadTimer)
        tagReadTimer->stop();
    if (path.isEmpty()) {
        refreshTagPreview();
        return;
    }
    // A template path is a valid binding, so the message is neither styled nor recorded as an
    // error.
    if (path.contains(QLatin1Char('{'))) {
        showTagPreviewMessage(tr("This path has {...} parts that are filled in at runtime, so there is no live value here."),
                              false, false);
        return;
    }
    // Tests the form alone: "Pump/Speed" is refused here without a request, while
    // "[DEFAULT]Pump/Speed" goes on.
    if (!path.startsWith(QLatin1Char('['))) {
        showTagPreviewMessage(tr("Tag not found: %1\nA tag path starts with its provider, like [DEFAULT].").arg(path), true,
                              true);
        return;
    }
    // Shown as an error but not counted, since a missing connection says nothing about whether the
    // binding is right.
    if (baseUrl.trimmed().isEmpty()) {
        showTagPreviewMessage(tr("Current value unavailable (no gateway connection)."), true, false);
        return;
    }
    setPreviewText(tagOutput, QStringLiteral("Loading current value…"), false, false);
    // One read of this one tag once the typing pauses, never the whole tag list per key.
    tagReadPath = path;
    if (!tagReadTimer) {
        tagReadTimer = singleShot(q, kPreviewDelayMs);
        // Qt's default coarse timer may be off by up to 5 percent, about 17 ms of this delay.
        tagReadTimer->setTimerType(Qt::PreciseTimer);
        QObject::connect(tagReadTimer, &QTimer::timeout, q, [this] { readTagCurrentValue(); });
    }
    tagReadTimer->start();
}

void BindingManagerDialog::Private::readTagCurrentValue()
{
    // Copied because tagReadPath may be overwritten by a newer path while this request is under
    // way.
    const QString path = tagReadPath;
    send("GET", QStringLiteral("/api/tags/") + kestornet::encodeSegment(path), {}, nullptr, [this, path](const PreviewReply &reply) {
        // An answer for a path that is no longer in the edit is dropped, so a slow reply cannot
        // replace the newer tag's output.
        if (tagPathEdit->text().trimmed() != path)
            return;
        // Tested before ok, because Qt reports a 404 as a network error too. This case blames the
        // path and counts; the next one blames the gateway and does not.
        if (reply.status == 404) {
            showTagPreviewMessage(tr("Tag not found on the gateway: %1").arg(path), true, true);
            return;
        }
        if (!reply.ok) {
            showTagPreviewMessage(tr("Current value unavailable: the gateway did not answer (%1).").arg(reply.errorString),
                                  true, false);
            return;
        }
        const QJsonDocument document = reply.document;
        if (!document.isObject()) {
            showTagPreviewMessage(tr("Current value unavailable: the gateway's answer was not understood."), true, false);
            return;
        }
        const QJsonObject tag = document.object();
        // A successful answer still has to name exactly this path and carry a value. Anything else
        // is reported as a missing tag.
        if (tag.value(QStringLiteral("path")).toString() != path || !tag.contains(QStringLiteral("value"))) {
            showTagPreviewMessage(tr("Tag not found on the gateway: %1").arg(path), true, true);
            return;
        }
        tagLiveValue = tag.value(QStringLiteral("value")).toVariant();
        hasTagLiveValue = true;
        // An empty message together with hasTagLiveValue means that the value, not a message, is
        // what the box should show.
        tagPreviewMessage = TagPreviewMessage();
        // Without steps the gateway's answer only repeats the value: show it now, the answer follows.
        if (tagTransforms.items.isEmpty()) {
            const QJsonValue value = tag.value(QStringLiteral("value"));
            // With no steps raw and final are the same, so a value of 12.5 is formatted as both
            // and shown without waiting for the transform request.
            setPreviewText(tagOutput,
                           formatTransformPreview(QJsonObject{{QStringLiteral("raw"), value}, {QStringLiteral("final"), value}}),
                           false, false);
        }
        refreshTagPreview();
    });
}

// Redraws the tag output from stored state without reading the tag again. An empty path comes
// first, then a live value, then a read in progress, and last the remembered message.
void BindingManagerDialog::Private::refreshTagPreview()
{
    if (!tagOutput)
        return;
    if (tagPathEdit->text().trimmed().isEmpty()) {
        setPreviewText(tagOutput, tr("Select a tag to load current value."), false, false);
        return;
    }
    if (hasTagLiveValue) {
        if (!tagLiveTimer) {
            tagLiveTimer = singleShot(q, kLiveOutputDelayMs);
            QObject::connect(tagLiveTimer, &QTimer::timeout, q, [this] {
                // The value and steps are collected when the timer fires, so changes made during
                // the wait are included. The page's own counter is passed along with them.
                runTransformPreview(tagLiveValue, collectTransformSteps(tagTransforms), tagOutput, &tagLiveSequence);
            });
        }
        tagLiveTimer->start();
        return;
    }
    // Neither a value nor a message means that the read has not answered yet:
    // loadTagCurrentValue() clears both before it starts one.
    if (tagPreviewMessage.text.isEmpty()) {
        tagOutput->setPlainText(QStringLiteral("Loading current value…"));
        return;
    }
    setPreviewText(tagOutput, tagPreviewMessage.text, tagPreviewMessage.isError, tagPreviewMessage.countsAsError);
}

// Property page ----------------------------------------------------------------

void BindingManagerDialog::Private::showPropertyLiveValue(const QVariant &value)
{
    // Kept in a member because the timer's lambda is connected once; when it fires it has to find
    // the latest value, not the first.
    propertyLiveValue = value;
    if (!propertyLiveTimer) {
        propertyLiveTimer = singleShot(q, kLiveOutputDelayMs);
        QObject::connect(propertyLiveTimer, &QTimer::timeout, q, [this] {
            runTransformPreview(propertyLiveValue, collectTransformSteps(propertyTransforms), propertyOutput,
                                &propertyLiveSequence);
        });
    }
    propertyLiveTimer->start();
}

// Looks the path up in the screen data. A plain property shows its value from there; one bound to
// a tag shows the tag's current value, read from the gateway.
void BindingManagerDialog::Private::updatePropertyPreview()
{
    if (!propertyOutput)
        return;
    const QString path = propertyIdPath.trimmed();
    if (path.isEmpty()) {
        setPreviewText(propertyOutput, tr("Enter or browse a property path to see its current value."), false, false);
        return;
    }
    const ResolvedProperty resolved = resolvePropertyPath(screen, path);
    if (!resolved.resolved) {
        setPreviewText(propertyOutput, tr("Path not found in current screen data."), true, true);
        return;
    }
    // The value is written after a delay, so the look and the recorded error of an earlier "Path
    // not found" are cleared now instead of lasting until then.
    ui::setRole(propertyOutput, "code");
    ui::setState(propertyOutput, nullptr);
    recordPreviewError(propertyOutput, QString());
    if (resolved.boundTag.isEmpty()) {
        showPropertyLiveValue(resolved.value);
        return;
    }
    const QString tag = resolved.boundTag;
    // The value stored in the screen stands in when the tag cannot be read.
    const QVariant fallback = resolved.value;
    fetchTagValues({tag}, [this, path, tag, fallback](const QHash<QString, QVariant> &values, const QString &error) {
        // The path may have changed during the read; its answer then belongs to another property
        // and is ignored.
        if (propertyIdPath.trimmed() != path)
            return;
        // The gateway's value wins, then the stored one. An error appears just when there is
        // neither, so a failed read with a valid stored value goes unmentioned.
        if (error.isEmpty() && values.contains(tag))
            showPropertyLiveValue(values.value(tag));
        else if (fallback.isValid())
            showPropertyLiveValue(fallback);
        else
            setPreviewText(propertyOutput, error.isEmpty() ? tr("Tag not found on the gateway: %1").arg(tag) : error, true,
                           true);
    });
}

// Reads several tags and reports them together. done runs before this returns when there is no
// connection or no path, otherwise after the last answer. A tag the gateway does not know is
// simply absent from the values, and callers check for that.
void BindingManagerDialog::Private::fetchTagValues(const QStringList &paths,
                                                   std::function<void(QHash<QString, QVariant>, QString)> done)
{
    if (baseUrl.trimmed().isEmpty()) {
        done({}, QStringLiteral("Preview requires a Kestor connection."));
        return;
    }
    if (paths.isEmpty()) {
        done({}, QString());
        return;
    }
    // One read per referenced tag; the answer comes once all of them are in.
    struct Gather {
        qsizetype pending = 0;
        QHash<QString, QVariant> values;
        QString error;
        std::function<void(QHash<QString, QVariant>, QString)> done;
    };
    // Shared by the reply handlers, which outlive this call; the last one to go frees it.
    auto gather = std::make_shared<Gather>();
    // Set to the full count before the first request, so that no answer can bring it to zero while
    // others are still to be sent.
    gather->pending = paths.size();
    gather->done = std::move(done);
    for (const QString &path : paths) {
        send("GET", QStringLiteral("/api/tags/") + kestornet::encodeSegment(path), {}, nullptr,
             [gather, path](const PreviewReply &reply) {
                 if (reply.ok) {
                     const QJsonObject tag = reply.document.object();
                     if (tag.value(QStringLiteral("path")).toString() == path && tag.contains(QStringLiteral("value")))
                         gather->values.insert(path, tag.value(QStringLiteral("value")).toVariant());
                 } else if (reply.status != 404 && gather->error.isEmpty()) {
                     gather->error = QStringLiteral("Current tag values unavailable (%1).").arg(reply.errorString);
                 }
                 // Counted down for good and bad answers alike, or done would never run. With
                 // three tags answering 200, 404 and 500, pending goes 3, 2, 1, 0, and done gets
                 // no values and the error from the 500.
                 if (--gather->pending == 0)
                     gather->done(gather->error.isEmpty() ? gather->values : QHash<QString, QVariant>(), gather->error);
             });
    }
}

// Expression and script pages --------------------------------------------------

void BindingManagerDialog::Private::requestStepPreview(const QVariantMap &step, QPlainTextEdit *box, quint64 *sequence)
{
    if (!box)
        return;
    if (baseUrl.trimmed().isEmpty()) {
        setPreviewText(box, QStringLiteral("Preview requires a Kestor connection."), true, false);
        return;
    }
    // The counter belongs to the page, and the answer must still match it. If edits send requests
    // 4 and 5, the answer to 4 finds the counter at 5 and is dropped, whatever order they arrive
    // in.
    const quint64 number = ++*sequence;
    // An expression or script is previewed as a single transform step applied to the value 0, so
    // it uses the same gateway route as transforms.
    const QJsonObject body{{QStringLiteral("value"), 0}, {QStringLiteral("transforms"), QJsonArray{QJsonObject::fromVariantMap(step)}}};
    send("POST", QStringLiteral("/api/transforms/preview"), {}, &body, [this, box, sequence, number](const PreviewReply &reply) {
        if (*sequence != number)
            return;
        // A failed request is shown but not counted as an error of the binding, unlike a failed
        // step below.
        if (!reply.ok) {
            setPreviewText(box, QStringLiteral("Preview unavailable: %1").arg(reply.reason()), true, false);
            return;
        }
        const QJsonObject answer = reply.document.object();
        const QJsonArray steps = answer.value(QStringLiteral("steps")).toArray();
        // The request can succeed while the step inside it fails. A missing "ok" is read as true,
        // so it takes an explicit false to get here.
        if (!steps.isEmpty() && !steps.first().toObject().value(QStringLiteral("ok")).toBool(true)) {
            const QString error = steps.first().toObject().value(QStringLiteral("error")).toString();
            QString text = QStringLiteral("Error: %1").arg(error.isEmpty() ? QStringLiteral("evaluation failed")
                                                                            : kestornet::shownReplyText(error));
            // The gateway's wording would mislead on this page, where references are allowed: they
            // are replaced by values before sending, so a brace that is left over is one the
            // editor could not read.
            if (error.contains(QLatin1String("references are not available inside a transform"), Qt::CaseInsensitive))
                text = QStringLiteral("Error: a { } here is not a reference this editor can read. Write "
                                      "{[PROVIDER]Tag/Path}, tag(\"path\") or {ComponentName.prop}.");
            if (error.contains(QLatin1String("compile failed"), Qt::CaseInsensitive))
                text += QStringLiteral("\nIf the expression is valid, this gateway preview may lack a function the runtime "
                                       "has (known gap); the runtime evaluates it in the browser.");
            setPreviewText(box, text, true, true);
            return;
        }
        QString text = QStringLiteral("Value: %1").arg(formatPreviewValue(answer.value(QStringLiteral("final")).toVariant()));
        const QString warning = answer.value(QStringLiteral("warning")).toString();
        if (!warning.isEmpty())
            text += QStringLiteral("\nWarning: %1").arg(warning);
        setPreviewText(box, text, false, false);
    });
}

// Works in stages: check the braces locally, read the referenced tags, put the values into the
// text, then let the gateway evaluate the result. Each stage can end with its own message.
void BindingManagerDialog::Private::runExpressionPreview()
{
    const QString expression = ui::wholePlainText(expressionEdit).trimmed();
    if (expression.isEmpty()) {
        setPreviewText(expressionOutput, tr("Type an expression to preview its value."), false, false);
        return;
    }
    // Returns a description of the problem, or an empty string if there is none, so a half-typed
    // reference costs no request.
    const QString braces = checkBraces(expression);
    if (!braces.isEmpty()) {
        setPreviewText(expressionOutput, QStringLiteral("Error: %1").arg(braces), true, true);
        return;
    }
    const QStringList tags = tagReferencesIn(expression);
    const QStringList components = componentReferencesIn(expression);
    setPreviewText(expressionOutput, tr("Evaluating…"), false, false);
    const auto evaluate = [this, expression, tags, components](const QHash<QString, QVariant> &values, const QString &error) {
        // Guards the time spent on reading tags. The sequence counter is not raised until the
        // evaluation request goes out, so the expression text itself is compared here.
        if (ui::wholePlainText(expressionEdit).trimmed() != expression)
            return;
        if (!error.isEmpty()) {
            setPreviewText(expressionOutput, error, true, false);
            return;
        }
        // Pairs each reference with the text of its value, since the gateway's transform preview
        // does not accept references. One missing value stops the run, because the expression
        // could not be evaluated without it.
        QList<QPair<QString, QString>> literals;
        for (const QString &tag : tags) {
            if (!values.contains(tag)) {
                setPreviewText(expressionOutput, tr("Tag not found on the gateway: %1").arg(tag), true, true);
                return;
            }
            literals << qMakePair(tag, formatTagValueText(values.value(tag)));
        }
        for (const QString &reference : components) {
            // Component properties come from the screen data at hand and need no request; an
            // invalid QVariant means the property was not found.
            const QVariant value = componentReferenceValue(screen, reference);
            if (!value.isValid()) {
                setPreviewText(expressionOutput, tr("Component property not found in this view: %1").arg(reference), true,
                               true);
                return;
            }
            literals << qMakePair(reference, formatTagValueText(value));
        }
        requestStepPreview({{QStringLiteral("type"), QStringLiteral("expression")},
                            {QStringLiteral("expression"), substituteReferences(expression, literals)}},
                           expressionOutput, &expressionSequence);
    };
    // Without tags there is nothing to wait for, so it is evaluated directly; requestStepPreview()
    // then makes the connection check.
    if (tags.isEmpty())
        evaluate({}, QString());
    else
        fetchTagValues(tags, evaluate);
}

void BindingManagerDialog::Private::runScriptPreview()
{
    // Blank text is detected on a trimmed copy, but the script is sent untrimmed, just as it was
    // written.
    if (scriptEdit->toPlainText().trimmed().isEmpty()) {
        setPreviewText(scriptOutput, tr("Write the script body to preview its return value."), false, false);
        return;
    }
    // Written before the request, since requestStepPreview() may replace it at once with its
    // message about a missing connection.
    setPreviewText(scriptOutput, tr("Running on the gateway…"), false, false);
    requestStepPreview({{QStringLiteral("type"), QStringLiteral("script")}, {QStringLiteral("source"), ui::wholePlainText(scriptEdit)}},
                       scriptOutput, &scriptSequence);
}

// Query page -------------------------------------------------------------------

void BindingManagerDialog::Private::runQueryPreview()
{
    const QString name = currentQueryName().trimmed();
    if (name.isEmpty()) {
        setPreviewText(queryOutput, tr("Choose a named query to preview its rows."), false, false);
        return;
    }
    // The route contains the project name, so an open project is needed as well as a gateway.
    // Neither lack counts as an error.
    if (projectName.trimmed().isEmpty() || baseUrl.trimmed().isEmpty()) {
        setPreviewText(queryOutput, tr("Query preview needs an open project on a connected gateway."), false, false);
        return;
    }
    // As Apply writes them: a field left as loaded sends its stored value (a number, a list), not
    // its text. An empty field is left out, so the query's default runs as it does live.
    QJsonObject parameters;
    for (const QueryParamField &field : std::as_const(queryParamFields))
        if (field.edit && !field.edit->text().isEmpty())
            parameters.insert(field.name, QJsonValue::fromVariant(keptOrText(field.saved, field.edit->text())));
    const QJsonObject body{{QStringLiteral("parameters"), parameters}, {QStringLiteral("binding"), true}};
    // Raised for each run, so that when parameters change quickly, an earlier run's answer no
    // longer matches and is dropped.
    const quint64 number = ++querySequence;
    setPreviewText(queryOutput, tr("Running query…"), false, false);
    send("POST",
         QStringLiteral("/api/projects/%1/named-queries/%2/execute")
             .arg(kestornet::encodeSegment(projectName), kestornet::encodeSegment(name)),
         {}, &body, [this, number](const PreviewReply &reply) {
             if (querySequence != number)
                 return;
             if (!reply.ok) {
                 setPreviewText(queryOutput,
                                tr("Query failed: %1\n(Queries run as saved on the gateway; Save the project first if you "
                                   "just created it.)")
                                    .arg(reply.reason().left(kShownTextChars)),
                                true, true);
                 return;
             }
             const QJsonObject answer = reply.document.object();
             // Tested before the rows: an answer with a row count but no rows array would
             // otherwise be reported as "0 rows".
             if (answer.contains(QStringLiteral("affectedRows"))) {
                 setPreviewText(queryOutput, tr("%n row(s) affected.", answer.value(QStringLiteral("affectedRows")).toInt()),
                                false, false);
                 return;
             }
             const QJsonArray rows = answer.value(QStringLiteral("rows")).toArray();
             // The full number of rows is given, but just the first is shown, as compact JSON cut
             // to 300 characters.
             QString text = tr("%n row(s).", int(rows.size()));
             if (!rows.isEmpty())
                 text += QStringLiteral("\nFirst: %1").arg(compactJson(rows.first()).left(kShownTextChars));
             setPreviewText(queryOutput, text, false, false);
         });
}

// History page -----------------------------------------------------------------

void BindingManagerDialog::Private::runHistoryPreview()
{
    const QString path = historyPathEdit->text().trimmed();
    if (path.isEmpty()) {
        setPreviewText(historyOutput, tr("Choose a tag to preview its history."), false, false);
        return;
    }
    if (baseUrl.trimmed().isEmpty()) {
        setPreviewText(historyOutput, tr("Preview requires a Kestor connection."), true, false);
        return;
    }
    // Controls that do not exist fall back to fixed values: the last 24 hours, a count of 24 and,
    // below, one bucket.
    const QString range = historyRangeCombo ? historyRangeCombo->currentData().toString() : QStringLiteral("last24Hours");
    const int n = historyNSpin ? historyNSpin->value() : 24;
    const bool lastPoints = range == QLatin1String("lastNPoints");
    // Left empty for the last N points, whatever the combo says, because that range has a request
    // form of its own.
    const QString aggregate = historyAggregateCombo && !lastPoints ? historyAggregateCombo->currentData().toString() : QString();
    const int buckets = historyBucketsSpin ? historyBucketsSpin->value() : 1;
    // 24 hours in milliseconds, which also serves any range not handled below.
    qint64 span = 86400000;
    // Widened to 64 bits before multiplying: 25 days are 2160000000 ms, more than a 32-bit int
    // holds. For the last N points the window is 30 days, 30 × 86400000 = 2592000000 ms.
    if (range == QLatin1String("lastNHours"))
        span = qint64(n) * 3600000;
    else if (range == QLatin1String("lastNDays"))
        span = qint64(n) * 86400000;
    else if (lastPoints)
        span = 2592000000;
    QList<QPair<QString, QString>> query{{QStringLiteral("path"), path}};
    // These two are sent by name, with no limits worked out here; the others become explicit from
    // and to times in milliseconds.
    if (range == QLatin1String("today") || range == QLatin1String("month")) {
        query << qMakePair(QStringLiteral("range"), range);
    } else {
        // Read once for both ends, so the window is exactly as long as the span.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        query << qMakePair(QStringLiteral("from"), QString::number(now - span))
              << qMakePair(QStringLiteral("to"), QString::number(now));
    }
    if (lastPoints) {
        // A raw read keeps the oldest samples of the range; one bucket of the last value counts them all.
        query << qMakePair(QStringLiteral("buckets"), QStringLiteral("1")) << qMakePair(QStringLiteral("mode"), QStringLiteral("last"));
    } else if (aggregate.isEmpty()) {
        query << qMakePair(QStringLiteral("limit"), QStringLiteral("200"));
    } else {
        query << qMakePair(QStringLiteral("buckets"), QString::number(buckets)) << qMakePair(QStringLiteral("mode"), aggregate);
        // Sent just for the two modes listed, and only if it differs from 3600; at 3600 the
        // parameter is left out.
        if (historyMaxHoldSpin && historyMaxHoldSpin->value() != 3600
            && (aggregate == QLatin1String("integral") || aggregate == QLatin1String("timeWeightedAvg")))
            query << qMakePair(QStringLiteral("maxHoldSeconds"), QString::number(historyMaxHoldSpin->value()));
    }
    // diagnoseHistory() is given this number too, so a newer run also cancels a diagnosis still in
    // progress.
    const quint64 number = ++historySequence;
    setPreviewText(historyOutput, tr("Querying the historian…"), false, false);
    send("GET", QStringLiteral("/api/history"), query, nullptr,
         [this, number, path, n, lastPoints, aggregate, buckets](const PreviewReply &reply) {
             if (historySequence != number)
                 return;
             if (!reply.ok) {
                 const QString reason = reply.reason();
                 // These two reasons are recognized by their text, ignoring case, and lead to
                 // further reads that can explain the cause. Other failures are shown as they
                 // come.
                 if (reason.contains(QLatin1String("not historized"), Qt::CaseInsensitive)
                     || reason.contains(QLatin1String("No resolvable historian"), Qt::CaseInsensitive)) {
                     diagnoseHistory(path, reason, number);
                     return;
                 }
                 setPreviewText(historyOutput, tr("History query failed: %1").arg(reason.left(kShownTextChars)), true, true);
                 return;
             }
             const QJsonObject answer = reply.document.object();
             const QJsonArray records = answer.value(QStringLiteral("records")).toArray();
             if (lastPoints) {
                 const QJsonObject bucket = records.isEmpty() ? QJsonObject() : records.first().toObject();
                 const int count = bucket.value(QStringLiteral("count")).toInt();
                 // The bucket counts all samples in the window, while the binding takes at most n.
                 // Asking for 10 shows 4 if there are 4, and 10 if there are 5000.
                 QString text = tr("%n point(s) in the range.", qMin(n, count));
                 if (count > 0) {
                     // Rebuilt from the bucket's fields to resemble a single sample with path,
                     // value and quality.
                     const QJsonObject latest{{QStringLiteral("path"), path},
                                              {QStringLiteral("value"), bucket.value(QStringLiteral("last"))},
                                              {QStringLiteral("quality"), bucket.value(QStringLiteral("quality"))}};
                     text += QStringLiteral("\nLatest: %1").arg(compactJson(latest).left(kShownTextChars));
                 }
                 setPreviewText(historyOutput, text, false, false);
                 return;
             }
             // No aggregate means that each record is a sample of its own, so the records are
             // counted directly.
             if (aggregate.isEmpty()) {
                 QString text = tr("%n point(s) in the range.", int(records.size()));
                 if (!records.isEmpty())
                     text += QStringLiteral("\nLatest: %1").arg(compactJson(records.last()).left(kShownTextChars));
                 setPreviewText(historyOutput, text, false, false);
                 return;
             }
             if (buckets <= 1) {
                 // The bucket holds its result under the name of the mode, so "integral" is read
                 // from the field "integral". A missing field, a null or no bucket at all fails
                 // isDouble() and gives the "no good data" text.
                 const QJsonValue value = records.isEmpty() ? QJsonValue() : records.first().toObject().value(aggregate);
                 setPreviewText(historyOutput,
                                value.isDouble() ? tr("Value: %1").arg(QString::number(value.toDouble(), 'g', 10))
                                                 : tr("No good data in this range, so the property keeps its static value."),
                                false, false);
                 return;
             }
             // Counts the records that came back, not the buckets asked for: 8 records for 12
             // requested buckets show as 8.
             setPreviewText(historyOutput, tr("%n bucket(s) with data.", int(records.size())), false, false);
         });
}

// Finds out why a tag has no history with two reads, one after the other: the providers, then the
// tag itself. It checks the caller's sequence without raising it, so a newer preview stops it at
// either step. If a read fails, the first reason is shown instead.
void BindingManagerDialog::Private::diagnoseHistory(const QString &path, const QString &firstReason, quint64 sequence)
{
    // The providers (the top of the tag tree) and this one tag, not the gateway's whole tag list.
    send("GET", QStringLiteral("/api/tags/browse"), {{QStringLiteral("path"), QString()}}, nullptr,
         [this, path, firstReason, sequence](const PreviewReply &providers) {
        if (historySequence != sequence)
            return;
        if (!providers.ok) {
            setPreviewText(historyOutput, tr("History query failed: %1").arg(firstReason.left(kShownTextChars)), true, true);
            return;
        }
        // Written in brackets, as they stand at the start of a tag path: a provider named DEFAULT
        // becomes "[DEFAULT]".
        QStringList known;
        for (const QJsonValue &entry : providers.document.object().value(QStringLiteral("children")).toArray())
            if (entry.toObject().value(QStringLiteral("kind")).toString() == QLatin1String("provider"))
                known << QStringLiteral("[%1]").arg(entry.toObject().value(QStringLiteral("name")).toString());
        send("GET", QStringLiteral("/api/tags/") + kestornet::encodeSegment(path), {}, nullptr,
             [this, path, firstReason, sequence, known](const PreviewReply &tag) {
                 if (historySequence != sequence)
                     return;
                 // A 404 is a useful result here, as it shows that the tag does not exist; other
                 // failures leave the question open.
                 if (!tag.ok && tag.status != 404) {
                     setPreviewText(historyOutput, tr("History query failed: %1").arg(firstReason.left(kShownTextChars)),
                                    true, true);
                     return;
                 }
                 // Holds the providers, plus the tag's own path if the gateway confirmed it, so
                 // the diagnosis can tell a path that exists from one that does not.
                 QStringList paths = known;
                 if (tag.ok && tag.document.object().value(QStringLiteral("path")).toString() == path)
                     paths << path;
                 setPreviewText(historyOutput, diagnoseHistoryFailure(path, paths).text, true, true);
             });
    });
}

} // namespace ostrel::tessan
