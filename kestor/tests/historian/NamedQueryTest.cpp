/*
 * Pins down the steps between a named query in the project file and the rows its caller gets.
 * NamedQueryIndex finds the definition, the parameter functions turn given values and declared
 * defaults into typed ones, and QueryExecutor checks the text, joins a row cap and runs it on a
 * SQLite connection. The tests exercise these steps apart, many as tables of input and exact
 * result, so a reworded error or a changed space in capped SQL fails them. Tests that need a
 * database create their own file in a temporary directory and share no connection.
 */
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <stop_token>

#include "config/ConfigDocument.h"
#include "historian/NamedQueryIndex.h"
#include "historian/NamedQueryParameters.h"
#include "historian/QueryExecutor.h"
#include "support/LogCapture.h"
#include "support/Process.h"
#include "support/TestFiles.h"

using ostrel::reporting::QueryExecutor;
using namespace ostrel::api::named_query_detail;
using nlohmann::json;

// Keywords are matched on word boundaries, not on what they mean in the statement: "updated_at"
// passes though it contains UPDATE, while the plain function call replace(...) is refused. A digit
// does not shield a keyword, so "1DROP" is refused as well. A semicolon is accepted at the end of
// the text or inside quotes, but not between two statements.
TEST(QueryExecutor, ValidateRefusesAnythingButOneSelect) {
    // The second member is the whole expected error text; an empty one means the statement is
    // accepted.
    const std::pair<const char*, const char*> cases[] = {
        {"select 1", ""},
        {"  /* c */ SELECT * FROM t", ""},
        {"SELECT * FROM t; ", ""},
        {"SELECT 'a;b', \"x;y\" FROM t", ""},
        {"SELECT updated_at FROM t", ""},
        {"", "QueryExecutor: empty SQL"},
        {"WITH x AS (SELECT 1) SELECT * FROM x", "QueryExecutor: only SELECT statements are allowed"},
        {"(SELECT 1)", "QueryExecutor: only SELECT statements are allowed"},
        {"SELECTED", "QueryExecutor: malformed SELECT keyword"},
        {"SELECT/**/x", "QueryExecutor: malformed SELECT keyword"},
        {"SELECT 1; SELECT 2", "QueryExecutor: statement chaining (;) not allowed"},
        {"SELECT replace(a, 'x', 'y') FROM t", "QueryExecutor: blocked keyword 'REPLACE'"},
        {"SELECT 1DROP", "QueryExecutor: blocked keyword 'DROP'"},
    };
    for (const auto& [sql, message] : cases)
        EXPECT_EQ(ostrel::test::errorOf([&] { QueryExecutor::validate(sql); }),
                  std::string(message).empty() ? "(no error)" : message)
            << sql;
}

TEST(QueryExecutor, ParametersAndLimit) {
    // Four of the colons name no new parameter: ':b' is inside a literal, the second :a is a
    // repeat, 10:30 has a digit after the colon, and :d sits in a comment. The names come back in
    // order of first appearance.
    EXPECT_EQ(QueryExecutor::parameterNames("SELECT :a, ':b', :a, 10:30, :c -- :d"),
              (std::vector<std::string>{"a", "c"}));
    // The cap goes in front of the closing semicolon, and the blanks around that semicolon are
    // dropped; appended after it, the LIMIT would be a second statement.
    EXPECT_EQ(QueryExecutor::applyLimit("SELECT 1 ;  ", 50000), "SELECT 1 LIMIT 50000;");
    // A text ending inside a comment is still capped.
    EXPECT_EQ(QueryExecutor::applyLimit("SELECT 1 -- trailing", 5), "SELECT 1 LIMIT 5");
}

