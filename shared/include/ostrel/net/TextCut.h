#pragma once
// Cutting outside text short for a label, a tool tip, a box or a status line.
#include <QString>
#include <QStringView>

namespace ostrel::tessan {

// Where text cut to at most maxChars ends: the last character boundary there, so neither a
// surrogate pair nor a letter and its combining marks are split. Text that fits ends at its end.
qsizetype characterCutAt(QStringView text, qsizetype maxChars);
// The text when it fits in maxChars, else its start cut at a character boundary and "…".
QString cutWithEllipsis(const QString &text, qsizetype maxChars);
// Whether c ends a line: a line feed, carriage return, line separator (U+2028) or paragraph
// separator (U+2029).
bool isLineBreak(QChar c);
// Where the text's first line ends: at its first line break, else at its end.
qsizetype firstLineEnd(QStringView text);

} // namespace ostrel::tessan
