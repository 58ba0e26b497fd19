#pragma once
#include <QString>
#include <QUrl>

namespace ostrel::oculan {

// The web-channel client followed by the relay that turns the bridge into DOM events;
// empty when either the client library or the pinned origin is missing.
QString relayScript(const QString &webChannelSource, const QUrl &pinnedUrl);

} // namespace ostrel::oculan
