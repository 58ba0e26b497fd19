/*
 * Keeps one gateway sign-in alive: it holds the access token and the refresh token, warns before
 * expiry, renews through the refresh endpoint, and fetches the workspace list and the scripting
 * API with that token. Two single-shot timers drive it, one for the warnings and one for the
 * renewal, and both are worked out again whenever the tokens change. Nothing is renewed until an
 * expiry, a refresh token, a base URL and the network manager are all there, in whatever order
 * they arrive. A refresh may be answered after a sign-out or a newer sign-in, so each one carries
 * the sign-in count and refresh token it was sent with, and its answer is sorted by those before
 * any state changes.
 */
#include "session/KestorSession.h"

#include "session/PasswordSignIn.h"
#include "session/TokenClaims.h"

#include "ostrel/net/GatewayReplies.h"
#include "ostrel/trust/KestorTlsTrust.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>
#include <utility>

namespace ostrel::tessan {

namespace {
// Replies larger than this are not what these endpoints send.
constexpr qint64 kMaxReplyBytes = 4 * 1024 * 1024;

// Fits a delay into the int QTimer takes: a negative one becomes 0, a very long one
// kMaxIntervalMs. The expiry timer may therefore fire long before anything is due; onExpiryTimer
// looks at the clock again and re-arms for the rest.
int cappedMs(qint64 ms)
{
    return static_cast<int>(std::clamp<qint64>(ms, 0, KestorSession::kMaxIntervalMs));
}

// Meant for a finished reply, when the whole body is there to read. A longer body is cut at the
// limit, and the cut JSON then no longer parses, so callers treat it like any other unusable
// answer.
QByteArray readBounded(QNetworkReply *reply)
{
    return reply->read(kMaxReplyBytes);
}

QNetworkReply *capped(QNetworkReply *reply)
{
    kestornet::capReply(reply, kMaxReplyBytes);
    return reply;
}

// Who a token speaks for: the gateway's own claim, else the name it was given with.
QString userOf(const QString &token, const QString &username)
{
    const QString subject = jwtSubject(token);
    return subject.isEmpty() ? username : subject;
}
} // namespace

// The result tells "no list" from "an empty list": loaded stays false when the document or its
// workspaces member has the wrong shape, and is true for a list with no usable entries. Entries
// without a non-empty string id are skipped, without failing the rest.
WorkspaceAvailability parseWorkspaceAvailability(const QJsonDocument &document)
{
    WorkspaceAvailability result;
    if (!document.isObject())
        return result;
    const QJsonValue list = document.object().value(QStringLiteral("workspaces"));
    if (!list.isArray())
        return result;
    result.loaded = true;
    for (const QJsonValue &v : list.toArray()) {
        if (!v.isObject())
            continue;
        const QJsonObject o = v.toObject();
        const QJsonValue id = o.value(QStringLiteral("id"));
        if (!id.isString() || id.toString().isEmpty())
            continue;
        WorkspaceEntry e;
        e.id = id.toString();
        const QJsonValue installed = o.value(QStringLiteral("installed"));
        // Missing flags lean towards usable, and available falls back on installed. An entry with
        // only an id gives installed and available both true; one with installed false and no
        // available gives both false.
        e.installed = installed.isBool() ? installed.toBool() : true;
        const QJsonValue available = o.value(QStringLiteral("available"));
        e.available = available.isBool() ? available.toBool() : e.installed;
        result.entries.append(e);
    }
    return result;
}

// The clock is a function so that it can be replaced; it has to give seconds since the epoch, the
// unit the expiry is compared in. Both timers are single-shot because every next delay depends on
// the state at that moment.
KestorSession::KestorSession(QObject *parent)
    : QObject(parent)
    , m_clock([] { return QDateTime::currentSecsSinceEpoch(); })
{
    qRegisterMetaType<WorkspaceAvailability>();
    m_expiryTimer.setSingleShot(true);
    m_refreshTimer.setSingleShot(true);
    connect(&m_expiryTimer, &QTimer::timeout, this, &KestorSession::onExpiryTimer);
    connect(&m_refreshTimer, &QTimer::timeout, this, &KestorSession::sendRefresh);
}

KestorSession::~KestorSession() = default;

// Timers already running keep the delay worked out with the former clock until something arms them
// again.
void KestorSession::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

qint64 KestorSession::now() const
{
    return m_clock();
}

void KestorSession::setToken(const QString &token, const QString &username)
{
    // Marks a refresh still under way as overtaken: onRefreshFinished compares this count with the
    // one the request was sent with.
    ++m_signIns;
    m_token = token;
    m_expiresAt = jwtExpiry(token);
    // An empty name keeps the one already known instead of wiping it.
    if (!username.isEmpty())
        m_username = username;
    // The warnings are given once per token, so a new token starts them afresh.
    m_warnedExpiringSoon = false;
    m_warnedExpired = false;
    m_warningLeftToRefresh = false;
    m_refreshUnanswered = false;
    armExpiryTimer();
    scheduleRefresh();
    emit tokenChanged(m_token);
}

void KestorSession::setRefreshToken(const QString &refreshToken)
{
    m_refreshToken = refreshToken;
    m_refreshRefused = false;
    m_refreshUnanswered = false;
    scheduleRefresh();
}

// Ends the former refresh chain when a new one replaces it or the user changes. With no new
// refresh token and the same user, the held one stays and goes on renewing the new access token.
void KestorSession::signIn(const QString &token, const QString &refreshToken, const QString &username)
{
    const QString replaced = m_refreshToken;
    // Has to be compared before setToken below overwrites the token and name of the former
    // session.
    const bool sameUser = userOf(token, username) == userOf(m_token, m_username);
    if (!replaced.isEmpty() && (!refreshToken.isEmpty() || !sameUser)) {
        // Only the chain: the replaced access token may still be on requests under way, and expires soon.
        ensureNetwork();
        if (!m_baseUrl.isEmpty())
            signOutSession(m_network, m_baseUrl, QString(), replaced);
        m_refreshToken.clear();
    }
    if (!refreshToken.isEmpty())
        setRefreshToken(refreshToken);
    setToken(token, username);
}

// Returns the reply of the sign-out request, or null when there is no token or no gateway to tell.
// The flag is set even then: it keeps sendRefresh from sending, and makes onRefreshFinished end
// the tokens a late refresh brings.
QNetworkReply *KestorSession::signOut()
{
    m_signedOut = true;
    m_expiryTimer.stop();
    m_refreshTimer.stop();
    if (m_token.isEmpty() || m_baseUrl.isEmpty())
        return nullptr;
    ensureNetwork();
    QNetworkReply *reply = signOutSession(m_network, m_baseUrl, m_token, m_refreshToken);
    m_refreshToken.clear();
    return reply;
}

void KestorSession::setBaseUrl(const QString &baseUrl)
{
    m_baseUrl = baseUrl;
    // Needed before scheduleRefresh, which arms nothing without a network manager.
    ensureNetwork();
    scheduleRefresh();
}

// Gives 0 for an unknown expiry too, and a negative number once the token has run out, so callers
// that must tell these apart look at m_expiresAt first.
qint64 KestorSession::secondsUntilExpiry() const
{
    return m_expiresAt == 0 ? 0 : m_expiresAt - now();
}

void KestorSession::ensureNetwork()
{
    if (m_network)
        return;
    m_network = new QNetworkAccessManager(this);
    // Attached as soon as the manager is made, before any request can go out through it.
    KestorTlsTrust::attach(m_network);
}

// Waits for the next warning due: first the one kWarnBeforeSeconds ahead of expiry, then expiry
// itself. With 100 seconds more than that margin left, the timer runs 100000 ms. Inside the margin
// and not yet warned, or already expired, it runs 0 ms, so the signal comes from the event loop
// and not from within setToken.
void KestorSession::armExpiryTimer()
{
    m_expiryTimer.stop();
    if (m_expiresAt == 0)
        return;
    const qint64 left = m_expiresAt - now();
    qint64 ms = 0;
    if (!m_warnedExpiringSoon && left > kWarnBeforeSeconds)
        ms = (left - kWarnBeforeSeconds) * 1000;
    else if (!m_warnedExpiringSoon && left > 0)
        ms = 0;
    else if (!m_warnedExpired && left > 0)
        ms = left * 1000;
    m_expiryTimer.start(cappedMs(ms));
}

void KestorSession::onExpiryTimer()
{
    const qint64 secondsLeft = m_expiresAt == 0 ? 0 : m_expiresAt - now();
    // Expiry is looked at first and marks both warnings as given, so a token that is already out
    // when it is set brings expired alone, without an expiringSoon before it. The timer then rests
    // until new tokens arm it.
    if (!m_warnedExpired && secondsLeft <= 0) {
        m_warnedExpired = true;
        m_warnedExpiringSoon = true;
        m_expiryTimer.stop();
        emit expired();
        return;
    }
    if (!m_warnedExpiringSoon && secondsLeft <= kWarnBeforeSeconds) {
        m_warnedExpiringSoon = true;
        // A window leaves the warning to a refresh on its way; told again should that go unanswered.
        m_warningLeftToRefresh = refreshesOnItsOwn();
        emit expiringSoon(secondsLeft);
    }
    // Reached after the early warning, to wait for expiry, and also when a capped or slightly
    // early timer found nothing due yet.
    armExpiryTimer();
}

void KestorSession::scheduleRefresh()
{
    m_refreshTimer.stop();
    if (m_expiresAt == 0 || m_refreshToken.isEmpty() || m_baseUrl.isEmpty() || !m_network)
        return;
    const qint64 left = secondsUntilExpiry();
    // With 60 seconds more than kRefreshBeforeSeconds left the renewal is due in 60000 ms; inside
    // that margin, or after expiry, it goes out at once.
    const qint64 ms = left <= kRefreshBeforeSeconds ? 0 : (left - kRefreshBeforeSeconds) * 1000;
    m_refreshTimer.start(cappedMs(ms));
}

// Tells whether the warning can be left to a renewal: one must be under way or timed, and the last
// attempt must not have been refused or left unanswered.
bool KestorSession::refreshesOnItsOwn() const
{
    if (m_signedOut || m_refreshRefused || m_refreshUnanswered || !m_network || m_refreshToken.isEmpty() ||
        m_baseUrl.isEmpty())
        return false;
    // A retry after an unanswered refresh keeps the timer running.
    return m_refreshInFlight || m_refreshTimer.isActive();
}

void KestorSession::sendRefresh()
{
    // The timer and requestSilentRefresh both lead here, so the in-flight check keeps a single
    // refresh token from being sent twice at once.
    if (m_signedOut || m_refreshInFlight || !m_network || m_refreshToken.isEmpty() || m_baseUrl.isEmpty())
        return;
    m_refreshInFlight = true;
    QNetworkRequest request(QUrl(m_baseUrl + QStringLiteral("/api/auth/refresh")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setTransferTimeout(kTransferTimeoutMs);
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("refreshToken"), m_refreshToken}}).toJson(QJsonDocument::Compact);
    QNetworkReply *reply = capped(m_network->post(request, body));
    // The count and the token are copied at sending time; by the time the answer comes, the
    // members may belong to another sign-in.
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, signIn = m_signIns, sentWith = m_refreshToken] { onRefreshFinished(reply, signIn, sentWith); });
}

