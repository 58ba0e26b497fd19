#pragma once

#include <QDialog>
#include <QJsonObject>

class QLabel;

namespace ostrel::tessan {

class ScriptGraphEditorWidget;

// The node-graph editor in a window of its own, for a binding's node transform.
// Return does not close it; Cancel, Escape and the close button ask before edits go.
class ScriptGraphEditorDialog : public QDialog
{
    Q_OBJECT
public:
    ScriptGraphEditorDialog(const QString &title, bool bindingMode, const QJsonObject &graph, QWidget *parent = nullptr);

    ScriptGraphEditorWidget *editor() const { return m_editor; }
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    ScriptGraphEditorWidget *m_editor = nullptr;
    QLabel *m_title = nullptr;
};

} // namespace ostrel::tessan
