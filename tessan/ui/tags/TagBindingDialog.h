#pragma once

#include "clients/KestorTagClient.h"

#include <QDialog>
#include <QPointer>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace ostrel::tessan {

class LazyTagTree;

// Picks one tag path: the gateway's tag tree to browse and a filter that
// searches the gateway from two characters on. Confirmed with OK, Enter or a double-click.
class TagBindingDialog : public QDialog
{
    Q_OBJECT
public:
    TagBindingDialog(KestorTagClient *client, const QString &currentPath, QWidget *parent = nullptr);

    QString selectedPath() const { return m_selectedPath; }

public slots:
    void onFilterChanged(const QString &text);
    void onSearchDebounceFired();
    void onBrowseSelectionChanged();
    void onSearchSelectionChanged();
    void onSearchItemDoubleClicked(QTreeWidgetItem *item, int column);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void runSearch(const QString &query);
    void showSearchResults(const QString &query, bool ok, const QList<TagBrowseEntry> &matches, bool truncated,
                           const QString &error);
    bool acceptBestMatch();
    void clearSelection();
    void selectPath(const QString &path);
    void takeRow(QTreeWidgetItem *item);

    // Opening a project deletes the client while the picker may be up.
    QPointer<KestorTagClient> m_client;
    QString m_selectedPath;
    QLineEdit *m_filter = nullptr;
    LazyTagTree *m_tree = nullptr;
    QTreeWidget *m_search = nullptr;
    QTimer *m_debounce = nullptr;
    QString m_lastSearched;
    bool m_acceptOnAnswer = false;
    QLabel *m_selection = nullptr;
    QPushButton *m_ok = nullptr;
};

} // namespace ostrel::tessan
