// (1) The draft check of a 5,000-component screen file beside parsing the same
// text with nlohmann alone. (2) Approving 200 tag-write proposals beside 200
// writes of the same values, over REST on the real gateway (POST
// /api/ai/proposals/{id}/approve against POST /api/tags/{path}, the same client),
// and in process (approve against the shared tag-write path alone).
#include <benchmark/benchmark.h>

#include <chrono>

#include "ai/AiSettingsStore.h"
#include "ai/proposals/ProposalService.h"
#include "ai/proposals/ProposalStore.h"
#include "ai/validation/Validator.h"
#include "core/EventBus.h"
#include "core/InternalProvider.h"
#include "core/TagManager.h"
#include "security/AuditLogger.h"
#include "support/LlmStandIn.h"
#include "support/Process.h"
#include "support/SignedInGateway.h"
#include "tagapi/TagAccessPolicy.h"
#include "tagapi/TagWritePipeline.h"

namespace {

using nlohmann::json;

// Times three tasks, each beside a plainer baseline, with the pairs sharing their input. The
// screen pair reads one cached text, the in-process pair works on one WriteBench and the REST pair
// on one RestBench. Both fixtures are built on first use and kept, so tags and stores carry over
// from one benchmark to the next. The approve loops file their proposals with the timer paused and
// time the approvals alone. The four write benchmarks count 200 items a pass and raise the value
// after it, so their rates compare directly and a later pass in the same run writes a new value.
std::string bigScreenText() {
    json children = json::array();
    // The 4,999 children and the root make 5,000 components. They sit in rows of 100 at a pitch of
    // 10: child 250 gets x = 50 * 10 = 500 and y = 2 * 10 = 20.
    for (int i = 0; i < 4999; ++i)
        children.push_back({{"id", "c" + std::to_string(i)},
                            {"type", i % 2 ? "label" : "value-display"},
                            {"x", i % 100 * 10},
                            {"y", i / 100 * 10},
                            {"width", 80},
                            {"height", 20},
                            {"props", {{"text", "Pump " + std::to_string(i)}}}});
    return json{{"name", "Big"},
                {"root",
                 {{"id", "root"}, {"type", "coordinate"}, {"x", 0}, {"y", 0}, {"width", 1280}, {"height", 800},
                  {"children", children}}}}
        .dump();
}

// The text is built on the first call and then kept, so both screen benchmarks read the same bytes
// and the reference stays valid.
const std::string& screenText() {
    static const std::string text = bigScreenText();
    return text;
}

void BM_ParseScreenOnly(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(json::parse(screenText()));
}
BENCHMARK(BM_ParseScreenOnly)->Unit(benchmark::kMillisecond);

void BM_ValidateScreenFile(benchmark::State& state) {
    // Made once outside the loop, so that the figure holds validation and not the construction of
    // the validator.
    ostrel::ai::Validator validator;
    for (auto _ : state) {
        auto r = validator.validateDraftFile("projects/Plant/screens/Big.json", screenText());
        // A rejected draft could return early and look fast, so it ends the benchmark with an
        // error instead of giving a time.
        if (!r.ok) state.SkipWithError("the screen did not validate");
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_ValidateScreenFile)->Unit(benchmark::kMillisecond);

// Grants every capability and turns no token into claims. The direct write benchmark therefore
// fills in the claims of its requests itself.
struct AllowAll : ostrel::api::ITokenVerifier {
    std::optional<ostrel::api::TokenClaims> verifyToken(const std::string&) const override { return std::nullopt; }
    bool hasCapability(const ostrel::api::TokenClaims&, ostrel::api::Capability) const override { return true; }
};

// Member order matters: members are destroyed in reverse, so the service goes before the objects
// it was given, and the folder goes last, after the objects that were opened on files in it.
struct WriteBench {
    ostrel::test::TempDir dir;
    AllowAll verifier;
    std::unique_ptr<ostrel::core::TagManager> tags;
    std::unique_ptr<ostrel::security::AuditLogger> audit;
    std::unique_ptr<ostrel::ai::ProposalStore> store;
    std::unique_ptr<ostrel::ai::AiSettingsStore> settings;
    std::unique_ptr<ostrel::ai::ProposalService> service;

    WriteBench() {
        using namespace ostrel;
        api::reloadTagAccessPolicy(json{{"defaultTagAccess", "open"}});
        auto bus = std::make_unique<core::EventBus>();
        auto provider = std::make_unique<core::InternalProvider>("DEFAULT", dir / "memory.db");
        // The raw bus pointer is taken before the bus is moved into the tag manager. The move
        // changes the owner and not the address, so the callback stays valid while the manager
        // keeps the bus.
        provider->setChangeCallback([b = bus.get()](const core::TagChangeEvent& e) { b->publish(e); });
        tags = std::make_unique<core::TagManager>(std::move(provider), std::move(bus));
        // Registers T0 to T199, the names both in-process loops build. A loop that counts further
        // would address tags that were not registered here.
        for (int i = 0; i < 200; ++i)
            tags->registerTagInProvider("DEFAULT", "T" + std::to_string(i), {0.0, core::TagQuality::Good, 1}, false, "");
        audit = std::make_unique<security::AuditLogger>(dir / "audit.db");
        store = std::make_unique<ai::ProposalStore>(dir / "ostrel_ai.db");
        settings = std::make_unique<ai::AiSettingsStore>(dir / "ostrel_ai.json");
        // Changes one switch in a copy of the current settings and saves the whole copy, so the
        // other settings keep their values.
        auto s = settings->snapshot();
        s.proposeTagWrites = true;
        std::string error;
        settings->save(s, &error);
        ai::ToolGates gates;
        gates.hasCapability = [](const ai::Principal&, ai::Capability) { return true; };
        service = std::make_unique<ai::ProposalService>(*store, *settings, gates, audit.get(), nullptr);
        ai::ProposalServices wiring;
        // The service gets the same tag manager and verifier that the direct writes use, so both
        // benchmarks of the pair end at the same tags.
        wiring.tagEngine = tags.get();
        wiring.accounts = &verifier;
        service->wire(wiring);
    }
};

// Both in-process benchmarks call this before their loops, which keeps the setup out of the
// measured time.
WriteBench& writeBench() {
    static WriteBench bench;
    return bench;
}

void BM_DirectTagWrites200(benchmark::State& state) {
    auto& b = writeBench();
    double value = 1;
    for (auto _ : state) {
        for (int i = 0; i < 200; ++i) {
            // The request is built inside the timed loop, so the cost of its strings is part of
            // the direct figure.
            ostrel::api::TagWriteRequest request;
            request.path = "[DEFAULT]T" + std::to_string(i);
            request.value = value;
            request.claims.username = "bench";
            request.claims.role = "Admin";
            const auto outcome = ostrel::api::executeTagWrite({b.tags.get(), &b.verifier, b.audit.get(), nullptr}, request);
            if (outcome.status != 200) state.SkipWithError(outcome.message.c_str());
        }
        value += 1;
    }
    state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_DirectTagWrites200)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ApproveTagWriteProposals200(benchmark::State& state) {
    auto& b = writeBench();
    ostrel::ai::Principal proposer;
    proposer.kind = ostrel::ai::PrincipalKind::Agent;
    // Starts far above the direct benchmark's first value of 1, so that the proposals ask for a
    // real change of the tags.
    double value = 100000;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::int64_t> ids;
        for (int i = 0; i < 200; ++i) {
            // Spreads the 200 proposals over ten names, 20 each: bench0 proposes for T0, T10 and
            // so on to T190. That stays under the 25 one proposer may have waiting, and the
            // approvals below clear them before the next pass.
            proposer.name = "bench" + std::to_string(i % 10);
            const auto filed = b.service->checkTagWrite(proposer, "[DEFAULT]T" + std::to_string(i), value, "bench");
            if (!filed.ok) state.SkipWithError(filed.message.c_str());
            else ids.push_back(filed.proposal->id);
        }
        value += 1;
        state.ResumeTiming();
        for (auto id : ids) {
            const auto d = b.service->approve(id, {"bench", "Admin", "127.0.0.1"}, {});
            if (d.status != 200) state.SkipWithError(d.body.dump().c_str());
        }
    }
    state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_ApproveTagWriteProposals200)->Unit(benchmark::kMillisecond)->UseRealTime();

struct RestBench {
    ostrel::test::LlmStandIn standIn;
    ostrel::test::SignedInGateway gw{ostrel::test::LlmStandIn::reachableFrom(project())};

