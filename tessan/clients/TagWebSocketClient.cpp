#include "clients/TagWebSocketClient.h"

#include "model/OffThread.h"

#include "ostrel/net/LogText.h"

#include "ostrel/trust/KestorTlsTrust.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QUrlQuery>
#include <QUuid>

#include <charconv>
#include <cmath>

namespace ostrel::tessan {

namespace {

constexpr int kFirstDelayMs = 3000;
constexpr int kMaxShift = 5;
constexpr int kMaxDelayMs = 60000;
constexpr quint64 kMaxMessageBytes = 16 * 1024 * 1024;
// Behind by this much, the reading will not catch up: the connection is dropped and made anew.
constexpr int kMaxPendingMessages = 4096;
constexpr qint64 kMaxPendingChars = 32 * 1024 * 1024;
// What a notice names is shown to the user: a name, a user, a time stamp.
constexpr int kMaxNoticeText = 256;

struct TagMessages;

const QString &designerSessionId()
{
    static const QString id = QStringLiteral("tessan-") + QUuid::createUuid().toString(QUuid::Id128);
    return id;
}

QString textOf(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : QString();
}

TagUpdate tagUpdateFromJson(const QJsonObject &o)
{
    TagUpdate u;
    u.id = textOf(o, "id");
    u.path = textOf(o, "path");
    u.value = textOf(o, "value");
    u.typedValue = o.value(QStringLiteral("value")).toVariant();
    if (u.typedValue.typeId() == QMetaType::Double) {
        QString shortText;
        bool parsed = false;
        if (formatShortFloat(u.typedValue.toDouble(), shortText)) {
            const double back = shortText.toDouble(&parsed);
            if (parsed)
                u.typedValue = back;
        }
    }
    u.quality = textOf(o, "quality");
    u.timestamp = textOf(o, "timestamp");
    const QJsonValue error = o.value(QStringLiteral("transformError"));
    if (error.isObject()) {
        const QJsonObject e = error.toObject();
        u.transformError = TransformError{e.value(QStringLiteral("step")).toInt(0), textOf(e, "kind"), textOf(e, "message")};
    }
    return u;
}

} // namespace

bool formatShortFloat(double value, QString &out)
{
    if (!std::isfinite(value) || std::trunc(value) == value)
        return false;
    const float f = static_cast<float>(value);
    if (static_cast<double>(f) != value)
        return false;
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, f);
    if (result.ec != std::errc())
        return false;
    out = QString::fromLatin1(buffer, result.ptr - buffer);
    return true;
}

QUrl socketUrl(const QString &gatewayUrl)
{
    if (gatewayUrl.isEmpty())
        return {};
    QString text = gatewayUrl;
    // Schemes are case-insensitive: "HTTPS://" is a TLS gateway too.
    if (text.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        text = QStringLiteral("wss://") + text.mid(8);
    else if (text.startsWith(QLatin1String("http://"), Qt::CaseInsensitive))
        text = QStringLiteral("ws://") + text.mid(7);
    if (!text.endsWith(QLatin1Char('/')))
        text += QLatin1Char('/');
    return QUrl(text + QStringLiteral("ws/tags"), QUrl::TolerantMode);
}

TagWebSocketClient::TagWebSocketClient(const QUrl &url, const QString &token, QObject *parent)
    : QObject(parent)
    , m_socket(QString(), QWebSocketProtocol::Version13)
    , m_url(url)
    , m_token(token)
{
    m_reconnectTimer.setSingleShot(true);
    m_socket.setMaxAllowedIncomingMessageSize(kMaxMessageBytes);
    m_socket.setMaxAllowedIncomingFrameSize(kMaxMessageBytes);
    KestorTlsTrust::attach(&m_socket);
    connect(&m_socket, &QWebSocket::connected, this, &TagWebSocketClient::onConnected);
    connect(&m_socket, &QWebSocket::textMessageReceived, this, &TagWebSocketClient::onTextMessageReceived);
    connect(&m_socket, &QWebSocket::disconnected, this, &TagWebSocketClient::onDisconnected);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &TagWebSocketClient::onReconnectTimeout);
    // A gateway that takes the connection and never answers the sign-in would leave no live values and no word.
    m_authAnswerTimer.setSingleShot(true);
    connect(&m_authAnswerTimer, &QTimer::timeout, this, [this] {
        qWarning("[TagWS] Kestor did not answer the sign-in within %d s; connecting again.", kAuthAnswerMs / 1000);
        m_socket.abort();
    });
    m_socket.open(connectionUrl());
}