// Settles a refresh whose answer came after a newer sign-in. Say it was sent with R1 and brings
// R2: if the sign-in kept R1 for the same user, R2 takes its place; if the sign-in brought R3, R3
// stays and the session of R2 is ended. The access token of the sign-in is left alone in each
// case.
void KestorSession::onOvertakenRefresh(int status, const QByteArray &body, const QString &sentWith)
{
    // The sign-in's timer may have come while this was in flight and sent nothing.
    scheduleRefresh();
    const bool stillHeld = sentWith == m_refreshToken;
    if (status != 200) {
        // Its refusal or silence says nothing of the sign-in's token; only of the refresh token
        // the sign-in left in place, which the warning before expiry then no longer counts on.
        if (stillHeld && status != 0 && status != 502 && status != 503)
            m_refreshRefused = true;
        return;
    }
    const QJsonObject o = QJsonDocument::fromJson(body).object();
    const QString token = o.value(QStringLiteral("token")).toString();
    const QString refreshToken = o.value(QStringLiteral("refreshToken")).toString();
    if (token.isEmpty() || refreshToken.isEmpty())
        return;
    // The sign-in brought no refresh token of its own: the one it kept was used up by this
    // refresh, and renewals go on with the one that replaced it, as long as it is the same user's.
    const bool sameUser = userOf(token, o.value(QStringLiteral("username")).toString()) == userOf(m_token, m_username);
    if (stillHeld && sameUser) {
        m_refreshToken = refreshToken;
        m_refreshRefused = false;
        emit refreshTokenRotated(m_refreshToken);
        return;
    }
    // Otherwise the renewed session is no one's: ended, as after a sign-out. Another user's token
    // kept by the sign-in goes with it; the warning before expiry then asks to sign in.
    if (stillHeld) {
        m_refreshToken.clear();
        // With the refresh token gone this only stops the timer armed at the top.
        scheduleRefresh();
    }
    signOutSession(m_network, m_baseUrl, token, refreshToken);
}

