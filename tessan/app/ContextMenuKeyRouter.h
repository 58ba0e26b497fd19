#pragma once
// Gives Shift+F10 the meaning the Menu key has: the window system turns only the
// Menu key into a context menu, and a laptop keyboard often has no Menu key.
#include <QObject>
#include <QPointer>

class QKeyEvent;
class QMainWindow;
class QWidget;

namespace ostrel::tessan {

class ContextMenuKeyRouter : public QObject
{
    Q_OBJECT
public:
    explicit ContextMenuKeyRouter(QMainWindow *window, QObject *parent = nullptr);
    bool eventFilter(QObject *watched, QEvent *event) override;

    // Whether the key, typed into `focus`, asks for the focus widget's context menu here.
    bool asksForMenu(const QKeyEvent *event, const QWidget *focus) const;

private:
    QPointer<QMainWindow> m_window;
};

} // namespace ostrel::tessan
