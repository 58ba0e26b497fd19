/*
 * Swaps credentials in the config document for references of the form {"secret": name} and turns
 * them back into values. Resolving reads through a resolver and answers a bad field with an empty
 * value and a warning. Submitting applies a form's input to the stored field and may change the
 * store. Extraction touches no store: it rewrites the document and hands the collected values to
 * its caller.
 */
#include <gtest/gtest.h>

#include <map>

#include <nlohmann/json.hpp>

#include "config/SecretReferences.h"

using namespace ostrel::config;
using nlohmann::json;

namespace {

// A store in memory for the functions that write secrets.
class MemoryStore : public ostrel::security::ISecretStore {
public:
    // std::less<> lets get() search with a string_view without building a string. The maps in the
    // cases need the same comparator type to be assigned and compared.
    std::map<std::string, std::string, std::less<>> secrets;
    std::optional<std::string> get(std::string_view name) const override {
        auto it = secrets.find(name);
        return it == secrets.end() ? std::nullopt : std::optional(it->second);
    }
    // Overwrites a value already held under the name; remove() on an unknown name does nothing.
    void put(std::string_view name, std::string_view value) override { secrets[std::string(name)] = value; }
    void remove(std::string_view name) override { secrets.erase(std::string(name)); }
    std::vector<std::string> listNames() const override {
        std::vector<std::string> out;
        for (auto& [k, v] : secrets) out.push_back(k);
        return out;
    }
};

}  // namespace

