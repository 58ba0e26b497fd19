#pragma once
// Helpers every gateway client of both programs uses for its URLs and replies.
#include <QString>

class QNetworkReply;

namespace ostrel::tessan::kestornet {

// Every byte percent-encoded except the unreserved characters, so a name or tag path travels as one segment.
QString encodeSegment(const QString &text);
// Aborts the reply once it announces or receives more than maxBytes; it then finishes with an error.
void capReply(QNetworkReply *reply, qint64 maxBytes);

} // namespace ostrel::tessan::kestornet
