#include "proposals/ProposedScreenPreview.h"

#include "model/ScreenDiff.h"
#include "proposals/ProposalApi.h"
#include "ui/sourcecontrol/VisualDiffDialog.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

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

} // namespace

void previewProposedScreen(const proposals::Detail &detail, QWidget *parent)
{
    const QString before = tr("(no such screen)");
    const QString after = tr("Proposed (AI-generated)");
    const QString text = proposedText(detail.newValueJson);
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    VisualDiffDialog *dialog = nullptr;
    if (document.isObject() && !screenRoot(document.object()).isEmpty()) {
        dialog = VisualDiffDialog::openScreenDiff(diffScreens(QJsonObject(), document.object()), before, after, parent);
    } else {
        QString shown = document.isObject() ? QString::fromUtf8(document.toJson(QJsonDocument::Indented)) : text;
        if (document.isObject() && shown.endsWith(QLatin1Char('\n')))
            shown.chop(1);
        // Against no lines at all, so that every line reads as added; an empty text would
        // still be one empty line that goes.
        dialog = VisualDiffDialog::openTextDiff(diffLineLists({}, splitLines(shown)), detail.summary.target, before,
                                                after, parent);
    }
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
}

} // namespace ostrel::tessan
