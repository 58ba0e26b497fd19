#pragma once
// Picks another project of the connected gateway; the owner fills the list.
#include <QDialog>
#include <QList>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace ostrel::tessan {

struct ProjectSummary;

class OpenProjectDialog : public QDialog
{
    Q_OBJECT
public:
    // The current project is listed but cannot be picked; it may be empty.
    explicit OpenProjectDialog(const QString &currentProject, QWidget *parent = nullptr);

    // The projects listed: the first this many the gateway names.
    static constexpr qsizetype kMaxListedProjects = 500;

    void setProjects(const QList<ProjectSummary> &projects);
    void showError(const QString &message);
    QString selectedProject() const { return m_picked; }

private:
    bool canOpen(const QString &name) const;
    void onSelectionChanged();
    void onDoubleClicked(QListWidgetItem *item);

    QString m_current;
    QString m_picked;
    QListWidget *m_list = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_open = nullptr;
};

} // namespace ostrel::tessan
