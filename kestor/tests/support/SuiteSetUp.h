#pragma once
// gtest skips every test of a suite whose SetUpTestSuite threw, and ctest then
// counts them as skipped rather than failed. Suites keep the error instead and
// each test fails with it.

#include <exception>
#include <string>

#include <gtest/gtest.h>

namespace ostrel::test {

template <class SetUp>
void suiteSetUp(std::string& error, SetUp&& setUp) noexcept {
    error.clear();
    try {
        setUp();
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "unknown exception";
    }
}

}  // namespace ostrel::test

// In a fixture's SetUp: fails the test when the suite's set-up failed.
#define OSTREL_ASSERT_SUITE_SET_UP(error) \
    if (!(error).empty()) FAIL() << "suite set-up failed: " << (error)
