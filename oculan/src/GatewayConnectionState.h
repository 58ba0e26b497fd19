#pragma once
// The kiosk shell's wait for its gateway: probe back-off, page loading, page retries.
#include "ostrel/shell/GatewayCard.h"

#include <QString>

namespace ostrel::oculan {

class GatewayConnectionState
{
public:
    enum class State : int {
        Starting = 0,
        Waiting = 1,
        GatewayStarting = 2,
        Loading = 3,
        Connected = 4,
        Retrying = 5,
        // The gateway is online but refuses the page (no HMI installed): said so, with its reason,
        // and asked again now and then without a countdown.
        Unavailable = 6,
    };

    explicit GatewayConnectionState(QString target);

    State onProbeResult(shell::GatewayHealth health, const QString &reason = {});
    State onPageLoaded(bool ok, const QString &reason = {});
    State onPageRefused(const QString &reason);
    // The gateway's own words for the refusal, once they arrive; a page failure
    // still waiting for its retry becomes a refusal with them.
    void setRefusalReason(const QString &reason);
    bool isRefused() const { return !m_refusal.isEmpty(); }
    const QString &refusal() const { return m_refusal; }
    State reset();
    bool tick(qint64 elapsedMs);
    double progress() const;
    QString text() const;
    // The state's text, and on a second line why the last attempt failed.
    QString statusText() const;

    State state() const { return m_state; }
    int failures() const { return m_failures; }
    int pageFailures() const { return m_pageFailures; }
    qint64 countdownMs() const { return m_countdownMs; }
    qint64 loadingMs() const { return m_loadingMs; }
    const QString &reason() const { return m_reason; }
    const QString &target() const { return m_target; }

    static qint64 retryDelayMs(int failures);
    // Pauses after failed page loads: 1, 2, 4 ... 60 s, so a page that keeps failing is never reloaded in a storm.
    static qint64 pageRetryDelayMs(int pageFailures);

private:
    QString m_target;
    State m_state = State::Starting;
    int m_failures = 0;
    int m_pageFailures = 0;
    qint64 m_countdownMs = 0;
    qint64 m_delayMs = 0;
    qint64 m_loadingMs = 0;
    QString m_reason;
    QString m_refusal;
};

// What the boot screen and the Hub's card both say of a gateway that refuses its HMI page.
QString unavailableText();
int dockStatusOf(shell::GatewayHealth health);
int dockStatusOf(GatewayConnectionState::State state);

} // namespace ostrel::oculan
