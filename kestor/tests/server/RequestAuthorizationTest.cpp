/*
 * Checks how a request's Authorization header becomes either the caller's claims or an error
 * response. Requests are built in memory and passed straight to the authorization functions, with
 * a fake verifier that knows two tokens, so no server runs. `outcome` reduces each answer to a
 * status and message that can be compared in one step. Claims and flags are preset before most
 * calls, which shows whether a call wrote to them or left them alone.
 */
#include <gtest/gtest.h>

#include <drogon/HttpRequest.h>
#include <drogon/HttpResponse.h>
#include <json/json.h>

#include "server/RequestAuthorization.h"

using namespace ostrel::api;

namespace {

// Accepts "good" (role operator) and "gone" (a role that no longer exists).
class FakeVerifier : public ITokenVerifier {
public:
    std::optional<TokenClaims> verifyToken(const std::string& token) const override {
        if (token == "good") return TokenClaims{.username = "ada", .role = "operator", .authSource = "local"};
        if (token == "gone") return TokenClaims{.username = "bob", .role = "deleted-role"};
        return std::nullopt;
    }
    // Depends on the role alone, so `gone` passes verification yet holds nothing, and `good` lacks
    // KestorConfig and SourceControl.
    bool hasCapability(const TokenClaims& claims, Capability c) const override {
        return claims.role == "operator" && (c == Capability::RuntimeAccess || c == Capability::DesignerAccess);
    }
};

// An empty string means no header at all, not a header with an empty value.
drogon::HttpRequestPtr request(const std::string& authorization) {
    auto req = drogon::HttpRequest::newHttpRequest();
    if (!authorization.empty()) req->addHeader("Authorization", authorization);
    return req;
}

// An empty response means the request may proceed and becomes `{0, ""}`; a response without a JSON
// body gives `?` as its message.
std::pair<int, std::string> outcome(const ErrorResponse& r) {
    if (!r) return {0, ""};
    const auto& json = (*r)->getJsonObject();
    return {static_cast<int>((*r)->getStatusCode()), json ? (*json)["error"].asString() : "?"};
}

const FakeVerifier kVerifier;

}  // namespace

TEST(RequestAuthorization, HeaderAndTokenOutcomes) {
    // The scheme is case-sensitive and needs its trailing space. `Bearer ` with nothing after it
    // counts as well formed, so its empty token fails in the verifier, with the other message.
    const std::pair<std::string, std::pair<int, std::string>> cases[] = {
        {"", {401, "Missing or malformed Authorization header"}},
        {"bearer good", {401, "Missing or malformed Authorization header"}},
        {"Bearer", {401, "Missing or malformed Authorization header"}},
        {"Basic Zm9vOmJhcg==", {401, "Missing or malformed Authorization header"}},
        {"Bearer ", {401, "Invalid or expired token"}},
        {"Bearer  good", {401, "Invalid or expired token"}},  // no trimming
        {"Bearer expired", {401, "Invalid or expired token"}},
        {"Bearer good", {0, ""}},
    };
    for (const auto& [header, expected] : cases) {
        SCOPED_TRACE(header);
        // The preset name must survive each refusal; only `Bearer good` replaces it, with `ada`.
        TokenClaims claims{.username = "before"};
        EXPECT_EQ(outcome(requireAuthenticated(&kVerifier, request(header), &claims)), expected);
        EXPECT_EQ(claims.username, expected.first == 0 ? "ada" : "before");
        EXPECT_EQ(isAuthenticated(&kVerifier, request(header)), expected.first == 0);
    }
}

TEST(RequestAuthorization, CapabilitiesAndMissingAuthManager) {
    TokenClaims claims{.username = "before"};
    EXPECT_EQ(outcome(requireCapability(&kVerifier, request("Bearer good"), Capability::KestorConfig, &claims)),
              std::make_pair(403, std::string("Insufficient capability")));
    // The token was valid, but claims are handed out only once the capability check has passed
    // too.
    EXPECT_EQ(claims.username, "before");
    EXPECT_EQ(outcome(requireCapability(&kVerifier, request("Bearer good"), Capability::RuntimeAccess, &claims)).first, 0);
    EXPECT_EQ(claims.role, "operator");
    // One held capability is enough: the operator lacks SourceControl but has DesignerAccess. An
    // empty list, as in the next check, can match nothing and is refused.
    EXPECT_EQ(outcome(requireAnyCapability(&kVerifier, request("Bearer good"),
                                           {Capability::SourceControl, Capability::DesignerAccess})).first, 0);
    EXPECT_EQ(outcome(requireAnyCapability(&kVerifier, request("Bearer good"), {})).first, 403);
    // A valid token whose role is gone authenticates but holds nothing.
    EXPECT_EQ(outcome(requireAuthenticated(&kVerifier, request("Bearer gone"))).first, 0);
    EXPECT_EQ(outcome(requireCapability(&kVerifier, request("Bearer gone"), Capability::RuntimeAccess)).first, 403);

    // Without a verifier the answer is 503 even for a good token, which sets a server that is not
    // ready apart from a caller who is refused.
    EXPECT_EQ(outcome(requireCapability(nullptr, request("Bearer good"), Capability::RuntimeAccess)),
              std::make_pair(503, std::string("AuthManager not set")));
    EXPECT_FALSE(isAuthenticated(nullptr, request("Bearer good")));
}

TEST(RequestAuthorization, AuthenticateIfPresent) {
    bool authenticated = true;
    TokenClaims claims{.username = "before"};
    // A missing header is no error here: the caller goes on as anonymous, with the flag set to
    // false and the claims untouched.
    EXPECT_FALSE(authenticateIfPresent(&kVerifier, request(""), authenticated, &claims));
    EXPECT_FALSE(authenticated);
    EXPECT_EQ(claims.username, "before");

    // Set to true again so that the check below proves the failing path clears it. A header that
    // is present but bad is an error, not an anonymous request.
    authenticated = true;
    EXPECT_EQ(outcome(authenticateIfPresent(&kVerifier, request("Bearer "), authenticated, &claims)).second,
              "Invalid or expired token");
    EXPECT_FALSE(authenticated);

    EXPECT_FALSE(authenticateIfPresent(&kVerifier, request("Bearer good"), authenticated, &claims));
    EXPECT_TRUE(authenticated);
    EXPECT_EQ(claims.username, "ada");
}
