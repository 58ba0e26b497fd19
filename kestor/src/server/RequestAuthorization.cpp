/*
 * Turns a request's bearer token into verified claims or a finished JSON error. Each check goes
 * through authenticateBearer; the variants add a capability test, let anonymous callers through,
 * or reduce the answer to a bool. They verify into a local object and move it out at the end, so a
 * 403 leaves the caller's claims untouched too.
 */
#include "server/RequestAuthorization.h"

#include <drogon/HttpRequest.h>
#include <drogon/HttpResponse.h>

#include "server/JsonReply.h"

namespace ostrel::api {

ErrorResponse authenticateBearer(const ITokenVerifier* auth, const HttpRequestRef& req, TokenClaims& claims) {
    if (!auth) return jsonError(503, "AuthManager not set");
    const std::string& header = req->getHeader("authorization");
    // Exact case and one space, seven characters: "Bearer abc" hands on "abc", "bearer abc" is
    // answered 401.
    if (header.size() < 7 || header.compare(0, 7, "Bearer ") != 0) {
        return jsonError(401, "Missing or malformed Authorization header");
    }
    auto verified = auth->verifyToken(header.substr(7));
    if (!verified) return jsonError(401, "Invalid or expired token");
    claims = std::move(*verified);
    return std::nullopt;
}

ErrorResponse requireAuthenticated(const ITokenVerifier* auth, const HttpRequestRef& req, TokenClaims* claims) {
    TokenClaims fresh;
    if (auto error = authenticateBearer(auth, req, fresh)) return error;
    if (claims) *claims = std::move(fresh);
    return std::nullopt;
}

ErrorResponse requireCapability(const ITokenVerifier* auth, const HttpRequestRef& req, Capability capability,
                                TokenClaims* claims) {
    return requireAnyCapability(auth, req, {capability}, claims);
}

ErrorResponse requireAnyCapability(const ITokenVerifier* auth, const HttpRequestRef& req,
                                   std::initializer_list<Capability> capabilities, TokenClaims* claims) {
    TokenClaims fresh;
    if (auto error = authenticateBearer(auth, req, fresh)) return error;
    // One held capability is enough; an empty list ends in 403 even for a valid token.
    for (const auto capability : capabilities) {
        if (auth->hasCapability(fresh, capability)) {
            if (claims) *claims = std::move(fresh);
            return std::nullopt;
        }
    }
    return jsonError(403, "Insufficient capability");
}

ErrorResponse authenticateIfPresent(const ITokenVerifier* auth, const HttpRequestRef& req, bool& authenticated,
                                    TokenClaims* claims) {
    authenticated = false;
    // No header means an anonymous caller and no error; a header that fails still returns its
    // error, with authenticated left false.
    if (req->getHeader("authorization").empty()) return std::nullopt;
    TokenClaims fresh;
    if (auto error = authenticateBearer(auth, req, fresh)) return error;
    authenticated = true;
    if (claims) *claims = std::move(fresh);
    return std::nullopt;
}

bool isAuthenticated(const ITokenVerifier* auth, const HttpRequestRef& req, TokenClaims* claims) {
    TokenClaims fresh;
    // An engaged result is an error reply, so it means "not authenticated" here; the reply is
    // dropped.
    if (authenticateBearer(auth, req, fresh)) return false;
    if (claims) *claims = std::move(fresh);
    return true;
}

}  // namespace ostrel::api
