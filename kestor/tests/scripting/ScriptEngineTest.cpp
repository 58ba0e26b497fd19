// The embedded interpreter through the engine's evaluations: bodies, sandbox
// tiers, watchdog, project scripts, event scripts and the caller rules.
#include "ScriptEngineFixture.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/TagValue.h"
#include "scripting/IScriptAi.h"
#include "scripting/ScriptApi.h"
#include "support/LogCapture.h"

using namespace ostrel::test;
using ostrel::scripting::ScriptCaller;

namespace {

// Shared tail of the sandbox's refusal texts. The case tables join it into temporary strings and
// keep only their c_str(); those temporaries live until the whole expectBodies call has returned.
// A table put into a variable first would be left with dangling pointers.
const std::string kMark = " is blocked by the Ostrel script sandbox";

// One script body with the one text it must give. The pointers own nothing, so the strings behind
// them must outlive the check.
struct BodyCase {
    const char* body;
    const char* expected;  // the result JSON when ok, else the error text
    bool ok;
};

// Runs the bodies one after another, each with the JSON input 21, which the script sees as value.
// A mismatch is reported with the body's text and the remaining cases still run. For a failed run
// the error text is compared instead of the JSON.
void expectBodies(const std::vector<BodyCase>& cases, const ScriptCaller& caller = ostrel::scripting::systemScriptCaller()) {
    for (const auto& c : cases) {
        const Evaluation r = evaluateBody(c.body, "21", caller);
        EXPECT_EQ(r.ok, c.ok) << c.body << "\n" << r.error;
        EXPECT_EQ(c.ok ? r.json : r.error, c.expected) << c.body;
    }
}

// A good-quality change of a tag to a number, as the tag manager reports it.
ostrel::core::TagChange goodChange(const std::string& path, double value) {
    ostrel::core::TagChange e;
    e.fullPath = path;
    // The value is stored as a double, so a script that formats it sees 1 as "1.0"; the expected
    // texts further down depend on that.
    e.value = value;
    e.quality = ostrel::core::TagQuality::Good;
    return e;
}

// The errors one script reports, in order; the listener goes with this, also
// when an assertion ends the test early.
class ErrorsOf {
public:
    // Takes over the shared engine's error listener. Create it before loading the script or
    // sending it a change, or an early error goes unrecorded. The listener keeps a pointer to this
    // object, which is why copying is deleted and the destructor removes the listener.
    explicit ErrorsOf(std::string script) : script_(std::move(script)) {
        engine().setScriptErrorListener([this](const std::string& script, const std::string& message) {
            // The engine serves other scripts too, and their errors would upset the count. The
            // name is const, so it can be compared before the mutex is taken.
            if (script != script_) return;
            std::lock_guard lock(mutex_);
            seen_.push_back(message);
            cv_.notify_all();
        });
    }
    ~ErrorsOf() { engine().setScriptErrorListener({}); }
    ErrorsOf(const ErrorsOf&) = delete;
    ErrorsOf& operator=(const ErrorsOf&) = delete;

    // What has come once `count` errors have, or by the deadline.
    std::vector<std::string> waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        // The result of the wait is ignored on purpose: after 20 s the caller gets whatever has
        // come, and its own comparison then shows what is missing. A count of 0 is met at once and
        // simply takes a snapshot.
        cv_.wait_for(lock, std::chrono::seconds(20), [&] { return seen_.size() >= count; });
        return seen_;
    }

private:
    const std::string script_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> seen_;
};

}  // namespace

// A body answers by return or by setting result; one that does neither gives null. Values JSON
// cannot hold, here NaN and a list that contains itself, also become null instead of failing the
// run, while a date becomes its ISO text.
TEST(ScriptEngine, FunctionBodiesReturnOrSetTheirResultAsJson) {
    expectBodies({
        {"return value * 2", "42", true},
        {"result = [value, 'x']", "[21, \"x\"]", true},
        {"x = 1", "null", true},
        {"return float('nan')", "null", true},
        {"l = []\nl.append(l)\nreturn l", "null", true},
        {"import datetime\nreturn datetime.date(2020, 1, 2)", "\"2020-01-02\"", true},
        {"return value +", "SyntaxError: invalid syntax (<script>, line 1)", false},
    });
    // The evaluations above have already started the shared engine, so this call meets a running
    // one and must return false.
    EXPECT_FALSE(engine().start()) << "a second start of a running engine is refused";
}

TEST(ScriptEngine, TheStandardTierRefusesHostAccessWithTheSandboxTexts) {
    expectBodies({
        {"import os", ("ImportError: import of 'os'" + kMark).c_str(), false},
        {"from logging import config", ("ImportError: import of 'logging.config'" + kMark).c_str(), false},
        {"return ().__class__.__subclasses__()",
         ("SandboxViolation: access to attribute '__subclasses__'" + kMark + " (<script>, line 1)").c_str(), false},
        {"return getattr(len, '__self__')", ("SandboxViolation: access to attribute '__self__'" + kMark).c_str(), false},
        {"import random\nreturn random._os",
         ("SandboxViolation: access to attribute '_os'" + kMark + " (<script>, line 2)").c_str(), false},
        {"return '{0.__class__}'.format(1)",
         ("SandboxViolation: a format string that reads a private attribute" + kMark + " (<script>, line 1)").c_str(),
         false},
        {"return open('/etc/passwd').read()", "NameError: name 'open' is not defined", false},
        // Library code acting for the script is held by the audit hook.
        {"import logging\nlogging.FileHandler('/tmp/ostrel-sandbox-probe.log')",
         ("PermissionError: host action 'open'" + kMark).c_str(), false},
        {"import json\nreturn json.loads('[1, 2]')", "[1, 2]", true},
        {"return '{0.real}'.format(3)", "\"3\"", true},
    });
}

