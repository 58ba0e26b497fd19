// The pure parts: escalation steps, on-call windows, message texts and the
// pipeline runner.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "notify/AlarmMessage.h"
#include "notify/AlarmPipelines.h"
#include "notify/EscalationStateMachine.h"
#include "notify/PipelineRunner.h"
#include "notify/RosterResolution.h"

using namespace ostrel::core::notify;
using nlohmann::json;

namespace {

// A fixed base instant in ticks, so no test depends on the clock. S is one second in the same
// unit, which makes T + 300 * S five minutes later and T - 1 a single tick earlier.
constexpr std::int64_t T = 1'700'000'000LL * kTicksPerSecond;
constexpr std::int64_t S = kTicksPerSecond;

// Leaves kind at its default, which is the notifying stage. An ack of 0 means the stage does not
// wait, so the next one goes out in the same step.
EscalationStage notifyStage(const std::string& roster, std::int32_t ack) {
    EscalationStage s;
    s.roster = roster;
    s.ackTimeoutSec = ack;
    return s;
}
// A root-cause stage has its own wait field, waitSec, and names an agent instead of a roster.
EscalationStage rcaStage(std::int32_t wait) {
    EscalationStage s;
    s.kind = EscalationStageKind::OndiraRca;
    s.agent = "rca";
    s.waitSec = wait;
    return s;
}
std::vector<std::int32_t> stagesOf(const EscalationStep& step) {
    std::vector<std::int32_t> out;
    for (const auto& a : step.actions) out.push_back(a.stageIndex);
    return out;
}

// Builds the graphs through the real parser, so the runner sees what a project document would give
// it. The parser's problems are dropped here; a malformed edge simply goes missing from the
// result.
std::vector<AlarmPipeline> pipelinesOf(const json& list) {
    return parseAlarmPipelines(json{{"alarmPipelines", {{"enabled", true}, {"pipelines", list}}}}).pipelines;
}

// A Stop action is listed as "STOP" in place of its node id, so a run that was cut short cannot
// pass for one that reached the same nodes normally.
std::vector<std::string> nodesOf(const PipelineStep& step) {
    std::vector<std::string> out;
    for (const auto& a : step.actions) out.push_back(a.kind == PipelineActionKind::Stop ? "STOP" : a.nodeId);
    return out;
}

}  // namespace

