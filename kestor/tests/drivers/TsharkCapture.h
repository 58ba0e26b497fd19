#pragma once
// Wireshark's dissectors as an independent reader of what a protocol fixture saw on the wire.

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/Process.h"

namespace ostrel::test {

// Fails the test when tshark reports a malformed packet or an error in the capture, and
// returns every value tshark decoded for `field` (in packet order, comma lists split), of the
// packets that pass the display `filter` when one is given.
inline std::vector<std::string> tsharkCleanFields(const std::string& capture, const std::string& field,
                                                  const std::string& filter = {}) {
    const std::string tshark = "/usr/bin/tshark";
    if (::access(tshark.c_str(), X_OK) != 0) {
        ADD_FAILURE() << "tshark is not installed (./dev.sh env)";
        return {};
    }
    TempDir home;
    const std::map<std::string, std::string> env{{"HOME", home.path()}};
    const auto expert = runProcess({tshark, "-n", "-r", capture, "-q", "-z", "expert"}, env);
    EXPECT_EQ(expert.exitCode, 0) << expert.err;
    EXPECT_EQ(expert.out.find("Errors ("), std::string::npos) << expert.out;
    EXPECT_EQ(expert.out.find("Malformed"), std::string::npos) << expert.out;
    std::vector<std::string> args{tshark, "-n", "-r", capture, "-T", "fields", "-e", field};
    if (!filter.empty()) args.insert(args.end(), {"-Y", filter});
    const auto fields = runProcess(args, env);
    EXPECT_EQ(fields.exitCode, 0) << fields.err;
    std::vector<std::string> decoded;
    std::istringstream lines(fields.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream values(line);
        std::string value;
        while (std::getline(values, value, ','))
            if (!value.empty()) decoded.push_back(value);
    }
    return decoded;
}

}  // namespace ostrel::test
