#include "tags/TagDropTarget.h"

#include "ostrel/theme/OstrelTheme.h"

#include <QChildEvent>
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

// The widget itself or its closest ancestor that is a tag drop target.
QWidget *nearestTarget(QWidget *widget)
{
    for (; widget; widget = widget->parentWidget())
        if (widget->findChild<TagDropBindFilter *>(QString(), Qt::FindDirectChildrenOnly))
            return widget;
    return nullptr;
}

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

// Only a highlighted row is restyled: a leave or a drop that never lit it keeps the widget's own style.
void clearDropHighlight(QWidget *widget)
{
    if (widget->property("dropHighlight").toBool())
        setDropHighlight(widget, false);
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

void TagDropBindFilter::watchWidgetsIn(QWidget *widget)
{
    widget->installEventFilter(this);
    for (QWidget *child : widget->findChildren<QWidget *>())
        child->installEventFilter(this);
}

bool TagDropBindFilter::eventFilter(QObject *watched, QEvent *event)
{
    auto *watchedWidget = qobject_cast<QWidget *>(watched);
    auto *widget = qobject_cast<QWidget *>(parent());
    if (!watchedWidget || !widget)
        return QObject::eventFilter(watched, event);
    const QEvent::Type type = event->type();
    if (type == QEvent::ChildAdded) {
        // A drag goes to the widget under the pointer: over the row's value field, the field would
        // take a tag as its JSON text instead of the row binding it.
        if (QObject *child = static_cast<QChildEvent *>(event)->child(); child && child->isWidgetType())
            watchWidgetsIn(static_cast<QWidget *>(child));
        return false;
    }
    const bool drag = type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::DragLeave || type == QEvent::Drop;
    // A drop target inside this one takes its own drags.
    if (!drag || (watchedWidget != widget && nearestTarget(watchedWidget) != widget))
        return QObject::eventFilter(watched, event);
    if (type == QEvent::DragLeave) {
        clearDropHighlight(widget);
        return false;
    }
    auto *dropEvent = static_cast<QDropEvent *>(event);
    const QString path = acceptableTagPath(dropEvent->mimeData());
    if (path.isEmpty()) {
        if (type == QEvent::Drop)
            clearDropHighlight(widget);
        // Any other tag payload (a UDT instance) is no row's: a field inside the row would take
        // its JSON as text.
        const QMimeData *mime = dropEvent->mimeData();
        if (watchedWidget != widget && mime && mime->hasFormat(QString::fromLatin1(kTagMimeType))) {
            dropEvent->ignore();
            return true;
        }
        return false;
    }
    switch (type) {
    case QEvent::DragEnter:
        dropEvent->acceptProposedAction();
        setDropHighlight(widget, true);
        return true;
    case QEvent::DragMove:
        dropEvent->acceptProposedAction();
        return true;
    default:
        clearDropHighlight(widget);
        dropEvent->acceptProposedAction();
        // After the drop's delivery: binding the tag may rebuild the row this filter sits on.
        if (m_onDrop)
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [onDrop = m_onDrop, key = m_key, path] { onDrop(key, path); },
                Qt::QueuedConnection);
        return true;
    }
}

void installTagDropTarget(QWidget *widget, const QString &key, TagDropFunction onDrop)
{
    if (!widget)
        return;
    widget->setAcceptDrops(true);
    (new TagDropBindFilter(key, std::move(onDrop), widget))->watchWidgetsIn(widget);
}

} // namespace ostrel::tessan
