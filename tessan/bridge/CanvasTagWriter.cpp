/*
 * Sends canvas tag writes through a REST client that is created by the first write and replaced
 * after the base URL changes. Each write raises its client's count before it is sent and lowers it
 * when the answer comes. A replaced client is deleted once its count runs out, so the count
 * decides its lifetime.
 */
#include "bridge/CanvasTagWriter.h"

#include "clients/KestorTagClient.h"

#include <QList>

#include <utility>

namespace ostrel::tessan {

CanvasTagWriter::~CanvasTagWriter()
{
    // Those let go with writes out, and the one in use (deleting a client drops its answers).
    QList<const KestorTagClient *> clients = outstanding.keys();
    if (client && !outstanding.contains(client.data()))
        clients.append(client.data());
    outstanding.clear();
    for (const KestorTagClient *c : std::as_const(clients))
        delete c;
}

void CanvasTagWriter::configure(const QString &newBaseUrl, const QString &newToken)
{
    token = newToken;
    if (newBaseUrl == baseUrl)
        return;
    baseUrl = newBaseUrl;
    if (KestorTagClient *old = client.data()) {
        client = nullptr;
        // With writes still out, deletion is left to letGo, which does it at the last answer.
        if (!outstanding.contains(old))
            old->deleteLater();
    }
}

void CanvasTagWriter::write(const QString &path, const QJsonValue &value,
                            std::function<void(bool, bool, const QString &)> answered)
{
    if (!client)
        client = new KestorTagClient(baseUrl, static_cast<ISessionTokens *>(this), owner);
    KestorTagClient *sender = client.data();
    ++outstanding[sender];
    // The client runs the callback once, unless the owner (its parent too) is gone.
    sender->writeTagValue(owner, path, value,
                          [this, sender, answered = std::move(answered)](bool ok, bool persisted, const QString &error) {
                              // Counted down before the answer is passed on, so a callback that
                              // calls configure or write finds the count settled.
                              letGo(sender);
                              answered(ok, persisted, error);
                          });
}

void CanvasTagWriter::letGo(KestorTagClient *sender)
{
    auto it = outstanding.find(sender);
    // With two writes out, the first answer takes the count from 2 to 1 and returns; the second
    // reaches 0 and goes on.
    if (it == outstanding.end() || --it.value() > 0)
        return;
    outstanding.erase(it);
    if (sender != client.data())
        sender->deleteLater();
}

} // namespace ostrel::tessan