// Strict code runs as a module and must leave its answer in a module-level result, so "x = 1"
// alone is an error here where a function body would give null. The time module can be imported
// but shows no sleep.
TEST(ScriptEngine, TheStrictTierAllowsOnlyItsModulesAndRefusesPrivateAccess) {
    const struct {
        const char* code;
        const char* expected;
        bool ok;
    } cases[] = {
        {"import os", "ImportError: import of 'os' is blocked by the Ostrel script sandbox", false},
        {"import math\nresult = math.sqrt(16)", "4.0", true},
        {"import time\nresult = hasattr(time, 'sleep')", "false", true},
        {"try:\n    x = 1\nexcept:\n    pass", "SandboxViolation: a bare except is blocked by the Ostrel script sandbox (<strict>, line 3)",
         false},
        {"result = '{0.__class__}'.format(1)",
         "SandboxViolation: a format string that reads the attribute '__class__' is blocked by the Ostrel script sandbox",
         false},
        {"x = 1", "script did not set module-level 'result'", false},
    };
    // The same check as expectBodies, written out because strict code goes through evaluateStrict
    // and gets an empty JSON object as input.
    for (const auto& c : cases) {
        const Evaluation r = evaluateStrict(c.code);
        EXPECT_EQ(r.ok, c.ok) << c.code << "\n" << r.error;
        EXPECT_EQ(c.ok ? r.json : r.error, c.expected) << c.code;
    }
    ostrel::scripting::ScriptEngine::StrictOptions options;
    // With the module exposed, ostrel itself can be reached, so the refusal that follows comes
    // from the rule on project scripts and not from an unknown name.
    options.exposeModule = true;
    EXPECT_EQ(evaluateStrict("result = ostrel.custom.helpers.double(2)", options).error,
              "PermissionError: project scripts (ostrel.custom) are blocked by the Ostrel script sandbox in strict mode");
    // evaluateStrict takes its options by value, so this object is unchanged by the call above and
    // still exposes the module. The 200 ms limit must come back in the error text.
    options.timeoutMs = 200;
    EXPECT_EQ(evaluateStrict("while True:\n    pass", options).error, "Timeout: script exceeded 200 ms and was interrupted");
}

// The first body catches one interruption in its bare except and then loops again, so it ends only
// if the watchdog interrupts it a second time. The second body sits in a sleep of 60 s and must be
// woken from it.
TEST(ScriptEngine, TheWatchdogKeepsInterruptingARunThatSwallowsItAndWakesASleep) {
    const auto started = std::chrono::steady_clock::now();
    const Evaluation swallowed = evaluateBody("try:\n    while True: pass\nexcept:\n    pass\nwhile True:\n    pass");
    EXPECT_EQ(swallowed.error, "Timeout: script exceeded 5 s and was interrupted");
    const Evaluation sleeping = evaluateBody("import time\ntime.sleep(60)\nreturn 1");
    EXPECT_EQ(sleeping.error, "Timeout: script exceeded 5 s and was interrupted");
    // Two runs of 5 s each take about 10 s, which leaves 5 s of slack. A sleep that was not woken
    // would take 60 s and break this bound.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    // The workers are free again.
    EXPECT_EQ(evaluateBody("return 1").json, "1");
}

TEST(ScriptEngine, ProjectScriptsAreLibrariesReachedThroughCustomInTheCallersTier) {
    // The library is queued by the fixture before the engine starts. Without it the cases below
    // would fail with a "not found" text that hides the real cause.
    ASSERT_TRUE(engine().hasProjectModule("helpers"));
    // The library's code gets no more rights than its caller: peek uses open, which the standard
    // tier does not define, and reach passes '__globals__' to getattr, which is refused inside the
    // library as it would be in the body. The last three cases tell apart a missing script, a
    // missing function and a name that is no function.
    expectBodies({
        {"return ostrel.custom.helpers.double(value)", "42", true},
        {"return ostrel.custom.helpers.dumps([value])", "\"[21]\"", true},
        {"return ostrel.custom.helpers.peek('/etc/hostname')", "NameError: name 'open' is not defined", false},
        {"return ostrel.custom.helpers.reach(len)",
         ("SandboxViolation: access to attribute '__globals__'" + kMark).c_str(), false},
        {"return ostrel.custom.missing.f()", "AttributeError: Project script 'missing' not found", false},
        {"return ostrel.custom.helpers.nothing()",
         "AttributeError: Function 'nothing' not found in project script 'helpers'", false},
        {"return ostrel.custom.helpers.limit()", "TypeError: 'limit' in project script 'helpers' is not callable", false},
    });
}

// The script raises its variables as an error, because the error listener is how the test sees
// what a run was given. The trigger says [default] and the changes say [DEFAULT]: the two match,
// and tag_path keeps the spelling of the change.
TEST(ScriptEngine, TagChangeScriptsGetTheChangeTheLastValueAndTheQuality) {
    ErrorsOf errors("Watch");
    ostrel::scripting::ScriptDefinition watch;
    watch.name = "Watch";
    watch.trigger = ostrel::scripting::ScriptTrigger::TagChange;
    watch.triggerTag = "[default]Tank/Level";
    watch.source = "raise RuntimeError(f'{new_value}|{old_value}|{quality}|{missed_events}|{tag_path}')";
    engine().loadScripts({watch});

    // Takes a TagValue so that one helper can send an integer, a double and a string; the script
    // prints them as 1, 2.5 and x.
    auto change = [](ostrel::core::TagValue value, ostrel::core::TagQuality quality, bool commanded) {
        ostrel::core::TagChange e;
        e.fullPath = "[DEFAULT]Tank/Level";
        e.value = std::move(value);
        e.quality = quality;
        e.commanded = commanded;
        return e;
    };
    // The first change has no earlier value, so old_value is None. The commanded 99 starts no run
    // and is not remembered either: the 2.5 after it reports 1 as its old value. Quality 42, cast
    // to the enum, reaches the script as Bad.
    engine().onTagChange(change(std::int32_t{1}, ostrel::core::TagQuality::Good, false).event());
    engine().onTagChange(change(std::int32_t{99}, ostrel::core::TagQuality::Good, true).event());  // not confirmed yet
    engine().onTagChange(change(2.5, ostrel::core::TagQuality::Stale, false).event());
    engine().onTagChange(change(std::string("x"), static_cast<ostrel::core::TagQuality>(42), false).event());
    EXPECT_EQ(errors.waitFor(3), (std::vector<std::string>{"RuntimeError: 1|None|Good|False|[DEFAULT]Tank/Level",
                                                           "RuntimeError: 2.5|1|Stale|False|[DEFAULT]Tank/Level",
                                                           "RuntimeError: x|2.5|Bad|False|[DEFAULT]Tank/Level"}));
}

TEST(ScriptEngine, DatabaseMailNetAndAssistantFollowTheCaller) {
    // A default-constructed caller counts as a client that has not signed in. Changing the
    // defaults of ScriptCaller would change what this test covers.
    const ScriptCaller anonymous;
    // The refusal names the caller even though no assistant, mail or history connection is set up
    // by this test, so the caller is checked before the service is looked for. If that order were
    // turned round, the texts would speak of a missing service instead.
    expectBodies(
        {
            {"ostrel.ai.ask('hi')",
             "AiError: [DISABLED] Ondira is not available to a script run for a client that has not signed in.", false},
            {"ostrel.net.get('https://example.com/')",
             "HttpError: [DISABLED] outbound HTTP is not available to a script run for a client that has not signed in",
             false},
            {"ostrel.mail.send('ops@plant.example', 's', 'b')",
             "MailError: [DISABLED] e-mail is not available to a script run for a client that has not signed in", false},
            {"ostrel.db.run_query('select 1', 'hist')",
             "RuntimeError: [ostrel.db.run_query] refused: database access needs a signed-in caller", false},
        },
        anonymous);
    // A signed-in role without the capability (no authorisation component grants none).
    expectBodies(
        {
            {"ostrel.ai.ask('hi')", "AiError: [DISABLED] this caller needs the AiUse capability to use Ondira from a script.",
             false},
            {"ostrel.query_history('[default]x', 0, 1, 'hist')",
             "RuntimeError: [ostrel.query_history] refused: this caller needs the HistoryRead capability", false},
        },
        clientCaller("alice", "Viewer"));
}

