#pragma once

#include <QHostAddress>
#include <QString>
#include <QTcpServer>

namespace ostrel::tessan::test {

// A gateway that takes each request and never answers: every call to it ends by its own time-out.
class MuteGateway
{
public:
    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

private:
    QTcpServer m_server;
};

} // namespace ostrel::tessan::test
