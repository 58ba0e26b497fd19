#pragma once
// Picks another project of the connected gateway; the owner fills the list.
#include <QDialog>
#include <QList>

class QLabel;
class QLineEdit;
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

    // The projects listed: the first this many the gateway names, or that its filter finds.
    static constexpr qsizetype kMaxListedProjects = 500;

    void setProjects(const QList<ProjectSummary> &projects);
    void showError(const QString &message);
    QString selectedProject() const { return m_picked; }

private:
    bool canOpen(const QString &name) const;
    void fillList();
    void onSelectionChanged();
    void onDoubleClicked(QListWidgetItem *item);

    QString m_current;
    QString m_picked;
    // The gateway's whole list; shown only for a list longer than its rows, the filter reaches the rest.
    QList<ProjectSummary> m_projects;
    QLineEdit *m_filter = nullptr;
    QListWidget *m_list = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_open = nullptr;
};

} // namespace ostrel::tessan
