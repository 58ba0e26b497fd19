#pragma once

#include <QList>
#include <QString>

#include <functional>

class QObject;

namespace ostrel::tessan {

// One child of a browsed tag path, as the gateway's browse answer lists it.
struct TagBrowseEntry {
    QString name;
    QString path;
    QString kind; // "provider", "udtInstance", "tag", anything else: folder
    QString dataType;
    QString udtType;
    QString tagGroup;
};

using TagBrowseCallback = std::function<void(bool ok, QList<TagBrowseEntry> entries, QString error)>;

// What the lazy tag tree needs of a tag client: one browse, exactly one callback.
class TagBrowseSource
{
public:
    virtual ~TagBrowseSource() = default;
    virtual void browseTags(QObject *context, const QString &path, TagBrowseCallback callback) = 0;
};

} // namespace ostrel::tessan