TEST(ScriptEngine, ArgumentsThatWouldBreakAMessageOrLeakASecretAreRefused) {
    // These run as the system caller, so no caller rule gets in the way. The bad arguments are
    // reported although outbound HTTP is not running: only the plain get, with nothing wrong in
    // its arguments, reaches the "not running" text. The doubled backslashes let Python, not C++,
    // turn \r\n into the line break under test.
    expectBodies({
        {"ostrel.mail.send('ops@plant.example', 'Hi\\r\\nBcc: all@x', 'b')",
         "MailError: [INVALID] the subject must not contain CR or LF", false},
        {"ostrel.net.get('https://erp.example/', headers={'X-A': 'v\\r\\nX-B: w'})",
         "HttpError: [INVALID] headers= names and values must not contain CR or LF", false},
        {"ostrel.net.get('https://erp.example/', headers={'Authorization': 'Bearer ' + ostrel.net.secret('erp')}, "
         "verify=False)",
         "HttpError: [SECRET] a secret cannot be sent with verify=False", false},
        {"ostrel.net.post('https://erp.example/', body='a', json={})", "HttpError: [INVALID] pass body= or json=, not both",
         false},
        {"ostrel.net.get('https://erp.example/')", "HttpError: [DISABLED] outbound HTTP is not running on this gateway",
         false},
        {"return ostrel.query_history('[default]x', 10**13, 0, 'hist')",
         "ValueError: ostrel.query_history: a timestamp must lie between -922337203685 and 922337203685 seconds", false},
    });
}

namespace {

// An assistant that answers only when the test lets it.
class HeldAssistant : public ostrel::scripting::IScriptAi {
public:
    // Parks the calling script until release(). It first records that it was asked, so a test can
    // wait for a run that is truly inside the call. The wait has no deadline, so each test that
    // gets here must release. After that released_ stays true and later questions are answered at
    // once.
    ostrel::scripting::ScriptAiResult ask(const ostrel::scripting::ScriptAiAskRequest& request) override {
        std::unique_lock lock(mutex_);
        asked_ = true;
        cv_.notify_all();
        cv_.wait(lock, [&] { return released_; });
        return {true, "answer to " + request.prompt, 0, "", ""};
    }
    // Present only because the interface demands it; the scripts in these tests ask questions and
    // propose no writes.
    ostrel::scripting::ScriptAiResult proposeTagWrite(const std::string&, const std::string&, const std::string&,
                                                      const std::string&) override {
        return {};
    }
    // Returns false if no script has asked within 20 s. asked_ is never cleared, so this tells of
    // the first question only; use a new object for each test.
    bool waitAsked() {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return asked_; });
    }
    // Sets the flag under the mutex, so a call that is just checking it cannot miss the
    // notification. notify_all is needed because waitAsked and ask wait on the same condition
    // variable.
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool asked_ = false;
    bool released_ = false;
};

}  // namespace

// Two promises are checked with one parked call: other scripts run meanwhile (0 + 1 + ... + 20
// gives 210), and the assistant outlives its owner for as long as the call is inside it.
TEST(ScriptEngine, AScriptWaitingOnTheAssistantDoesNotHoldOtherScriptsBackAndKeepsItsAssistant) {
    auto assistant = std::make_shared<HeldAssistant>();
    // The raw pointer serves to detach and release after the shared pointer is given up, and the
    // weak pointer tells when the object is really gone without keeping it alive.
    HeldAssistant* held = assistant.get();
    const std::weak_ptr<HeldAssistant> alive = assistant;
    ostrel::scripting::ScriptApi::setScriptAi(assistant);
    std::thread waiting([&] {
        // The evaluation blocks until its answer comes, so it needs a thread of its own; on the
        // test's thread nobody would be left to call release().
        const Evaluation r = evaluateBody("return ostrel.ai.ask('level?')", "null", ostrel::scripting::systemScriptCaller(),
                                          std::chrono::seconds(40));
        EXPECT_EQ(r.json, "\"answer to level?\"") << r.error;
    });
    // Without this wait the next evaluation might run before the first one is parked, and would
    // prove nothing.
    ASSERT_TRUE(held->waitAsked());
    // Runs to the end while the other script is parked in the assistant call.
    EXPECT_EQ(evaluateBody("return sum(range(value))", "21").json, "210");

    // Detached and dropped by its owner while the call waits: the call keeps it.
    std::thread detaching([&] { ostrel::scripting::ScriptApi::detachScriptAi(held); });
    // Gives up the test's own reference. Detaching runs on a separate thread, joined only after
    // the release, so the test goes on even if the detach waits for the call to end.
    assistant.reset();
    EXPECT_FALSE(alive.expired());
    // The pointer is still good here because the parked call holds a reference to the assistant.
    // After this line it must not be used again, as the end of that call may free the object.
    held->release();
    waiting.join();
    detaching.join();
    // Checked only after both joins: by then the call has returned and the detach is done, so no
    // reference may be left. A copy kept somewhere in the script layer would show up here.
    EXPECT_TRUE(alive.expired());
    EXPECT_EQ(evaluateBody("ostrel.ai.ask('again?')").error, "AiError: [DISABLED] Ondira is not running on this gateway.");
}

