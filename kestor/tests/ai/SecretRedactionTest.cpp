#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "ai/ChatTypes.h"
#include "ai/SecretRedaction.h"
#include "support/BuildPaths.h"
#include "support/Process.h"

namespace ostrel::ai {
namespace {

std::string hexOf(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out.push_back(d[c >> 4]);
        out.push_back(d[c & 15]);
    }
    return out;
}

std::string fromHex(const std::string& h) {
    std::string out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

std::vector<std::string> table() {
    std::vector<std::string> t = {
        "",
        "nothing secret here",
        R"({"password": "a\"b\\c", "user": "x"})",
        R"({"Password":12, "apiKey":"k-1"})",
        "Authorization: bearer abc.DEF-123",
        "token eyJhbGciOi.eyJzdWIiOi.sig_x and eyJab.cd.e",
        "key qzr_0123abcd_ffff and qzr_12345678_\u2026",
        "use sk-ABCDEFGHIJKLMNOPqrst or xsk-ABCDEFGHIJKLMNOPqrst or AIzaSyA0123456789012345678901234567",
        "https://u:p4ss@db.example.com/x?password=hunter2&keep=1",
        "client_secret = s3cr3t; pwd:abc,access_token: zz api_key=1 apikey=2",
        "postgres://admin:pa:ss@host/db and ftp://nouser@host",
        std::string(300, 'a') + " " + std::string(255, 'b') + " " + std::string(256, 'c'),
        "x=1&secret=abc\ntoken:\t\t\"q\" Bearer\n\nsk-0000000000000000 <sk-1111111111111111>",
        std::string("bytes \xff\xfe password=\xc3\xa9t\xc3\xa9 done"),
        // Credential words inside longer member names; a name over 64 bytes or with an escape is none.
        R"({"dbPassword": "a\"b", "sshPrivateKey":"k", "PassPhrase" : "p", "tokens": 3, "user_token_hint": "h"})",
        "{\"" + std::string(60, 'x') + "password\": \"long\", \"pass\\\"word\": \"esc\"}",
    };
    // A credential far from the start, beyond any chunk edge.
    std::string long_text;
    for (int i = 0; i < 400; ++i) long_text += "line " + std::to_string(i) + " of ordinary log text, ";
    long_text.insert(2046, "Bearer abcdefghijklmnop");
    t.push_back(long_text);
    return t;
}

TEST(SecretRedactionTest, MatchesTheReferencePatterns) {
    test::TempDir dir;
    nlohmann::json input = nlohmann::json::array();
    for (const auto& text : table()) input.push_back(hexOf(text));
    std::ofstream(dir / "in.json") << input.dump();
    const auto result = test::runProcess({"/usr/bin/python3", test::sourceDir() + "/kestor/tests/ai/redact_reference.py",
                                          dir / "in.json"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto expected = nlohmann::json::parse(result.out);
    const auto texts = table();
    for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(redactSecrets(texts[i]), fromHex(expected[i].get<std::string>())) << "case " << i << ": " << texts[i];
}

TEST(SecretRedactionTest, KeepsWhatIsNotACredential) {
    EXPECT_EQ(redactSecrets(R"({"password": "x", "user": "bob"})"), R"({"password": "[REDACTED]", "user": "bob"})");
    EXPECT_EQ(redactSecrets("Authorization: bearer abc"), "Authorization: bearer [REDACTED]");
    EXPECT_EQ(redactSecrets("https://u:p@h/path"), "https://[REDACTED]@h/path");
    EXPECT_EQ(redactSecrets("a?password=x&keep=1"), "a?password=[REDACTED]&keep=1");
    EXPECT_EQ(redactSecrets(std::string(255, 'z')), std::string(255, 'z'));
    EXPECT_EQ(redactSecrets(std::string(256, 'z')), "[REDACTED]");
}

TEST(SecretRedactionTest, KnownSecretsGoFirst) {
    EXPECT_EQ(redactKnownSecrets("k=abcdef and abcdef", {"abcdef"}), "k=[REDACTED] and [REDACTED]");
    // The outer secret, listed first, wins over the one inside it.
    EXPECT_EQ(redactKnownSecrets("xx-inner-xx", {"xx-inner-xx", "inner"}), "[REDACTED]");
    // A secret with quotes and backslashes is found in JSON text too, escaped once or twice.
    const std::string odd = "SmtpP\"ass\\word-77";
    const std::string once = nlohmann::json({{"v", odd}}).dump();
    const std::string twice = nlohmann::json({{"text", once}}).dump();
    EXPECT_EQ(redactKnownSecrets(once, {odd}), R"({"v":"[REDACTED]"})");
    EXPECT_EQ(redactKnownSecrets(twice, {odd}), R"({"text":"{\"v\":\"[REDACTED]\"}"})");
    // A short secret only as a whole member value, never inside other text.
    EXPECT_EQ(redactKnownSecrets(R"({"pin": "4711", "note": "4711 and 47110", "list": ["4711"], "4711": 1})", {"4711"}),
              R"({"pin": "[REDACTED]", "note": "4711 and 47110", "list": ["4711"], "4711": 1})");
}

}  // namespace
}  // namespace ostrel::ai
