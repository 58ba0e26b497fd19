#pragma once

#include "inspector/EventEditing.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

class QKeyEvent;
class QLabel;
class QListWidget;
class QScrollArea;

namespace ostrel::tessan::inspector {

// What the selected component does: the actions of its ten events and its message
// handlers. Every edit is written at once, as one undo step; there is only Close.
class ConfigureEventsDialog : public QDialog
{
    Q_OBJECT
public:
    ConfigureEventsDialog(const EventEditingContext &context, QWidget *parent);

    // The event names offered, in order.
    static const QStringList &eventNames();
    void done(int result) override;
    // The component as stored now (a reload replaced it): the page is built from it again, unless a
    // field is being typed in; that edit is written onto the stored copy in any case.
    void followStored();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    struct SidebarEntry {
        QString name; // empty for the message handlers
        bool isMessageHandlers = false;
        QLabel *titleLabel = nullptr;
        QLabel *countBadge = nullptr;
    };

    SidebarEntry &addSidebarEntry(const QString &title);
    void selectRow(int row);
    // Recounts the badges; rebuilds the page too when the edit changed what it lists.
    void refresh(bool rebuildPage);
    QWidget *buildEventPage(const QString &event);
    QWidget *buildMessageHandlersPage();
    QVariantMap storedEvents() const;
    QVariantList storedHandlers() const;
    void commit(const QVariantMap &events, const QVariantList &handlers, const QString &undoText, bool structural);

    EventEditingContext m_context;
    QListWidget *m_sidebar = nullptr;
    QScrollArea *m_content = nullptr;
    QList<SidebarEntry> m_entries;
    int m_currentRow = 0;
    // What the page and badges show, to tell a copy changed elsewhere from this dialog's own edit.
    QVariantMap m_shownEvents;
    QVariantList m_shownHandlers;
    bool m_committing = false;
};

} // namespace ostrel::tessan::inspector
