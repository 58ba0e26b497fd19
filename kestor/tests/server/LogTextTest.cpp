/*
 * Checks that text bound for the log loses its control bytes and is cut to a length limit.
 */
#include <gtest/gtest.h>

#include "server/LogText.h"

using ostrel::api::sanitizedForLog;

TEST(LogText, DropsControlBytesAndCapsTheLength) {
    EXPECT_EQ(sanitizedForLog("access_denied"), "access_denied");
    EXPECT_EQ(sanitizedForLog("bad\r\n[Kestor] forged line\x1b[31m\x7f"), "bad[Kestor] forged line[31m");
    // The dots come on top of the 200 bytes; exactly 200 stays uncut.
    EXPECT_EQ(sanitizedForLog(std::string(500, 'x')), std::string(200, 'x') + "...");
    EXPECT_EQ(sanitizedForLog(std::string(200, 'x')), std::string(200, 'x'));
    // A cut never splits a UTF-8 character.
    EXPECT_EQ(sanitizedForLog("ab\xc3\xa9\xc3\xa9", 3), "ab...");
}