TEST(Escalation, WalksStagesWaitsRepeatsAndEnds) {
    EscalationPolicy policy;
    policy.stages = {notifyStage("A", 300)};
    // An empty state is an alarm not yet escalated. The step function keeps nothing itself: each
    // call gets the policy and the last state and returns the next state, the actions to carry out
    // and the time to call again.
    auto step = stepEscalation(policy, {}, EscalationEvent::Start, T);
    EXPECT_EQ(stagesOf(step), std::vector<std::int32_t>{0});
    EXPECT_EQ(step.state, (EscalationState{EscalationPhase::AwaitingAck, 0, 0, T + 300 * S}));
    EXPECT_EQ(step.wakeAt, T + 300 * S);
    EXPECT_TRUE(stepEscalation(policy, step.state, EscalationEvent::Tick, T + 299 * S).actions.empty());
    // A second Start on a running escalation neither sends again nor moves the deadline, even at T
    // + 999 s, when that deadline has passed. Only a Tick acts on it.
    EXPECT_EQ(stepEscalation(policy, step.state, EscalationEvent::Start, T + 999 * S).wakeAt, T + 300 * S);
    // The deadline is inclusive: 299 s did nothing, exactly 300 s moves on. With no stage left and
    // no repeats allowed, the escalation is exhausted, and a later Start does not revive it.
    const auto exhausted = stepEscalation(policy, step.state, EscalationEvent::Tick, T + 300 * S);
    EXPECT_EQ(exhausted.state.phase, EscalationPhase::Exhausted);
    EXPECT_TRUE(exhausted.actions.empty());
    EXPECT_TRUE(stepEscalation(policy, exhausted.state, EscalationEvent::Start, T).actions.empty());

    // Goes back to the state after the first notice. Two repeats come on top of that first pass,
    // so the list goes out three times in all before the tick that exhausts it.
    policy.maxRepeats = 2;
    auto state = step.state;
    for (int repeat = 1; repeat <= 2; ++repeat) {
        const auto again = stepEscalation(policy, state, EscalationEvent::Tick, state.deadline);
        EXPECT_EQ(stagesOf(again), std::vector<std::int32_t>{0});
        EXPECT_EQ(again.state.repeatCount, repeat);
        state = again.state;
    }
    EXPECT_EQ(stepEscalation(policy, state, EscalationEvent::Tick, state.deadline).state.phase, EscalationPhase::Exhausted);

    // Stages that do not wait go out together; repeats bound the whole list.
    EscalationPolicy burst;
    burst.maxRepeats = 2;
    burst.stages = {notifyStage("A", 0), notifyStage("B", 0)};
    // With no stage waiting, one call runs through everything: the first pass and two repeats of
    // two stages give six actions.
    EXPECT_EQ(stagesOf(stepEscalation(burst, {}, EscalationEvent::Start, T)), (std::vector<std::int32_t>{0, 1, 0, 1, 0, 1}));
    burst.maxRepeats = 99;  // bounded to 10
    // The first pass plus 10 repeats, times two stages, makes 22. Without the bound, a list that
    // never waits would send (1 + 99) * 2 = 200 notices at once.
    EXPECT_EQ(stepEscalation(burst, {}, EscalationEvent::Start, T).actions.size(), 22u);

    // A root-cause stage holds the next stage at most 30 s; a last one is skipped.
    EscalationPolicy rca;
    rca.stages = {rcaStage(45), notifyStage("A", 300)};
    const auto held = stepEscalation(rca, {}, EscalationEvent::Start, T);
    ASSERT_EQ(held.actions.size(), 1u);
    EXPECT_EQ(held.actions[0].kind, EscalationActionKind::Rca);
    EXPECT_EQ(held.actions[0].waitSec, 30);
    EXPECT_EQ(held.wakeAt, T + 30 * S);
    EXPECT_EQ(stepEscalation(rca, held.state, EscalationEvent::Tick, T + 30 * S).actions.at(0).roster, "A");
    rca.stages = {notifyStage("A", 300), rcaStage(10)};
    // The inner call notifies "A" and waits 300 s. The outer tick finds only the root-cause stage
    // left and ends at once, as there is no later stage for it to hold back.
    EXPECT_EQ(stepEscalation(rca, stepEscalation(rca, {}, EscalationEvent::Start, T).state, EscalationEvent::Tick, T + 300 * S)
                  .state.phase,
              EscalationPhase::Exhausted);
}

// The state file is read back as written: a stage index or repeat count out of the policy's range
// neither indexes past its stages nor lifts its repeats.
TEST(Escalation, AStateReadBackWithAnyNumbersStaysWithinThePolicy) {
    EscalationPolicy policy;
    policy.maxRepeats = 2;
    policy.stages = {notifyStage("A", 0), notifyStage("B", 300)};
    // Each row is a state as if read from disk, then the stages the next tick sends and the repeat
    // count it leaves. Index -5 continues at stage 0. INT32_MAX must not overflow when moving to
    // the next stage; it counts as past the end and uses one repeat. A repeat count of INT32_MIN
    // is taken as 0 and becomes 1, while INT32_MAX comes back as the policy's 2 and sends nothing.
    const struct {
        std::int32_t stageIndex, repeatCount;
        std::vector<std::int32_t> stages;
        std::int32_t repeatsAfter;
    } cases[] = {
        {-5, 0, {0, 1}, 0},
        {INT32_MAX, 0, {0, 1}, 1},  // past the last stage: the list starts over
        {1, INT32_MIN, {0, 1}, 1},
        {1, INT32_MAX, {}, 2},  // repeats used up
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.stageIndex) + "/" + std::to_string(c.repeatCount));
        // The deadline equals the time of the tick, so every row is due at once and differs only
        // in its counts.
        const auto step = stepEscalation(policy, {EscalationPhase::AwaitingAck, c.stageIndex, c.repeatCount, T},
                                         EscalationEvent::Tick, T);
        EXPECT_EQ(stagesOf(step), c.stages);
        EXPECT_EQ(step.state.repeatCount, c.repeatsAfter);
    }
}

