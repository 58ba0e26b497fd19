// The checks of an identity provider's ID token, in a fixed order; every
// refusal is an InvalidIdToken error.
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "security/Jwt.h"
#include "platform/LogText.h"
#include "server/auth/OidcCrypto.h"
#include "server/auth/OidcService.h"

namespace ostrel::api {

namespace {

using nlohmann::json;

// Clock difference tolerated between this host and the provider, for exp, nbf and iat alike. With
// exp at 1000 a token still passes at 1060 and is refused at 1061.
constexpr std::int64_t kLeewaySeconds = 60;

std::unexpected<OidcError> refuse(std::string message) {
    return std::unexpected(OidcError{OidcErrorCode::InvalidIdToken, std::move(message)});
}

// Well beyond any real time, and far enough from the int64 limits that the
// leeway arithmetic cannot overflow.
constexpr std::int64_t kTimeClaimLimit = std::int64_t{1} << 62;

// Optional numeric time claim; a present non-number, or one out of range, is an error.
std::expected<std::optional<std::int64_t>, std::string> timeClaim(const json& payload, const char* name) {
    const auto it = payload.find(name);
    // Absence is a success holding an empty optional, apart from the error case, so the caller
    // decides which claims may be missing.
    if (it == payload.end()) return std::optional<std::int64_t>{};
    if (!it->is_number()) return std::unexpected(std::string("claim '") + name + "' is not a number");
    const auto outOfRange = [&] { return std::unexpected(std::string("claim '") + name + "' is out of range"); };
    if (it->is_number_float()) {
        const double value = it->get<double>();
        // NaN fails both comparisons.
        if (!(value > -static_cast<double>(kTimeClaimLimit) && value < static_cast<double>(kTimeClaimLimit)))
            return outOfRange();
        // The fraction is cut off, so 1700000000.9 reads as 1700000000. The range test has to come
        // first, because converting a double that does not fit into int64 is undefined.
        return std::optional<std::int64_t>{static_cast<std::int64_t>(value)};
    }
    // Unsigned values are read as such before the signed case: one above the int64 maximum would
    // otherwise turn into a different, possibly negative time.
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        if (value >= static_cast<std::uint64_t>(kTimeClaimLimit)) return outOfRange();
        return std::optional<std::int64_t>{static_cast<std::int64_t>(value)};
    }
    const auto value = it->get<std::int64_t>();
    if (value >= kTimeClaimLimit || value <= -kTimeClaimLimit) return outOfRange();
    return std::optional<std::int64_t>{value};
}

// The signature is checked first, so no payload claim is judged before the key has vouched for it.
// `pem` must be the key named by the token's header, and `now` is in Unix seconds. The short error
// texts are wrapped into an InvalidIdToken by verifyIdToken.
std::expected<void, std::string> checkSignatureAndClaims(const security::jwt::DecodedToken& t, const std::string& pem,
                                                         const SsoSection& settings, std::int64_t now) {
    if (auto ok = verifyRs256(t.signingInput, t.signature, pem); !ok) return std::unexpected(ok.error());
    const auto iss = t.payload.find("iss");
    if (iss == t.payload.end() || !iss->is_string()) return std::unexpected("missing issuer claim");
    // Compared byte for byte, so a trailing slash matters here, although discoveryUrl ignores one.
    // The configured issuer has to be written as the provider writes it in its tokens.
    if (iss->get<std::string>() != settings.issuer) return std::unexpected("issuer mismatch");
    auto exp = timeClaim(t.payload, "exp");
    auto nbf = timeClaim(t.payload, "nbf");
    auto iat = timeClaim(t.payload, "iat");
    if (!exp) return std::unexpected(exp.error());
    if (!nbf) return std::unexpected(nbf.error());
    if (!iat) return std::unexpected(iat.error());
    // Without an expiry a token would never grow too old.
    if (!*exp) return std::unexpected("missing expiry claim");
    if (now > **exp + kLeewaySeconds) return std::unexpected("token expired");
    // nbf and iat may be absent. With now at 1000, an nbf of 1060 is accepted and one of 1061
    // refused; iat follows the same arithmetic.
    if (*nbf && now < **nbf - kLeewaySeconds) return std::unexpected("token not yet valid");
    if (*iat && now < **iat - kLeewaySeconds) return std::unexpected("token issued in the future");
    return {};
}

}  // namespace

