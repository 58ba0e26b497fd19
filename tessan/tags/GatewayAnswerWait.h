#pragma once

#include <QObject>

#include <functional>

namespace ostrel::tessan {

// A dialog's request out to the gateway, whose answer decides how the dialog ends: one at a time,
// Cancel meanwhile waits for the answer, and a client that goes (a reconnect) drops it.
class GatewayAnswerWait
{
public:
    bool busy() const { return m_busy; }
    // The request now out reached the gateway's hands: a lost answer does not say it was not carried out.
    bool sent() const { return m_sent; }
    // Some request since the dialog opened did.
    bool everSent() const { return m_everSent; }
    // Cancel was pressed while an answer was awaited: that answer closes the dialog.
    bool closeWhenAnswered() const { return m_closeWhenAnswered; }

    // `gone` runs on `context` when the client goes before the answer, the wait already ended.
    void begin(QObject *client, QObject *context, std::function<void()> gone);
    void markSent() { m_sent = m_everSent = true; }
    // The answer is in: the client going now no longer drops it.
    void answered() { QObject::disconnect(m_clientGone); }
    void end()
    {
        answered();
        m_busy = false;
    }
    // True, and the dialog stays up, while an answer is awaited from a client that is still there.
    bool holdCancel(const QObject *client);

private:
    bool m_busy = false;
    bool m_sent = false;
    bool m_everSent = false;
    bool m_closeWhenAnswered = false;
    QMetaObject::Connection m_clientGone;
};

} // namespace ostrel::tessan