TEST(SecretReferences, ResolvingAFieldNeverFails) {
    MemoryStore store;
    store.secrets["smtp-password"] = "pw";
    struct Case {
        std::string value;
        bool withResolver;
        std::string expected;
        // Tells whether the field was a well-formed reference, not whether the secret was found:
        // "gone" gives true with an empty value.
        bool fromSecret;
        std::string warning;
    };
    // A reference is an object with "secret" as its sole member and a name that is not empty;
    // anything else that is no string is unset with a warning, except null, which is unset
    // silently. A line break in a name is printed as \n, so the warning stays on one line.
    const Case cases[] = {
        {R"("plain")", true, "plain", false, ""},
        {"null", true, "", false, ""},
        {R"({"secret":"smtp-password"})", true, "pw", true, ""},
        {R"({"secret":"gone"})", true, "", true,
         "smtp.password references secret 'gone', which ostrel_secrets.json does not hold. Treating it as unset. "
         "This is what a backup restored onto a different gateway looks like — re-enter the credential to store it "
         "here."},
        {R"({"secret":"gone"})", false, "", true, "smtp.password references secret 'gone', but no secret store is wired."},
        {R"({"secret":"a\nb"})", false, "", true, "smtp.password references secret 'a\\nb', but no secret store is wired."},
        {R"({"secret":"a\nb"})", true, "", true,
         "smtp.password references secret 'a\\nb', which ostrel_secrets.json does not hold. Treating it as unset. "
         "This is what a backup restored onto a different gateway looks like — re-enter the credential to store it "
         "here."},
        {"42", true, "", false,
         "smtp.password is neither a string nor a {\"secret\": \"<name>\"} reference (found a JSON number). Treating "
         "it as unset."},
        {R"({"secret":""})", true, "", false,
         "smtp.password is neither a string nor a {\"secret\": \"<name>\"} reference (found a JSON object). Treating "
         "it as unset."},
        {R"({"secret":"a","x":1})", true, "", false,
         "smtp.password is neither a string nor a {\"secret\": \"<name>\"} reference (found a JSON object). Treating "
         "it as unset."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const auto r = resolveSecretReference(json::parse(c.value), c.withResolver ? store.resolver() : SecretResolver{},
                                              "smtp.password");
        EXPECT_EQ(r.value, c.expected);
        EXPECT_EQ(r.fromSecret, c.fromSecret);
        EXPECT_EQ(r.warning, c.warning);
    }
}

TEST(SecretReferences, SubmittedCredentialsFollowTheMaskAndEmptyRules) {
    const std::string mask(credentialMask);
    struct Case {
        const char* name;
        std::string stored;
        // No value means that nothing was submitted, which differs from "", a request to clear the
        // field. The mask means that the user left the credential as it was.
        std::optional<std::string> submitted;
        std::string result;
        std::map<std::string, std::string, std::less<>> storeAfter;
    };
    const std::map<std::string, std::string, std::less<>> before = {{"smtp-password-2", "old"}};
    // A new value goes under the name already referenced, smtp-password-2, and not under the
    // suggested smtp-password. Clearing removes the secret from the store as well. Cleartext moves
    // into the store even when nothing was submitted.
    const Case cases[] = {
        {"mask keeps the reference", R"({"secret":"smtp-password-2"})", mask, R"({"secret":"smtp-password-2"})", before},
        {"empty clears", R"({"secret":"smtp-password-2"})", "", R"("")", {}},
        {"new value overwrites the referenced secret", R"({"secret":"smtp-password-2"})", "new",
         R"({"secret":"smtp-password-2"})", {{"smtp-password-2", "new"}}},
        {"cleartext moves into the store", R"("clear")", std::nullopt, R"({"secret":"smtp-password"})",
         {{"smtp-password", "clear"}, {"smtp-password-2", "old"}}},
        {"null stays unset", "null", mask, R"("")", before},
        {"other types stay", "7", std::nullopt, "7", before},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryStore store;
        store.secrets = before;
        EXPECT_EQ(storeSubmittedCredential(json::parse(c.stored), c.submitted, "smtp-password", &store),
                  json::parse(c.result));
        EXPECT_EQ(store.secrets, c.storeAfter);
    }
    // Without a store there is nowhere to move the value, so it stays in the document.
    EXPECT_EQ(storeSubmittedCredential("clear", std::nullopt, "smtp-password", nullptr), "clear");
    MemoryStore store;
    store.secrets["s"] = "stored";
    // The mask stands for the stored secret, while typed text is used as it is, ahead of the
    // reference.
    EXPECT_EQ(resolveSubmittedCredential(makeSecretReference("s"), mask, store.resolver(), "l").value, "stored");
    EXPECT_EQ(resolveSubmittedCredential(makeSecretReference("s"), "typed", store.resolver(), "l").value, "typed");
}

TEST(SecretReferences, ExtractionNamesSecretsUniquelyAndLeavesReferences) {
    json doc = json::parse(R"({
        "smtp": {"password": "a"},
        "sms": {"authToken": {"secret": "smtp-password-2"}},
        "maps": {"apiKey": "k"},
        "historian": {"connections": [{"name": "Line 2 / Boiler", "password": "h"}, {"password": ""}]},
        "deviceConnections": [
            {"name": "PLC 1", "security": {"password": "d1"}},
            {"name": "plc-1", "security": {"password": "d2"}},
            {"security": {"password": "d3"}}]
    })");
    EXPECT_TRUE(containsCleartextCredential(doc));
    std::vector<std::string> notes;
    ExtractedCredentials extracted;
    // The last argument lists names already taken. With smtp-password there and smtp-password-2
    // referenced by "sms", the SMTP password becomes smtp-password-3. "PLC 1" and "plc-1" both
    // reduce to plc-1, so the second gets the suffix -2.
    migrateCredentialsToSecrets(doc, notes, extracted, {"smtp-password"});
    EXPECT_EQ(extracted, (ExtractedCredentials{{"smtp-password-3", "a"},
                                               {"historian-line-2-boiler-password", "h"},
                                               {"device-plc-1-password", "d1"},
                                               {"device-plc-1-password-2", "d2"},
                                               {"device-unnamed-password", "d3"}}));
    EXPECT_EQ(doc["smtp"]["password"], makeSecretReference("smtp-password-3"));
    // An empty password is no credential and is left in place.
    EXPECT_EQ(doc["historian"]["connections"][1]["password"], "");
    EXPECT_EQ(doc["maps"]["apiKey"], "k");  // never extracted, still cleartext
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].rfind("Moved 5 credential(s) out of the project config", 0), 0u);
    EXPECT_TRUE(containsCleartextCredential(doc));
    doc["maps"].erase("apiKey");
    EXPECT_FALSE(containsCleartextCredential(doc));

    json clean = doc;
    notes.clear();
    extracted.clear();
    // A second run on its own result must find nothing to move: no change and no note, even with
    // no names reserved.
    migrateCredentialsToSecrets(clean, notes, extracted, {});
    EXPECT_EQ(clean, doc);
    EXPECT_TRUE(notes.empty());

    // Runs of other characters become one dash, and dashes at the ends are dropped. A label with
    // nothing left, like the lone umlaut below, becomes "unnamed".
    EXPECT_EQ(secretNameForLabel("--Ünïcode!!"), "n-code");
    EXPECT_EQ(secretNameForLabel("\xC3\x9C"), "unnamed");
}
