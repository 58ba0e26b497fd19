#pragma once
// Counts the keys and button releases that reach the canvas page. The page answers them with
// edits sent back over the web channel, which come in later than the next key the window takes
// itself (Ctrl+S right behind a nudge): a save or close that finds the count moved since the
// page last answered a flush waits for the page first.
#include <QObject>
#include <QPointer>

class QWidget;

namespace ostrel::tessan {

class CanvasInputWatch : public QObject
{
    Q_OBJECT
public:
    explicit CanvasInputWatch(QWidget *view, QObject *parent = nullptr);
    bool eventFilter(QObject *watched, QEvent *event) override;

    quint64 count() const { return m_count; }

private:
    QPointer<QWidget> m_view;
    quint64 m_count = 0;
};

} // namespace ostrel::tessan
