#pragma once
// Wireshark's DNP3 dissector as an independent reader of what crossed the wire.

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "drivers/dnp3/Dnp3Outstation.h"
#include "support/Process.h"

namespace ostrel::test {

// Fails the test when tshark finds a malformed frame, an error or a bad CRC in the
// outstation's capture, or decodes other application functions than the outstation saw.
inline void expectCleanDnp3Capture(Dnp3Outstation& outstation) {
    const std::string tshark = "/usr/bin/tshark";
    ASSERT_EQ(::access(tshark.c_str(), X_OK), 0) << "tshark is not installed (./dev.sh env)";
    TempDir home;
    const std::map<std::string, std::string> env{{"HOME", home.path()}};
    const auto expert = runProcess({tshark, "-n", "-r", outstation.capturePath(), "-q", "-z", "expert"}, env);
    ASSERT_EQ(expert.exitCode, 0) << expert.err;
    // A bad link CRC is only a warning to tshark: any checksum report fails.
    EXPECT_EQ(expert.out.find("Checksum"), std::string::npos) << expert.out;
    if (expert.out.find("Errors (") != std::string::npos || expert.out.find("Malformed") != std::string::npos) {
        // Wireshark 4.4's dissector throws on a header-only NACK, a valid frame: that one report
        // is let through, nothing else.
        const auto offending = runProcess({tshark, "-n", "-r", outstation.capturePath(), "-V", "-Y",
                                           "_ws.expert.severity == error && !(dnp3.ctl.secfunc == 1 && dnp3.len == 5)"},
                                          env);
        ASSERT_EQ(offending.exitCode, 0) << offending.err;
        EXPECT_EQ(offending.out, "") << expert.out;
    }

    const auto fields = runProcess(
        {tshark, "-n", "-r", outstation.capturePath(), "-T", "fields", "-e", "dnp3.al.func"}, env);
    ASSERT_EQ(fields.exitCode, 0) << fields.err;
    std::vector<int> decoded;
    std::istringstream lines(fields.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream values(line);
        std::string value;
        while (std::getline(values, value, ','))
            if (!value.empty()) decoded.push_back(std::stoi(value));
    }
    EXPECT_EQ(decoded, outstation.capturedFunctions()) << fields.out;
}

}  // namespace ostrel::test