// The header is read first to pick the key, then the signature and times are checked, and only
// after that are audience, nonce and user claims taken from the payload. Keep that order: the
// values returned must come from a payload whose signature held. `keys` may go to the network, as
// keyForKid does for completeLogin. Choosing a role from the groups is left to the caller.
std::expected<IdTokenClaims, OidcError> OidcService::verifyIdToken(const std::string& idToken, const SsoSection& settings,
                                                                   const std::string& expectedNonce,
                                                                   const OidcKeyResolver& keys,
                                                                   std::chrono::system_clock::time_point nowPoint) {
    security::jwt::DecodedToken decoded;
    try {
        decoded = security::jwt::decode(idToken);
    } catch (const security::jwt::JwtError& e) {
        return refuse(std::string("token decode failed — ") + e.what());
    }
    const auto& header = decoded.header;
    const auto& payload = decoded.payload;

    const auto alg = header.find("alg");
    if (alg == header.end() || !alg->is_string()) return refuse("ID token missing 'alg' header");
    // verifyRs256 knows a single algorithm, so a token naming another, "none" included, is refused
    // here, before a key lookup that may cost a fetch.
    if (alg->get<std::string>() != "RS256") {
        spdlog::warn("[OidcService] ID token rejected — disallowed alg '{}'",
                     platform::sanitizedForLog(alg->get<std::string>()));
        return refuse("disallowed algorithm: " + alg->get<std::string>());
    }
    const auto kidIt = header.find("kid");
    if (kidIt == header.end() || !kidIt->is_string()) return refuse("ID token missing 'kid' header");
    const std::string kid = kidIt->get<std::string>();
    // An empty resolver counts as an unknown key instead of being called.
    const auto pem = keys ? keys(kid) : std::nullopt;
    if (!pem) return refuse("unknown signing key id: " + kid);

    const auto now = std::chrono::duration_cast<std::chrono::seconds>(nowPoint.time_since_epoch()).count();
    if (auto ok = checkSignatureAndClaims(decoded, *pem, settings, now); !ok) {
        spdlog::warn("[OidcService] ID token signature/claims verification failed — {}",
                     platform::sanitizedForLog(ok.error()));
        return refuse("verification failed: " + ok.error());
    }

    // The audience may be one string or an array of strings. An array with a single non-string
    // member is refused as a whole; an empty array gets past this step and fails the search for
    // clientId below.
    const auto aud = payload.find("aud");
    std::vector<std::string> audiences;
    if (aud != payload.end() && aud->is_string()) {
        audiences.push_back(aud->get<std::string>());
    } else if (aud != payload.end() && aud->is_array() &&
               std::ranges::all_of(*aud, [](const json& v) { return v.is_string(); })) {
        for (const auto& v : *aud) audiences.push_back(v.get<std::string>());
    } else {
        return refuse("ID token missing 'aud' claim");
    }
    if (std::ranges::find(audiences, settings.clientId) == audiences.end()) {
        return refuse("audience does not contain configured clientId");
    }

    // Ties the token to one login: expectedNonce is the random value beginLogin put into the
    // authorization URL, so a correctly signed token issued for another login still fails.
    const auto nonce = payload.find("nonce");
    if (nonce == payload.end() || !nonce->is_string()) return refuse("ID token missing 'nonce' claim");
    if (nonce->get<std::string>() != expectedNonce) return refuse("nonce mismatch");

    IdTokenClaims claims;
    // The configured claim wins if it is a string; otherwise "sub" is used. With usernameClaim
    // "email" and a token holding only a sub of "42", the username is "42".
    const auto name = payload.find(settings.usernameClaim);
    if (name != payload.end() && name->is_string()) {
        claims.username = name->get<std::string>();
    } else if (const auto sub = payload.find("sub"); sub != payload.end() && sub->is_string()) {
        claims.username = sub->get<std::string>();
    } else {
        return refuse("ID token missing subject");
    }

    const auto groups = payload.find(settings.groupsClaim);
    // Groups never cause a refusal: non-string members are skipped, a lone string counts as one
    // group, and anything else leaves the list empty. completeLogin then has only defaultRole to
    // go by.
    if (groups != payload.end() && groups->is_array()) {
        for (const auto& g : *groups)
            if (g.is_string()) claims.groups.push_back(g.get<std::string>());
    } else if (groups != payload.end() && groups->is_string()) {
        claims.groups.push_back(groups->get<std::string>());
    }
    return claims;
}

}  // namespace ostrel::api