TEST(Escalation, ClearNoticeFollowsTheStageReached) {
    EscalationPolicy policy;
    policy.stages = {notifyStage("A", 0), notifyStage("B", 60)};
    policy.stages[1].channels = {NotificationChannel::Sms};
    // "A" does not wait, so this one step already reaches "B". The notice that the alarm cleared
    // therefore goes to "B" alone, over the channels of that stage.
    const auto started = stepEscalation(policy, {}, EscalationEvent::Start, T);
    // Set after the start on purpose or not, the flag is read when the alarm clears, not when it
    // was raised.
    policy.notifyOnClear = true;
    const auto cleared = stepEscalation(policy, started.state, EscalationEvent::Cleared, T);
    EXPECT_EQ(cleared.state.phase, EscalationPhase::Cleared);
    ASSERT_EQ(cleared.actions.size(), 1u);
    EXPECT_EQ(cleared.actions[0].kind, EscalationActionKind::ClearedNotice);
    EXPECT_EQ(cleared.actions[0].roster, "B");
    EXPECT_EQ(cleared.actions[0].channels, std::vector{NotificationChannel::Sms});
    // An alarm that never escalated has nobody to tell, so clearing it sends nothing even with the
    // notice switched on.
    EXPECT_TRUE(stepEscalation(policy, {}, EscalationEvent::Cleared, T).actions.empty());
    policy.notifyOnClear = false;
    EXPECT_TRUE(stepEscalation(policy, started.state, EscalationEvent::Cleared, T).actions.empty());
    // Phase names must match exactly; another case or an underscore for the hyphen is refused.
    EXPECT_FALSE(parseEscalationPhase("Awaiting-ack"));
    EXPECT_FALSE(parseEscalationPhase("awaiting_ack"));
}

TEST(Roster, WindowsMatchDaysAndNightsAndFallbacksCoverTheRest) {
    // A window holds days, a start and an end in minutes of the day, with the end excluded: 480 to
    // 1020 matches 1019 but not 1020. When the start is later than the end, the window runs past
    // midnight and belongs to the day it began: day 5 from 1320 to 360 covers day 6 at 359, but
    // not day 5 at 300. Equal start and end cover 24 hours from the start, so 480 to 480 on day 0
    // still matches day 1 at 479. No days means no match.
    const struct {
        OnCallWindow window;
        LocalTime time;
        bool matches;
    } windows[] = {
        {{{1}, 480, 1020}, {1, 480}, true},   {{{1}, 480, 1020}, {1, 1019}, true},
        {{{1}, 480, 1020}, {1, 1020}, false}, {{{1}, 480, 1020}, {2, 480}, false},
        {{{5}, 1320, 360}, {5, 1410}, true},  {{{5}, 1320, 360}, {6, 359}, true},
        {{{5}, 1320, 360}, {6, 360}, false},  {{{5}, 1320, 360}, {5, 300}, false},
        {{{0}, 0, 0}, {0, 1439}, true},       {{{0}, 480, 480}, {1, 479}, true},
        {{{0}, 1320, 360}, {1, 300}, true},   {{{0}, 1320, 360}, {0, 300}, false},
        {{{}, 0, 1440}, {3, 600}, false},
    };
    for (const auto& w : windows)
        EXPECT_EQ(windowMatches(w.window, w.time), w.matches) << w.window.start << "-" << w.window.end << " day "
                                                              << w.time.weekday << " minute " << w.time.minuteOfDay;

    const std::vector<NotificationContact> contacts = {{"a", "", "a@x", "+1"}, {"b", "", "", "+2"}, {"f", "", "f@x", ""}};
    NotificationRoster roster;
    // An entry without windows is on call at all times, unlike a window without days, which never
    // matches. "ghost" has no contact and is passed over, so it must neither yield a target nor
    // count as someone on call.
    roster.entries = {{"ghost", {NotificationChannel::Email}, {}},
                      {"a", {NotificationChannel::Email, NotificationChannel::Voice}, {{{1}, 480, 1020}}},
                      {"b", {NotificationChannel::Sms}, {}}};
    roster.fallbackContacts = {"f", "nobody"};
    // Minute 600 of day 1 lies in the window of "a", which gives two targets, email and voice; "b"
    // adds one by SMS. The empty channel list at the end means no filter.
    auto r = resolveRoster(roster, contacts, {1, 600}, {});
    EXPECT_EQ(r.outcome, RosterOutcome::Scheduled);
    ASSERT_EQ(r.targets.size(), 3u);
    EXPECT_EQ(r.targets[1].address, "+1");
    EXPECT_EQ(r.targets[2].address, "+2");
    r = resolveRoster(roster, contacts, {1, 600}, {NotificationChannel::Voice});
    EXPECT_EQ(r.targets.size(), 1u);
    roster.entries.pop_back();
    // "a" is on call but has no SMS in its entry. That is reported apart from nobody being on
    // call, so the two outcomes should not be merged.
    EXPECT_EQ(resolveRoster(roster, contacts, {1, 600}, {NotificationChannel::Sms}).outcome,
              RosterOutcome::NoReachableChannel);
    // The window of "a" is closed on day 2, so the fallback list is used. "nobody" is not a
    // contact and is skipped, leaving the one target "f".
    r = resolveRoster(roster, contacts, {2, 600}, {});  // only the unknown contact is "on call"
    EXPECT_EQ(r.outcome, RosterOutcome::Fallback);
    ASSERT_EQ(r.targets.size(), 1u);
    EXPECT_EQ(r.targets[0].address, "f@x");
    // "f" has no phone number, so an SMS filter empties the fallback too.
    EXPECT_EQ(resolveRoster(roster, contacts, {2, 600}, {NotificationChannel::Sms}).outcome, RosterOutcome::NoOneOnCall);
}

