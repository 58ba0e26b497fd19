/*
 * Decides what the kiosk shows about its gateway and when it tries again, without timers or
 * network access of its own. Probe and page outcomes move the state and set a countdown; tick() is
 * fed the elapsed time and returns true when an attempt is due. Probe failures and page failures
 * are counted apart, each with its own growing delay. The text, progress and dock functions only
 * read that state.
 */
#include "GatewayConnectionState.h"

#include <algorithm>
#include <array>

namespace ostrel::oculan {

using shell::GatewayHealth;

GatewayConnectionState::GatewayConnectionState(QString target)
    : m_target(std::move(target))
{
}

// The first failure waits 1000 ms, the third 4000, and from the sixth on it stays at 30000. A
// count of 0 also gives 1000.
qint64 GatewayConnectionState::retryDelayMs(int failures)
{
    static constexpr std::array<qint64, 6> table{1000, 2000, 4000, 8000, 15000, 30000};
    if (failures <= 0)
        return table.front();
    return table[std::size_t(std::min<int>(failures, int(table.size())) - 1)];
}

// Doubles from 1000 ms: the fifth failure waits 16000, the sixth 32000, and the seventh would give
// 64000 but is held at 60000. Limiting the shift to 6 keeps a long run of failures from
// overflowing.
qint64 GatewayConnectionState::pageRetryDelayMs(int pageFailures)
{
    if (pageFailures <= 1)
        return 1000;
    const int shift = std::min(pageFailures - 1, 6);
    return std::min<qint64>(qint64(1000) << shift, 60000);
}

GatewayConnectionState::State GatewayConnectionState::onProbeResult(GatewayHealth health, const QString &reason)
{
    switch (health) {
    // m_pageFailures is left alone: a gateway that answers probes but keeps failing its page must
    // go on backing off, and only a loaded page ends that run.
    case GatewayHealth::Online:
        // A refused page stays said while it is asked for again.
        m_state = State::Loading;
        m_failures = 0;
        m_loadingMs = 0;
        m_countdownMs = 1000;
        m_reason.clear();
        break;
    case GatewayHealth::Starting:
        m_state = State::GatewayStarting;
        m_failures = 0;
        m_countdownMs = 1000;
        m_reason.clear();
        m_refusal.clear();
        break;
    case GatewayHealth::Offline:
        m_refusal.clear();
        ++m_failures;
        m_state = State::Retrying;
        m_countdownMs = m_delayMs = retryDelayMs(m_failures);
        m_reason = reason;
        break;
    default:
        break;
    }
    return m_state;
}

// A failed load clears the probe count, as the gateway did answer, and waits by the page count
// instead.
GatewayConnectionState::State GatewayConnectionState::onPageLoaded(bool ok, const QString &reason)
{
    if (ok) {
        m_state = State::Connected;
        m_pageFailures = 0;
        m_reason.clear();
        m_refusal.clear();
        return m_state;
    }
    m_refusal.clear();
    ++m_pageFailures;
    m_state = State::Retrying;
    m_failures = 0;
    m_countdownMs = m_delayMs = pageRetryDelayMs(m_pageFailures);
    m_reason = reason;
    return m_state;
}

GatewayConnectionState::State GatewayConnectionState::onPageRefused(const QString &reason)
{
    ++m_pageFailures;
    m_state = State::Unavailable;
    m_failures = 0;
    m_countdownMs = m_delayMs = pageRetryDelayMs(m_pageFailures);
    // Never left empty, because an empty m_refusal means that no refusal is known.
    m_refusal = reason.isEmpty() ? QStringLiteral("HTTP 503") : reason;
    m_reason = m_refusal;
    return m_state;
}

// Brings in the reason when it is learned after the failure. A retry that follows a page failure
// becomes Unavailable; in other states only a refusal already known gets new words. The countdown
// runs on unchanged.
void GatewayConnectionState::setRefusalReason(const QString &reason)
{
    if (reason.isEmpty())
        return;
    if (m_state == State::Retrying && m_pageFailures > 0)
        m_state = State::Unavailable;
    else if (m_refusal.isEmpty())
        return;
    m_refusal = reason;
    m_reason = reason;
}

// With the countdown at 0, the next tick() asks for an attempt at once.
GatewayConnectionState::State GatewayConnectionState::reset()
{
    m_state = State::Waiting;
    m_failures = 0;
    m_countdownMs = 0;
    m_refusal.clear();
    return m_state;
}

bool GatewayConnectionState::tick(qint64 elapsedMs)
{
    if (m_state == State::Loading) {
        m_loadingMs += elapsedMs;
        // A page that never reports its end counts as connected after ten seconds, so the loading
        // message does not stay up for good.
        if (m_loadingMs >= 10000)
            m_state = State::Connected;
        return false;
    }
    if (m_state == State::Connected)
        return false;
    m_countdownMs -= elapsedMs;
    if (m_countdownMs > 0)
        return false;
    // Rearmed from the probe count, so a further attempt comes due even if no outcome arrives to
    // set a new delay.
    m_countdownMs = retryDelayMs(m_failures);
    return true;
}

double GatewayConnectionState::progress() const
{
    // Nothing is coming closer while the page is refused: an empty, still beam.
    if (isRefused() && (m_state == State::Unavailable || m_state == State::Loading))
        return 0.0;
    if (m_state != State::Retrying || m_delayMs <= 0)
        return -1.0;
    // Grows from 0 to 1 as the wait runs down: 2000 ms left of 8000 gives 0.75. The -1 above means
    // there is no wait to measure.
    return std::clamp(1.0 - double(m_countdownMs) / double(m_delayMs), 0.0, 1.0);
}

QString GatewayConnectionState::text() const
{
    switch (m_state) {
    case State::Starting:
        return QStringLiteral("Starting…");
    case State::Waiting:
        return QStringLiteral("Waiting for %1").arg(m_target);
    case State::GatewayStarting:
        return QStringLiteral("Gateway is starting up…");
    case State::Loading:
        if (isRefused())
            return unavailableText();
        return QStringLiteral("Connected — loading the screen");
    case State::Unavailable:
        return unavailableText();
    case State::Connected:
        return QStringLiteral("Connected");
    case State::Retrying: {
        // Whole seconds, rounded down but at least 1: 3900 ms reads as 3 s and 400 ms as 1 s.
        const qint64 seconds = std::max<qint64>(1, m_countdownMs / 1000);
        return QStringLiteral("Waiting for %1 — retrying in %2 s").arg(m_target).arg(seconds);
    }
    }
    return {};
}

// Adds the cause as a second line, with a refusal taking precedence. Connected and ordinary
// loading leave out m_reason.
QString GatewayConnectionState::statusText() const
{
    if (isRefused() && (m_state == State::Unavailable || m_state == State::Loading))
        return text() + QLatin1Char('\n') + m_refusal;
    if (m_reason.isEmpty() || m_state == State::Connected || m_state == State::Loading)
        return text();
    return text() + QLatin1Char('\n') + m_reason;
}

QString unavailableText()
{
    return QStringLiteral("The gateway is online, but it has no HMI to show");
}

int dockStatusOf(GatewayHealth health)
{
    switch (health) {
    case GatewayHealth::Online:
        return 1;
    case GatewayHealth::Starting:
        return 2;
    case GatewayHealth::Offline:
        return 3;
    default:
        return 0;
    }
}

// Uses the same numbers as the overload for GatewayHealth. Unavailable maps to 1 like Connected,
// since the gateway is online and only its page is refused.
int dockStatusOf(GatewayConnectionState::State state)
{
    using State = GatewayConnectionState::State;
    switch (state) {
    case State::Waiting:
    case State::Retrying:
        return 3;
    case State::GatewayStarting:
        return 2;
    case State::Loading:
    case State::Connected:
    case State::Unavailable:
        return 1;
    default:
        return 0;
    }
}

} // namespace ostrel::oculan