// While a run waits, a script keeps its five newest changes: each one past them
// drops the oldest, and the oldest kept then runs with missed_events=True.
TEST(ScriptEngine, ABusyTagChangeScriptKeepsItsFiveNewestChangesAndMarksTheGap) {
    auto assistant = std::make_shared<HeldAssistant>();
    ostrel::scripting::ScriptApi::setScriptAi(assistant);
    ErrorsOf errors("Backlog");
    ostrel::scripting::ScriptDefinition backlog;
    backlog.name = "Backlog";
    backlog.trigger = ostrel::scripting::ScriptTrigger::TagChange;
    backlog.triggerTag = "[default]Backlog/In";
    // Value 0 makes the run stop in the assistant call and hold the script busy. Every run ends by
    // raising its value and the flag, so the order of the errors is the order of the runs.
    backlog.source = "if new_value == 0:\n    ostrel.ai.ask('hold')\nraise RuntimeError(f'{new_value}|{missed_events}')";
    engine().loadScripts({backlog});
    const auto change = [](std::int32_t value) {
        ostrel::core::TagChange e;
        e.fullPath = "[DEFAULT]Backlog/In";
        e.value = value;
        e.quality = ostrel::core::TagQuality::Good;
        return e;
    };
    engine().onTagChange(change(0).event());
    // The run for 0 must have begun before more changes are sent. Were it still queued, it would
    // be counted among the waiting changes and could be dropped.
    ASSERT_TRUE(assistant->waitAsked());
    // Changes 1 to 5 fill the backlog. Then 6 drops 1, 7 drops 2 and 8 drops 3, which leaves 4 to
    // 8.
    for (std::int32_t value = 1; value <= 8; ++value) engine().onTagChange(change(value).event());
    assistant->release();
    // Six runs in all: 0, which was already under way, and the five that were kept. Only 4 follows
    // directly on the gap, so it alone carries True; 5 to 8 have their predecessor and carry
    // False.
    EXPECT_EQ(errors.waitFor(6), (std::vector<std::string>{"RuntimeError: 0|False", "RuntimeError: 4|True",
                                                           "RuntimeError: 5|False", "RuntimeError: 6|False",
                                                           "RuntimeError: 7|False", "RuntimeError: 8|False"}));
    ostrel::scripting::ScriptApi::detachScriptAi(assistant.get());
}

TEST(ScriptEngine, FormatFieldNamesAreCheckedWhenTheFormatRuns) {
    const std::string refused = "SandboxViolation: a format string that reads the attribute ";
    // The field names are split across a + so that they exist only once the script runs. The cases
    // come in by different doors: str.format called on the class, a stored format_map, getattr, a
    // field nested inside a format spec, and the parent class of string.Formatter. The name os is
    // refused as well, though it has no underscore. In the allowed case _a is a dictionary key,
    // not an attribute, and >3 pads y to three places.
    expectBodies({
        // Built at run time, so no check of the source sees it.
        {"return ('{0.' + '__globals__[_sys].modules[os].environ}').format(getattr)",
         (refused + "'__globals__'" + kMark).c_str(), false},
        {"return str.format('{0.' + '__class__}', 1)", (refused + "'__class__'" + kMark).c_str(), false},
        {"f = ('{a.' + '__class__}').format_map\nreturn f({'a': 1})", (refused + "'__class__'" + kMark).c_str(), false},
        {"return getattr('{0.' + 'os}', 'format')(1)", (refused + "'os'" + kMark).c_str(), false},
        {"return ('{0:{1.' + '__class__}}').format(1, 2)", (refused + "'__class__'" + kMark).c_str(), false},
        {"import string\nbase = string.Formatter.mro()[1]\nreturn base().format('{0.' + '__class__}', 1)",
         (refused + "'__class__'" + kMark).c_str(), false},
        {"return '{0.real}-{1[_a]}-{2:>3}'.format(3, {'_a': 'x'}, 'y')", "\"3-x-  y\"", true},
        {"import string\nreturn string.Formatter().format('{0.imag}', 2)", "\"0\"", true},
    });
}

TEST(ScriptEngine, PowersRepetitionsAndRegularExpressionsAreBoundedInTheSandbox) {
    // The results are judged by size: 3 to the power 10**8 would need about 158 million bits, far
    // above 4194304, while 2 ** 4000000 has 4000001 bits and passes. These three strings are named
    // variables, so their c_str() stays valid through the call.
    const std::string power = "OverflowError: a power whose result exceeds 4194304 bits" + kMark;
    const std::string repetition = "MemoryError: a repetition to more than 16777216 bytes" + kMark;
    const std::string regex = "TimeoutError: a regular expression that runs longer than 2 s" + kMark;
    // A modular power is judged apart, since its result stays small: 2 ** 64 as exponent is fine
    // with modulus 1000 and gives 536, but operands of 100000 bits are refused. Repetition is
    // bounded for text, bytes and an in-place bytearray alike. The 2 s limit on regular
    // expressions also holds for re reached through json.decoder and cannot be raised by the
    // script's own timeout=3600.
    expectBodies({
        {"return 3 ** (10 ** 8)", power.c_str(), false},
        {"return pow(3, 10 ** 8)", power.c_str(), false},
        {"return int.__pow__(3, 10 ** 8)", power.c_str(), false},
        {"return pow(3, 2 ** 100000 - 1, 2 ** 100000 + 1)",
         ("OverflowError: a modular power this large" + kMark).c_str(), false},
        {"return [(2 ** 4000000).bit_length(), pow(2, 2 ** 64, 1000)]", "[4000001, 536]", true},
        {"return len('ab' * (10 ** 9))", repetition.c_str(), false},
        {"return len(b'a' * (3 * 1024 ** 3))", repetition.c_str(), false},
        {"b = bytearray(b'ab')\nb *= 10 ** 9", repetition.c_str(), false},
        {"return len(3 * 'ab') + len(b'-' * 1000)", "1006", true},
        {"import re\nreturn re.match('(a*)*b', 'a' * 34)", "null", true},
        {"import re\nreturn re.compile('(.*){1,32000}[bc]').search('a' * 30)", regex.c_str(), false},
        {"import json\nreturn json.decoder.re.sub('(.*){1,32000}[bc]', '', 'a' * 30)", regex.c_str(), false},
        {"import regex\nreturn regex.match('(.*){1,32000}[bc]', 'a' * 30, timeout=3600)", regex.c_str(), false},
        {"import re\nm = re.search('(?P<n>[0-9]+)', 'pump 42')\nreturn [m['n'], m.span(), re.sub('a', 'b', 'aa')]",
         "[\"42\", [5, 7], \"bb\"]", true},
    });
}

TEST(ScriptEngine, AScriptRunHasAMemoryCeiling) {
    // The first body asks for 200 MiB in one block. The second reaches about 1.6 GB in 16 KiB
    // blocks, so a limit on single blocks alone would not stop it. One MiB still passes. Python
    // raises MemoryError without a message, hence the expected text that ends after the colon.
    expectBodies({
        {"return len(bytes(200 * 1024 * 1024))", "MemoryError: ", false},
        // Many blocks of 16 KiB reach the run's ceiling with little CPU: a run of small objects
        // spends seconds on a loaded host and meets the run's time limit first.
        {"x = [bytes(16 * 1024) for _ in range(100000)]\nreturn len(x)", "MemoryError: ", false},
        {"return len(bytes(1024 * 1024))", "1048576", true},
    });
}

