/*
 * Runs a callback on an item view's current row when a certain key is pressed, by way of an event
 * filter on the view. The two entry points differ only in their keys, and each call adds a filter
 * of its own.
 */
#include "ostrel/widgets/EnterActivates.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QKeyEvent>
#include <QList>

namespace ostrel::tessan {

namespace {

class KeyFilter : public QObject
{
public:
    KeyFilter(QAbstractItemView *view, QList<int> keys, std::function<void(const QModelIndex &)> run)
        : QObject(view)
        , m_view(view)
        , m_keys(std::move(keys))
        , m_run(std::move(run))
    {
    }

    // True swallows the key, so the view does not act on it as well; false leaves it to the view.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_view || event->type() != QEvent::KeyPress)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        // Keypad keys carry KeypadModifier, so that bit is masked out first: keypad Enter matches,
        // Shift+Return does not.
        if (!m_keys.contains(key->key()) || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        // A row's editor has the focus while it is edited: its keys are its own.
        if (!m_view->hasFocus())
            return false;
        const QModelIndex index = m_view->currentIndex();
        if (!index.isValid())
            return false;
        m_run(index);
        return true;
    }

private:
    // The view is the filter's parent and deletes it, so this pointer stays good.
    QAbstractItemView *m_view;
    QList<int> m_keys;
    std::function<void(const QModelIndex &)> m_run;
};

} // namespace

void runOnEnter(QAbstractItemView *view, std::function<void(const QModelIndex &)> run)
{
    if (view && run)
        view->installEventFilter(new KeyFilter(view, {Qt::Key_Return, Qt::Key_Enter}, std::move(run)));
}

void runOnDelete(QAbstractItemView *view, std::function<void(const QModelIndex &)> run)
{
    if (view && run)
        view->installEventFilter(new KeyFilter(view, {Qt::Key_Delete}, std::move(run)));
}

} // namespace ostrel::tessan
