#pragma once

#include "model/AlarmPipeline.h"

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QToolBar>
#include <QWidget>

#include <functional>

class QAction;
class QComboBox;
class QGraphicsView;
class QLabel;
class QListWidget;
class QMessageBox;
class QUndoStack;

namespace ostrel::tessan {

class PipelineNodePropertyWidget;
class PipelineScene;

// The editor of the project's alarm pipelines: a chooser with add, delete and rename,
// a palette of node kinds, the graph canvas with zoom, snapshot undo, problem badges
// and the node property form. It never saves: every edit leaves as moduleChanged
// with the whole section, and the main window stores it. Adding or deleting a
// pipeline is a step of the project's history, which the owner keeps (setListStep).
class PipelineEditorWidget : public QWidget
{
    Q_OBJECT
public:
    using Profiles = QList<QPair<QString, QString>>; // (id, name)

    explicit PipelineEditorWidget(QWidget *parent = nullptr);
    ~PipelineEditorWidget() override;

    void setModule(const AlarmPipelineConfig &module);
    // A section in which the shown pipeline is just as the editor has it but for its name (another
    // one added, deleted or renamed, or this one renamed): the list, the name and the forms
    // follow, the graph and its undo steps stay.
    // False, with nothing changed, when the shown pipeline is gone or differs.
    bool takeModuleKeepingShown(const AlarmPipelineConfig &module);
    AlarmPipelineConfig module() const;
    void showPipelineAt(int index);
    void focusNode(const QString &nodeId);
    bool hasSelectedNode() const;
    void selectAllNodes();
    void clearNodeSelection();
    void deleteSelection();
    // What the property form holds typed but not yet taken goes into the graph now
    // (see PipelineNodePropertyWidget::commitTypedEdits).
    void commitTypedEdits(bool stillTyping);
    int duplicateSelection();
    void setNotificationProfiles(const Profiles &profiles, bool loaded);
    void applyEditorTheme();
    // Runs an add or delete of a pipeline: `change` is made between taking the project before and
    // recording the step, named `text`, after. Without one the change is made alone.
    using ListStep = std::function<void(const QString &text, const std::function<void()> &change)>;
    void setListStep(ListStep step) { m_listStep = std::move(step); }

    // What the main window places in its own frame or binds. The toolbar's commands are its
    // actions, named "pipelineAdd", "pipelineDelete", "pipelineRename", "pipelineZoomOut",
    // "pipelineZoomIn" and "pipelineZoomFit".
    QToolBar *toolbar() const { return m_toolbar; }
    QWidget *nodeTypePanel() const { return m_nodeTypePanel; }
    PipelineNodePropertyWidget *propertyWidget() const { return m_properties; }
    QUndoStack *undoStack() const { return m_undoStack; }
    PipelineScene *scene() const { return m_scene; }
    QGraphicsView *view() const { return m_view; }
    int currentIndex() const { return m_currentIndex; }

public slots:
    void onAddPipeline(const QString &folderPath = QString());

signals:
    void moduleChanged(const ostrel::tessan::AlarmPipelineConfig &module);
    void statusMessage(const QString &message);
    void editStateChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void buildToolbar();
    void buildNodeTypePanel();
    QWidget *buildCanvas();
    void buildEmptyState();
    void showPipeline(int index);
    void showOverlay();
    void resetUndoHistory();
    void recordUndo();
    void applySnapshot(const QJsonObject &snapshot, bool withName);
    void refreshProblems();
    void sendPipelinesToForm();
    void setChooserButtonsEnabled();
    bool nameTaken(const QString &name, int exceptIndex) const;
    // Whether the pipeline `id` is still the open one after a prompt; if not, says so with `notOpen`.
    bool stillOpen(const QString &id, const QString &name, const QString &notOpen);
    void updateZoomLabel();
    void runListStep(const QString &text, const std::function<void()> &change);

    void onScenePipelineChanged();
    void onPipelineSelected(int index);
    void addPipeline(const QString &name);
    void onDeletePipeline();
    void deleteOpenPipeline();
    void onRenamePipeline();
    void renameOpenPipeline(const QString &name);
    void onNodeTypeDoubleClicked(int row);
    void onSelectionChanged();
    void onNodePropsChanged(const PipelineNodeData &data);
    void onZoomIn();
    void onZoomOut();
    void onZoomFit();

    AlarmPipelineConfig m_config;
    int m_currentIndex = -1;
    bool m_loading = false;
    QJsonObject m_snapshot;
    QString m_pendingMergeKey;
    QSet<QString> m_touchedNodeIds;
    QStringList m_profileIds;
    bool m_profilesLoaded = false;
    bool m_fitPending = false;
    ListStep m_listStep;
    // Counts the sections loaded from outside: a new pipeline's name belongs to the one it was asked over.
    quint64 m_loads = 0;
    // The delete question while it is up.
    QPointer<QMessageBox> m_question;

    QToolBar *m_toolbar = nullptr;
    QComboBox *m_chooser = nullptr;
    QAction *m_addAction = nullptr;
    QAction *m_deleteAction = nullptr;
    QAction *m_renameAction = nullptr;
    QLabel *m_zoomLabel = nullptr;
    QWidget *m_nodeTypePanel = nullptr;
    QListWidget *m_nodeTypes = nullptr;
    QGraphicsView *m_view = nullptr;
    PipelineScene *m_scene = nullptr;
    QWidget *m_overlay = nullptr;
    QLabel *m_overlayIcon = nullptr;
    QLabel *m_notice = nullptr;
    QUndoStack *m_undoStack = nullptr;
    PipelineNodePropertyWidget *m_properties = nullptr;
};

} // namespace ostrel::tessan
