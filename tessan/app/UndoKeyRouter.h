#pragma once
// Sends Ctrl+Z and the redo keys to the designer's own Undo and Redo when the
// focus sits in a docked panel, or in a text field with no typing of its own to take
// back (or do again); a field with typing and the canvas page keep theirs.
#include <QObject>
#include <QPointer>

class QAction;
class QKeyEvent;
class QMainWindow;
class QWidget;

namespace ostrel::tessan {

class UndoKeyRouter : public QObject
{
    Q_OBJECT
public:
    UndoKeyRouter(QMainWindow *window, QAction *undo, QAction *redo, QObject *parent = nullptr);
    bool eventFilter(QObject *watched, QEvent *event) override;

    // The action a key event would trigger for this focus widget, or none.
    QAction *targetFor(const QKeyEvent *event, QWidget *focus) const;
    static bool keepsOwnKeys(const QWidget *focus, bool redo);

private:
    QPointer<QMainWindow> m_window;
    QPointer<QAction> m_undo;
    QPointer<QAction> m_redo;
};

} // namespace ostrel::tessan