TEST(AlarmMessage, PlaceholdersAndTextsPerChannel) {
    AlarmContext c;
    c.alarmId = "al-1";
    c.tagPath = "[DEFAULT]a b/c";
    c.limitKey = "hiHi";
    c.message = "say \"hi\"\nnow";
    c.priority = 3;
    c.value = " 7.50 ";
    c.timestamp = "2026-01-02 03:04:05";
    c.siteName = "North";
    // Names that are unknown, incomplete or in the wrong case stay as written. The mode decides
    // how a value is made fit for its place: Url percent-encodes it, Json escapes it, and
    // Expression writes numbers bare (" 7.50 " becomes 7.5) and text in single quotes, with double
    // quotes and line breaks turned into spaces.
    const struct {
        const char* text;
        PlaceholderMode mode;
        const char* expected;
    } cases[] = {
        {"{alarm.nam} {alarm.} {alarm.NAME} {alarm.priority}", PlaceholderMode::Plain, "{alarm.nam} {alarm.} {alarm.NAME} 3"},
        {"x {alarm.name", PlaceholderMode::Plain, "x {alarm.name"},
        {"{alarm.name}}", PlaceholderMode::Url, "%5BDEFAULT%5Da%20b%2Fc}"},
        {"{alarm.priorityName} {alarm.value}", PlaceholderMode::Expression, "'high' 7.5"},
        {"{alarm.message}", PlaceholderMode::Expression, "'say  hi  now'"},
        {"{alarm.message}", PlaceholderMode::Json, "say \\\"hi\\\"\\nnow"},
    };
    for (const auto& k : cases) EXPECT_EQ(expandAlarmPlaceholders(k.text, c, k.mode), k.expected) << k.text;
    // Inserted text is not expanded a second time, so a message that happens to contain a
    // placeholder is shown as it was typed.
    AlarmContext nested = c;
    nested.message = "{alarm.id}";
    EXPECT_EQ(expandAlarmPlaceholders("{alarm.message}", nested, PlaceholderMode::Plain), "{alarm.id}");
    // Text, nothing and infinity are not finite numbers, so in an expression the placeholder stays
    // in place instead of becoming something that would compute wrongly.
    for (const char* value : {"ON", "", "inf"}) {
        nested.value = value;
        EXPECT_EQ(expandAlarmPlaceholders("{alarm.value}", nested, PlaceholderMode::Expression), "{alarm.value}");
    }
    nested.value = "-1e2";
    EXPECT_EQ(expandAlarmPlaceholders("{alarm.value}", nested, PlaceholderMode::Expression), "-100");

    c.value.clear();
    c.message = "Tank 1 level high";
    // The limit key is upper-cased in subjects and short texts but kept as "hiHi" in the email
    // body. A cleared alarm swaps the priority for CLEARED in the short text and leaves out the
    // message.
    EXPECT_EQ(composeSubject(c, NotificationChannel::Email, false), "[HIGH] North \xE2\x80\x94 [DEFAULT]a b/c HIHI");
    EXPECT_EQ(composeBody(c, NotificationChannel::Sms, false), "HIGH North: [DEFAULT]a b/c HIHI \xE2\x80\x94 Tank 1 level high");
    EXPECT_EQ(composeBody(c, NotificationChannel::Voice, true), "CLEARED North: [DEFAULT]a b/c HIHI");
    EXPECT_EQ(composeBody(c, NotificationChannel::Email, false),
              "Tank 1 level high\n\nSite:      North\nTag:       [DEFAULT]a b/c\nLimit:     hiHi\nPriority:  HIGH\n"
              "Time:      2026-01-02 03:04:05\n\nAcknowledge this alarm in Ostrel (alarm id al-1).\n");
    EXPECT_EQ(composeBody(c, NotificationChannel::Email, true),
              "This alarm has returned to normal. No action is required.\n\nSite:      North\nTag:       [DEFAULT]a b/c\n"
              "Limit:     hiHi\nPriority:  HIGH\nRaised:    2026-01-02 03:04:05\n\nAlarm id al-1.\n");
    // With no tag, site or message, the texts fall back to the word "alarm". Priority 7 is out of
    // range: the texts call it MEDIUM, while priorityNameOf answers "low", so the two fallbacks
    // differ.
    AlarmContext bare;
    bare.priority = 7;
    EXPECT_EQ(composeSubject(bare, NotificationChannel::Email, false), "[MEDIUM] Alarm");
    EXPECT_EQ(priorityNameOf(7), "low");
    // Cutting after 120 bytes would split the two-byte character that follows the 119 letters, so
    // the note ends before it and then gets its dots.
    bare.rcaNote = std::string(119, 'n') + "\xC3\xA9" + std::string(80, 'x');
    EXPECT_EQ(composeBody(bare, NotificationChannel::Sms, false),
              "MEDIUM: alarm | Ondira (AI, may be wrong): " + std::string(119, 'n') + "...");
    EXPECT_EQ(compactNote("  a \n\t b  ", 10), "a b");
}