void KestorSession::onRefreshFinished(QNetworkReply *reply, quint64 signIn, const QString &sentWith)
{
    reply->deleteLater();
    // Cleared ahead of every early return, or no later refresh could be sent.
    m_refreshInFlight = false;
    const auto error = reply->error();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = readBounded(reply);
    // Comes before the sign-in check, since after a sign-out no new tokens may be taken up,
    // whichever sign-in they belong to.
    if (m_signedOut) {
        // A refresh answered after the sign-out rotated the tokens: those are ended too.
        const QJsonObject o = QJsonDocument::fromJson(body).object();
        if (status == 200)
            signOutSession(m_network, m_baseUrl, o.value(QStringLiteral("token")).toString(),
                           o.value(QStringLiteral("refreshToken")).toString());
        return;
    }
    // Signed in again while it travelled: the tokens, the user and the state of that sign-in stand.
    if (signIn != m_signIns) {
        qInfo("[KestorSession] A refresh answered (status %d) after a new sign-in; the sign-in's session stands", status);
        onOvertakenRefresh(status, body, sentWith);
        return;
    }
    // Status 0 means no HTTP answer came at all, as with a lost connection or a timeout. Like 502
    // and 503 it says nothing about the refresh token, so the token is kept and tried again, and
    // neither silentRefreshFailed nor silentRefreshSucceeded is sent yet.
    if (status == 0 || status == 502 || status == 503) {
        qInfo("[KestorSession] Refresh not answered (status %d); retrying in %d ms", status, kRetryMs);
        m_refreshUnanswered = true;
        m_refreshTimer.start(kRetryMs);
        // The warning left to this refresh is due after all: the retries may not get through in time.
        const qint64 secondsLeft = secondsUntilExpiry();
        // The exchange lets the repeated warning out once; further failed retries find the flag
        // already down.
        if (std::exchange(m_warningLeftToRefresh, false) && !m_warnedExpired && secondsLeft > 0)
            emit expiringSoon(secondsLeft);
        return;
    }
    // Both are checked because a transfer can break off after its 200 header has arrived.
    if (error != QNetworkReply::NoError || status != 200) {
        qWarning("[KestorSession] Refresh refused (status %d)", status);
        m_refreshRefused = true;
        emit silentRefreshFailed();
        return;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject()) {
        m_refreshRefused = true;
        emit silentRefreshFailed();
        return;
    }
    const QJsonObject o = doc.object();
    const QString token = o.value(QStringLiteral("token")).toString();
    const QString refreshToken = o.value(QStringLiteral("refreshToken")).toString();
    // Both tokens are required before anything is stored, so a half answer leaves the held session
    // as it was.
    if (token.isEmpty() || refreshToken.isEmpty()) {
        m_refreshRefused = true;
        emit silentRefreshFailed();
        return;
    }
    m_refreshRefused = false;
    m_refreshUnanswered = false;
    // The members are set here directly, not through setToken, because a renewal is no new sign-in
    // and must not raise the count. The signals come last, when tokens, flags and timers already
    // agree.
    m_refreshToken = refreshToken;
    m_token = token;
    m_expiresAt = jwtExpiry(token);
    const QString username = o.value(QStringLiteral("username")).toString();
    if (!username.isEmpty())
        m_username = username;
    m_warnedExpiringSoon = false;
    m_warnedExpired = false;
    m_warningLeftToRefresh = false;
    armExpiryTimer();
    scheduleRefresh();
    emit tokenChanged(m_token);
    emit refreshTokenRotated(m_refreshToken);
    emit silentRefreshSucceeded(m_token, m_username);
}