    static json project() {
        json tags = json::array();
        for (int i = 0; i < 200; ++i)
            tags.push_back({{"path", "T" + std::to_string(i)}, {"type", "memory"}, {"dataType", "double"}, {"initialValue", 0}});
        return {{"defaultTagAccess", "restricted"},
                {"providers", json::array({{{"name", "Default"}, {"type", "internal"}, {"tags", tags}}})}};
    }
    RestBench() {
        gw.send("POST", "/api/ai/providers",
                json{{"id", "bench"}, {"name", "Bench"}, {"baseUrl", standIn.baseUrl() + "/v1"}, {"model", "m"},
                     {"apiKey", "sk-bench-0123456789abcdef"}}
                    .dump());
        // A pass sends 200 chats from the same client as fast as they are answered, so the request
        // and token limits are set here and not left at their defaults.
        gw.send("PUT", "/api/ai/settings",
                json{{"features", {{"operatorChat", true}}}, {"proposeTagWrites", true},
                     {"perPrincipal", {{"requestsPerMinute", 0}}}, {"sessionRequestsPerMinute", 0}, {"sessionTokenCap", 0}}
                    .dump());
    }
    // Files one proposal through a chat whose model calls propose_tag_write.
    std::int64_t file(int tag, double value) {
        const json call = {{"path", "[default]T" + std::to_string(tag)}, {"value", value}, {"rationale", "bench"}};
        // Two model replies are scripted before the chat is sent: the first calls the tool, with
        // its arguments as JSON text inside the JSON, and the second is the plain answer that
        // follows the tool's result.
        standIn.script(json::array(
            {{{"text", ""}, {"toolCalls", {{{"id", "c1"}, {"name", "propose_tag_write"}, {"arguments", call.dump()}}}}},
             {{"text", "ok"}}}));
        const auto r = gw.send("POST", "/api/ai/chat",
                               json{{"feature", "operatorChat"}, {"messages", {{{"role", "user"}, {"content", "go"}}}}}.dump());
        // Parsing without exceptions turns a malformed body into a discarded value, in which
        // contains() finds nothing, so the method returns 0. Callers do not test for 0; it shows
        // up in the status of the approve request.
        const json body = json::parse(r.body, nullptr, false);
        return body.contains("proposalIds") && !body["proposalIds"].empty() ? body["proposalIds"][0].get<std::int64_t>() : 0;
    }
};

RestBench& restBench() {
    static RestBench bench;
    return bench;
}

void BM_RestTagWrites200(benchmark::State& state) {
    auto& b = restBench();
    double value = 1;
    for (auto _ : state) {
        for (int i = 0; i < 200; ++i) {
            // The brackets of the tag path are percent-encoded for the URL: [default]T7 is sent as
            // %5Bdefault%5DT7.
            const auto r = b.gw.send("POST", "/api/tags/%5Bdefault%5DT" + std::to_string(i), json{{"value", value}}.dump());
            if (r.status != 200) state.SkipWithError(r.body.c_str());
        }
        value += 1;
    }
    state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_RestTagWrites200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// One proposer may have 25 waiting: eight rounds of 25 filed, then approved.
void BM_RestApprove200(benchmark::State& state) {
    auto& b = restBench();
    double value = 100000;
    for (auto _ : state) {
        for (int round = 0; round < 8; ++round) {
            state.PauseTiming();
            std::vector<std::int64_t> ids;
            // round * 25 + i runs from 0 to 199 (7 * 25 + 24), so a pass covers each tag once.
            for (int i = 0; i < 25; ++i) ids.push_back(b.file(round * 25 + i, value));
            state.ResumeTiming();
            for (auto id : ids) {
                const auto r = b.gw.send("POST", "/api/ai/proposals/" + std::to_string(id) + "/approve");
                if (r.status != 200) state.SkipWithError(r.body.c_str());
            }
        }
        // Raised only after all eight rounds, so one pass proposes the same value for all 200
        // tags.
        value += 1;
    }
    state.SetItemsProcessed(state.iterations() * 200);
}
// The fixed count also bounds the untimed work: three passes file 600 proposals, one chat each.
BENCHMARK(BM_RestApprove200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
