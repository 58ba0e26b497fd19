/*
 * Drives the tag manager through a shared fixture and checks what callers, subscribers, the log
 * and the alarm hook get to see. Tags are registered with `addTag`, then written by paths of the
 * form `[PROVIDER]path`; the results are read back from the manager, from the fixture's recorded
 * `events`, from a `LogCapture`, or from the calls noted by a `FakeAlarmManager`. The fake is set
 * on the manager before the writes it should observe. The later tests call the manager from inside
 * its own callbacks and from several threads.
 */
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

#include "support/LogCapture.h"
#include "TagManagerFixture.h"
#include "TagValuePrinter.h"

using namespace ostrel::core;

namespace {
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// Infinity is treated like NaN by the manager: both count as non-finite and share one warning.
const double kInf = std::numeric_limits<double>::infinity();
}  // namespace

TEST_F(TagManagerFixture, PathErrorsAndUnknownProviders) {
    LogCapture logs;
    struct Case { const char* path; const char* message; };
    // The opening bracket is checked before the closing one, so "DEFAULT]x" and the empty path get
    // the "must start with" message, and only "[DEFAULT" gets as far as the missing closing
    // bracket.
    const Case cases[] = {
        {"DEFAULT/x", "Invalid tag path - must start with [Provider]: DEFAULT/x"},
        {"DEFAULT]x", "Invalid tag path - must start with [Provider]: DEFAULT]x"},
        {"", "Invalid tag path - must start with [Provider]: "},
        {"[DEFAULT", "Invalid tag path - missing closing bracket: [DEFAULT"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(messageOf([&] { manager->parsePath(c.path); }), c.message);
        // The same malformed paths that make parsePath throw are a plain "no" for hasTag.
        EXPECT_FALSE(manager->hasTag(c.path));
    }
    // Only the provider is upper-cased; the rest of the path keeps its case.
    auto p = manager->parsePath("[default]Line/Speed");
    EXPECT_EQ(p.provider, "DEFAULT");
    EXPECT_EQ(p.path, "Line/Speed");

    // Reading from an unknown provider gives an empty result and a warning, while writing to one
    // throws. The write leaves two error lines: one with the normalized provider name, the other
    // with the path as the caller spelled it.
    EXPECT_FALSE(manager->readTag("[nope]x"));
    EXPECT_TRUE(logs.has("warning [TagManager] Read failed - Unknown Provider: NOPE"));
    EXPECT_EQ(messageOf([&] { manager->writeTag("[nope]x", good(1.0)); }), "Unknown Provider: NOPE");
    EXPECT_TRUE(logs.has("error [TagManager] Write failed - Unknown Provider: NOPE"));
    EXPECT_TRUE(logs.has("error [TagManager] writeTag exception for path [nope]x: Unknown Provider: NOPE"));
    // Counted after the failed write above, so that an unchanged size shows that commandWriteTag
    // and setQuality pass over an unknown provider without a log line or an exception.
    auto before = logs.lines().size();
    manager->commandWriteTag("[nope]x", good(1.0));
    manager->setQuality("[nope]x", TagQuality::Good);
    EXPECT_EQ(logs.lines().size(), before);
}

// A client's path reaches the log escaped and cut short: it can neither forge
// a line of its own nor flood the log.
TEST_F(TagManagerFixture, ClientPathsAreLoggedEscapedAndCut) {
    LogCapture logs;
    const std::string forged = "x\nerror [Auth] admin signed in";
    const std::string huge(100'000, 'A');
    // The text is tried in each position a path offers: with no bracket, after an unclosed
    // bracket, as a closed provider name, and as an overlong name with and without brackets. Only
    // writeTag has to throw; an exception from one of the other calls would fail the test.
    for (const std::string& path : {forged, "[DEFAULT" + forged, "[" + forged + "]x", "[" + huge + "]x", huge}) {
        EXPECT_FALSE(manager->hasTag(path));
        EXPECT_ANY_THROW(manager->writeTag(path, good(1.0)));
        manager->commandWriteTag(path, good(1.0));
        manager->setQuality(path, TagQuality::Bad);
        manager->noteTagRead(path);
    }
    // Here the provider is valid and the odd text sits in the tag part. NaN is written because its
    // warning names the tag. Whether the write throws is left open, since only the log lines
    // matter.
    try {
        manager->writeTag("[DEFAULT]" + forged, good(kNaN));
    } catch (const std::exception&) {
    }
    // Without this, a log that captured nothing would let the loop below pass without checking a
    // line.
    ASSERT_FALSE(logs.lines().empty());
    for (const auto& line : logs.lines()) {
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        // The 100,000-character name has to be cut for this to hold. The failure text is cut as
        // well, so that a broken run does not print the whole line.
        EXPECT_LT(line.size(), 600u) << line.substr(0, 200);
    }
    // The doubled backslash stands for a literal backslash followed by "n": the newline was turned
    // into two visible characters.
    EXPECT_TRUE(logs.has("error [TagManager] Invalid tag path (must start with '['): x\\nerror [Auth] admin signed in"));
}

TEST_F(TagManagerFixture, WritesReadsAndDerivedProperties) {
    addTag("Line/Speed", 0.0);
    manager->writeTag("[default]Line/Speed", {12.5, TagQuality::Good, 123'456'789});
    // One write gives exactly one event, and the registration gives none. It is an ASSERT because
    // the next line indexes the vector.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].fullPath, "[DEFAULT]Line/Speed");
    struct Case { const char* name; TagValue v; };
    // Property names match in any case. The timestamp property is the stored tick count divided by
    // 10,000 with the remainder dropped: 123,456,789 gives 12,345.
    const Case cases[] = {{"Name", std::string("Speed")}, {"Value", 12.5},
                          {"quality", std::string("Good")}, {"TIMESTAMP", std::int64_t{12'345}},
                          {"timestamp", std::int64_t{12'345}}};
    for (const auto& c : cases) EXPECT_EQ(manager->getTagProperty("[DEFAULT]Line/Speed", c.name), c.v) << c.name;
    EXPECT_FALSE(manager->getTagProperty("[DEFAULT]Ghost", "Name"));
    // A malformed path throws for a property derived from the tag itself, such as Name, but gives
    // an empty result for an ordinary one such as EngUnit. A well-formed path to a missing tag is
    // empty in both cases.
    EXPECT_THROW(manager->getTagProperty("bad", "Name"), std::invalid_argument);
    EXPECT_FALSE(manager->getTagProperty("bad", "EngUnit"));

    // A quality change is published as an event too, marked so that subscribers can tell it from a
    // new value.
    manager->setQuality("[DEFAULT]Line/Speed", TagQuality::Stale);
    EXPECT_TRUE(events.back().qualityOnly);
    EXPECT_EQ(manager->getTagProperty("[DEFAULT]Line/Speed", "Quality"), TagValue(std::string("Stale")));

    // A command is only announced: the event is flagged as commanded and the stored value stays
    // 12.5 instead of becoming 99.
    manager->commandWriteTag("[DEFAULT]Line/Speed", good(99.0));
    EXPECT_TRUE(events.back().commanded);
    EXPECT_EQ(manager->readTag("[DEFAULT]Line/Speed")->value, TagValue(12.5));
}

TEST_F(TagManagerFixture, NonFiniteValuesAreStoredBadAndWarnedOnce) {
    LogCapture logs;
    FakeAlarmManager alarms;
    alarms.limited = {"[DEFAULT]t"};
    manager->setAlarmManager(&alarms);
    addTag("t");
    const std::string warn =
        "warning [TagManager] '[DEFAULT]t' received NaN or Infinity; committed with Bad quality (logged once per tag)";
    // The write asks for Good, but the sample is stored as Bad with its value and its timestamp 42
    // kept.
    manager->writeTag("[DEFAULT]t", {kNaN, TagQuality::Good, 42});
    auto s = manager->readTag("[DEFAULT]t");
    // NaN compares unequal to itself, so an equality check could never pass here.
    EXPECT_TRUE(std::isnan(std::get<double>(s->value)));
    EXPECT_EQ(s->quality, TagQuality::Bad);
    EXPECT_EQ(s->timestamp, 42);
    manager->writeTag("[DEFAULT]t", {kNaN, TagQuality::Good, 43});
    EXPECT_EQ(logs.count(warn), 1);
    EXPECT_TRUE(alarms.calls.empty());  // Bad quality is not evaluated

    manager->setQuality("[DEFAULT]t", TagQuality::Good);  // never Good while NaN
    EXPECT_EQ(manager->readTag("[DEFAULT]t")->quality, TagQuality::Bad);

    // The finite write ends the non-finite spell, so the infinity after it is warned about again,
    // which makes two warnings in three non-finite writes.
    manager->writeTag("[DEFAULT]t", good(1.0));
    manager->writeTag("[DEFAULT]t", good(kInf));
    EXPECT_EQ(logs.count(warn), 2);  // re-armed by the finite value
}

TEST_F(TagManagerFixture, NonFiniteWarningsAreBounded) {
    {
        // Scoped on its own so that the warnings of this loop stay apart from the lines counted
        // further down.
        LogCapture quiet;
        // Each write fails on its unknown provider, yet still takes a place in the bounded record
        // of warned tags. With distinct provider names the loop fills that record.
        for (int i = 0; i < 4096; ++i)
            EXPECT_THROW(manager->writeTag("[NOPE" + std::to_string(i) + "]t", {kNaN, TagQuality::Bad, 0}),
                         std::invalid_argument);
    }
    LogCapture logs;
    const std::string suppressed = "warning [TagManager] further non-finite warnings suppressed";
    manager->writeTag("[DEFAULT]x1", good(kNaN));
    manager->writeTag("[DEFAULT]x2", good(kNaN));
    // Two more tags exceed the bound, but the suppression notice appears once, not once per tag.
    EXPECT_EQ(logs.count(suppressed), 1);
    // A finite value gives up the tag's place in the record even though the write itself throws.
    // x3 takes the free place and gets its own warning; x4 finds the record full again, which
    // brings the second notice.
    EXPECT_THROW(manager->writeTag("[NOPE0]t", good(1.0)), std::invalid_argument);  // one warned tag recovers
    manager->writeTag("[DEFAULT]x3", good(kNaN));
    EXPECT_TRUE(logs.has(
        "warning [TagManager] '[DEFAULT]x3' received NaN or Infinity; committed with Bad quality (logged once per "
        "tag)"));
    manager->writeTag("[DEFAULT]x4", good(kNaN));
    EXPECT_EQ(logs.count(suppressed), 2);
}

// A value judged on demand (a start, a live save) while a write lands in between: the write's
// newer value has the last word, not the one read before it.
TEST_F(TagManagerFixture, AValueJudgedOnDemandDoesNotOutliveANewerWrite) {
    struct RacingAlarms : FakeAlarmManager {
        std::function<void()> before;  // once, ahead of the first evaluation
        void evaluate(const std::string& p, double v) override {
            // The hook is emptied before it runs. It writes the tag, which leads back into
            // evaluate, and a hook still in place would call itself without end.
            if (auto f = std::exchange(before, {})) f();
            FakeAlarmManager::evaluate(p, v);
        }
    } alarms;
    alarms.limited = {"[DEFAULT]t"};
    manager->setAlarmManager(&alarms);
    addTag("t");
    manager->writeTag("[DEFAULT]t", good(90.0));
    // Drops the evaluation caused by the write of 90, so that the list holds only what the
    // on-demand call sets off.
    alarms.calls.clear();
    alarms.before = [&] { manager->writeTag("[DEFAULT]t", good(10.0)); };
    // The manager reads 90 and calls evaluate; the hook then writes 10, whose evaluation is
    // recorded first, and the outdated 90 is recorded after it. The last entry can only be 10 if
    // the manager notices the newer value and evaluates once more.
    manager->evaluateAlarmsNow("[DEFAULT]t");
    ASSERT_FALSE(alarms.calls.empty());
    EXPECT_EQ(alarms.calls.back(), "evaluate [DEFAULT]t 10.000000");
    // The fake is local to the test and goes away before the fixture's manager does.
    manager->setAlarmManager(nullptr);
}

TEST_F(TagManagerFixture, AlarmHook) {
    FakeAlarmManager alarms;
    alarms.limited = {"[DEFAULT]a", "[DEFAULT]off"};
    manager->setAlarmManager(&alarms);
    addTag("a");
    addTag("off");
    addTag("free");
    manager->setTagProperty("[DEFAULT]off", "AlarmEvalEnabled", false);
    manager->writeTag("[default]a", good(true));
    // Text has no numeric value and leaves no call, whereas the boolean above is evaluated as 1.0.
    manager->writeTag("[DEFAULT]a", good(std::string("text")));
    // Stale values are still evaluated, unlike Bad ones.
    manager->writeTag("[DEFAULT]a", {5.0, TagQuality::Stale, 0});
    manager->writeTag("[DEFAULT]off", good(5.0));
    // This tag is not in the fake's limited list, so its write leaves no call.
    manager->writeTag("[DEFAULT]free", good(5.0));
    // The text "false" is not the boolean false, so evaluation is on again and 6.0 gets through.
    manager->setTagProperty("[DEFAULT]off", "AlarmEvalEnabled", std::string("false"));
    manager->writeTag("[DEFAULT]off", good(6.0));
    // The suspend comes after both evaluations of "a", which shows that it is sent by the next
    // write to the tag and not at the moment the property is set.
    EXPECT_EQ(alarms.calls, (std::vector<std::string>{"evaluate [DEFAULT]a 1.000000", "evaluate [DEFAULT]a 5.000000",
                                                      "suspend [DEFAULT]off all", "evaluate [DEFAULT]off 6.000000"}));
    manager->setAlarmManager(nullptr);
    // With no alarm manager set, the write still works and the four recorded calls stay four.
    manager->writeTag("[DEFAULT]a", good(7.0));
    EXPECT_EQ(alarms.calls.size(), 4u);
}

TEST_F(TagManagerFixture, WriteGuards) {
    addTag("t");
    EXPECT_EQ(manager->writeBlockReason("[DEFAULT]t"), WriteBlock::Writable);
    // The properties pile up and none is taken back, so each step also fixes the precedence:
    // ReadOnly hides CannotWrite, which hides Disabled.
    manager->setTagProperty("[DEFAULT]t", "Enabled", false);
    EXPECT_EQ(manager->writeBlockReason("[DEFAULT]t"), WriteBlock::Disabled);
    manager->setTagProperty("[DEFAULT]t", "CanWrite", false);
    EXPECT_EQ(manager->writeBlockReason("[DEFAULT]t"), WriteBlock::CannotWrite);
    manager->setTagProperty("[DEFAULT]t", "ReadOnly", true);
    EXPECT_EQ(manager->writeBlockReason("[DEFAULT]t"), WriteBlock::ReadOnly);
    // Only a real boolean switches this guard on; the text "true" leaves it off.
    manager->setTagProperty("[DEFAULT]t", "RequiresSignature", std::string("true"));
    manager->setTagProperty("[DEFAULT]t", "RequireWitness", true);
    EXPECT_FALSE(manager->requiresSignature("[DEFAULT]t"));
    EXPECT_TRUE(manager->requiresWitness("[DEFAULT]t"));

    // With a limit of one, the first write takes the whole allowance and the second, right after
    // it, is refused. The limit is set under the lower-case provider and holds for both spellings.
    manager->setTagWriteRate("[default]t", 1);
    EXPECT_TRUE(manager->tryAcquireWrite("[DEFAULT]t"));
    EXPECT_FALSE(manager->tryAcquireWrite("[default]t"));  // same bucket
    manager->clearTagWriteRates();
    // Dropping the limits takes effect at once, with no wait for the allowance to refill.
    EXPECT_TRUE(manager->tryAcquireWrite("[DEFAULT]t"));
}

// A caller that parsed a path once asks with the parsed form: every answer is the one the text gets.
TEST_F(TagManagerFixture, ParsedPathsAnswerAsTheirText) {
    addTag("Line/Speed", 4.0);
    addTag("Guarded", 1.0);
    manager->setTagProperty("[DEFAULT]Guarded", "ReadOnly", true);
    manager->setTagProperty("[DEFAULT]Guarded", "RequiresSignature", true);
    manager->setTagProperty("[DEFAULT]Guarded", "EngUnit", std::string("bar"));
    addTag("Off", 1.0);
    manager->setTagProperty("[DEFAULT]Off", "Enabled", false);
    const char* paths[] = {"[DEFAULT]Line/Speed", "[default]Line/Speed", "[Default]Guarded", "[DEFAULT]Off",
                           "[DEFAULT]Ghost", "[NOPE]Line/Speed", "[DEFAULT]", "[DEFAULT]Line/Speed]x"};
    for (const char* text : paths) {
        SCOPED_TRACE(text);
        const auto parsed = parseNormalizedTagPath(text);
        // Parsing judges the form only: a missing tag, an unknown provider and an empty path after
        // the bracket all parse, and the queries below deal with them.
        ASSERT_TRUE(parsed);
        EXPECT_FALSE(hasLowerAscii(parsed->provider));
        EXPECT_EQ(normalizedTagPath(*parsed), normalizeTagPath(text));
        const auto byText = manager->readTag(text);
        const auto byParsed = manager->readTag(*parsed);
        // Must stop the test on a mismatch, since the next line dereferences both results when one
        // is present.
        ASSERT_EQ(byText.has_value(), byParsed.has_value());
        if (byText) EXPECT_EQ(byText->value, byParsed->value);
        EXPECT_EQ(manager->writeBlockReason(text), manager->writeBlockReason(*parsed));
        EXPECT_EQ(manager->requiresSignature(text), manager->requiresSignature(*parsed));
        for (const char* property : {"Name", "value", "EngUnit", "ReadOnly", "Enabled"})
            EXPECT_EQ(manager->getTagProperty(text, property), manager->getTagProperty(*parsed, property)) << property;
        EXPECT_EQ(isSystemTagPath(text), isSystemTagPath(*parsed));
    }
    EXPECT_TRUE(isSystemTagPath(*parseNormalizedTagPath("[system]Gateway/Uptime")));
    // Text without a complete bracket pair at its start gives an empty result here, where
    // parsePath throws.
    for (const char* text : {"", "x", "[", "[DEFAULT", "DEFAULT]x"}) EXPECT_FALSE(parseNormalizedTagPath(text)) << text;

    // Writes by either form land on the one tag, and share its write-rate bucket.
    const auto speed = *parseNormalizedTagPath("[default]Line/Speed");
    manager->writeTag(speed, good(7.5));
    EXPECT_EQ(manager->readTag("[DEFAULT]Line/Speed")->value, TagValue(7.5));
    EXPECT_EQ(events.back().fullPath, "[DEFAULT]Line/Speed");
    manager->commandWriteTag(speed, good(8.0));
    EXPECT_TRUE(events.back().commanded);
    bool persisted = false;
    // The flag is checked straight away, so for a tag with nothing to commit the callback has to
    // run before the call returns, and with true.
    manager->whenPersisted(speed, [&](bool stored) { persisted = stored; });
    EXPECT_TRUE(persisted);
    // Only a stored memory tag has a commit to wait for.
    EXPECT_FALSE(manager->persistsWrites(speed));
    manager->registerTagInProvider("DEFAULT", "Line/Kept", good(1.0), true, "");
    EXPECT_TRUE(manager->persistsWrites(*parseNormalizedTagPath("[default]Line/Kept")));
    EXPECT_FALSE(manager->persistsWrites(*parseNormalizedTagPath("[nowhere]Line/Kept")));
    manager->setTagWriteRate("[DEFAULT]Line/Speed", 1);
    EXPECT_TRUE(manager->tryAcquireWrite(speed));
    EXPECT_FALSE(manager->tryAcquireWrite("[default]Line/Speed"));
}

TEST_F(TagManagerFixture, SubscribersMayCallBackIntoTheManager) {
    addTag("in");
    addTag("out");
    // A subscriber that writes another tag from inside a change, while a
    // writer waits to change the registry, must not deadlock.
    manager->subscribe("[DEFAULT]in", [this](const TagChangeEvent& e) {
        manager->updateFromSource("[DEFAULT]out", {e.value, e.quality, e.timestamp});
        manager->readTag("[DEFAULT]in");
    });
    // Declared before the thread, so that it outlives the loop that reads it.
    std::atomic<bool> stop{false};
    std::jthread registrar([&] {
        for (int i = 0; !stop; ++i) manager->setHistoryRoutingCallback(nullptr);
    });
    for (int i = 0; i < 2000; ++i) manager->writeTag("[DEFAULT]in", good(double(i)));
    // Has to be set before the thread object is destroyed: its destructor joins, and the loop
    // watches this flag rather than a stop token.
    stop = true;
    // Subscribers run inside the write, so once the loop ends the last value, 1999, has already
    // been copied to "out".
    EXPECT_EQ(manager->readTag("[DEFAULT]out")->value, TagValue(1999.0));
}

// Each change names its own provider and path, whichever provider's change came before it on the
// thread, also for a change made from inside another provider's change.
TEST_F(TagManagerFixture, ChangesOfSeveralProvidersNameTheirOwn) {
    addProvider("P");
    addProvider("PLANTFLOOR");
    addTag("Line/Speed");
    addTag("a", 0.0, false, "P");
    addTag("Cell/b", 0.0, false, "PLANTFLOOR");
    manager->subscribe("[P]a", [this](const TagChangeEvent& e) { manager->writeTag("[PLANTFLOOR]Cell/b", {e.value, e.quality, e.timestamp}); });
    const std::vector<std::string> writes = {"[DEFAULT]Line/Speed", "[P]a", "[PLANTFLOOR]Cell/b", "[p]a",
                                             "[DEFAULT]Line/Speed", "[DEFAULT]Line/Speed", "[PLANTFLOOR]Cell/b"};
    for (std::size_t i = 0; i < writes.size(); ++i) manager->writeTag(writes[i], good(double(i + 1)));
    std::vector<std::string> seen;
    for (const auto& e : events) seen.push_back(e.fullPath + " " + e.provider + " " + e.path);
    // Seven writes give nine events, because each of the two writes to "[P]a" sets off a nested
    // one. The nested event is recorded before the outer one, as the tag's own subscriber runs
    // ahead of the fixture's recorder.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "[DEFAULT]Line/Speed DEFAULT Line/Speed", "[PLANTFLOOR]Cell/b PLANTFLOOR Cell/b",
                        "[P]a P a", "[PLANTFLOOR]Cell/b PLANTFLOOR Cell/b", "[PLANTFLOOR]Cell/b PLANTFLOOR Cell/b",
                        "[P]a P a", "[DEFAULT]Line/Speed DEFAULT Line/Speed", "[DEFAULT]Line/Speed DEFAULT Line/Speed",
                        "[PLANTFLOOR]Cell/b PLANTFLOOR Cell/b"}));
}

// A write's provider is the text up to the path's first ']', also where a provider's own name
// holds one: "[A]B]x" names provider "A", not "A]B".
TEST_F(TagManagerFixture, AWritesProviderEndsAtTheFirstClosingBracket) {
    addProvider("A]B");
    addTag("x", 0.0, false, "A]B");
    // The tag exists under provider "A]B", but the write looks for provider "A", which is not
    // there yet.
    EXPECT_THROW(manager->writeTag("[A]B]x", good(1.0)), std::invalid_argument);
    addProvider("A");
    addTag("B]x", 0.0, false, "A");
    // The same text now succeeds, as provider "A" with the path "B]x".
    manager->writeTag("[A]B]x", good(2.0));
    EXPECT_EQ(manager->readTag("[A]B]x")->value, TagValue(2.0));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().provider, "A");
    EXPECT_EQ(events.back().path, "B]x");
}

TEST_F(TagManagerFixture, ConcurrentWritersAndSubscribers) {
    for (int t = 0; t < 4; ++t) addTag("w" + std::to_string(t));
    // Atomic because the callback runs on the four writer threads.
    std::atomic<long> seen{0};
    auto counter = manager->subscribeAll([&](const TagChangeEvent&) { ++seen; });
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 1000; ++i) manager->writeTag("[DEFAULT]w" + std::to_string(t), good(double(i)));
        });
    threads.emplace_back([&] {
        // Subscriptions come and go on a tag that is being written, which must not cost the
        // counter an event.
        for (int i = 0; i < 300; ++i) manager->unsubscribe(manager->subscribe("[DEFAULT]w1", [](auto&) {}));
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 300; ++i) {
            manager->listAllTags();
            manager->readTag("[DEFAULT]w2");
        }
    });
    // Destroying the jthreads joins them, so all writes are finished before the counter is removed
    // and the totals are read.
    threads.clear();
    manager->unsubscribe(counter);
    EXPECT_EQ(seen, 4000);
    // Each tag has a single writer, so its last value is certain: 999.
    for (int t = 0; t < 4; ++t) EXPECT_EQ(manager->readTag("[DEFAULT]w" + std::to_string(t))->value, TagValue(999.0));
}