TagWebSocketClient::~TagWebSocketClient()
{
    m_closing = true;
    m_socket.disconnect(this);
}

QUrl TagWebSocketClient::connectionUrl() const
{
    QUrl url = m_url;
    QUrlQuery query(url);
    // The token travels in the "auth" message only: URLs end up in logs and proxies.
    query.removeAllQueryItems(QStringLiteral("token"));
    const auto set = [&query](const QString &key, const QString &value) {
        query.removeAllQueryItems(key);
        query.addQueryItem(key, value);
    };
    set(QStringLiteral("client"), QStringLiteral("tessan"));
    set(QStringLiteral("sessionId"), designerSessionId());
    set(QStringLiteral("protocol"), QStringLiteral("1"));
    url.setQuery(query);
    return url;
}

int TagWebSocketClient::reconnectDelayMs(int attempts)
{
    const qint64 delay = qint64(kFirstDelayMs) << std::clamp(attempts, 0, kMaxShift);
    return int(std::min<qint64>(delay, kMaxDelayMs));
}

bool TagWebSocketClient::canSend() const
{
    return m_connected && m_sessionLive;
}

void TagWebSocketClient::sendJson(const QJsonObject &message)
{
    m_socket.sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

void TagWebSocketClient::subscribe(const Subscription &s)
{
    if (s.id.isEmpty() || s.path.isEmpty())
        return;
    QJsonObject message{{QStringLiteral("type"), QStringLiteral("subscribe")},
                        {QStringLiteral("id"), s.id},
                        {QStringLiteral("path"), s.path}};
    if (!s.transforms.isEmpty())
        message.insert(QStringLiteral("transforms"), s.transforms);
    sendJson(message);
}

void TagWebSocketClient::subscribePath(const QString &path)
{
    sendJson({{QStringLiteral("type"), QStringLiteral("subscribe")},
              {QStringLiteral("id"), path},
              {QStringLiteral("path"), path}});
}

void TagWebSocketClient::unsubscribe(const QString &id)
{
    sendJson({{QStringLiteral("type"), QStringLiteral("unsubscribe")},
              {QStringLiteral("id"), id},
              {QStringLiteral("path"), id}});
}

void TagWebSocketClient::addSubscription(const QString &path)
{
    m_paths.insert(path);
    if (canSend())
        subscribePath(path);
}

void TagWebSocketClient::removeSubscription(const QString &path)
{
    m_paths.remove(path);
    if (canSend())
        unsubscribe(path);
}

void TagWebSocketClient::subscribeAll(const QList<Subscription> &list)
{
    QSet<QString> kept;
    for (const Subscription &s : list)
        kept.insert(s.id);
    const QList<Subscription> previous = std::exchange(m_subscriptions, list);
    if (!canSend())
        return; // the whole list goes out when the session starts
    // The gateway keeps a subscription until told otherwise.
    for (const Subscription &s : previous)
        if (!s.id.isEmpty() && !kept.contains(s.id) && !m_paths.contains(s.id))
            unsubscribe(s.id);
    for (const Subscription &s : list)
        subscribe(s);
}

void TagWebSocketClient::setToken(const QString &token)
{
    if (token == m_token)
        return;
    m_token = token;
    ++m_tokenSerial;
    if (m_closing)
        return;
    if (m_refused) {
        m_refused = false;
        m_reconnectAttempts = 0;
        // A refused connection still closing is followed at once by one that carries this token.
        if (m_socket.state() == QAbstractSocket::UnconnectedState && !m_reconnectTimer.isActive())
            m_socket.open(connectionUrl());
        else
            m_retryAtOnce = true;
        return;
    }
    // Connecting or waiting: the next sign-in carries it.
    if (!m_connected)
        return;
    if (token.isEmpty()) {
        // No message makes a signed-in connection anonymous: the next one is.
        m_socket.abort();
        return;
    }
    sendAuth();
}

void TagWebSocketClient::sendAuth()
{
    sendJson({{QStringLiteral("type"), QStringLiteral("auth")}, {QStringLiteral("token"), m_token}});
    m_signIns.due.append(m_tokenSerial);
    m_authAnswerTimer.start(kAuthAnswerMs);
}

void TagWebSocketClient::close()
{
    m_closing = true;
    m_reconnectTimer.stop();
    m_authAnswerTimer.stop();
    if (m_socket.state() != QAbstractSocket::UnconnectedState)
        m_socket.close(QWebSocketProtocol::CloseCodeNormal, QString());
}

void TagWebSocketClient::sendRemembered()
{
    for (const QString &path : std::as_const(m_paths))
        subscribePath(path);
    for (const Subscription &s : std::as_const(m_subscriptions))
        subscribe(s);
}

void TagWebSocketClient::onConnected()
{
    qDebug("[TagWS] Connected to Kestor!");
    m_connected = true;
    m_shedding = false;
    emit connected();
    if (m_token.isEmpty()) {
        m_reconnectAttempts = 0;
        m_sessionLive = true;
        sendRemembered();
        return;
    }
    // Subscriptions follow "authOk", so what changes meanwhile is sent as it then stands.
    sendAuth();
}

void TagWebSocketClient::onTextMessageReceived(const QString &message)
{
    if (m_shedding)
        return;
    const qint64 size = message.size();
    if (m_pendingMessages >= kMaxPendingMessages || m_pendingChars + size > kMaxPendingChars) {
        qWarning("[TagWS] Kestor sends faster than its messages can be read (%d waiting); connecting again.",
                 m_pendingMessages);
        m_shedding = true;
        m_socket.abort();
        return;
    }
    ++m_pendingMessages;
    m_pendingChars += size;
    const auto read = [this, size] {
        --m_pendingMessages;
        m_pendingChars -= size;
    };
    // Up to 16 MB a message: read on a worker, one after the other in the order they came. What
    // came on a connection lost since is of a session that is over.
    const quint64 connection = m_connectionSerial;
    runOffThread<QJsonObject>(
        this, "reading a tag message",
        [message] {
            const QJsonDocument doc = QJsonDocument::fromJson(message.toUtf8());
            return doc.isObject() ? doc.object() : QJsonObject();
        },
        [this, connection, read](const QJsonObject &o) {
            read();
            // Counted off once: what a receiver throws must not count it again.
            offThreadDoneSettled();
            if (o.isEmpty())
                return;
            if (connection == m_connectionSerial)
                handleMessage(o);
            else if (connection + 1 == m_connectionSerial)
                handleLateMessage(o);
        },
        [read](const QString &) { read(); }, serialQueue<TagMessages>());
}

void TagWebSocketClient::handleMessage(const QJsonObject &o)
{
    const QString type = textOf(o, "type");
    if (type == QLatin1String("authOk")) {
        if (!m_signIns.due.isEmpty())
            m_signIns.due.removeFirst();
        if (m_signIns.due.isEmpty())
            m_authAnswerTimer.stop();
        // Signed in again on a live session, the gateway keeps its subscriptions; signed in from
        // anonymous, what it refused to an anonymous client goes again.
        const bool resend = !m_authenticated;
        m_authenticated = true;
        m_sessionLive = true;
        m_reconnectAttempts = 0;
        const QString username = textOf(o, "username").isEmpty() ? m_userName : textOf(o, "username");
        qDebug("[TagWS] Authenticated as: %s", qUtf8Printable(logText(username)));
        emit authSucceeded(username);
        if (resend)
            sendRemembered();
    } else if (type == QLatin1String("authFailed")) {
        m_authAnswerTimer.stop();
        const QString reason = textOf(o, "reason");
        qDebug("[TagWS] Auth failed: %s", qUtf8Printable(logText(reason)));
        emit authFailed(reason);
        refusedOn(m_signIns, true);
    } else if (type == QLatin1String("tagUpdate")) {
        emit tagUpdated(tagUpdateFromJson(o));
    } else if (type == QLatin1String("workspacesChanged")) {
        emit workspacesChanged();
    } else if (type == QLatin1String("aiProposalChanged")) {
        emit aiProposalChanged();
    } else if (type == QLatin1String("projectTreeChanged")) {
        // Naming a project, the notice tells of a save; without one, of source control.
        if (o.value(QStringLiteral("project")).isString()) {
            emit projectSaved(textOf(o, "project").left(kMaxNoticeText), textOf(o, "updatedAt").left(kMaxNoticeText),
                              textOf(o, "savedBy").left(kMaxNoticeText),
                              o.value(QStringLiteral("source")).toString() == QLatin1String("sourceControl"));
            return;
        }
        const QJsonValue generation = o.value(QStringLiteral("generation"));
        emit projectTreeChanged(generation.isDouble() ? qulonglong(generation.toInteger()) : 0);
    } else if (type == QLatin1String("error")) {
        const QString reason = textOf(o, "reason");
        emit errorOccurred(reason);
        if (reason == QLatin1String("token_invalid"))
            refusedOn(m_signIns, true);
    }
}

void TagWebSocketClient::handleLateMessage(const QJsonObject &o)
{
    // The gateway closes a connection right behind its refusal, often before the refusal is read
    // here; the rest of what came on it is of a session that is over.
    const QString type = textOf(o, "type");
    const QString reason = textOf(o, "reason");
    if (type == QLatin1String("authFailed")) {
        qDebug("[TagWS] Auth failed: %s", qUtf8Printable(logText(reason)));
        emit authFailed(reason);
        refusedOn(m_lostSignIns, false);
    } else if (type == QLatin1String("error") && reason == QLatin1String("token_invalid")) {
        emit errorOccurred(reason);
        refusedOn(m_lostSignIns, false);
    }
}

void TagWebSocketClient::refusedOn(SignIns &signIns, bool live)
{
    // One refusal a connection: the "token_invalid" behind an "authFailed" tells the same.
    if (std::exchange(signIns.refused, true))
        return;
    // It answers the oldest sign-in not answered yet.
    const quint64 token = signIns.due.isEmpty() ? m_tokenSerial : signIns.due.first();
    signIns.due.clear();
    if (token == m_tokenSerial) {
        stopOnRefusedToken();
        return;
    }
    // A newer token was sent behind the refused one: the next connection carries it, at once.
    if (live)
        m_retryAtOnce = true;
    else if (m_reconnectTimer.isActive())
        reconnectIn(0, "Kestor refused a token replaced since");
}

void TagWebSocketClient::reconnectIn(int delayMs, const char *why)
{
    // The wait said is the one taken: a wait cut short says so again.
    qDebug("[TagWS] %s. Reconnecting in %d ms (attempt %d).", why, delayMs, m_reconnectAttempts);
    m_reconnectTimer.start(delayMs);
}

void TagWebSocketClient::onDisconnected()
{
    ++m_connectionSerial;
    m_authAnswerTimer.stop();
    m_connected = false;
    m_authenticated = false;
    m_sessionLive = false;
    m_lostSignIns = std::exchange(m_signIns, {});
    emit disconnected();
    if (m_closing || m_refused)
        return;
    if (std::exchange(m_retryAtOnce, false)) {
        reconnectIn(0, "Disconnected from Kestor with a newer token to sign in with");
        return;
    }
    const int delay = reconnectDelayMs(m_reconnectAttempts);
    ++m_reconnectAttempts;
    reconnectIn(delay, "Disconnected from Kestor");
}

void TagWebSocketClient::onReconnectTimeout()
{
    if (m_closing || m_refused)
        return;
    m_socket.open(connectionUrl());
}

void TagWebSocketClient::stopOnRefusedToken()
{
    if (m_refused)
        return;
    m_refused = true;
    m_reconnectTimer.stop();
    m_authAnswerTimer.stop();
    qWarning("[TagWS] Kestor refused this session's token; not reconnecting with it.");
    emit tokenRefused();
}

} // namespace ostrel::tessan
