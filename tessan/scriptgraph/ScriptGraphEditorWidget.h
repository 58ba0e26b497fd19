#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

class QFormLayout;
class QGraphicsView;
class QLabel;
class QListWidget;
class QPushButton;
class QUndoStack;
class QVBoxLayout;

namespace ostrel::tessan {

class ScriptGraphNodeItem;
class ScriptGraphScene;

// The node-graph editor of gateway scripts and binding transforms: a toolbox of node
// kinds, the canvas with snapshot undo and zoom, the notice line and the selected
// node's settings. Every change leaves as graphChanged with the whole graph.
class ScriptGraphEditorWidget : public QWidget
{
    Q_OBJECT
public:
    explicit ScriptGraphEditorWidget(QWidget *parent = nullptr);
    ~ScriptGraphEditorWidget() override;

    void setBindingMode(bool binding);
    bool bindingMode() const { return m_bindingMode; }
    // Loads a graph as the clean baseline; emits nothing.
    void setGraph(const QJsonObject &graph);
    // Names the document the graph shown belongs to: an external editor's save reaches a node
    // only of the document it was opened in, whatever ids another one shares with it.
    void setDocumentId(const QString &id) { m_documentId = id; }
    QJsonObject graph() const;
    const QJsonObject &baseline() const { return m_baseline; }

    ScriptGraphNodeItem *addNodeOfKind(const QString &key);
    // Picks the node alone and scrolls it into view; an id the graph does not hold changes nothing.
    void focusNode(const QString &nodeId);
    // In the main window its Undo and Redo reach this stack, so the editor's own keys go.
    void dropOwnUndoKeys();
    void fitToView();
    void zoomIn();
    void zoomOut();

    ScriptGraphScene *scene() const { return m_scene; }
    QGraphicsView *view() const { return m_view; }
    QListWidget *toolbox() const { return m_toolbox; }
    QUndoStack *undoStack() const { return m_undoStack; }
    QLabel *noticeLabel() const { return m_notice; }
    QLabel *statusLabel() const { return m_status; }
    QLabel *zoomLabel() const { return m_zoomLabel; }
    QWidget *propertyPage() const { return m_page; }
    QLabel *issueLabel() const { return m_issueLabel; }

signals:
    void graphChanged(const QJsonObject &graph);
    void statusMessage(const QString &message);

public slots:
    void onGraphChanged();
    void onSelectionChanged();
    void onToolboxDoubleClicked(int row);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void buildUi();
    void rebuildToolbox();
    void refreshToolboxIcons();
    void recordUndo();
    void restore(const QJsonObject &graph);
    void setStatus(const QString &message);
    void zoomBy(double factor);
    void updateZoomLabel();
    void runPendingFit();
    // Selects the node alone and scrolls it into view.
    void pickAlone(ScriptGraphNodeItem *node);

    // The property column (ScriptGraphEditorProperties.cpp).
    void rebuildPropertyPanel(ScriptGraphNodeItem *node);
    void addField(QWidget *page, QFormLayout *form, const QString &label, const QString &key,
                  const QSet<QString> &wired);
    void setNodeProperty(const QString &key, const QJsonValue &value);
    // A save of the external editor opened on a Script node's code whose field has gone since.
    void takeCodeFromOutside(const QString &openedFor, const QString &text);

    // Validation marks and the notice line (ScriptGraphEditorValidation.cpp).
    void refreshValidation();
    void refreshSelectedIssues();
    void updateNotice();

    QListWidget *m_toolbox = nullptr;
    QGraphicsView *m_view = nullptr;
    ScriptGraphScene *m_scene = nullptr;
    QLabel *m_notice = nullptr;
    QWidget *m_column = nullptr;
    QVBoxLayout *m_columnLayout = nullptr;
    QWidget *m_page = nullptr;
    QUndoStack *m_undoStack = nullptr;
    QJsonObject m_snapshot;
    QString m_mergeKey;
    QPushButton *m_undoButton = nullptr;
    QPushButton *m_redoButton = nullptr;
    QLabel *m_zoomLabel = nullptr;
    QLabel *m_status = nullptr;
    QSet<QString> m_touched;
    QPointer<QLabel> m_issueLabel;
    bool m_fitPending = false;
    // The node focusNode picked while the fit was pending.
    QString m_focusAfterFit;
    // Guarded: a delete takes the node away before the scene tells of the new selection.
    QPointer<ScriptGraphNodeItem> m_selected;
    bool m_applying = false;
    bool m_bindingMode = false;
    QJsonObject m_baseline;
    QString m_documentId;
    QList<QObject *> m_undoKeys;
};

} // namespace ostrel::tessan
