#pragma once

#include <QPointer>
#include <QString>

class QObject;

namespace ostrel::tessan {

class KestorTagClient;

// The REST client for canvas tag writes, made on the first write and dropped
// when the gateway or the token changes.
struct CanvasTagWriter {
    QObject *owner = nullptr;
    QString baseUrl;
    QString token;
    QPointer<KestorTagClient> client;

    void configure(const QString &newBaseUrl, const QString &newToken);
    KestorTagClient *ensureClient();
};

} // namespace ostrel::tessan
