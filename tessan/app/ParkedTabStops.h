#pragma once
// Tab and Shift+Tab pass over what the main window has parked outside itself: a dock that lies
// behind another one's tab, and the tab bar of a group whose other docks are closed. The window
// moves these out of its area instead of hiding them, so the focus would rest where no one sees it.
#include <QObject>

class QMainWindow;
class QWidget;

namespace ostrel::tessan {

class ParkedTabStops : public QObject
{
    Q_OBJECT
public:
    explicit ParkedTabStops(QMainWindow *window);
    bool eventFilter(QObject *watched, QEvent *event) override;
    // Whether the widget lies in a part of the window placed outside it.
    bool isParked(const QWidget *widget) const;

private:
    QMainWindow *m_window;
};

} // namespace ostrel::tessan
