#pragma once
// Answers the window's modal dialogs in order, the way a user would: each new
// modal widget gets the next handler. Message boxes are recorded as they come.
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <functional>

class QWidget;

namespace windowtest {

class ModalDriver : public QObject
{
public:
    using Handler = std::function<void(QWidget *)>;
    ModalDriver();

    ModalDriver &then(Handler handler);
    bool drained() const { return m_handlers.isEmpty(); }
    // "title: text" of every message box seen, in order.
    QStringList boxes;
    // How many event loops ran nested where each dialog was answered: more than the test's own
    // means it was shown with exec() and held whatever showed it.
    QList<int> loopLevels;

    // A message box: clicks the button with that text (empty: the escape button).
    static Handler press(const QString &button = {});
    // An input dialog: types the text and accepts.
    static Handler type(const QString &text);
    // A file dialog: picks the path and accepts.
    static Handler pick(const QString &path);
    // Any dialog: rejects it.
    static Handler reject();

private:
    void poll();
    QList<Handler> m_handlers;
    QPointer<QWidget> m_last;
    QElapsedTimer m_unanswered;
    QTimer m_timer;
};

// A folder this process cannot create files in (a read-only temporary folder, or, where
// the tests run as root and so ignore its mode, a system folder that refuses writes);
// empty when there is none.
QString unwritableFolder(const QString &scratch);

} // namespace windowtest
