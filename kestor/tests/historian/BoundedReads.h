#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "historian/IHistorianBackend.h"

namespace ostrel::historian::test {

// `sql` gives rows n = 1, 2, ... with t a text of 100000 bytes, and fails its statement at a row past
// the twentieth where the backend makes rows only as they are read. Within 1000000 bytes nine rows fit
// (each also counts its names and its number) and the tenth would pass: the read ends there in every
// row form, and the session serves the next read.
inline void expectReadsEndAtTheirByteBudget(IHistorianBackend& backend, const std::string& sql) {
    constexpr std::uint64_t kBudget = 1000000;
    const auto typed = backend.runQueryBounded(sql, {}, kBudget);
    ASSERT_EQ(typed.size(), 9u);
    EXPECT_EQ(typed.back().at("n"), 9);
    EXPECT_EQ(typed.back().at("t").get_ref<const std::string&>().size(), 100000u);
    const auto text = backend.runQueryBounded(sql, kBudget);
    ASSERT_EQ(text.size(), 9u);
    EXPECT_EQ(text.back().at("n"), "9");
    EXPECT_EQ(text.back().at("t").size(), 100000u);
    const auto table = backend.runQueryTable(sql, {}, {}, kBudget);
    ASSERT_EQ(table.rows.size(), 9u);
    EXPECT_TRUE(table.truncated);
    EXPECT_EQ(table.rows.back().at(0), 9);
    // A bound the rows stay within cuts nothing.
    EXPECT_FALSE(backend.runQueryTable("SELECT 1 AS one", {}, {}, 11).truncated);
    EXPECT_EQ(backend.runQueryBounded("SELECT 1 AS one", {}, 11).size(), 1u);
    EXPECT_EQ(backend.runQueryBounded("SELECT 1 AS one", {}, 10).size(), 0u);
    EXPECT_EQ(backend.runQuery("SELECT 2 AS two", {}).at(0).at("two"), 2);
    // A NULL counts 8 bytes in every row form: "v" and its NULL take 9.
    for (const auto& [budget, rows] : {std::pair<std::uint64_t, std::size_t>{9, 1}, {8, 0}}) {
        SCOPED_TRACE(budget);
        EXPECT_EQ(backend.runQueryBounded("SELECT NULL AS v", {}, budget).size(), rows);
        EXPECT_EQ(backend.runQueryBounded("SELECT NULL AS v", budget).size(), rows);
        EXPECT_EQ(backend.runQueryTable("SELECT NULL AS v", {}, {}, budget).rows.size(), rows);
    }
}

// `sql` gives the rows above with no end in sight: each row form cut at 1000000 bytes returns its
// nine rows without reading the rest off; `after` then checks the session the backend is left with.
inline void expectCutReadsLeaveTheRestUnread(IHistorianBackend& backend, const std::string& sql,
                                             const std::function<void()>& after) {
    constexpr std::uint64_t kBudget = 1000000;
    const std::vector<std::pair<const char*, std::function<std::size_t()>>> forms{
        {"typed rows", [&] { return backend.runQueryBounded(sql, {}, kBudget).size(); }},
        {"text rows", [&] { return backend.runQueryBounded(sql, kBudget).size(); }},
        {"table", [&] { return backend.runQueryTable(sql, {}, {}, kBudget).rows.size(); }},
    };
    for (const auto& [form, read] : forms) {
        SCOPED_TRACE(form);
        auto rows = std::async(std::launch::async, read);
        const bool ended = rows.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
        if (!ended) backend.cancelCallerStatement();  // the rest was being read off: end it so the test can
        ASSERT_TRUE(ended) << "the rest of the answer was read off";
        EXPECT_EQ(rows.get(), 9u);
        after();
    }
}

}  // namespace ostrel::historian::test
