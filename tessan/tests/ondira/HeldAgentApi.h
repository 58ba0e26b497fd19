/*
 * Records each request and queues its callback, which answer() or fail() later runs, oldest first,
 * inside the test's own call. Replies shorten the queue but not the records, so after the first
 * one their indexes no longer match.
 */
#pragma once
// An agent API that keeps each request until the test answers it.
#include "ondira/AgentClient.h"

#include <QJsonObject>
#include <QList>
#include <QStringList>

#include <functional>

namespace ondiratest {

class HeldApi : public ostrel::tessan::ondira::AgentApi
{
public:
    using AgentReply = ostrel::tessan::ondira::AgentReply;

    void request(const QString &method, const QString &path, const QJsonObject &body, std::function<void(AgentReply)> done) override
    {
        asked << method + QLatin1Char(' ') + path;
        bodies << body;
        paths << path;
        waiting << std::move(done);
    }
    void answer(const QJsonObject &json)
    {
        AgentReply reply;
        reply.status = 200;
        reply.json = json;
        // A request must be waiting here. It leaves the queue before its callback runs, so the
        // callback may issue another.
        waiting.takeFirst()(reply);
    }
    void fail(int status, const QString &message = QString())
    {
        AgentReply reply;
        reply.status = status;
        reply.message = message;
        waiting.takeFirst()(reply);
    }
    QStringList asked; // "METHOD path"
    QStringList paths;
    QList<QJsonObject> bodies; // each request's body, in order
    QList<std::function<void(AgentReply)>> waiting;
};

} // namespace ondiratest
