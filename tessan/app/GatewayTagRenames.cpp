/*
 * Replays tag renames on the gateway one at a time, driven by the undo and redo of the steps it
 * follows. A rename joins a queue; next() sends the first one, and finish() reports its outcome
 * and calls next() again until the queue is empty.
 */
#include "app/GatewayTagRenames.h"

#include "app/ProjectEditCommand.h"
#include "clients/KestorTagClient.h"

namespace ostrel::tessan {

GatewayTagRenames::GatewayTagRenames(std::function<KestorTagClient *()> client, QObject *parent)
    : QObject(parent)
    , m_client(std::move(client))
{
}

void GatewayTagRenames::follow(ProjectEditCommand *step, const QString &oldPath, const QString &newPath,
                               bool instance)
{
    if (!step)
        return;
    // The step may outlive this object, so its callback holds a guarded pointer.
    QPointer<GatewayTagRenames> self(this);
    step->onTurn([self, oldPath, newPath, instance](bool redone) {
        // For a rename of A to B, redo sends A to B and undo sends B to A.
        if (self)
            redone ? self->rename(oldPath, newPath, instance) : self->rename(newPath, oldPath, instance);
    });
}

void GatewayTagRenames::rename(const QString &from, const QString &to, bool instance)
{
    m_waiting.append({from, to, instance});
    if (!m_busy)
        next();
}

void GatewayTagRenames::next()
{
    if (m_waiting.isEmpty()) {
        m_busy = false;
        return;
    }
    m_busy = true;
    const Move move = m_waiting.takeFirst();
    KestorTagClient *client = m_client ? m_client() : nullptr;
    if (!client) {
        // Answered on a later turn, as a request would be.
        QMetaObject::invokeMethod(
            this, [this, move] { finish(move, false, tr("Not connected to a gateway.")); }, Qt::QueuedConnection);
        return;
    }
    // A client replaced before it answered drops the answer: its end fails the move instead.
    const quint64 serial = ++m_serial;
    m_gone = connect(client, &QObject::destroyed, this, [this, move, serial] {
        if (serial == m_serial)
            finish(move, false, tr("The gateway connection closed before it answered."));
    });
    if (move.instance) {
        client->renameUdtInstance(this, move.from, move.to, [this, move, serial](bool ok, const QString &error) {
            if (serial == m_serial)
                finish(move, ok, error);
        });
        return;
    }
    client->renameTag(this, move.from, move.to, [this, move, serial](bool ok, bool, bool, const QString &error) {
        if (serial == m_serial)
            finish(move, ok, error);
    });
}

void GatewayTagRenames::finish(const Move &move, bool ok, const QString &error)
{
    // Raised before the signals, so the move cannot finish twice.
    ++m_serial;
    disconnect(m_gone);
    if (ok)
        emit renamed(move.from, move.to);
    else
        emit failed(move.from, move.to, error);
    // The busy flag is still set while the signals run, so a rename asked for by a slot waits in
    // the queue instead of starting a second request.
    next();
}

} // namespace ostrel::tessan