TEST(AlarmMessage, PlansNamePoliciesAndRostersOrSayWhyNot) {
    NotificationSettings settings;
    settings.contacts = {{"a", "", "a@x", "+1"}};
    settings.rosters = {{"R", "", {{"a", {NotificationChannel::Email, NotificationChannel::Sms}, {}}}, {}}};
    EscalationPolicy policy;
    policy.id = "P1";
    policy.minPriority = ostrel::core::AlarmPriority::High;
    policy.stages = {notifyStage("R", 60)};
    settings.policies = {policy};
    AlarmContext c;
    c.alarmId = "x";
    c.tagPath = "T";
    c.priority = 2;
    PipelineNode node;
    node.id = "n1";
    // The policy may be named under several keys, and one that is empty or not a string is passed
    // over for the next: "policy" is "" in the first row, so policyId counts, and 5 in the second,
    // so profile counts. A plan that cannot go ahead says why in detail, with the node or policy
    // named.
    const struct {
        json props;
        DispatchOutcome outcome;
        std::string detail;
    } plans[] = {
        {{{"policy", ""}, {"policyId", "P1"}}, DispatchOutcome::BelowPriorityThreshold,
         "policy 'P1' requires at least high; this alarm is medium"},
        {{{"policy", 5}, {"profile", "P2"}}, DispatchOutcome::UnknownPolicy,
         "notification node 'n1' names policy 'P2', which is not defined"},
        {json::object(), DispatchOutcome::NoPolicyNamed, "notification node 'n1' names no escalation policy"},
    };
    for (const auto& p : plans) {
        node.props = p.props;
        const auto plan = planNotification(settings, node, c, T);
        EXPECT_EQ(plan.outcome, p.outcome);
        EXPECT_EQ(plan.detail, p.detail);
    }
    c.priority = 4;
    // The node's own message is expanded and trimmed. {alarm.name} becomes "T" here because the
    // alarm has only a tag path.
    node.props = {{"policy", "P1"}, {"message", "  {alarm.name} is high "}};
    const auto plan = planNotification(settings, node, c, T);
    ASSERT_EQ(plan.outcome, DispatchOutcome::Dispatched);
    EXPECT_EQ(plan.message, "T is high");
    EXPECT_EQ(plan.step.wakeAt, T + 60 * S);

    // The delivery is built from the context passed in, not from the plan, so "T is high" does not
    // appear in the body. One action gives a delivery for each channel of the contact, and only
    // the email has a subject.
    const auto delivery = planStageDelivery(settings, plan.step.actions.at(0), c, {1, 0});
    ASSERT_EQ(delivery.deliveries.size(), 2u);
    EXPECT_EQ(delivery.deliveries[0].subject, "[CRITICAL] T");
    EXPECT_EQ(delivery.deliveries[1].subject, "");
    EXPECT_EQ(delivery.deliveries[1].body, "CRITICAL: T");
    EscalationAction gone;
    gone.roster = "R9";
    const auto none = planStageDelivery(settings, gone, c, {1, 0});
    EXPECT_EQ(none.outcome, DispatchOutcome::NoRecipients);
    EXPECT_EQ(none.detail, "stage names roster 'R9', which is not defined");

    // A lone 0xFF is not valid UTF-8, which the JSON library refuses to write by default. It is
    // replaced by U+FFFD so that the script still gets its event.
    c.message = std::string("bad \xFF byte");
    const auto script = prepareScriptNode(json{{"script", "print(alarm)"}}, c);
    ASSERT_TRUE(script.ok);
    // The added first line lets a script use the alarm under either name. It also moves the script
    // down by one, so line numbers in its errors are one higher than in the editor.
    EXPECT_EQ(script.script, "alarm = event\nprint(alarm)");
    EXPECT_EQ(json::parse(script.eventJson)["message"], "bad \xEF\xBF\xBD byte");
    EXPECT_FALSE(prepareScriptNode(json{{"script", " \n "}}, c).ok);
}