// Answers through signals. While a refresh is under way it adds nothing, as that one's outcome is
// reported anyway; when it may not or cannot send, silentRefreshFailed is emitted before the call
// returns.
void KestorSession::requestSilentRefresh()
{
    if (m_refreshInFlight)
        return;
    const qint64 t = now();
    const bool throttled = m_lastOnDemandRefreshAt != 0 && t - m_lastOnDemandRefreshAt < kOnDemandThrottleSeconds;
    if (throttled || m_refreshToken.isEmpty() || m_baseUrl.isEmpty() || !m_network) {
        emit silentRefreshFailed();
        return;
    }
    // Stamped just for requests made here, so timed renewals do not use up the allowance. After
    // one at second 1000, the next is let through from 1000 + kOnDemandThrottleSeconds on.
    m_lastOnDemandRefreshAt = t;
    sendRefresh();
}

QNetworkReply *KestorSession::get(const QString &url)
{
    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(kTransferTimeoutMs);
    // Without a token the request goes out with no Authorization header at all.
    if (!m_token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + m_token.toUtf8());
    return capped(m_network->get(request));
}

void KestorSession::fetchWorkspaces(const QString &baseUrl)
{
    ensureNetwork();
    if (m_baseUrl.isEmpty())
        m_baseUrl = baseUrl;
    QNetworkReply *reply = get(baseUrl + QStringLiteral("/api/workspaces"));
    // Numbers the requests so that the latest one wins: when the second is asked before the first
    // has answered, the first answer finds 2 where it holds 1 and is dropped, however late it
    // comes.
    const quint64 asked = ++m_workspacesAsked;
    connect(reply, &QNetworkReply::finished, this, [this, reply, asked] {
        reply->deleteLater();
        if (asked != m_workspacesAsked)
            return;
        // A failed request empties the list and still emits, so listeners do not go on showing
        // workspaces from an earlier answer.
        if (reply->error() != QNetworkReply::NoError)
            m_workspaces = {};
        else
            m_workspaces = parseWorkspaceAvailability(QJsonDocument::fromJson(readBounded(reply)));
        emit workspacesChanged(m_workspaces);
    });
}

// Adopts the URL as the base when none is set, as fetchWorkspaces does. A failure clears the
// former API and is announced with the same signal as a success.
void KestorSession::fetchScriptingApi(const QString &baseUrl)
{
    ensureNetwork();
    if (m_baseUrl.isEmpty())
        m_baseUrl = baseUrl;
    QNetworkReply *reply = get(baseUrl + QStringLiteral("/api/scripting/api"));
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError)
            m_scriptingApi.clear();
        else
            m_scriptingApi = parseScriptingApi(QJsonDocument::fromJson(readBounded(reply)));
        emit scriptingApiChanged(m_scriptingApi);
    });
}

} // namespace ostrel::tessan
