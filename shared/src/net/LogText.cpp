/*
 * Makes text fit on one log line by escaping line breaks and control characters and cutting it at
 * a length limit. The quoted form adds its quotes after the cut, so they are not counted.
 */
#include "ostrel/net/LogText.h"

namespace ostrel::tessan {

QString logText(const QString &text, int maxChars)
{
    QString out;
    out.reserve(qMin<qsizetype>(text.size(), maxChars) + 8);
    for (const QChar c : text) {
        if (out.size() >= maxChars) {
            // Half a surrogate pair is no character at all.
            if (c.isLowSurrogate() && !out.isEmpty() && out.back().isHighSurrogate())
                out.chop(1);
            out += QStringLiteral("…");
            break;
        }
        const char16_t u = c.unicode();
        if (u == '\n')
            out += QStringLiteral("\\n");
        else if (u == '\r')
            out += QStringLiteral("\\r");
        else if (u == '\t')
            out += QStringLiteral("\\t");
        else if (u < 0x20 || u == 0x7f || u == 0x2028 || u == 0x2029)
            out += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QString quotedLogText(const QString &text, int maxChars)
{
    return QLatin1Char('"') + logText(text, maxChars).replace(QLatin1Char('"'), QStringLiteral("\\\"")) + QLatin1Char('"');
}

} // namespace ostrel::tessan