TEST(PipelineRunner, FollowsTheGraphParksDelaysAndStopsRunaways) {
    // In "p" the splitter feeds A directly and B through out1; B goes on through a 5 s delay to
    // the notification and the switch. The last edge has no toNode and is left out. "loop" jumps
    // to itself: its "pipeline" is a number, so the name comes from "target". "cycle" has a node
    // whose edge leads back to it.
    const auto pipelines = pipelinesOf(json::array(
        {{{"id", "p"},
          {"nodes", {{{"id", "s"}, {"type", "start"}}, {{"id", "split"}, {"type", "splitter"}},
                     {{"id", "A"}, {"type", "log"}}, {{"id", "B"}, {"type", "log"}},
                     {{"id", "d"}, {"type", "delay"}, {"props", {{"delaySec", 5}}}}, {{"id", "n"}, {"type", "notification"}},
                     {{"id", "sw"}, {"type", "switch"}}, {{"id", "t"}, {"type", "log"}}, {{"id", "f"}, {"type", "log"}},
                     {{"id", "e"}, {"type", "end"}}}},
          {"edges", {{{"fromNode", "s"}, {"toNode", "split"}}, {{"fromNode", "split"}, {"toNode", "A"}},
                     {{"fromNode", "split"}, {"fromPort", "out1"}, {"toNode", "B"}}, {{"fromNode", "B"}, {"toNode", "d"}},
                     {{"fromNode", "d"}, {"fromPort", "out0"}, {"toNode", "n"}}, {{"fromNode", "n"}, {"toNode", "sw"}},
                     {{"fromNode", "sw"}, {"fromPort", "true"}, {"toNode", "t"}},
                     {{"fromNode", "sw"}, {"toNode", "t"}},
                     {{"fromNode", "sw"}, {"fromPort", "false"}, {"toNode", "f"}}, {{"fromNode", "f"}, {"toNode", "e"}},
                     {{"fromNode", "a"}}}}},
         {{"id", "loop"}, {"nodes", {{{"id", "s"}, {"type", "start"}}, {{"id", "j"}, {"type", "jump"}, {"props", {{"pipeline", 1}, {"target", "loop"}}}}}},
          {"edges", {{{"fromNode", "s"}, {"toNode", "j"}}}}},
         {{"id", "cycle"}, {"nodes", {{{"id", "s"}, {"type", "start"}}, {{"id", "x"}, {"type", "log"}}}},
          {"edges", {{{"fromNode", "s"}, {"toNode", "x"}}, {{"fromNode", "x"}, {"toNode", "x"}}}}}}));
    auto run = startPipelineRun(pipelines, "p", "al");
    // The delay parks only its own branch; A still runs in the same step. Start, splitter and
    // delay nodes leave no action of their own.
    auto step = runAlarmPipeline(pipelines, run, T, nullptr, nullptr);
    EXPECT_EQ(nodesOf(step), (std::vector<std::string>{"B", "A"}));  // the last edge's branch first
    EXPECT_FALSE(step.run.finished);
    EXPECT_EQ(step.nextWakeAt, T + 5 * S);
    // One tick before the wake time nothing happens. The returned run holds the parked branch, so
    // it must be passed to the next call.
    EXPECT_TRUE(runAlarmPipeline(pipelines, step.run, T + 5 * S - 1, nullptr, nullptr).actions.empty());
    // Answers false for every switch, so the run leaves by the "false" port. The edge without a
    // port goes to "t" and is not taken.
    const PipelineCondition never = [](const PipelineNode&, const void*) { return false; };
    step = runAlarmPipeline(pipelines, step.run, T + 5 * S, never, nullptr);
    EXPECT_EQ(nodesOf(step), (std::vector<std::string>{"n", "f"}));
    EXPECT_TRUE(step.run.finished);

    step = runAlarmPipeline(pipelines, startPipelineRun(pipelines, "loop", "al"), T, nullptr, nullptr);
    EXPECT_EQ(step.actions.back().message, "pipeline run exceeded a jump depth of 16 and was stopped (likely a jump cycle)");
    step = runAlarmPipeline(pipelines, startPipelineRun(pipelines, "cycle", "al"), T, nullptr, nullptr);
    // The count includes the closing Stop action, which carries the message.
    EXPECT_EQ(step.actions.size(), 1000u);
    EXPECT_EQ(step.actions.back().message, "pipeline run exceeded 1000 node visits and was stopped");
    EXPECT_TRUE(startPipelineRun(pipelines, "missing", "al").finished);

    // Parsing goes on after a problem and reports them in document order. An id that cannot be
    // used is given by its index in the path.
    const auto problems = parseAlarmPipelines(json{{"alarmPipelines", {{"pipelines", {{{"id", "p"}, {"edges", {{{"fromNode", "a"}}}}}, {{"id", 7}}, {{"id", "p"}}}}}}}).problems;
    ASSERT_EQ(problems.size(), 3u);
    EXPECT_EQ(problems[0].message, "edge must name both fromNode and toNode");
    EXPECT_EQ(problems[1].path, "alarmPipelines.pipelines[1].id");
    EXPECT_EQ(problems[2].message, "duplicate pipeline id 'p'");
}

