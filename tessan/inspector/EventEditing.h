#pragma once

#include "clients/KestorTagClient.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

class QObject;
class QWidget;

// What the events dialog and its action editors need of the inspector.
namespace ostrel::tessan::inspector {

struct EventEditingContext {
    // The component as stored now; every edit starts from it.
    std::function<QVariantMap()> component;
    // Writes both containers as one undo step with that text.
    std::function<void(const QVariantMap &events, const QVariantList &handlers, const QString &undoText)> commit;
    // Declared parameter defaults of the project screen of that name.
    std::function<QVariantMap(const QString &screen)> paramDefaults;
    QVariantList projectScreens;
    QVariantList projectPages;
    QPointer<KestorTagClient> tagClient;
    QStringList viewParams;
    // How long a typed field waits, once the typing stops, before it is written.
    int idleCommitMs = 500;
    // Outlives the dialog: an inline script's external editor session lives with it, so a save
    // made there after the page or the dialog went still reaches the action.
    QPointer<QObject> keeper;
    std::function<void(const QString &message)> status;
};

// A list of actions as stored now, and the way to write a new one. A structural change
// (an action added, removed or given another type) rebuilds the page; a field's does not.
struct ActionListHooks {
    std::function<QVariantList()> current;
    std::function<void(const QVariantList &actions, bool structural)> changed;
    // Where the list sits in the component: the event's of that name, else message handler `handler`'s.
    QString event;
    int handler = -1;
};

// What one page of the events dialog builds: every action has a row of editors (an inline
// script a code editor), and a page is made anew on every structural edit. The actions and
// handlers left out keep their values.
inline constexpr int kShownActions = 100;
inline constexpr int kShownHandlers = 100;
// The rows each shown handler gets even when the handlers before took the page's share.
inline constexpr int kShownActionsEachHandler = 2;

// The editor of one list: a row per action with its type and remove button, the
// action's fields below it, and "+ Add Action" at the foot. Only the first maxShown
// actions and the last one (the one just added) get rows; a line says how many there are.
QWidget *buildActionsListEditor(const QVariantList &actions, const ActionListHooks &hooks, const EventEditingContext &context,
                                QWidget *parent, int maxShown = kShownActions);

// Writes every typed field of the widget tree that is still waiting.
void flushPendingFieldEdits(QWidget *root);

// Holds a field's write until the typing stops, the field loses the focus, or a flush.
class DeferredFieldCommit : public QObject
{
    Q_OBJECT
public:
    DeferredFieldCommit(QWidget *field, int idleMs, std::function<void()> write);
    void touch();
    void flush();
    bool pending() const { return m_pending; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::function<void()> m_write;
    class QTimer *m_timer;
    bool m_pending = false;
};

} // namespace ostrel::tessan::inspector
