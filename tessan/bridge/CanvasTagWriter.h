#pragma once

#include "clients/ISessionTokens.h"

#include <QHash>
#include <QJsonValue>
#include <QPointer>
#include <QString>

#include <functional>

class QObject;

namespace ostrel::tessan {

class KestorTagClient;

// The REST client for canvas tag writes, made on the first write. A new token goes into the
// client there is (it reads the token on every request); a new gateway address makes the next
// write use a new client. A client let go stays until the writes it sent have their answers,
// so that each answer still reaches the page.
struct CanvasTagWriter : ISessionTokens {
    CanvasTagWriter() = default;
    // The clients read their token from the writer and answer into it: they go with it, before
    // the owner's other children, so no answer or token look-up reaches a writer gone.
    ~CanvasTagWriter() override;
    CanvasTagWriter(const CanvasTagWriter &) = delete;
    CanvasTagWriter &operator=(const CanvasTagWriter &) = delete;

    QObject *owner = nullptr;
    QString baseUrl;
    QString token;
    QPointer<KestorTagClient> client;

    void configure(const QString &newBaseUrl, const QString &newToken);
    // Runs `answered` (ok, persisted, error) once the gateway has answered, in the owner's context.
    void write(const QString &path, const QJsonValue &value,
               std::function<void(bool, bool, const QString &)> answered);

    QString accessToken() const override { return token; }
    // A refused token is the session's to renew; it comes back through configure.
    void requestRefresh() override {}

private:
    void letGo(KestorTagClient *sender);
    // Writes each client has out.
    QHash<const KestorTagClient *, int> outstanding;
};

} // namespace ostrel::tessan
