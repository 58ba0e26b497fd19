/*
 * Checks how template documents are parsed and how their ids, placeholders and thumbnails are
 * validated. parseTemplate fills a summary and returns 0, or returns a numbered error that
 * templateParseErrorText can put into words. The remaining helpers are called on their own with
 * values just inside and just outside their limits.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "templates/TemplateFormat.h"

namespace ostrel::templates {
namespace {

using nlohmann::json;

TEST(TemplateFormat, ParseErrorsComeInOrder) {
    struct Case {
        const char* doc;
        int code;
    };
    // A document with several faults reports the first one reached. A lone non-object screen gives
    // 4, but in the case for code 6 the entry before the 5 is faulty itself, so its error wins.
    // Screen names compare by exact case: two called "Main" give 7, while "Main" and "main" are
    // accepted.
    const std::vector<Case> cases = {
        {R"([])", 1},
        {R"({"name":""})", 2},
        {R"({"name":"T","screens":null})", 3},
        {R"({"name":"T","screens":[1]})", 4},
        {R"({"name":"T","screens":[{"root":{}}]})", 5},
        {R"({"name":"T","screens":[{"name":"A"},5]})", 6},
        {R"({"name":"T","screens":[{"name":"Main","root":{}},{"name":"Main","root":{}}]})", 7},
        {R"({"name":"T","tags":null})", 8},
        {R"({"name":"T","template":null})", 9},
        {R"({"name":"T","template":{"kind":"Screen"}})", 9},
        {R"({"name":"T","template":{"category":"a\tb"}})", 9},
        {R"({"name":"T","template":{"layouts":["tablet"]}})", 9},
        {R"({"name":"T","template":{"placeholders":["1a"]}})", 9},
        {R"({"name":"T","screens":[{"name":"Main","root":{}},{"name":"main","root":{}}],"pageConfigs":null})", 0},
    };
    for (const auto& c : cases) {
        // A fresh summary per case keeps an id from an earlier success from hiding a failure. The
        // id must be filled exactly when the code is 0.
        TemplateSummary s;
        EXPECT_EQ(parseTemplate("t", json::parse(c.doc), s), c.code) << c.doc;
        EXPECT_EQ(s.id.empty(), c.code != 0) << c.doc;
    }
    EXPECT_EQ(templateParseErrorText(7), "two screens share a name");
    EXPECT_EQ(templateParseErrorText(42), "unknown");

    TemplateSummary s;
    // Parsing succeeds although two values are not kept: "Daylight" comes back as an empty design
    // language and "Company" as the source "ostrel". A category of 48 characters is accepted.
    ASSERT_EQ(parseTemplate("t", json::parse(R"({"name":"T","designLanguage":"Daylight",
        "template":{"source":"Company","category":")" + std::string(48, 'c') + R"(","kind":"component"}})"),
                            s),
              0);
    EXPECT_EQ(s.designLanguage, "");
    EXPECT_EQ(s.source, "ostrel");
    EXPECT_EQ(s.kind, "component");
    EXPECT_EQ(s.screenCount, 0u);
}

TEST(TemplateFormat, IdsPlaceholdersAndThumbnails) {
    // 64 characters pass and 65 do not. Names that merely resemble Windows device names, such as
    // "com10" or "console", are allowed.
    for (const auto& id : {std::string("a"), std::string(64, 'x'), std::string("aux1"), std::string("com10"),
                           std::string("com0"), std::string("console")})
        EXPECT_TRUE(isValidTemplateId(id)) << id;
    // Device names are refused whatever their case and even with an extension, as "COM3.old"
    // shows.
    for (const auto& id : {std::string(""), std::string(65, 'x'), std::string("a..b"), std::string(".a"),
                           std::string("a."), std::string("x y"), std::string("aux"), std::string("COM3.old"),
                           std::string("Nul")})
        EXPECT_FALSE(isValidTemplateId(id)) << id;

    struct Derive {
        std::string name, id;
    };
    // Letters are lowered, runs of other characters become one hyphen, and hyphens at the ends are
    // dropped, so ": " gives one hyphen and the closing bracket none. The four non-ASCII bytes
    // also collapse into one. The literal is split before "e" because that letter would otherwise
    // extend the hex escape. Long names are cut to 48 characters.
    for (const auto& c : std::vector<Derive>{{"Line 2: Boiler (main)", "line-2-boiler-main"},
                                             {"My_Template.Rev", "my-template-rev"},
                                             {"", "template"},
                                             {"***", "template"},
                                             {"Nul", "nul-template"},
                                             {"Gr\xC3\xB6\xC3\x9F" "e 1", "gr-e-1"},
                                             {std::string(60, 'A'), std::string(48, 'a')}})
        EXPECT_EQ(deriveTemplateId(c.name), c.id) << c.name;

    // Text after the placeholder must start with a slash and contain no further braces, otherwise
    // the result is empty.
    for (const auto& [text, name] : std::vector<std::pair<std::string, std::string>>{{"{{a}}", "a"},
                                                                                      {"{{}}", ""},
                                                                                      {"{{1a}}", ""},
                                                                                      {"{{a}}x", ""},
                                                                                      {"{{a}}/b{c}", ""},
                                                                                      {"{{a}}/b/c", "a"},
                                                                                      {"{{a}}}}", ""}})
        EXPECT_EQ(placeholderOfString(text), name) << text;
    // Arrays and objects are both searched. Names keep the order of first appearance, and the
    // second "line" is dropped.
    EXPECT_EQ(collectPlaceholders(json::parse(R"(["{{line}}",{"z":"{{area}}/x"},"{{line}}/y"])")),
              (std::vector<std::string>{"line", "area"}));

    const std::string png("\x89PNG\r\n\x1a\n", 8);
    // An empty thumbnail is accepted, so a template can do without one.
    EXPECT_EQ(validateThumbnail(""), "");
    // The signature takes 8 bytes, so this totals exactly the maximum and the next case is one
    // byte over.
    EXPECT_EQ(validateThumbnail(png + std::string(kMaxThumbnailBytes - 8, 'x')), "");
    EXPECT_EQ(validateThumbnail(png + std::string(kMaxThumbnailBytes - 7, 'x')), "thumbnail is larger than 512 KB");
    // Seven of the eight signature bytes are not enough to count as PNG.
    EXPECT_EQ(validateThumbnail(png.substr(0, 7)), "thumbnail is not a PNG image");
}

}  // namespace
}  // namespace ostrel::templates
