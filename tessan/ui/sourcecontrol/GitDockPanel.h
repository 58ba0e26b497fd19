#pragma once

#include "clients/KestorGitClient.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace ostrel::tessan {

// The gateway's project repository as the designer shows it: branch and head,
// what is saved but not committed, what was edited outside the gateway, the
// diff of a file, and the commit.
class GitDockPanel : public QWidget
{
    Q_OBJECT
public:
    struct FileDescription {
        QString kind;    // shown to the user
        QString project; // empty when the file belongs to no project, else as the project is named
        QString name;    // as the project names it, the gateway's file-name escapes read back
        bool isScreen = false;
    };

    // A section lists this many files, then says how many more there are: the tree lays out
    // every row it holds, and a status may list a copied folder's worth.
    static constexpr qsizetype kMaxRowsPerSection = 1000;
    // The diff view lays out every line it holds, and a long line whole: a patch (a project file
    // of megabytes, often one line) is shown only so far.
    static constexpr qsizetype kMaxShownPatchLines = 5000;
    static constexpr qsizetype kMaxShownPatchChars = 512 * 1024;
    static constexpr qsizetype kMaxShownPatchLineChars = 2000;
    // A branch name is laid out whole on one line and sets the panel's least width.
    static constexpr qsizetype kMaxShownBranchChars = 80;
    static constexpr qsizetype kMaxBranchTipChars = 1000;
    // A row's text is measured whole on each layout and paint; the gateway's project folders and
    // the paths below them each stay under 200 bytes, so with the kind and the marks between them
    // only a path it did not write is cut.
    static constexpr qsizetype kMaxShownRowChars = 450;
    static constexpr qsizetype kMaxPathTipChars = 1000;

    explicit GitDockPanel(QWidget *parent = nullptr);
    ~GitDockPanel() override;

    void setClient(git::KestorGitClient *client);
    void setCanCommit(bool canCommit);

    // Shows a status as read from the gateway (refresh reads one and shows it).
    void showStatus(const git::gateway::Status &status);

    static FileDescription describeFile(const QString &path);
    static QString changeLabel(const QString &change);

    // Written by the owner: the project open in the designer, and whether the
    // designer holds edits not yet saved to the gateway.
    QString projectName;
    std::function<bool()> unsavedEditsProbe;

signals:
    void openScreenRequested(const QString &screenName);
    void openHistoryRequested();
    void committed(const QString &commitId);

public slots:
    void refresh();
    // The owner says the probe's answer changed: the hint about unsaved edits follows at once.
    void unsavedEditsChanged();

private:
    void buildUi();
    void readStatus(bool keepStatusText);
    void addChangeSection(const QString &title, const QList<git::gateway::FileChange> &files, const QString &toolTip);
    void onItemActivated(QTreeWidgetItem *item);
    void showDiffFor(const QString &path);
    void showCachedDiff(const QString &path);
    void onCommit();
    void updateCommitHint();
    bool clientAlive() const;
    bool isOutOfBand(const QString &path) const;
    QString currentPath() const;

    QPointer<git::KestorGitClient> m_client;
    bool m_canCommit = false;
    bool m_commitInFlight = false;
    git::gateway::Status m_status;
    QList<git::gateway::FileDiff> m_diffs;
    bool m_diffsLoaded = false;
    quint64 m_statusGeneration = 0;
    // One diff read on its way per status: it holds every changed file's patch, so rows walked
    // through meanwhile wait for it rather than each asking the gateway for the whole diff again.
    QPointer<git::KestorGitClient> m_diffReadClient;
    quint64 m_diffReadGeneration = 0;
    // One status read on its way at a time: a refresh meanwhile is read once it has answered,
    // so notices in a burst cost one more read and an older answer never lands over a newer one.
    struct StatusRead {
        QPointer<git::KestorGitClient> client; // set while a read is on its way to it
        quint64 serial = 0;
        bool again = false;
        bool againKeepsText = false;
    } m_statusRead;

    QLabel *m_branchLabel = nullptr;
    QTreeWidget *m_tree = nullptr;
    QPlainTextEdit *m_diffView = nullptr;
    QPlainTextEdit *m_message = nullptr;
    QLabel *m_hint = nullptr;
    QLabel *m_statusLabel = nullptr;
    QPushButton *m_commitButton = nullptr;
};

} // namespace ostrel::tessan
