#pragma once
// The gateway's side of a tag rename step: undo renames the gateway's tag, folder or UDT
// instance back, redo renames it again. The requests go one after the other, as an undo and a redo in quick turn would
// otherwise race and the later could land first.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

namespace ostrel::tessan {

class KestorTagClient;
class ProjectEditCommand;

class GatewayTagRenames : public QObject
{
    Q_OBJECT
public:
    // `client` gives the tag client of the gateway now connected, null when there is none.
    explicit GatewayTagRenames(std::function<KestorTagClient *()> client, QObject *parent = nullptr);
    // Undo and redo of `step` rename the gateway's tag from `newPath` back to `oldPath` and again.
    // A UDT instance is renamed by a route of its own, so `instance` says which it is.
    void follow(ProjectEditCommand *step, const QString &oldPath, const QString &newPath, bool instance = false);
    void rename(const QString &from, const QString &to, bool instance = false);
    bool idle() const { return !m_busy && m_waiting.isEmpty(); }

signals:
    void renamed(const QString &from, const QString &to);
    void failed(const QString &from, const QString &to, const QString &error);

private:
    struct Move {
        QString from;
        QString to;
        bool instance = false;
    };
    void next();
    void finish(const Move &move, bool ok, const QString &error);

    std::function<KestorTagClient *()> m_client;
    QList<Move> m_waiting;
    QMetaObject::Connection m_gone;
    quint64 m_serial = 0;
    bool m_busy = false;
};

} // namespace ostrel::tessan