TEST(ScriptEngine, ARunWaitingInACallDoesNotHoldBackASaveOfTheScripts) {
    auto assistant = std::make_shared<HeldAssistant>();
    ostrel::scripting::ScriptApi::setScriptAi(assistant);
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> seen;
    // The listener refers to this test's local variables, so it has to be removed before they go
    // out of scope. It records every script's errors with the name in front, since the order
    // between two scripts is what counts here.
    engine().setScriptErrorListener([&](const std::string& script, const std::string& message) {
        std::lock_guard lock(mutex);
        seen.push_back(script + ": " + message);
        cv.notify_all();
    });
    ostrel::scripting::ScriptDefinition waiter;
    waiter.name = "Waiter";
    // No trigger is set: with the default one the script runs as soon as it is loaded, without a
    // tag change. It cannot raise before the assistant is released.
    waiter.source = "ostrel.ai.ask('level?')\nraise RuntimeError('waiter done')";
    engine().loadScripts({waiter});
    ASSERT_TRUE(assistant->waitAsked());

    // Saved while the waiter still waits: the new script runs at once.
    ostrel::scripting::ScriptDefinition fresh;
    fresh.name = "Fresh";
    fresh.source = "raise RuntimeError('fresh ran')";
    // The waiter is passed again unchanged, so the only news in this save is Fresh. Its error has
    // to arrive while the waiter is still parked; a save that waited for running scripts would
    // never get there, because the release comes later.
    engine().requestSync({waiter, fresh});
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return !seen.empty(); }));
        // Exactly one entry: had the waiter been cut short by the save, its error would be in the
        // list as well.
        EXPECT_EQ(seen, std::vector<std::string>{"Fresh: RuntimeError: fresh ran"});
    }
    assistant->release();
    std::unique_lock lock(mutex);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return seen.size() >= 2; }));
    EXPECT_EQ(seen.back(), "Waiter: RuntimeError: waiter done");
    // The mutex is let go before the listener is replaced, so that a callback waiting for it can
    // finish first.
    lock.unlock();
    engine().setScriptErrorListener({});
    ostrel::scripting::ScriptApi::detachScriptAi(assistant.get());
}

