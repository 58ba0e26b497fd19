#pragma once
// Keeps the keys of the canvas's edit commands with the widget that has the focus inside a dock,
// while the commands themselves stay on there for the menu: Delete on a check box of the
// Properties dock, or Ctrl+D typed into one of its fields, must not act on the canvas selection.
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class QAction;
class QWidget;

namespace ostrel::tessan {

class DockKeysKept : public QObject
{
    Q_OBJECT
public:
    // `applies` says whether the keys are kept at the moment (while the page the commands serve is shown).
    // Installs itself on the dock and on the actions.
    DockKeysKept(QWidget *dock, const QList<QAction *> &actions, std::function<bool()> applies, QObject *parent = nullptr);
    // On the dock: its widgets' unclaimed keys pass by it on their way up, and are claimed for them.
    // On an action: a shortcut that matched another way (a shifted key, as in Ctrl+Shift+]) is
    // dropped while the focus is in the dock.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool focusInDock() const;

    QPointer<QWidget> m_dock;
    QList<QPointer<QAction>> m_actions;
    std::function<bool()> m_applies;
};

} // namespace ostrel::tessan
