#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

namespace ostrel::tessan {

class ICanvasDocument;

QRect componentsBoundingRect(const QVariantList &components);
QList<QRect> occupiedRects(const QVariantList &components);
QPoint findFreeSpot(const QRect &block, const QSize &screen, const QList<QRect> &occupied);

// The designer's own clipboard for one component, and copies of whole views.
class TessanClipboardManager : public QObject
{
    Q_OBJECT
public:
    explicit TessanClipboardManager(ICanvasDocument *document, QObject *parent = nullptr);

    bool isFilled() const;
    void copyComponent(const QString &componentId, const QString &screenName);
    void paste(const QString &screenName);
    void pasteJson(const QString &screenName, const QJsonObject &component);
    // False when nothing went into the view. Components that would show the view inside
    // itself are refused, as in a paste.
    // `saveRefused`, when given, tells whether the save of the inserted copy was refused on the spot.
    bool insertLibraryItem(const QVariantList &components, const QString &screenName, bool *saveRefused = nullptr);
    bool duplicateView(const QString &viewName, const QString &newName);

signals:
    void filledChanged(bool filled);
    void statusRequested(const QString &msg);
    // A paste, a paste of JSON or a duplicate went into the view: the new component's id.
    void pasted(const QString &screenName, const QString &componentId);
    // A library item went into the view: the ids of its components, in the item's order.
    void inserted(const QString &screenName, const QStringList &componentIds);

private:
    QVariantMap findScreen(const QString &name) const;
    bool screenExists(const QString &name) const;
    // True, said in the status bar, when the components embed the view itself.
    bool refusedAsLoop(const QVariantList &components, const QString &screenName);
    void pasteInto(const QString &screenName, QVariantMap component, const QString &status);

    ICanvasDocument *m_document;
    QVariantMap m_clipboard;
};

} // namespace ostrel::tessan
