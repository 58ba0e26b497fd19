#include "proposals/ProposedScreenPreview.h"

#include "model/OffThread.h"
#include "model/ScreenDiff.h"
#include "proposals/ProposalApi.h"
#include "ui/sourcecontrol/PreparedDiff.h"
#include "ui/sourcecontrol/VisualDiffDialog.h"

#include "ostrel/widgets/ModalPrompts.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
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

// What the dialog shows, rows and all: a screen's component tree, else the lines of the text.
PreparedDiff readProposedContent(const QJsonValue &newValue, const QString &target, OstrelTheme theme)
{
    const QString text = proposedText(newValue);
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (document.isObject() && !screenRoot(document.object()).isEmpty())
        return prepareScreenDiff(diffScreens(QJsonObject(), document.object()), theme);
    QString shown = document.isObject() ? QString::fromUtf8(document.toJson(QJsonDocument::Indented)) : text;
    if (document.isObject() && shown.endsWith(QLatin1Char('\n')))
        shown.chop(1);
    // Against no lines at all, so that every line reads as added; an empty text would
    // still be one empty line that goes.
    return prepareTextDiff(diffLineLists({}, splitLines(shown)), target, theme);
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
    const auto finish = [parent, same, stillWanted](const std::optional<PreparedDiff> &content) {
        previewsReading().removeIf(same);
        if (!content || (stillWanted && !stillWanted()))
            return;
        VisualDiffDialog *dialog =
            VisualDiffDialog::openPrepared(*content, tr("(no such screen)"), tr("Proposed (AI-generated)"), parent);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowModality(Qt::WindowModal);
        dialog->open();
    };
    runOffThread<std::optional<PreparedDiff>>(
        home, "reading the proposed content",
        [newValue = detail.newValueJson, target = detail.summary.target, theme = currentTheme()] {
            return std::optional<PreparedDiff>(readProposedContent(newValue, target, theme));
        },
        finish,
        [parent = QPointer<QWidget>(parent), same, stillWanted](const QString &reason) {
            // Said, not dropped: a press that shows nothing reads as a button that does not work.
            previewsReading().removeIf(same);
            if (!parent || (stillWanted && !stillWanted()))
                return;
            ui::openMessage(parent, QMessageBox::Warning, tr("Preview"),
                            tr("The proposed content could not be shown: %1").arg(reason),
                            QStringLiteral("proposedPreviewFailedBox"));
        });
}

} // namespace ostrel::tessan
