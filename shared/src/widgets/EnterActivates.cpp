#include "ostrel/widgets/EnterActivates.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QKeyEvent>

namespace ostrel::tessan {

namespace {

class EnterFilter : public QObject
{
public:
    EnterFilter(QAbstractItemView *view, std::function<void(const QModelIndex &)> run)
        : QObject(view)
        , m_view(view)
        , m_run(std::move(run))
    {
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_view || event->type() != QEvent::KeyPress)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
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
    QAbstractItemView *m_view;
    std::function<void(const QModelIndex &)> m_run;
};

} // namespace

void runOnEnter(QAbstractItemView *view, std::function<void(const QModelIndex &)> run)
{
    if (view && run)
        view->installEventFilter(new EnterFilter(view, std::move(run)));
}

} // namespace ostrel::tessan
