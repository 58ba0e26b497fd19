#include "bridge/CanvasTagWriter.h"

#include "clients/KestorTagClient.h"

namespace ostrel::tessan {

void CanvasTagWriter::configure(const QString &newBaseUrl, const QString &newToken)
{
    if (newBaseUrl == baseUrl && newToken == token)
        return;
    baseUrl = newBaseUrl;
    token = newToken;
    if (client) {
        client->deleteLater();
        client = nullptr;
    }
}

KestorTagClient *CanvasTagWriter::ensureClient()
{
    if (!client)
        client = new KestorTagClient(baseUrl, token, owner);
    return client;
}

} // namespace ostrel::tessan
