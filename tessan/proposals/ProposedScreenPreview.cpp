#include "proposals/ProposedScreenPreview.h"

#include "model/OffThread.h"
#include "model/ScreenDiff.h"
#include "proposals/ProposalApi.h"
#include "ui/sourcecontrol/VisualDiffDialog.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <algorithm>
#include <optional>

namespace ostrel::tessan {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("ProposedScreenPreview", text);
}

// The content as the proposal carries it: a JSON text in a string, or an object.
QString proposedText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Indented));
}

// What the dialog shows: a screen's component tree, else the lines of the text.
struct ProposedContent {
    std::optional<ScreenDiff> screen;
    QList<LineDiffRow> lines;
};

ProposedContent readProposedContent(const QJsonValue &newValue)
{
    const QString text = proposedText(newValue);
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (document.isObject() && !screenRoot(document.object()).isEmpty())
        return {diffScreens(QJsonObject(), document.object()), {}};
    QString shown = document.isObject() ? QString::fromUtf8(document.toJson(QJsonDocument::Indented)) : text;
    if (document.isObject() && shown.endsWith(QLatin1Char('\n')))
        shown.chop(1);
    // Against no lines at all, so that every line reads as added; an empty text would
    // still be one empty line that goes.
    return {std::nullopt, diffLineLists({}, splitLines(shown))};
}

// The previews being read, per window: a second press meanwhile would open a second dialog.
struct PreviewReading {
    QPointer<QObject> window;
    qint64 proposal = 0;
};

QList<PreviewReading> &previewsReading()
{
    static QList<PreviewReading> reading;
    return reading;
}

} // namespace

void previewProposedScreen(const proposals::Detail &detail, QWidget *parent, std::function<bool()> stillWanted)
{
    // Without a window the answer still needs a home to come back to.
    QObject *home = parent ? static_cast<QObject *>(parent) : QCoreApplication::instance();
    const qint64 proposal = detail.summary.id;
    QList<PreviewReading> &reading = previewsReading();
    reading.removeIf([](const PreviewReading &r) { return !r.window; });
    const auto same = [home, proposal](const PreviewReading &r) { return r.window == home && r.proposal == proposal; };
    if (std::any_of(reading.cbegin(), reading.cend(), same))
        return;
    reading.append({home, proposal});
    const QString target = detail.summary.target;
    const auto finish = [parent, same, target, stillWanted](const std::optional<ProposedContent> &content) {
        previewsReading().removeIf(same);
        if (!content || (stillWanted && !stillWanted()))
            return;
        const QString before = tr("(no such screen)");
        const QString after = tr("Proposed (AI-generated)");
        VisualDiffDialog *dialog = content->screen
                                       ? VisualDiffDialog::openScreenDiff(*content->screen, before, after, parent)
                                       : VisualDiffDialog::openTextDiff(content->lines, target, before, after, parent);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowModality(Qt::WindowModal);
        dialog->open();
    };
    runOffThread<std::optional<ProposedContent>>(
        home, "reading the proposed content",
        [newValue = detail.newValueJson] { return std::optional<ProposedContent>(readProposedContent(newValue)); },
        finish, [](const QString &) { return std::optional<ProposedContent>(); });
}

} // namespace ostrel::tessan
