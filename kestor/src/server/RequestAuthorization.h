#pragma once

#include <initializer_list>
#include <memory>
#include <optional>

#include "security/ITokenVerifier.h"

namespace drogon {
class HttpRequest;
class HttpResponse;
}  // namespace drogon

namespace ostrel::api {

// The checks every protected handler runs first. An empty result allows the
// request; otherwise it is the finished error answer to send unchanged.
// `auth` may be null (503 "AuthManager not set"). Output claims are written
// only on success.
using HttpRequestRef = std::shared_ptr<drogon::HttpRequest>;
using ErrorResponse = std::optional<std::shared_ptr<drogon::HttpResponse>>;

ErrorResponse authenticateBearer(const ITokenVerifier* auth, const HttpRequestRef& req, TokenClaims& claims);
ErrorResponse requireAuthenticated(const ITokenVerifier* auth, const HttpRequestRef& req,
                                   TokenClaims* claims = nullptr);
ErrorResponse requireCapability(const ITokenVerifier* auth, const HttpRequestRef& req, Capability capability,
                                TokenClaims* claims = nullptr);
ErrorResponse requireAnyCapability(const ITokenVerifier* auth, const HttpRequestRef& req,
                                   std::initializer_list<Capability> capabilities, TokenClaims* claims = nullptr);
ErrorResponse authenticateIfPresent(const ITokenVerifier* auth, const HttpRequestRef& req, bool& authenticated,
                                    TokenClaims* claims = nullptr);
bool isAuthenticated(const ITokenVerifier* auth, const HttpRequestRef& req, TokenClaims* claims = nullptr);

}  // namespace ostrel::api
