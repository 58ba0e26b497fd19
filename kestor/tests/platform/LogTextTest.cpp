#include <gtest/gtest.h>

#include "platform/LogText.h"

using ostrel::platform::sanitizedForLog;

TEST(LogText, EscapesControlBytesAndCapsTheLength) {
    EXPECT_EQ(sanitizedForLog("access_denied"), "access_denied");
    // A forged line stays on the line it was written into.
    EXPECT_EQ(sanitizedForLog("bad\r\n[Kestor] User 'admin' logged in\x1b[31m\x7f\\"),
              "bad\\r\\n[Kestor] User 'admin' logged in\\x1b[31m\\x7f\\\\");
    EXPECT_EQ(sanitizedForLog(std::string(500, 'x')), std::string(200, 'x') + "...");
    EXPECT_EQ(sanitizedForLog(std::string(200, 'x')), std::string(200, 'x'));
    EXPECT_EQ(sanitizedForLog(std::string(10 * 1024 * 1024, '\n')).size(), 200u + 3);
    // A cut never splits a UTF-8 character or an escape.
    EXPECT_EQ(sanitizedForLog("ab\xc3\xa9\xc3\xa9", 3), "ab...");
    EXPECT_EQ(sanitizedForLog("ab\n", 3), "ab...");
}
