#pragma once
// Keeps the Tab stops of a part of the window that is built anew as it is used (the inspector's
// rows) together and in the order they are laid out. Qt puts a widget made later at the end of
// its window's Tab cycle, so rows built for a selection were reached only after every other
// dock, in the order they happened to be made.
#include <QList>
#include <QObject>
#include <QPointer>

class QWidget;

namespace ostrel::tessan {

class TabStopsInLayoutOrder : public QObject
{
    Q_OBJECT
public:
    explicit TabStopsInLayoutOrder(QWidget *window);
    // The part's stops are put in order before each Tab or Shift+Tab pressed in the window,
    // right after `after`, or where the first of them is when none is given.
    void keep(QWidget *part, QWidget *after = nullptr);
    bool eventFilter(QObject *watched, QEvent *event) override;
    // The part's stops as they are laid out: top to bottom and left to right as its layouts
    // hold them, a scrolled area's content before the area itself.
    static QList<QWidget *> stopsOf(QWidget *part);
    // Puts the part's stops one after another, in layout order, after `after` (or where its
    // first one in the Tab cycle is now).
    static void order(QWidget *part, QWidget *after = nullptr);

private:
    QWidget *m_window;
    struct Part {
        QPointer<QWidget> part;
        QPointer<QWidget> after;
    };
    QList<Part> m_parts;
};

} // namespace ostrel::tessan