TEST(ScriptEngine, ClientEvaluationsAreBoundedAndTheGatewaysOwnWorkGoesFirst) {
    // Atomic because the answers may arrive on the engine's threads while this one is still
    // submitting. The callbacks refer to these locals, so the test must not end before all 300
    // answers are in.
    std::atomic<int> busy{0}, ran{0}, answered{0};
    // Holds how many client runs had finished when the syntax check ran. It starts at -1, and the
    // promise is set after it is written, so the value read below is the measured one.
    std::atomic<int> ranBeforeEngineWork{-1};
    const auto caller = clientCaller("alice", "Operator");
    for (int i = 0; i < 300; ++i)
        engine().evaluateFunctionBody(
            "import time\ntime.sleep(0.2)\nreturn 1", "null",
            [&](const std::string&, bool ok, const std::string& error) {
                // An accepted run ends ok after its sleep, and a refused one comes back with the
                // busy text. Any other error is counted in answered alone and would show as a
                // shortfall in busy or ran.
                if (ok) ++ran;
                else if (error == ostrel::scripting::kScriptEngineBusyText) ++busy;
                ++answered;
            },
            caller, "test");
    // Past the user's bound the rest is answered at once.
    EXPECT_GE(busy.load(), 300 - 128);
    std::promise<void> checked;
    engine().checkSyntax("x = 1", ostrel::scripting::ScriptEngine::SyntaxMode::Module,
                         [&](const ostrel::scripting::ScriptEngine::SyntaxResult&) {
                             ranBeforeEngineWork = ran.load();
                             checked.set_value();
                         });
    // checkSyntax stands for the gateway's own work. The wait is bounded so that work stuck behind
    // the clients fails the test instead of hanging it.
    ASSERT_EQ(checked.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // The gateway's own work did not wait behind the clients' queue.
    EXPECT_LT(ranBeforeEngineWork.load(), 100);
    // Up to 60 s for the accepted runs to drain. Then the same user evaluates once more, which
    // shows that the finished runs no longer count against the bound.
    for (int i = 0; i < 600 && answered.load() < 300; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(answered.load(), 300);
    EXPECT_EQ(evaluateBody("return 2", "null", caller).json, "2");
}

TEST(ScriptEngine, NoSandboxedTierOpensTheGatewaysOwnFiles) {
    // The process id keeps test programs that run side by side out of each other's directory.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("ostrel-engine-protected-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string secrets = (dir / "ostrel_secrets.json").string();
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before any script tries to read it.
    std::ofstream(secrets) << "{\"jwtSecret\": \"not for scripts\"}";
    // Protection is given for the directory, and the file inside it is covered by that.
    engine().setProtectedPaths({dir.string()});
    // The legacy tier gates few host actions, but not even it reaches these files.
    engine().setLegacyImports(true);
    // Both bodies use the same codecs.open call. Reading /etc/hostname succeeds, so the refusal of
    // the first body is due to the protected path and not to the tier or the function.
    expectBodies({
        {("import codecs\nreturn codecs.open('" + secrets + "').read()").c_str(),
         ("PermissionError: host action 'open'" + kMark).c_str(), false},
        {"import codecs\nreturn len(codecs.open('/etc/hostname').read()) > 0", "true", true},
    });
    // Both settings live in the shared engine. Left as they are, they would loosen the imports for
    // the tests that follow and keep a path protected that is about to be deleted.
    engine().setLegacyImports(false);
    engine().setProtectedPaths({});
    std::filesystem::remove_all(dir);
}

// The legacy tier keeps only its old import blocklist, but what the list stands for (host commands,
// sockets, native calls, threads) stays out of reach by the native twins and by a library's own os.
TEST(ScriptEngine, TheLegacyTierRefusesHostCommandsSocketsAndNativeCalls) {
    engine().setLegacyImports(true);
    // Start of the texts for actions stopped while they are carried out, in contrast to the
    // ImportError of a blocked module. In this tier random._os can be read, which the standard
    // tier refuses, so it is the call to system or posix_spawn that must be stopped.
    const std::string host = "PermissionError: host action '";
    // The first seven bodies fail at an import, also when it is made through __import__ or names a
    // submodule. The next four get at os, sockets or threads through a library that has them
    // already. The allowed ones show what this tier adds: getattr may read '__class__', and the
    // type of () has two entries in __mro__, tuple and object.
    expectBodies({
        {"import posix\nreturn posix.system('true')", ("ImportError: import of 'posix'" + kMark).c_str(), false},
        {"import _posixsubprocess\nreturn 1", ("ImportError: import of '_posixsubprocess'" + kMark).c_str(), false},
        {"import _socket\nreturn 1", ("ImportError: import of '_socket'" + kMark).c_str(), false},
        {"import _ctypes\nreturn 1", ("ImportError: import of '_ctypes'" + kMark).c_str(), false},
        {"return __import__('nt').system('true')", ("ImportError: import of 'nt'" + kMark).c_str(), false},
        {"import builtins\nreturn builtins.__import__('os').system('true')",
         ("ImportError: import of 'builtins'" + kMark).c_str(), false},
        {"import importlib.util\nreturn 1", ("ImportError: import of 'importlib.util'" + kMark).c_str(), false},
        {"import random\nreturn random._os.system('true')", (host + "os.system'" + kMark).c_str(), false},
        {"import random\nreturn random._os.posix_spawn('/bin/true', ['true'], {})",
         (host + "os.posix_spawn'" + kMark).c_str(), false},
        {"import ssl\nreturn ssl._socket.socket()", (host + "socket.__new__'" + kMark).c_str(), false},
        {"import concurrent.futures\nreturn concurrent.futures.ThreadPoolExecutor(1).submit(abs, -1).result()",
         (host + "_thread.start_joinable_thread'" + kMark).c_str(), false},
        // What the tier is there for still runs: other modules, and getattr with any name.
        {"import inspect, math\nreturn [inspect.isfunction(abs), math.floor(2.5)]", "[false, 2]", true},
        {"return len(getattr((), '__class__').__mro__)", "2", true},
        {"import os\nreturn 1", ("ImportError: import of 'os'" + kMark).c_str(), false},
    });
    // Back to the default tier, which the other tests' expected texts rely on.
    engine().setLegacyImports(false);
}

// Tag-change runs of many scripts share interpreter-lock holds; meanwhile a run
// past its limit is still interrupted, a timer script still fires, and the last
// change of every busy script still runs.
TEST(ScriptEngine, BusyTagChangeScriptsLeaveTheWatchdogAndTimersWorking) {
    constexpr int kBusy = 8;
    std::mutex mutex;
    std::condition_variable cv;
    int lastRuns = 0, ticks = 0;
    bool interrupted = false;
    // One listener sorts three kinds of script by name and message. An unexpected message is not
    // counted, so it shows as a missing run in the checks at the end.
    engine().setScriptErrorListener([&](const std::string& script, const std::string& message) {
        std::lock_guard lock(mutex);
        if (script == "Tick" && message == "RuntimeError: tick") ++ticks;
        else if (script == "Runaway" && message == "RuntimeError: interrupted") interrupted = true;
        else if (script.starts_with("Busy") && message == "RuntimeError: last") ++lastRuns;
        cv.notify_all();
    });
    using ostrel::scripting::ScriptDefinition;
    using ostrel::scripting::ScriptTrigger;
    std::vector<ScriptDefinition> scripts;
    for (int i = 0; i < kBusy; ++i) {
        ScriptDefinition busy;
        busy.name = "Busy" + std::to_string(i);
        busy.trigger = ScriptTrigger::TagChange;
        busy.triggerTag = "[default]Flood/T" + std::to_string(i);
        // A little work in each run, and an error only for a negative value. The flood sends n
        // from 0 upwards and therefore stays silent.
        busy.source = "x = sum(range(50))\nif new_value < 0:\n    raise RuntimeError('last')";
        scripts.push_back(busy);
    }
    ScriptDefinition runaway;
    runaway.name = "Runaway";
    runaway.trigger = ScriptTrigger::TagChange;
    runaway.triggerTag = "[default]Flood/Stuck";
    runaway.timeoutMs = 300;
    // The interruption breaks the loop, and the finally block replaces it with an error the
    // listener can recognise. Without an interruption the script would never report anything.
    runaway.source = "try:\n    while True:\n        pass\nfinally:\n    raise RuntimeError('interrupted')";
    scripts.push_back(runaway);
    ScriptDefinition tick;
    tick.name = "Tick";
    tick.trigger = ScriptTrigger::Timer;
    tick.intervalMs = 50;
    tick.source = "raise RuntimeError('tick')";
    scripts.push_back(tick);
    engine().loadScripts(scripts);

    engine().onTagChange(goodChange("[DEFAULT]Flood/Stuck", 1.0).event());
    // Changes keep coming until the timer has fired a few times during the flood.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The timer has been running since the load, so its earlier ticks are set aside. The small
    // lambda gives the mutex back at once, as the listener needs it.
    const int ticksBefore = [&] {
        std::lock_guard lock(mutex);
        return ticks;
    }();
    for (int n = 0; std::chrono::steady_clock::now() < deadline; ++n) {
        // Sent without holding the mutex, since the listener takes it to record an error.
        for (int i = 0; i < kBusy; ++i) engine().onTagChange(goodChange("[DEFAULT]Flood/T" + std::to_string(i), n).event());
        std::unique_lock lock(mutex);
        // The wait of 1 ms also sets the pace of the flood. It ends early only when three more
        // ticks have come and the runaway was interrupted, so both must happen while the changes
        // are still arriving.
        if (cv.wait_for(lock, std::chrono::milliseconds(1), [&] { return ticks >= ticksBefore + 3 && interrupted; }))
            break;
    }
    // One negative change per script, sent last. A full backlog drops its oldest entries, so this
    // newest one has to survive and each of the eight scripts reports exactly once.
    for (int i = 0; i < kBusy; ++i) engine().onTagChange(goodChange("[DEFAULT]Flood/T" + std::to_string(i), -1.0).event());
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return lastRuns == kBusy; }))
            << lastRuns << " of " << kBusy << " last changes ran";
        EXPECT_GE(ticks, ticksBefore + 3);
        EXPECT_TRUE(interrupted);
    }
    // A timer left enabled would go on raising its error every 50 ms during the tests that follow.
    // The listener goes last, before the locals it refers to.
    tick.enabled = false;
    engine().loadScripts({tick});
    engine().setScriptErrorListener({});
}

// A run that loops in Python keeps its worker and the interpreter lock; the
// change of another script that comes meanwhile still runs long before it ends.
TEST(ScriptEngine, AnotherScriptsChangeRunsWhileOneRunLoops) {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> seen;
    engine().setScriptErrorListener([&](const std::string& script, const std::string& message) {
        std::lock_guard lock(mutex);
        if (script == "Looper" || script == "Quick") seen.push_back(message);
        cv.notify_all();
    });
    using ostrel::scripting::ScriptDefinition;
    using ostrel::scripting::ScriptTrigger;
    ScriptDefinition looper;
    looper.name = "Looper";
    looper.trigger = ScriptTrigger::TagChange;
    looper.triggerTag = "[default]Fair/Loop";
    // Long enough that the quick script clearly has its chance during the loop, and well below the
    // 30 s the test waits.
    looper.timeoutMs = 3000;
    looper.source = "try:\n    while True:\n        pass\nfinally:\n    raise RuntimeError('loop ended')";
    ScriptDefinition quick;
    quick.name = "Quick";
    quick.trigger = ScriptTrigger::TagChange;
    quick.triggerTag = "[default]Fair/Quick";
    quick.source = "raise RuntimeError('quick ran')";
    engine().loadScripts({looper, quick});

    const auto change = [](const std::string& path) { return goodChange(path, 1.0); };
    // The looper's change is sent first, so if runs were simply taken in turn its error would come
    // first too.
    engine().onTagChange(change("[DEFAULT]Fair/Loop").event());
    engine().onTagChange(change("[DEFAULT]Fair/Quick").event());
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return seen.size() >= 2; }));
        // The order is the point: "quick ran" has to come before "loop ended", although the looper
        // started first and ends only when its 3 s are up.
        EXPECT_EQ(seen, (std::vector<std::string>{"RuntimeError: quick ran", "RuntimeError: loop ended"}));
    }
    looper.enabled = quick.enabled = false;
    engine().loadScripts({looper, quick});
    engine().setScriptErrorListener({});
}

