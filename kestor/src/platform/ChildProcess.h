#pragma once
// Runs another program directly (no shell), with a deadline.

#include <chrono>
#include <string>
#include <vector>

namespace ostrel::platform {

// Runs argv[0] (looked up on PATH) with the given arguments, standard input
// from /dev/null and its output passed through. Returns its exit code, or -1
// when it could not be started, was killed by a signal, or was still running
// at the deadline (it is then killed).
int runProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

}  // namespace ostrel::platform
