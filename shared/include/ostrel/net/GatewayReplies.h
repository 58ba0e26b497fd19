#pragma once
// Helpers every gateway client of both programs uses for its URLs and replies.
#include <QString>

class QNetworkReply;

namespace ostrel::tessan::kestornet {

// Every byte percent-encoded except the unreserved characters, so a name or tag path travels as one segment.
QString encodeSegment(const QString &text);
// Aborts the reply once it announces or receives more than maxBytes; it then finishes with an error.
// It also notes when data last moved, which replyTimedOut reads.
void capReply(QNetworkReply *reply, qint64 maxBytes);
// Aborts the reply once deadlineMs have passed and it has not finished. The transfer timeout only
// notices silence: an answer that trickles in would otherwise keep its caller waiting for good.
void abortAfter(QNetworkReply *reply, int deadlineMs);
// Whether the reply was aborted by abortAfter.
bool replyPastDeadline(const QNetworkReply *reply);
// Whether the reply (capped with capReply) was aborted for being larger than its cap.
bool replyTooLarge(const QNetworkReply *reply);
// Whether the reply (capped with capReply) ended because its transfer time-out passed with no data moving,
// not by abortAfter.
bool replyTimedOut(const QNetworkReply *reply);
// The reply's error text for a person: Qt ends a timed-out transfer as "Operation canceled",
// which reads as if someone had canceled it.
QString replyErrorText(const QNetworkReply *reply);
// A gateway's text as a box or a status line shows it: at most 20 lines of 500 characters,
// an ellipsis where a line or the text was cut.
QString shownReplyText(const QString &text);
// A name or value someone typed, as a sentence quoting it shows it: its first line, at most 200
// characters, an ellipsis where it was cut, so the words saying what is wrong stay in view.
QString shownTypedValue(const QString &text);

} // namespace ostrel::tessan::kestornet
