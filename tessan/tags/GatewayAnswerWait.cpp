/*
 * Tracks one outstanding request, turning the client's destruction into a callback and remembering
 * a Cancel pressed before the answer.
 */
#include "tags/GatewayAnswerWait.h"

namespace ostrel::tessan {

void GatewayAnswerWait::begin(QObject *client, QObject *context, std::function<void()> gone)
{
    m_busy = true;
    // Reset for each request, while m_everSent and m_closeWhenAnswered keep their values.
    m_sent = false;
    m_clientGone = QObject::connect(client, &QObject::destroyed, context, [this, gone = std::move(gone)] {
        if (!m_busy)
            return;
        m_busy = false;
        gone();
    });
}

bool GatewayAnswerWait::holdCancel(const QObject *client)
{
    if (!m_busy || !client)
        return false;
    m_closeWhenAnswered = true;
    return true;
}

} // namespace ostrel::tessan
