// The events of the shown component: the "Configure events" dialog and the one
// commit through which every edit in it becomes an undo step.
#include "inspector/PropertyEditor.h"

#include "inspector/ConfigureEventsDialog.h"

#include "ostrel/net/TextCut.h"
#include "ostrel/widgets/ModalPrompts.h"

#include <QPointer>

#include <memory>

using namespace ostrel::tessan;
using namespace ostrel::tessan::inspector;

void PropertyEditor::setEventsCommitDelay(int milliseconds)
{
    m_eventsCommitDelayMs = milliseconds;
}

bool PropertyEditor::canConfigureEvents() const
{
    return m_single && !m_pageMode && !m_multi && !m_root
           && m_current.value(QStringLiteral("type")).toString() != QLatin1String("Session");
}

void PropertyEditor::openConfigureEventsDialog()
{
    if (!canConfigureEvents())
        return;
    // One at a time: while it is up it follows the shown component, so it is only brought forward.
    if (m_eventsDialog && m_eventsDialog->isVisible()) {
        m_eventsDialog->raise();
        m_eventsDialog->activateWindow();
        return;
    }
    const QPointer<PropertyEditor> self(this);
    EventEditingContext context;
    // A reload while the dialog is up may show another component: its edits stay with the one it
    // opened for, and are dropped once that one is no longer shown.
    const QString componentId = m_current.value(QStringLiteral("id")).toString();
    const auto shown = [self, componentId] {
        return self && self->m_single && !self->m_pageMode && !self->m_multi
               && self->m_current.value(QStringLiteral("id")).toString() == componentId;
    };
    const auto lastSeen = std::make_shared<QVariantMap>(m_current);
    context.component = [self, shown, lastSeen] {
        if (shown())
            *lastSeen = self->m_current;
        return *lastSeen;
    };
    context.commit = [self, shown, componentId](const QVariantMap &events, const QVariantList &handlers, const QString &undoText) {
        if (!self)
            return;
        if (!shown()) {
            emit self->statusRequested(tr("The events edit was not saved: %1 is no longer shown in the inspector.")
                                           .arg(cutWithEllipsis(componentId, 80)));
            return;
        }
        self->commitEvents(events, handlers, undoText);
    };
    context.paramDefaults = [self](const QString &screen) { return self ? self->screenParamDefaults(screen) : QVariantMap(); };
    context.projectScreens = m_projectScreens;
    context.projectPages = m_projectPages;
    context.tagClient = m_tagClient;
    context.viewParams = m_screenParams.keys();
    context.idleCommitMs = m_eventsCommitDelayMs;
    context.keeper = this;
    context.status = [self](const QString &message) {
        if (self)
            emit self->statusRequested(message);
    };
    // Not waited for: every edit goes through the context, which finds the component again, and
    // the inspector deleted meanwhile takes the dialog with it as its child.
    auto *dialog = new ConfigureEventsDialog(context, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_eventsDialog = dialog;
    m_eventsComponentId = componentId;
    dialog->open();
}

void PropertyEditor::followEventsDialog()
{
    if (!m_eventsDialog || !m_eventsDialog->isVisible())
        return;
    if (m_single && !m_pageMode && !m_multi && m_current.value(QStringLiteral("id")).toString() == m_eventsComponentId) {
        m_eventsDialog->followStored();
        return;
    }
    // Left up, it would go on showing a copy nothing can be written to any more. Closing writes what
    // is still being typed, which is dropped, and said on the status line.
    m_eventsDialog->reject();
    ui::showNotice(m_eventsClosedNotice, this, QMessageBox::Information, tr("Configure events"),
                   tr("The events dialog was closed: %1 is no longer shown in the inspector.")
                       .arg(cutWithEllipsis(m_eventsComponentId, 80)),
                   QStringLiteral("configureEventsClosedBox"));
}

void PropertyEditor::commitEvents(const QVariantMap &events, const QVariantList &handlers, const QString &undoText)
{
    if (m_populating || !m_single || m_multi || m_pageMode)
        return;
    // An event the dialog offers is dropped once it holds no action; a member under another name,
    // or of a form the dialog cannot read, is not the dialog's to judge, and stays as stored.
    const QStringList &offered = ConfigureEventsDialog::eventNames();
    QVariantMap kept;
    for (auto it = events.cbegin(); it != events.cend(); ++it)
        if (it.value().typeId() != QMetaType::QVariantList || !it.value().toList().isEmpty() || !offered.contains(it.key()))
            kept.insert(it.key(), it.value());
    // A container of a form the dialog cannot read reaches it empty: left as stored unless the edit fills it.
    const auto unreadable = [this](const QString &key, QMetaType::Type form) {
        return m_current.contains(key) && m_current.value(key).typeId() != form;
    };
    QVariantMap next = m_current;
    if (!kept.isEmpty())
        next.insert(QStringLiteral("events"), kept);
    else if (!unreadable(QStringLiteral("events"), QMetaType::QVariantMap))
        next.remove(QStringLiteral("events"));
    if (!handlers.isEmpty())
        next.insert(QStringLiteral("messageHandlers"), handlers);
    else if (!unreadable(QStringLiteral("messageHandlers"), QMetaType::QVariantList))
        next.remove(QStringLiteral("messageHandlers"));
    pushComponentEdit(undoText, next);
    // A write that did not come from the dialog's page (an external editor's save) shows there too.
    followEventsDialog();
}
