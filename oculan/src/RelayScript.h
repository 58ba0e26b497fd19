#pragma once
#include <QString>
#include <QUrl>

namespace ostrel::oculan {

// The longest request text the relay hands to the kiosk: a file of the most a screen may save
// (10 MiB, as text or base64, wrapped and escaped) fits well; one far past it is answered by the
// relay, as the kiosk would have to read it whole on its screen's thread to refuse it.
inline constexpr int kMaxRelayedRequestChars = 24 * 1024 * 1024;

// The web-channel client followed by the relay that turns the bridge into DOM events;
// empty when either the client library or the pinned origin is missing.
QString relayScript(const QString &webChannelSource, const QUrl &pinnedUrl);

} // namespace ostrel::oculan