// Counts read back from the state file as written: a negative one lifts neither bound.
TEST(PipelineRunner, CountsReadBackOutOfRangeKeepTheBounds) {
    const auto pipelines = pipelinesOf(json::array(
        {{{"id", "loop"}, {"nodes", {{{"id", "s"}, {"type", "start"}}, {{"id", "j"}, {"type", "jump"}, {"props", {{"target", "loop"}}}}}},
          {"edges", {{{"fromNode", "s"}, {"toNode", "j"}}}}},
         {{"id", "cycle"}, {"nodes", {{{"id", "s"}, {"type", "start"}}, {{"id", "x"}, {"type", "log"}}}},
          {"edges", {{{"fromNode", "s"}, {"toNode", "x"}}, {{"fromNode", "x"}, {"toNode", "x"}}}}}}));
    auto run = startPipelineRun(pipelines, "cycle", "al");
    // Taken as they are, these counts would allow 1000 more visits here and billions of jumps
    // below; the results must equal those of a fresh run.
    run.visits = -1000;
    EXPECT_EQ(runAlarmPipeline(pipelines, run, T, nullptr, nullptr).actions.size(), 1000u);
    run = startPipelineRun(pipelines, "loop", "al");
    run.jumpDepth = INT32_MIN;
    EXPECT_EQ(runAlarmPipeline(pipelines, run, T, nullptr, nullptr).actions.back().message,
              "pipeline run exceeded a jump depth of 16 and was stopped (likely a jump cycle)");
}

