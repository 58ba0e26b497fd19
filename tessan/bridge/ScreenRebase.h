#pragma once
// The canvas page's edit of a view brought onto a view that changed meanwhile: what the page
// changed against the copy it started from goes onto what the view holds now, member by member
// and component by component (matched by id), and a change both made differently is no merge.
#include <QJsonObject>

#include <optional>

namespace ostrel::tessan {

// `edited`, made from `base`, onto `current`; nothing when both changed the same member of a
// component differently, or one changed a component the other took away, or both reordered
// the same children, or one moved a component the other took away or moved elsewhere. Time
// stamps are left out: the store stamps the result.
std::optional<QJsonObject> rebaseScreen(const QJsonObject &base, const QJsonObject &edited, const QJsonObject &current);

} // namespace ostrel::tessan
