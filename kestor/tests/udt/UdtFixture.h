/*
 * Puts a real UDT manager on a tag manager, a recording expression engine and a project file, so
 * that tests can look at tags, engine calls and saved JSON alike. Construction adds provider
 * PLANT, writes a project without definitions or instances and loads it; a test that wants other
 * content calls writeProject and then open. The helpers expect success, so refusals are tested on
 * udts itself.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/IExpressionEngine.h"
#include "core/TagManagerFixture.h"
#include "core/TagValuePrinter.h"
#include "udt/UdtManager.h"

// Records what the UDT manager asks of the expression engine.
struct FakeExpressionEngine : ostrel::core::IExpressionEngine {
    std::vector<std::string> calls;
    void registerExpression(const std::string& path, const std::string& text) override {
        calls.push_back("register " + path + " = " + text);
    }
    void evaluateInitial(const std::string& path) override { calls.push_back("evaluate " + path); }
    void unregisterByTagPath(const std::string& path) override { calls.push_back("unregister " + path); }
    std::optional<double> evaluateStandalone(const std::string&) override { return std::nullopt; }
};

// A tag manager, a project file and a UDT manager on both.
struct UdtFixture : TagManagerFixture {
    FakeExpressionEngine expressions;
    std::string projectFile = dir / "ostrel_project.json";
    // Declared after expressions, so it is destroyed before the engine it points to.
    std::unique_ptr<ostrel::core::UdtManager> udts;

    UdtFixture() {
        addProvider("PLANT");
        writeProject(R"({"schemaVersion":5,"providers":[]})");
        open();
    }

    // Swaps the UDT manager alone: the tag manager and the recorded calls carry over into the next
    // load.
    void open() {
        udts = std::make_unique<ostrel::core::UdtManager>(manager.get(), &expressions, projectFile);
        udts->load();
    }
    // The temporary stream closes at the end of the statement, so a following open() reads the
    // whole text.
    void writeProject(const std::string& text) { std::ofstream(projectFile, std::ios::binary) << text; }
    std::string projectText() {
        std::ifstream in(projectFile, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    nlohmann::json project() { return nlohmann::json::parse(projectText()); }

    static ostrel::core::UdtDefinition definitionOf(const char* text) {
        ostrel::core::UdtDefinition d;
        std::vector<std::string> errors;
        EXPECT_TRUE(ostrel::core::UdtManager::parseDefinition(nlohmann::json::parse(text), d, errors))
            << (errors.empty() ? "" : errors.front());
        return d;
    }
    void define(const char* text) {
        std::string error;
        ASSERT_TRUE(udts->createDefinition(definitionOf(text), error)) << error;
    }
    void instantiate(const std::string& path, const std::string& type) {
        std::string error;
        ASSERT_TRUE(udts->createInstance(path, type, error)) << error;
    }
    // An absent tag gives nullopt, which differs from a tag holding false or 0:
    // EXPECT_FALSE(valueOf(p)) tests absence.
    std::optional<ostrel::core::TagValue> valueOf(const std::string& path) {
        auto s = manager->readTag(path);
        return s ? std::optional(s->value) : std::nullopt;
    }
};
