/*
 * Checks a per-tag write limiter, a table of tag properties, a resolver for dotted member
 * references and the matching of tag scopes, all with plain values. Inputs mostly sit in local
 * case tables, and most checks print the failing input. The limiter takes its time as an argument
 * in nanoseconds, so no test sleeps, but its steps share one object and must run in order.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/TagPropertyCatalogue.h"
#include "core/TagScope.h"
#include "core/WriteRateLimiter.h"

using namespace ostrel::core;

TEST(WriteRateLimiter, TokenBuckets) {
    constexpr std::int64_t s = 1'000'000'000;
    WriteRateLimiter lim;
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(lim.tryAcquire("[DEFAULT]free", 0));

    // With rate 2 the bucket starts with two writes. Once both are spent at 0, half a second
    // returns one (0.5 s × 2), and the long gap to 100 s refills it to two, not to about 200.
    lim.setRate("[DEFAULT]a", 2);
    struct Step { std::int64_t at; bool ok; };
    const Step steps[] = {{0, true},           {0, true},           {0, false},          {s / 2, true},
                          {s / 2, false},      {100 * s, true},     {100 * s, true},     {100 * s, false},
                          {99 * s, false}};  // time going back adds nothing
    for (const auto& st : steps) EXPECT_EQ(lim.tryAcquire("[DEFAULT]a", st.at), st.ok) << st.at;

    lim.setDefaultRate(5);
    lim.setRate("[DEFAULT]own0", 0);
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(lim.tryAcquire("[DEFAULT]own0", 0));

    // After clear the tag falls back to the default rate and keeps its bucket's level.
    lim.clear();
    // The level is still 0 from the steps above. The step at 99 s did not move the clock back
    // either, or one second's refill would let this write through.
    EXPECT_FALSE(lim.tryAcquire("[DEFAULT]a", 100 * s));
    EXPECT_TRUE(lim.tryAcquire("[DEFAULT]a", 101 * s));

    // Below one write per second: one write per period, never locked out.
    lim.setRate("[DEFAULT]slow", 0.5);
    // The bucket must hold one whole write even at rate 0.5. One second brings back only half a
    // write, two seconds a full one.
    EXPECT_TRUE(lim.tryAcquire("[DEFAULT]slow", 0));
    EXPECT_FALSE(lim.tryAcquire("[DEFAULT]slow", s));
    EXPECT_TRUE(lim.tryAcquire("[DEFAULT]slow", 2 * s));
}

TEST(TagPropertyCatalogue, LookupAndJson) {
    ASSERT_EQ(tagPropertyCatalogue().size(), 31u);
    struct Case { const char* name; const char* found; };
    // Lookup ignores case and hands back the table's own spelling. It goes by name only: "type" is
    // the configKey of ValueSource and still finds nothing.
    const Case cases[] = {{"VALUE", "value"}, {"engLow", "EngLow"}, {"Engineering", nullptr},
                          {"deadband_mode", nullptr}, {"type", nullptr}};
    for (const auto& c : cases) {
        const auto* row = findTagProperty(c.name);
        ASSERT_EQ(row != nullptr, c.found != nullptr) << c.name;
        if (row) EXPECT_EQ(row->name, c.found);
    }
    EXPECT_FALSE(propertyChoices("scalemode"));
    EXPECT_EQ(propertyChoices("ScaleMode")->size(), 5u);
    EXPECT_EQ(tagPropertyCategoryName(static_cast<TagPropertyCategory>(7)), "");
    EXPECT_EQ(tagPropertyTypeName(static_cast<TagPropertyType>(-1)), "");
    EXPECT_EQ(tagPropertyEditLevelName(TagPropertyEditLevel::TagWritePolicy), "TagWritePolicy");

    // The indexes below rely on the table's row order, so inserting or moving a row means changing
    // them too.
    auto j = tagPropertyCatalogueJson();
    EXPECT_EQ(j["count"], 31);
    EXPECT_EQ(j["members"][2], nlohmann::json::parse(R"({"name":"ValueSource","category":"Basic","type":"String",
        "write":"ReadOnly","configKey":"type","live":false,"enforced":true})"));
    EXPECT_EQ(j["members"][20]["choices"], nlohmann::json::parse(R"(["No_Clamp","Clamp_Low","Clamp_High","Clamp_Both"])"));
    EXPECT_FALSE(j["members"][14]["enforced"].get<bool>());  // FormatString
    EXPECT_FALSE(j["members"][0].contains("choices"));
}

TEST(TagPropertyCatalogue, ResolveMember) {
    auto tagExists = [](const std::string& p) { return p == "[DEFAULT]Tank1/Level" || p == "[DEFAULT]A.b"; };
    auto custom = [](const std::string&, const std::string& n) { return n == "Color"; };
    struct Case { const char* text; bool withCustom; bool resolved; const char* tag; const char* member; bool isCustom; };
    // A text that is itself a tag resolves with an empty member, so "[DEFAULT]A.b" is not cut at
    // its dot. Otherwise the part after the dot must be a built-in property or, where the custom
    // lookup is given, a custom one.
    const Case cases[] = {
        {"[DEFAULT]Tank1/Level.enghigh", true, true, "[DEFAULT]Tank1/Level", "EngHigh", false},
        {"[DEFAULT]Tank1/Level", true, true, "[DEFAULT]Tank1/Level", "", false},
        {"[DEFAULT]Tank1/Level.Color", true, true, "[DEFAULT]Tank1/Level", "Color", true},
        {"[DEFAULT]Tank1/Level.Color", false, false, "", "", false},
        {"[DEFAULT]Tank1/Level.", true, false, "", "", false},
        {".Level", true, false, "", "", false},
        {"[DEFAULT]Nope.EngHigh", true, false, "", "", false},
        {"[DEFAULT]A.b", true, true, "[DEFAULT]A.b", "", false},
    };
    for (const auto& c : cases) {
        auto r = resolvePropertyMember(c.text, tagExists, c.withCustom ? CustomPropertyExistsFn(custom) : nullptr);
        EXPECT_EQ(r.resolved, c.resolved) << c.text;
        EXPECT_EQ(r.tagPath, c.tag) << c.text;
        EXPECT_EQ(r.member, c.member) << c.text;
        EXPECT_EQ(r.custom, c.isCustom) << c.text;
    }
    EXPECT_FALSE(resolvePropertyMember("[DEFAULT]Tank1/Level", nullptr, nullptr).resolved);
}

TEST(TagScope, ParseMatchAndKeys) {
    struct P { const char* text; bool ok; bool any; const char* provider; const char* path; };
    // Outer spaces and trailing slashes go, and the provider is upper-cased. A missing provider
    // means any provider, while "[P]" names one with an empty path.
    const P parses[] = {
        {"  [plant]Area/ ", true, false, "PLANT", "Area"}, {"[pl ant]x", false, false, "", ""},
        {"Area//", true, true, "", "Area"},                {"", true, true, "", ""},
        {"///", true, true, "", ""},                       {"[p", false, false, "", ""},
        {"[P]", true, false, "P", ""},
    };
    for (const auto& p : parses) {
        auto s = parseTagScope(p.text);
        ASSERT_EQ(s.has_value(), p.ok) << p.text;
        if (!s) continue;
        EXPECT_EQ(s->anyProvider, p.any);
        EXPECT_EQ(s->provider, p.provider);
        EXPECT_EQ(s->path, p.path);
    }
    EXPECT_TRUE(isInTagScope("[PLANT]Area/Pump", *parseTagScope("Area")));
    EXPECT_FALSE(isInTagScope("[PLANT]Area/Pump", *parseTagScope("[OTHER]Area")));
    EXPECT_TRUE(isInTagScope("[plant]Line1/Speed", *parseTagScope("[PLANT]Line1")));
    EXPECT_FALSE(isInTagScope("[PLANT]Line10/Speed", *parseTagScope("Line1")));
    // Even the empty scope, which accepts any provider, excludes a path that has none.
    EXPECT_FALSE(isInTagScope("nobrackets", *parseTagScope("")));
    EXPECT_EQ(tagScopeKey(*parseTagScope("[plant]Area")), "[PLANT]Area");
    EXPECT_EQ(tagScopeKey(*parseTagScope("Area")), "Area");
    // Three levels, from the root to the tag itself, give two keys each, one with the provider and
    // one without: six in all.
    EXPECT_EQ(tagScopesOf("[default]Line1/Speed"),
              (std::vector<std::string>{"[DEFAULT]", "", "[DEFAULT]Line1", "Line1", "[DEFAULT]Line1/Speed",
                                        "Line1/Speed"}));
    EXPECT_TRUE(tagScopesOf("x").empty());
}
