#pragma once

#include <QList>
#include <QSslError>
#include <QString>

#include <functional>

class QByteArray;
class QMessageBox;
class QObject;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QSslCertificate;
class QUrl;
class QWebSocket;
class QWidget;

namespace ostrel::tessan::KestorTlsTrust {

// Connects the manager's sslErrors to the pin rule.
void attach(QNetworkAccessManager *manager);
void attach(QWebSocket *socket);
void onSslErrors(QNetworkReply *reply, const QList<QSslError> &errors);
void onWebSocketSslErrors(QWebSocket *socket, const QList<QSslError> &errors);

bool isOverridable(QSslError::SslError error);
bool shouldIgnoreSslErrors(const QUrl &url, const QList<QSslError> &errors);
// The same, judging only the certificate the server presented for itself (a null one is not
// pinned): with a privately issued certificate sent with its authority's, the only error names
// the authority's, and any certificate an error names may be one the sender appended.
bool shouldIgnoreSslErrors(const QUrl &url, const QList<QSslError> &errors, const QSslCertificate &presented);
// The certificate a handshake's errors are judged by: the presented one when known, else the
// first one an error carries (null when none does).
QSslCertificate judgedCertificate(const QList<QSslError> &errors, const QSslCertificate &presented);
QString settingsKey(const QUrl &url);
QString fingerprint(const QSslCertificate &certificate);
bool isWellFormedFingerprint(const QString &text);

// What the store holds for an address: nothing, a fingerprint, or an entry
// that is not a fingerprint (treated as a changed certificate, never as absent;
// so is a store that could not be read in time, PinStore.h).
struct StoredPin {
    bool present = false;
    bool wellFormed = false;
    QString value;
};
StoredPin storedPin(const QUrl &url);
QString pinnedFingerprint(const QUrl &url);
bool isPinned(const QUrl &url, const QSslCertificate &certificate);
void pin(const QUrl &url, const QSslCertificate &certificate);

// Reads the server's certificate without verifying it; null on any failure.
QSslCertificate probeCertificate(const QString &host, quint16 port, int timeoutMs);
QString describeCertificate(const QSslCertificate &certificate);
// Problems of the certificate that no pin may override (expiry and the like).
QList<QSslError> unpinnableErrors(const QSslCertificate &certificate, const QString &host);

bool ensureTrusted(QWidget *parent, const QUrl &url, const QSslCertificate &certificate);
// The asking half of ensureTrusted: true for plain HTTP, a pinned or a null
// certificate, or when the user chose to trust it. The caller then confirms
// the certificate with a new handshake and pins it, or calls refuseUnconfirmed.
bool confirmTrust(QWidget *parent, const QUrl &url, const QSslCertificate &certificate);
void refuseUnconfirmed(QWidget *parent, const QUrl &url);
// The same two without a loop of their own, for a caller inside a reply's or a probe's signal:
// the box opens window-modal over `parent` and deletes itself once closed. `answered` runs from
// the event loop with the answer (true without asking for plain HTTP, a pinned or a null
// certificate), untrusted when the window asked over closed or went before the answer, and not at
// all once `context` has gone. Returns the box, or null when nothing was asked.
QMessageBox *confirmTrustLater(QWidget *parent, QObject *context, const QUrl &url, const QSslCertificate &certificate,
                               std::function<void(bool trusted)> answered);
QMessageBox *refuseUnconfirmedLater(QWidget *parent, const QUrl &url);
bool probeAndEnsureTrusted(QWidget *parent, const QUrl &url);

bool isLoopbackHost(const QString &host);
bool isPlainHttpToRemote(const QUrl &url);
bool confirmPlainHttpPassword(QWidget *parent, const QUrl &url);
QNetworkReply *postWithPasswordGuard(QWidget *parent, QNetworkAccessManager *manager, const QNetworkRequest &request,
                                     const QByteArray &body);
// The same without a loop of its own: the question opens window-modal over `parent` and deletes
// itself once closed. `answered` runs from the event loop with the reply of the POST, or with
// none when nothing was sent (no manager, the user declined, or the window asked over closed or
// went before the answer), and not at all once `context` has gone. The copy of `body` it keeps
// is zeroed on every path. Returns the box, or null when nothing was asked.
QMessageBox *postWithPasswordGuardLater(QWidget *parent, QObject *context, QNetworkAccessManager *manager,
                                        const QNetworkRequest &request, const QByteArray &body,
                                        std::function<void(QNetworkReply *reply)> answered);

// How much of a rejected request's URL goes into the log line.
inline constexpr int kLoggedUrlChars = 500;

// How long the confirming handshake after "Trust & Connect" may take.
inline constexpr int kConfirmTimeoutMs = 5000;

} // namespace ostrel::tessan::KestorTlsTrust
