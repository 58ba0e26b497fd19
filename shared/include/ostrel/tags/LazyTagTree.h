#pragma once

#include "ostrel/tags/OstrelTreeWidget.h"
#include "ostrel/tags/TagBrowse.h"

#include <QColor>
#include <QIcon>

namespace ostrel::tessan {

// The gateway's tag namespace, loaded one level at a time.
class LazyTagTree : public OstrelTreeWidget
{
    Q_OBJECT
public:
    enum Role {
        IsTagRole = Qt::UserRole,
        TagPathRole,
        UdtInstancePathRole,
        NodePathRole,
        TagGroupRole,
        PlaceholderRole,
        TypeRole,
    };

    explicit LazyTagTree(QWidget *parent = nullptr);

    bool showTypeColumn = false;

    void setTagClient(TagBrowseSource *client);
    void setRootPath(const QString &path);
    QString rootPath() const { return m_rootPath; }
    void reload();
    void revealPath(const QString &path);
    void setPendingSelection(const QString &tagPath);
    QString pendingSelection() const { return m_pending; }
    void clearTree();
    void restoreExpandedState(const QString &settingsKey);
    void browse(const QString &path, QTreeWidgetItem *item);
    QTreeWidgetItem *findByNodePath(const QString &path) const;
    int generation() const { return m_generation; }
    static bool needsBrowse(const QTreeWidgetItem *item);
    // A name, path or type as a row shows it. The gateway bounds none, and a row's text is laid
    // out on every paint: cut short, while the path roles keep the whole path for requests.
    static QString shownText(const QString &text);

public slots:
    void onItemExpanded(QTreeWidgetItem *item);
    void onItemDoubleClicked(QTreeWidgetItem *item, int column);

signals:
    void tagActivated(const QString &path);
    void browseFailed(const QString &path, const QString &err);
    void treeContentChanged();
    void rootBrowseStarted();
    void rootBrowseFinished(bool ok, int topLevelCount, const QString &error);

private:
    void handleBrowseResult(const QString &path, bool topLevel, int generation, bool ok,
                            const QList<TagBrowseEntry> &entries, const QString &error);
    struct EntryLook {
        QColor text, muted;
        QIcon provider, udtInstance, tag, folder;
    };
    QTreeWidgetItem *makeEntryItem(const TagBrowseEntry &entry, const EntryLook &look) const;
    static QTreeWidgetItem *addPlaceholder(QTreeWidgetItem *parent, const QString &text, const QColor &color);
    void restoreExpansion(QTreeWidgetItem *item, const QString &parentKey);

    TagBrowseSource *m_client = nullptr;
    QSet<QString> m_expandedKeys;
    QString m_rootPath;
    QString m_pending;
    int m_generation = 0;
};

} // namespace ostrel::tessan
