// ostrel.write_tag through the shared tag-write path: a write made for a
// client is recorded under that client; the gateway's own are not recorded.
#include "ScriptEngineFixture.h"

#include <filesystem>

#include "core/EventBus.h"
#include "core/InternalProvider.h"
#include "core/TagManager.h"
#include "scripting/ScriptApi.h"
#include "security/AuditLogger.h"
#include "security/ITokenVerifier.h"
#include "support/Process.h"

using namespace ostrel::test;
namespace core = ostrel::core;

namespace {

class GrantAll : public ostrel::api::ITokenVerifier {
public:
    std::optional<ostrel::api::TokenClaims> verifyToken(const std::string&) const override { return std::nullopt; }
    bool hasCapability(const ostrel::api::TokenClaims&, ostrel::api::Capability) const override { return true; }
};

}  // namespace

TEST(ScriptTagWrite, AWriteForAClientIsAuditedUnderTheClientAndTheGatewaysOwnIsNot) {
    TempDir dir;
    auto bus = std::make_unique<core::EventBus>();
    auto provider = std::make_unique<core::InternalProvider>("DEFAULT", std::filesystem::path(dir / "memory.db"));
    provider->setChangeCallback([b = bus.get()](const core::TagChangeEvent& e) { b->publish(e); });
    core::TagManager tags(std::move(provider), std::move(bus));
    tags.registerTagInProvider("DEFAULT", "Setpoint", {0.0, core::TagQuality::Good, 0}, false, "");
    ostrel::security::AuditLogger audit(dir / "audit.db");
    GrantAll verifier;
    engine();
    ostrel::scripting::ScriptApi::setTagManager(&tags);
    ostrel::scripting::ScriptApi::setAuditLogger(&audit);
    ostrel::scripting::ScriptApi::setTagWriteServices(&verifier, nullptr);

    EXPECT_TRUE(evaluateBody("ostrel.write_tag('[default]Setpoint', 5)", "null", clientCaller("alice", "Operator")).ok);
    EXPECT_TRUE(evaluateBody("ostrel.write_tag('[default]Setpoint', 7.5)").ok);
    EXPECT_EQ(evaluateBody("return ostrel.read_tag('[DEFAULT]Setpoint')").json, "7.5");
    EXPECT_EQ(evaluateBody("ostrel.write_tag('[default]Setpoint', 2**40)").error,
              "ValueError: [ostrel.write_tag] the integer for '[default]Setpoint' does not fit in 32 bits; nothing was "
              "written");

    std::vector<std::string> writes;
    for (const auto& e : audit.query("", "", "", 100))
        if (e.action == "TAG_WRITE") writes.push_back(e.username + "/" + e.role + " " + e.target);
    EXPECT_EQ(writes, std::vector<std::string>{"alice/Operator [DEFAULT]Setpoint"});

    ostrel::scripting::ScriptApi::setTagWriteServices(nullptr, nullptr);
    ostrel::scripting::ScriptApi::setAuditLogger(nullptr);
    ostrel::scripting::ScriptApi::setTagManager(nullptr);
}
