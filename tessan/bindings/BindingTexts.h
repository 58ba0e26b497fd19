#pragma once
// The texts of the binding previews and the checks the binding editor makes
// itself: value texts, the format pattern check, brace and reference scanning
// of expressions, and the diagnosis of a failed history read.
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace ostrel::tessan {

// A value as the previews show it: null, true/false, "text" in quotes, numbers short.
QString formatPreviewValue(const QVariant &value);
// NaN, Infinity, integers below 10^15 in decimal, a 32-bit float as written, else the shortest exact text.
QString formatPreviewNumber(double x);
// The literal that stands for a live value in an expression sent to the gateway.
QString formatTagValueText(const QVariant &value);
// The chain preview's lines ("Raw: …", "T1 (Map): …", "Final: …", "Warning: …").
QString formatTransformPreview(const QJsonObject &answer);
// "Step T<n>: <error>" of the first failed step of an answer, else empty.
QString firstStepError(const QJsonObject &answer);
// One warning sentence about a number or date pattern, or empty.
QString patternWarning(const QString &pattern);
// The text a field shows for a stored JSON value: null as empty, a list or an object as compact JSON.
QString storedFieldText(const QVariant &stored);
// What a field loaded from a stored value writes: that value while the field still shows it, else
// the text typed. The gateway reads a stored number, boolean or null other than its text.
QVariant keptOrText(const QVariant &stored, const QString &text);
// "an Expression", "a Tag": the article by the first letter.
QString withIndefiniteArticle(const QString &text);

// Unbalanced braces outside quotes, with their position; empty when there is none.
QString checkBraces(const QString &expression);
// "line L, column C" in a text of several lines, else "column C".
QString textPosition(const QString &text, qsizetype index);
// {[PROVIDER]path} and tag("path") references, each once, in order.
QStringList tagReferencesIn(const QString &expression);
// {A.b} references without brackets, each once, in order.
QStringList componentReferencesIn(const QString &expression);
// Replaces {R}, tag("R") and tag('R') of each reference by its literal.
QString substituteReferences(QString expression, const QList<QPair<QString, QString>> &literals);

enum class HistoryFailureKind : int { UnknownProvider = 0, TagNotFound = 1, NotHistorized = 2 };
struct HistoryFailure {
    HistoryFailureKind kind = HistoryFailureKind::TagNotFound;
    QString text;
};
// Why a history read of the path failed, given the tag paths the gateway has.
HistoryFailure diagnoseHistoryFailure(const QString &path, const QStringList &paths);

} // namespace ostrel::tessan