// Only a LIMIT of the outermost query keeps the cap out: one in a sub-query or a common table
// expression bounds that part alone, and one in a literal, a comment or a quoted name is none.
TEST(QueryExecutor, TheCapJoinsEveryQueryWithoutAnOuterLimit) {
    const struct {
        const char* sql;
        const char* capped;  // nullptr: unchanged
        // Says whether dollar quotes delimit literals, as on PostgreSQL, and changes the result
        // for the same text. "SELECT $$ -- $$ AS a FROM t" keeps its whole text when true; when
        // false the "--" starts a comment, so all that is left to cap is "SELECT $$".
        bool dollarQuotes = false;
    } cases[] = {
        {"SELECT * FROM (SELECT a FROM t LIMIT 50)", "SELECT * FROM (SELECT a FROM t LIMIT 50) LIMIT 9"},
        {"SELECT a FROM t WHERE a IN (SELECT a FROM t LIMIT 50);", "SELECT a FROM t WHERE a IN (SELECT a FROM t LIMIT 50) LIMIT 9;"},
        {"SELECT a FROM t LIMIT 3", nullptr},
        {"select a from t limit 3;", nullptr},
        {"SELECT * FROM (SELECT a FROM t LIMIT 50) s LIMIT 3", nullptr},
        {"SELECT a FROM t LIMIT 2 OFFSET 95", nullptr},
        {"SELECT 'no LIMIT 3 here' AS a FROM t", "SELECT 'no LIMIT 3 here' AS a FROM t LIMIT 9"},
        {"SELECT a /* LIMIT 3 */ FROM t -- LIMIT 3", "SELECT a  FROM t LIMIT 9"},
        {"SELECT a AS \"limit\" FROM t", "SELECT a AS \"limit\" FROM t LIMIT 9"},
        {"SELECT a AS [limit] FROM t", "SELECT a AS [limit] FROM t LIMIT 9"},
        {"WITH c AS (SELECT a FROM t LIMIT 50) SELECT a FROM c", "WITH c AS (SELECT a FROM t LIMIT 50) SELECT a FROM c LIMIT 9"},
        {"WITH c AS (SELECT a FROM t) SELECT a FROM c LIMIT 3", nullptr},
        {"SELECT a FROM t ORDER BY a DESC", "SELECT a FROM t ORDER BY a DESC LIMIT 9"},
        {"SELECT a FROM (SELECT a FROM t ORDER BY a LIMIT 50) ORDER BY a DESC",
         "SELECT a FROM (SELECT a FROM t ORDER BY a LIMIT 50) ORDER BY a DESC LIMIT 9"},
        {"SELECT a FROM t FETCH FIRST 3 ROWS ONLY", nullptr},
        // On PostgreSQL dollar-quoted bodies are literals; text whose nesting cannot be followed (an escape the scan
        // does not know) is left as it is rather than given a second LIMIT.
        {"SELECT $$:-($$ AS face, v FROM t ORDER BY v LIMIT 10", nullptr, true},
        {"SELECT $f$ ( LIMIT $f$ AS face, v FROM t", "SELECT $f$ ( LIMIT $f$ AS face, v FROM t LIMIT 9", true},
        {"SELECT 'a\\'' AS p, '(' AS q, 'b\\'' AS r FROM t LIMIT 5", nullptr},
        // Comment marks in a dollar-quoted body are its text.
        {"SELECT $$ -- $$ AS a FROM t", "SELECT $$ -- $$ AS a FROM t LIMIT 9", true},
        {"SELECT $$ -- $$ AS a FROM t LIMIT 3", nullptr, true},
        {"SELECT $b$ /* $b$ AS a FROM t LIMIT 3", nullptr, true},
        // Where "$q$" is a name, not a quote, a comment after it is still a comment.
        {"SELECT x AS $q$ FROM t -- $q$", "SELECT x AS $q$ FROM t LIMIT 9"},
        {"SELECT $q$ FROM t /* $q$ */", "SELECT $q$ FROM t LIMIT 9"},
        {"SELECT x AS $q$ FROM t -- $q$ LIMIT 3", "SELECT x AS $q$ FROM t LIMIT 9"},
        {"SELECT $$ -- $$ AS a FROM t", "SELECT $$ LIMIT 9"},
        // A literal whose end depends on whether a backslash escapes: its comments cannot be told apart.
        {"SELECT 'a\\' -- ' AS x FROM t", nullptr},
        // LIMIT and FETCH as names, where no clause can stand, leave the cap to join.
        {"SELECT fetch FROM t", "SELECT fetch FROM t LIMIT 9"},
        {"SELECT t.limit FROM t", "SELECT t.limit FROM t LIMIT 9"},
        {"SELECT a AS limit, b AS fetch FROM t", "SELECT a AS limit, b AS fetch FROM t LIMIT 9"},
        {"SELECT a, limit FROM t ORDER BY limit", "SELECT a, limit FROM t ORDER BY limit LIMIT 9"},
        {"SELECT a FROM t ORDER BY t.limit LIMIT 3", nullptr},
        {"SELECT a FROM t WHERE a = 1 LIMIT 3", nullptr},
        {"SELECT 1 LIMIT 1", nullptr},
        {"SELECT a FROM t LIMIT (SELECT 3)", nullptr},
        {"SELECT a FROM t LIMIT :n", nullptr},
        {"SELECT a FROM t ORDER BY a FETCH NEXT 3 ROWS ONLY", nullptr},
        // Statements that are not queries are left as they are.
        {"EXPLAIN SELECT a FROM t", nullptr},
        {"WITH c AS (SELECT a FROM t LIMIT 1) DELETE FROM t WHERE a IN (SELECT a FROM c)", nullptr},
        {"PRAGMA table_info(t)", nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QueryExecutor::applyLimit(c.sql, 9, c.dollarQuotes), c.capped ? c.capped : c.sql) << c.sql;

    // What SQLite gives for them: the cap where it joined, the query's own smaller limit where it had one.
    ostrel::test::TempDir dir;
    // The directory object is declared before the connection, so the connection is destroyed first
    // and the file is closed by the time the directory goes.
    SQLite::Database db(dir / "q.db", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // Fills t with 1 to 100, the same number in both columns, so a query on the column named fetch
    // has the same expected values as one on a.
    db.exec("CREATE TABLE t (a INTEGER, fetch INTEGER); WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM "
            "c WHERE n < 100) INSERT INTO t SELECT n, n FROM c");
    // The first value shows where the cap landed, which the row count alone cannot. In the last
    // sub-query case the inner query yields 1 to 50 and the outer one starts at 50; a cap applied
    // to the inner query instead would make it start at 9. With OFFSET 95 the two rows are 96 and
    // 97.
    const struct {
        const char* sql;
        int rows;
        int first;
    } runs[] = {
        {"SELECT * FROM (SELECT a FROM t LIMIT 50)", 9, 1},
        {"SELECT * FROM (SELECT a FROM t LIMIT 50) s LIMIT 3", 3, 1},
        {"SELECT a FROM t LIMIT 2 OFFSET 95", 2, 96},
        {"WITH c AS (SELECT a FROM t LIMIT 50) SELECT a FROM c", 9, 1},
        {"SELECT a FROM t ORDER BY a DESC", 9, 100},
        {"SELECT a FROM (SELECT a FROM t ORDER BY a LIMIT 50) ORDER BY a DESC", 9, 50},
        {"SELECT fetch FROM t", 9, 1},
        {"SELECT t.fetch FROM t ORDER BY fetch DESC", 9, 100},
    };
    for (const auto& r : runs) {
        // Preparing the capped text makes SQLite parse it, so a LIMIT joined in the wrong place
        // throws here even if the string comparison above expected it.
        SQLite::Statement q(db, QueryExecutor::applyLimit(r.sql, 9));
        int rows = 0;
        int first = 0;
        while (q.executeStep())
            if (rows++ == 0) first = q.getColumn(0).getInt();
        EXPECT_EQ(rows, r.rows) << r.sql;
        EXPECT_EQ(first, r.first) << r.sql;
    }
}

TEST(QueryExecutor, RowsAsJsonAndTheCapHolds) {
    ostrel::test::TempDir dir;
    SQLite::Database db(dir / "q.db", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // The columns have no declared type, so SQLite keeps each value as it was inserted: integer,
    // NULL and real in v, blob and text in b.
    db.exec("CREATE TABLE t (v, b); INSERT INTO t VALUES (1, x'00ff10'), (NULL, x''), (2.5, 'txt')");
    // Twenty rows that the filter v < 3 drops, but that bring the table to 23 rows, more than the
    // cap of 10 used below.
    for (int i = 0; i < 20; ++i) db.exec("INSERT INTO t VALUES (9, NULL)");
    // NULL < 3 is not true in SQL, so the NULL row comes back only through the IS NULL arm; with 1
    // and 2.5 that makes three rows. The second v column repeats a name on purpose.
    ostrel::reporting::NamedQueryRequest r{"SELECT v, b, v AS v FROM t WHERE v IS NULL OR v < :max", {{"max", 3}}, 10};
    auto rows = QueryExecutor::execute(db, r);
    ASSERT_EQ(rows.size(), 3u);
    // Blobs are returned as base64: the bytes 00 ff 10 split into the six-bit groups 0, 15, 60 and
    // 16, which are the characters A, P, 8 and Q. An empty blob gives an empty string, not null.
    EXPECT_EQ(rows[0]["b"], "AP8Q");
    EXPECT_EQ(rows[1]["b"], "");
    EXPECT_TRUE(rows[1]["v"].is_null());
    EXPECT_EQ(rows[2]["v"], 2.5);
    // The query's own LIMIT 100 keeps applyLimit from adding one, so the request's limit of 10 has
    // to be enforced while the rows are read.
    r = {"SELECT * FROM t LIMIT 100", {}, 10};
    EXPECT_EQ(QueryExecutor::execute(db, r).size(), 10u);
    r = {"SELECT :missing", {}, 10};
    EXPECT_EQ(ostrel::test::errorOf([&] { QueryExecutor::execute(db, r); }),
              "QueryExecutor: missing value for parameter ':missing'");
}

// A query that never yields a row (an endless recursive count) still ends: at its deadline, or
// at once when its caller stops; a large result is cut at its caps and says so.
TEST(QueryExecutor, DeadlineStopAndCapsBoundEveryQuery) {
    ostrel::test::TempDir dir;
    SQLite::Database db(dir / "q.db", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // The outer count(*) has to consume the endless recursion before it can give its first row. A
    // check made between rows would never run, so the interruption has to reach SQLite inside a
    // single step.
    const std::string endless =
        "SELECT count(*) FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c)";
    ostrel::reporting::NamedQueryRequest r{endless, {}, 10};
    r.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    // Caught by type rather than through errorOf, because the test also needs stopped(), which
    // tells a caller's stop from a passed deadline.
    try {
        QueryExecutor::run(db, r);
        ADD_FAILURE() << "the endless query returned";
    } catch (const ostrel::reporting::QueryInterruptedError& e) {
        EXPECT_FALSE(e.stopped());
        EXPECT_STREQ(e.what(), "QueryExecutor: the query did not finish within its time limit");
    }
    std::stop_source stop;
    // Requested before the query starts, so the outcome does not hang on thread timing.
    stop.request_stop();
    // The first run's deadline has already passed; left in place, it could end this run too and
    // hide whether the stop works.
    r.deadline.reset();
    r.stop = stop.get_token();
    try {
        QueryExecutor::run(db, r);
        ADD_FAILURE() << "the stopped query returned";
    } catch (const ostrel::reporting::QueryInterruptedError& e) {
        EXPECT_TRUE(e.stopped());
    }
    // The connection is usable again: the check is gone with the call.
    EXPECT_EQ(QueryExecutor::execute(db, {"SELECT 7 AS n", {}, 10})[0]["n"], 7);

    // Thirty rows of exactly ten characters each, such as 0000000001, so the byte caps below can
    // be worked out by hand.
    db.exec("CREATE TABLE t (v TEXT); WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 30) "
            "INSERT INTO t SELECT printf('%010d', x) FROM c");
    const struct {
        std::uint64_t maxRows;
        std::uint64_t maxBytes;
        std::size_t rows;
        bool truncated;
    } caps[] = {{30, 0, 30, false}, {29, 0, 29, true}, {100, 11 * 10, 10, true}, {100, 11 * 30, 30, false}};
    for (const auto& c : caps) {
        // The LIMIT 1000 is far above the 30 rows, so any cut comes from the request's caps and
        // not from the SQL.
        ostrel::reporting::NamedQueryRequest q{"SELECT v FROM t LIMIT 1000", {}, c.maxRows, c.maxBytes};
        const auto result = QueryExecutor::run(db, q);
        EXPECT_EQ(result.rows.size(), c.rows) << c.maxRows << "/" << c.maxBytes;
        EXPECT_EQ(result.truncated, c.truncated) << c.maxRows << "/" << c.maxBytes;
    }
}

TEST(QueryExecutor, ColumnsKeepTheQuerysOrderAndRepeatedNames) {
    ostrel::test::TempDir dir;
    SQLite::Database db(dir / "q.db", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    const auto result = QueryExecutor::run(db, {"SELECT 3 AS zeta, 1 AS id, 2 AS id, 4 AS id_2, 5 AS alpha", {}, 10});
    EXPECT_EQ(result.labels, (std::vector<std::string>{"zeta", "id", "id", "id_2", "alpha"}));
    // Labels keep the names as the query wrote them, while keys must be unique to serve as JSON
    // members. The second id becomes id_2, which then collides with the query's real id_2, and
    // that one becomes id_2_2.
    EXPECT_EQ(result.keys, (std::vector<std::string>{"zeta", "id", "id_2", "id_2_2", "alpha"}));
    ASSERT_EQ(result.rows.size(), 1u);
    // A JSON object compares without regard to member order, so the column order is carried by
    // keys and labels, not by the row.
    EXPECT_EQ(result.rows[0], (json{{"zeta", 3}, {"id", 1}, {"id_2", 2}, {"id_2_2", 4}, {"alpha", 5}}));
}

// A query is written in the project file, often over several lines: its log line stays one line.
TEST(QueryExecutor, TheQueryReachesTheLogEscaped) {
    ostrel::test::TempDir dir;
    SQLite::Database db(dir / "q.db", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    LogCapture log;
    QueryExecutor::run(db, {"SELECT 'x\n[error] forged'\n  AS a", {}, 10});
    // The doubled backslashes stand for a backslash and the letter n in the log, where the query
    // itself holds a real line break.
    EXPECT_EQ(log.countContaining("[QueryExecutor] Executing: SELECT 'x\\n[error] forged'\\n  AS a"), 1);
    for (const auto& line : log.lines()) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
}

TEST(NamedQueryParameters, CoercionTable) {
    struct Case {
        const char* type;
        json value;
        const char* def;
        json want;
    };
    // Numbers are cut towards zero (-3.9 gives -3), and text is read up to the first character
    // that does not fit, so "42abc" gives 42. A null value falls back on the default: an integer
    // default that does not parse is handed on as text, an empty one gives null, and an unknown
    // boolean word counts as false. The same word given as a value is an error, as checked below.
    const Case cases[] = {
        {"integer", 3.9, "", 3},         {"integer", -3.9, "", -3},        {"integer", "42abc", "", 42},
        {"integer", nullptr, "x7", "x7"}, {"integer", nullptr, "", nullptr}, {"boolean", "YES", "", true},
        {"boolean", 0, "", false},       {"boolean", nullptr, "maybe", false}, {"date", 5, "", "5"},
        {"float", " 2.5e1x", "", 25.0},  {"string", true, "", "true"},
    };
    // nlohmann::json compares integers and floats by value, so this table does not tell 3 from
    // 3.0.
    for (const auto& c : cases) EXPECT_EQ(coerceQueryParameter("p", c.type, c.def, c.value), c.want) << c.type;
    EXPECT_EQ(ostrel::test::errorOf([] { coerceQueryParameter("p", "integer", "", "abc"); }),
              "parameter 'p' not an integer");
    EXPECT_EQ(ostrel::test::errorOf([] { coerceQueryParameter("p", "boolean", "", "maybe"); }),
              "parameter 'p' not a boolean");
    EXPECT_EQ(ostrel::test::errorOf([] { coerceQueryParameter("p", "string", "", json::array()); }),
              "parameter 'p' expected string-like value");
    const json query = {{"parameters", json::array({{{"name", "a"}, {"type", "integer"}, {"defaultValue", "4"}},
                                                    {{"name", ""}, {"type", "integer"}}})}};
    // The caller's "b" is not declared and is dropped, the declaration with an empty name is
    // skipped, and "a", which the caller left out, takes its default "4" converted to the integer
    // 4.
    const auto values = parseQueryParameters(query, json{{"b", 1}});
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values.at("a"), 4);
}

TEST(NamedQueryIndex, ReloadsOnlyWhenTheProjectChanges) {
    ostrel::test::TempDir dir;
    const std::string file = dir / "ostrel_project.json";
    auto write = [&](const json& doc) { ostrel::config::writeConfigRootFile(file, doc); };
    write({{"projects", json::array({{{"name", "P"},
                                      {"requireAuth", true},
                                      {"namedQueries", json::array({{{"name", "q"}, {"sql", "SELECT 1"}}})}},
                                     {{"name", "P"}, {"namedQueries", json::array({{{"name", "other"}}})}}})}});
    auto index = ostrel::core::NamedQueryIndex::forConfigFile(file);
    // The "/./" spelling names the same file and must lead to the same index, not to a second one
    // with its own copy.
    EXPECT_EQ(index, ostrel::core::NamedQueryIndex::forConfigFile(dir.path() + "/./ostrel_project.json"));
    auto found = index->find("P", "q");
    EXPECT_TRUE(found.projectFound);
    EXPECT_TRUE(found.requireAuth);
    EXPECT_EQ((*found.query)["sql"], "SELECT 1");
    EXPECT_FALSE(index->find("P", "other").query);  // only the first project of a name answers
    // findByName also reaches queries that find cannot: this one belongs to the second project
    // named P.
    EXPECT_TRUE(index->findByName("other"));
    EXPECT_FALSE(index->find("p", "q").projectFound);

    write({{"projects", json::array({{{"name", "P"}, {"namedQueries", json::array({{{"name", "q"}, {"sql", "SELECT 2"}}})}}})}});
    // Advanced after the new file is in place, so the next lookup reloads the new text.
    ostrel::config::advanceConfigWriteGeneration();
    found = index->find("P", "q");
    // The rewritten project has no requireAuth member, and an absent one reads as false.
    EXPECT_FALSE(found.requireAuth);
    EXPECT_EQ((*found.query)["sql"], "SELECT 2");
}
