#pragma once
// The one definition of a tag dragged from the tag browser: its MIME payload,
// and the drop side that lets any widget (an inspector row) take it.
#include <QObject>
#include <QString>

#include <functional>

class QMimeData;
class QWidget;

namespace ostrel::tessan {

inline constexpr char kTagMimeType[] = "application/x-ostrel-tag";

using TagDropFunction = std::function<void(const QString &key, const QString &tagPath)>;

// The payload of a row: compact JSON {"kind", "tagPath", "instancePath", "udtType"},
// also as plain text; null when both paths are empty.
QMimeData *tagMimeData(const QString &tagPath, const QString &instancePath, const QString &udtType);
// The tag path a drop may bind: a "tag" payload with a path; empty for anything else.
QString acceptableTagPath(const QMimeData *mime);

// Accepts tag drags on its widget (and the widgets inside it), highlights the row while one hovers and
// reports the dropped path with the key it was made for.
class TagDropBindFilter : public QObject
{
    Q_OBJECT
public:
    TagDropBindFilter(QString key, TagDropFunction onDrop, QWidget *target);
    ~TagDropBindFilter() override;
    // Filters the widget and every widget inside it, now and as they are added: a tag let go over
    // any of them is the target's.
    void watchWidgetsIn(QWidget *widget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QString m_key;
    TagDropFunction m_onDrop;
};

// Makes the widget a drop target for tags; a null widget does nothing.
void installTagDropTarget(QWidget *widget, const QString &key, TagDropFunction onDrop);

} // namespace ostrel::tessan
