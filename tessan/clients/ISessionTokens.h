#pragma once

#include <QString>

namespace ostrel::tessan {

// Where the clients take the signed-in user's access token from, and whom
// they tell when the gateway refuses it (HTTP 401).
class ISessionTokens
{
public:
    virtual ~ISessionTokens() = default;
    virtual QString accessToken() const = 0;
    // The gateway answered 401: refresh the token or sign in again.
    virtual void requestRefresh() = 0;
};

// A token fixed for the life of the clients that use it.
class FixedSessionToken : public ISessionTokens
{
public:
    explicit FixedSessionToken(QString token) : m_token(std::move(token)) {}
    QString accessToken() const override { return m_token; }
    void requestRefresh() override {}

private:
    QString m_token;
};

} // namespace ostrel::tessan