TEST(PipelineRunner, EveryDelayKeyIsHeldToThirtyOneDays) {
    // 31 days of 86400 s make 2678400 s, here in milliseconds.
    const std::int64_t cap = 2678400LL * 1000;
    // The first usable key wins, even when it is 0 or negative: ms -5 gives 0 and seconds is not
    // looked at. delayMs 1.5 is not an integer, so delaySec 2 gives 2000. Seconds near the 64-bit
    // limit would overflow when multiplied by 1000, and the largest unsigned value would turn into
    // -1 if read as signed; both must give the cap.
    const struct {
        json props;
        std::int64_t ms;
    } delays[] = {
        {{{"delayMs", 0}, {"delaySec", 5}}, 0},
        {{{"delayMs", 1.5}, {"delaySec", 2}}, 2000},
        {{{"duration", 0.0004}}, 0},
        {{{"duration", 9999999}}, cap},
        {{{"seconds", 9223372036854775807LL}}, cap},
        {{{"ms", 18446744073709551615ULL}}, cap},
        {{{"delaySec", 2678401}}, cap},
        {{{"ms", -5}, {"seconds", 3}}, 0},
        {json::array(), 0},
    };
    for (const auto& d : delays) {
        PipelineNode node;
        node.props = d.props;
        EXPECT_EQ(pipelineDelayMs(node), d.ms) << d.props.dump();
    }
}

TEST(PipelineRunner, RunsThePipelinesTheProjectsKeep) {
    const auto section = [](bool enabled, const char* id) {
        return json{{"enabled", enabled}, {"pipelines", {{{"id", id}, {"nodes", {{{"id", "s"}, {"type", "start"}}}}}}}};
    };
    // Runs the merge and the parser together and flattens the result, so "on:top,c," shows the
    // switch, the pipelines and their order in one string.
    const auto ids = [](const json& document) {
        const AlarmPipelineSettings s = parseAlarmPipelines(runnablePipelinesDocument(document));
        std::string out = s.enabled ? "on:" : "off:";
        for (const auto& p : s.pipelines) out += p.id + ",";
        return out;
    };
    // A project file without projects reads as before; the designer's sections sit in its projects.
    EXPECT_EQ(ids(json{{"alarmPipelines", section(true, "top")}}), "on:top,");
    EXPECT_EQ(ids(json{{"projects", {{{"name", "A"}, {"alarmPipelines", section(true, "a")}}}}}), "on:a,");
    // The top section comes first, then the projects in order. "A" is switched off, so its
    // pipeline is left out although the merged result is on, and "B" has no section.
    EXPECT_EQ(ids(json{{"alarmPipelines", section(true, "top")},
                       {"projects", {{{"name", "A"}, {"alarmPipelines", section(false, "a")}},
                                     {{"name", "B"}},
                                     {{"name", "C"}, {"alarmPipelines", section(true, "c")}}}}}),
              "on:top,c,");
    EXPECT_EQ(ids(json{{"projects", {{{"name", "A"}, {"alarmPipelines", section(false, "a")}},
                                     {{"name", "B"}, {"alarmPipelines", {{"pipelines", json::array()}}}}}}}),
              "off:");
    EXPECT_EQ(ids(json{{"projects", {{{"name", "A"}}}}}), "off:");
    // One section keeps the paths its problems are reported at.
    const auto problems =
        parseAlarmPipelines(runnablePipelinesDocument(json{{"projects", {{{"alarmPipelines", {{"enabled", 1}}}}}}})).problems;
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].path, "alarmPipelines.enabled");
}
