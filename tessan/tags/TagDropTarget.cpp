#include "tags/TagDropTarget.h"

#include "ostrel/theme/OstrelTheme.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QStyle>
#include <QWidget>

namespace ostrel::tessan {

namespace {

void setDropHighlight(QWidget *widget, bool on)
{
    widget->setProperty("dropHighlight", on);
    widget->setProperty("peRow", true);
    // Off is the inspector's own row style, whatever the widget had before the drag.
    widget->setStyleSheet(
        on ? QStringLiteral("QWidget[peRow=\"true\"] { background: %1; border: 1px solid %2; border-bottom: 1px solid %2; }")
                 .arg(tokenHex(ColorToken::inputBg), tokenHex(ColorToken::accent))
           : QStringLiteral("QWidget[peRow=\"true\"] { background: %1; border-bottom: 1px solid %2; }")
                 .arg(tokenHex(ColorToken::bg), tokenHex(ColorToken::borderSubtle)));
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

} // namespace

QMimeData *tagMimeData(const QString &tagPath, const QString &instancePath, const QString &udtType)
{
    if (tagPath.isEmpty() && instancePath.isEmpty())
        return nullptr;
    QJsonObject payload{{QStringLiteral("kind"), instancePath.isEmpty() ? QStringLiteral("tag") : QStringLiteral("udtInstance")}};
    if (!tagPath.isEmpty())
        payload.insert(QStringLiteral("tagPath"), tagPath);
    if (!instancePath.isEmpty())
        payload.insert(QStringLiteral("instancePath"), instancePath);
    const QString type = instancePath.isEmpty() ? QString() : udtType.trimmed();
    if (!type.isEmpty())
        payload.insert(QStringLiteral("udtType"), type);
    const QByteArray json = QJsonDocument(payload).toJson(QJsonDocument::Compact);
    auto *mime = new QMimeData;
    mime->setData(QString::fromLatin1(kTagMimeType), json);
    mime->setText(QString::fromUtf8(json));
    return mime;
}

QString acceptableTagPath(const QMimeData *mime)
{
    if (!mime || !mime->hasFormat(QString::fromLatin1(kTagMimeType)))
        return {};
    const QJsonObject payload = QJsonDocument::fromJson(mime->data(QString::fromLatin1(kTagMimeType))).object();
    if (payload.value(QStringLiteral("kind")).toString() != QLatin1String("tag"))
        return {};
    return payload.value(QStringLiteral("tagPath")).toString();
}

TagDropBindFilter::TagDropBindFilter(QString key, TagDropFunction onDrop, QWidget *target)
    : QObject(target)
    , m_key(std::move(key))
    , m_onDrop(std::move(onDrop))
{
}

TagDropBindFilter::~TagDropBindFilter() = default;

bool TagDropBindFilter::eventFilter(QObject *watched, QEvent *event)
{
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter: {
        auto *drag = static_cast<QDragEnterEvent *>(event);
        if (acceptableTagPath(drag->mimeData()).isEmpty())
            return false;
        drag->acceptProposedAction();
        setDropHighlight(widget, true);
        return true;
    }
    case QEvent::DragMove: {
        auto *drag = static_cast<QDragMoveEvent *>(event);
        if (acceptableTagPath(drag->mimeData()).isEmpty())
            return false;
        drag->acceptProposedAction();
        return true;
    }
    case QEvent::DragLeave:
        setDropHighlight(widget, false);
        return false;
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        setDropHighlight(widget, false);
        const QString path = acceptableTagPath(drop->mimeData());
        if (path.isEmpty())
            return false;
        drop->acceptProposedAction();
        // After the drop's delivery: binding the tag may rebuild the row this filter sits on.
        if (m_onDrop)
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [onDrop = m_onDrop, key = m_key, path] { onDrop(key, path); },
                Qt::QueuedConnection);
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}

void installTagDropTarget(QWidget *widget, const QString &key, TagDropFunction onDrop)
{
    if (!widget)
        return;
    widget->setAcceptDrops(true);
    widget->installEventFilter(new TagDropBindFilter(key, std::move(onDrop), widget));
}

} // namespace ostrel::tessan