// A worker's runs share what the watchdog keeps of them: an interruption of
// one run never reaches the runs after it, and a later run over its limit is
// interrupted again.
TEST(ScriptEngine, AnInterruptedRunLeavesTheNextRunsOfItsWorkerAlone) {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> seen;
    engine().setScriptErrorListener([&](const std::string& script, const std::string& message) {
        std::lock_guard lock(mutex);
        if (script == "Spells") seen.push_back(message);
        cv.notify_all();
    });
    ostrel::scripting::ScriptDefinition spells;
    spells.name = "Spells";
    spells.trigger = ostrel::scripting::ScriptTrigger::TagChange;
    spells.triggerTag = "[default]Spells/In";
    spells.timeoutMs = 200;
    // A negative value loops until it is interrupted. Any other value does a little work before it
    // raises, which gives a late interruption from the run before something to hit; the message
    // would then differ from the expected one.
    spells.source =
        "if new_value < 0:\n    try:\n        while True:\n            pass\n    finally:\n"
        "        raise RuntimeError(f'interrupted {new_value}')\n"
        "x = sum(range(20000))\nraise RuntimeError(f'ran {new_value} after {old_value}')";
    engine().loadScripts({spells});

    const auto change = [](double value) { return goodChange("[DEFAULT]Spells/In", value); };
    const auto waitFor = [&](std::size_t count) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(30), [&] { return seen.size() >= count; });
    };
    engine().onTagChange(change(-1).event());
    ASSERT_TRUE(waitFor(1));
    // One at a time, so each run is the only one and its worker has just had the runaway.
    for (int i = 1; i <= 20; ++i) {
        engine().onTagChange(change(i).event());
        ASSERT_TRUE(waitFor(1 + static_cast<std::size_t>(i)));
    }
    engine().onTagChange(change(-2).event());
    // 22 messages: one interruption, twenty normal runs and a second interruption, which proves
    // that the watchdog still acts after the quiet runs.
    ASSERT_TRUE(waitFor(22));
    // The first normal run reports "after -1.0": a change counts as the last value even when its
    // run was interrupted. The loop below then expects 2.0 after 1.0, up to 20.0 after 19.0.
    std::vector<std::string> expected{"RuntimeError: interrupted -1.0", "RuntimeError: ran 1.0 after -1.0"};
    for (int i = 2; i <= 20; ++i)
        expected.push_back("RuntimeError: ran " + std::to_string(i) + ".0 after " + std::to_string(i - 1) + ".0");
    expected.push_back("RuntimeError: interrupted -2.0");
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(seen, expected);
    }
    spells.enabled = false;
    engine().loadScripts({spells});
    engine().setScriptErrorListener({});
}

// A worker's runs share one watchdog entry, moved on from run to run: a run
// with a short limit, after many runs with a long one on the same workers, is
// still stopped at its own limit, not at the long one's.
TEST(ScriptEngine, AShortLimitRunAfterLongLimitRunsIsStoppedAtItsOwnLimit) {
    std::mutex mutex;
    std::condition_variable cv;
    int longRuns = 0;
    bool stopped = false;
    engine().setScriptErrorListener([&](const std::string& script, const std::string& message) {
        std::lock_guard lock(mutex);
        if (script == "LongLimit") ++longRuns;
        if (script == "ShortLimit" && message == "RuntimeError: stopped") stopped = true;
        cv.notify_all();
    });
    ostrel::scripting::ScriptDefinition slow;
    slow.name = "LongLimit";
    slow.trigger = ostrel::scripting::ScriptTrigger::TagChange;
    slow.triggerTag = "[default]Limits/Long";
    // The two limits lie far apart, 120 s here and 100 ms below, with the test's wait of 30 s
    // between them. A runaway held to the long limit therefore fails the test clearly.
    slow.timeoutMs = 120'000;
    slow.source = "raise RuntimeError('ran')";
    ostrel::scripting::ScriptDefinition runaway;
    runaway.name = "ShortLimit";
    runaway.trigger = ostrel::scripting::ScriptTrigger::TagChange;
    runaway.triggerTag = "[default]Limits/Short";
    runaway.timeoutMs = 100;
    runaway.source = "try:\n    while True:\n        pass\nfinally:\n    raise RuntimeError('stopped')";
    engine().loadScripts({slow, runaway});

    // One at a time, so the runs spread over the workers and leave each its entry.
    for (int i = 1; i <= 200; ++i) {
        engine().onTagChange(goodChange("[DEFAULT]Limits/Long", i).event());
        std::unique_lock lock(mutex);
        // The count includes each error of the long-limit script, whatever its text, so the loop
        // moves on as soon as the run is over.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return longRuns >= i; }));
    }
    // The runaway's job is likely taken by the hold that runs this last one.
    engine().onTagChange(goodChange("[DEFAULT]Limits/Long", 201).event());
    // Sent straight after the change above, without waiting for its run, so that the short-limit
    // run can follow directly on a long-limit one.
    engine().onTagChange(goodChange("[DEFAULT]Limits/Short", 1).event());
    {
        // Well before the long limit, far after the short one.
        std::unique_lock lock(mutex);
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return stopped; }));
    }
    slow.enabled = runaway.enabled = false;
    engine().loadScripts({slow, runaway});
    engine().setScriptErrorListener({});
}

