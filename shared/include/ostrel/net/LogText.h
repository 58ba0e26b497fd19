#pragma once

#include <QString>

namespace ostrel::tessan {

// Text from the page or the gateway as it may go into a log line: one line,
// control characters escaped, cut to maxChars.
QString logText(const QString &text, int maxChars = 200);
// The same in double quotes.
QString quotedLogText(const QString &text, int maxChars = 200);

} // namespace ostrel::tessan
