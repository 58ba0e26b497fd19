#pragma once

#include "model/TagReferences.h"

#include <QList>
#include <QVariantMap>
#include <QWidget>

class QLabel;
class QLineEdit;
class QStackedWidget;
class QTabWidget;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace ostrel::tessan {

class OstrelTreeWidget;
namespace ui {
class SegmentedControl;
}

// What the last validation found, grouped by screen, and a search over the
// open project's screens, named queries and project scripts. A double-click
// asks the main window to go to the row's place.
class ProblemsPanel : public QWidget
{
    Q_OBJECT
public:
    // As narrow as the panel can be: the dock, not the panel, chooses the width.
    QSize sizeHint() const override;
    explicit ProblemsPanel(QWidget *parent = nullptr);

    QTreeWidget *problemsTree() const;
    QTreeWidget *searchTree() const;
    QLineEdit *searchEdit() const { return m_searchEdit; }
    QLabel *summaryLabel() const { return m_summary; }
    QLabel *detailLabel() const { return m_detail; }
    QStackedWidget *problemsStack() const { return m_stack; }
    QWidget *emptyStatePage() const { return m_empty; }
    int currentPage() const;

signals:
    void problemCountChanged(int count, bool hasError);
    void jumpToComponent(const QString &componentId, const QString &screenName);
    void openScreenRequested(const QString &screenName);
    void openQueryRequested(const QString &queryName);
    void openScriptRequested(const QString &scriptName);
    void openPipelineRequested(const QString &pipelineName, const QString &nodeId);
    // The node is empty for a finding about the whole graph.
    void openGraphScriptRequested(const QString &scriptName, const QString &nodeId);

public slots:
    void setSearchPayload(const QVariantMap &payload);
    // A reason says the tag paths went unchecked: the rows are what could be found without them.
    void showProblems(const QList<ostrel::tessan::projectindex::Problem> &problems,
                      const QString &tagCheckUnavailable = QString());
    // Nothing could be checked: an earlier run's rows go too, they may no longer hold.
    void showValidationUnavailable(const QString &reason);
    void focusProblemsTab();
    void focusSearchTab();
    void setSearchQuery(const QString &query);
    void onProblemsItemDoubleClicked(QTreeWidgetItem *item, int column);
    void onSearchItemDoubleClicked(QTreeWidgetItem *item, int column);
    void onSearchTextChanged(const QString &text);
    void performSearch();

protected:
    void changeEvent(QEvent *event) override;

private:
    void showCurrentProblemDetail(QTreeWidgetItem *item);

    QTabWidget *m_tabs = nullptr;
    QLabel *m_summary = nullptr;
    QStackedWidget *m_stack = nullptr;
    QWidget *m_empty = nullptr;
    OstrelTreeWidget *m_problemsTree = nullptr;
    QLabel *m_detail = nullptr;
    QLineEdit *m_searchEdit = nullptr;
    OstrelTreeWidget *m_searchTree = nullptr;
    QTimer *m_debounce = nullptr;
    QVariantMap m_payload;
    ui::SegmentedControl *m_segments = nullptr;
};

} // namespace ostrel::tessan