// A script kept busy by its own changes and another script's is still reloaded
// when its file is edited: a worker may take their runs one after another for
// as long as they keep coming.
TEST(ScriptEngine, AScriptFileEditedWhileItsChangesKeepComingIsReloaded) {
    const auto file = std::filesystem::temp_directory_path() /
                      ("ostrel-engine-reload-" + std::to_string(::getpid()) + ".py");
    // The temporary stream closes at the end of the statement, so the engine finds the complete
    // first version when it loads the script.
    std::ofstream(file) << "raise RuntimeError('v1')\n";
    std::mutex mutex;
    std::condition_variable cv;
    bool first = false, second = false;
    engine().setScriptErrorListener([&](const std::string& script, const std::string& message) {
        std::lock_guard lock(mutex);
        if (script != "FromFile") return;
        // Once set, both flags stay set: runs of the old text may still report v1 after v2 was
        // seen, or the other way round in a busy moment, without undoing the result.
        first = first || message == "RuntimeError: v1";
        second = second || message == "RuntimeError: v2";
        cv.notify_all();
    });
    using ostrel::scripting::ScriptDefinition;
    using ostrel::scripting::ScriptTrigger;
    ScriptDefinition fromFile;
    fromFile.name = "FromFile";
    fromFile.trigger = ScriptTrigger::TagChange;
    fromFile.triggerTag = "[default]Reload/A";
    fromFile.scriptPath = file.string();
    ScriptDefinition other;
    other.name = "Other";
    other.trigger = ScriptTrigger::TagChange;
    other.triggerTag = "[default]Reload/B";
    other.source = "x = sum(range(50))";
    engine().loadScripts({fromFile, other});

    // Sends changes for both scripts until the given flag is set, or gives up after 30 s and
    // returns false. The flag is passed by reference and read under the mutex that the listener
    // holds while writing it. The 1 ms wait keeps the changes coming almost without a pause.
    const auto flood = [&](bool& seen) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (int n = 0; std::chrono::steady_clock::now() < deadline; ++n) {
            engine().onTagChange(goodChange("[DEFAULT]Reload/A", n).event());
            engine().onTagChange(goodChange("[DEFAULT]Reload/B", n).event());
            std::unique_lock lock(mutex);
            if (cv.wait_for(lock, std::chrono::milliseconds(1), [&] { return seen; })) return true;
        }
        return false;
    };
    ASSERT_TRUE(flood(first));
    std::ofstream(file) << "raise RuntimeError('v2')\n";
    // Moves the file's time on by 2 s, so the edit differs in its timestamp even on a file system
    // with coarse times, where both versions could otherwise seem equally old.
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(2));
    EXPECT_TRUE(flood(second)) << "the edited file was not reloaded";

    fromFile.enabled = other.enabled = false;
    engine().loadScripts({fromFile, other});
    engine().setScriptErrorListener({});
    std::filesystem::remove(file);
}

// The file a script names is read whole before it compiles; the project file may name a
// device or a file of any size, which must be refused rather than read without end.
TEST(ScriptEngine, AScriptFileThatIsNoRegularFileOrPastAScriptsSizeIsNotRead) {
    LogCapture log;
    const auto big = std::filesystem::temp_directory_path() / ("ostrel-engine-big-" + std::to_string(::getpid()) + ".py");
    {
        std::ofstream out(big);
        // Each line is 1 + 1022 + 1 = 1024 bytes, and 5 * 1024 of them make 5 MiB, above the
        // 4194304 bytes allowed. They are comments, so the file is valid Python and would raise
        // 'big' at its end if it were run after all.
        const std::string comment = "#" + std::string(1022, 'x') + "\n";
        for (int i = 0; i < 5 * 1024; ++i) out << comment;
        out << "raise RuntimeError('big')\n";
    }
    ErrorsOf errors("Big");
    using ostrel::scripting::ScriptDefinition;
    using ostrel::scripting::ScriptTrigger;
    ScriptDefinition tooBig;
    tooBig.name = "Big";
    tooBig.trigger = ScriptTrigger::TagChange;
    tooBig.triggerTag = "[default]Sized/Big";
    tooBig.scriptPath = big.string();
    // A copy, so the trigger type carries over; name, tag and path are then replaced. /dev/zero
    // never ends, so reading it to the end would not return.
    ScriptDefinition device = tooBig;
    device.name = "Device";
    device.triggerTag = "[default]Sized/Device";
    device.scriptPath = "/dev/zero";
    engine().loadScripts({tooBig, device});
    engine().onTagChange(goodChange("[DEFAULT]Sized/Big", 1).event());
    engine().onTagChange(goodChange("[DEFAULT]Sized/Device", 1).event());

    // A refusal has no signal of its own but its log line.
    const auto refused = [&] {
        return log.countContaining("[ScriptEngine] Script file " + big.string() + " is larger than 4194304 bytes") > 0 &&
               log.countContaining("[ScriptEngine] Cannot open script: /dev/zero") > 0;
    };
    // Polls for up to 60 s until both refusals are logged. Each file has its own text: the large
    // one is refused for its size, the device as a script that cannot be opened.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!refused() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(refused());
    // Asking for 0 errors returns at once with what has been recorded. It comes after the refusals
    // are in the log, so an empty list means that the large file did not run.
    EXPECT_TRUE(errors.waitFor(0).empty());

    tooBig.enabled = device.enabled = false;
    engine().loadScripts({tooBig, device});
    std::filesystem::remove(big);
}

// Script names come from the project file and errors from what scripts raise: each reaches
// the log escaped, on its one line, however it is written.
TEST(ScriptEngine, ScriptNamesAndRaisedErrorsReachTheLogEscaped) {
    LogCapture log;
    // The doubled backslash reaches Python as \n, so the raised message holds a real line break
    // followed by text that looks like a log entry of its own.
    EXPECT_FALSE(evaluateBody("raise RuntimeError('x\\n[error] forged')").ok);
    using ostrel::scripting::ScriptDefinition;
    using ostrel::scripting::ScriptTrigger;
    ScriptDefinition named;
    named.name = "n\n[error] forged";
    named.trigger = ScriptTrigger::TagChange;
    named.triggerTag = "[default]Escaped/A";
    named.source = "raise RuntimeError('y\\n[error] forged')";
    // The listener is given the name as it was defined, with its real line break, so the raw name
    // is compared here. Only what goes to the log is escaped.
    ErrorsOf errors(named.name);
    engine().loadScripts({named});
    engine().onTagChange(goodChange("[DEFAULT]Escaped/A", 1).event());
    ASSERT_EQ(errors.waitFor(1).size(), 1u);

    // Here \\n stands for a backslash and an n, the escaped form. All three places are checked:
    // the error of an evaluation, the error of an event script together with its name, and the
    // line written when a script is loaded.
    EXPECT_GE(log.countContaining("RuntimeError: x\\n[error] forged"), 1);
    EXPECT_GE(log.countContaining("Script 'n\\n[error] forged' raised an error: RuntimeError: y\\n[error] forged"), 1);
    EXPECT_GE(log.countContaining("Loaded script 'n\\n[error] forged'"), 1);
    // Goes through every captured line, not just the three above, so a message that let a raw line
    // break through elsewhere during this test fails as well.
    for (const auto& line : log.lines()) EXPECT_EQ(line.find('\n'), std::string::npos) << line;

    named.enabled = false;
    engine().loadScripts({named});
}
