#pragma once
// Small rules of the designer's main window that need no window: keys per
// gateway, thumbnail names, role labels and the assistant's context object.
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include "model/JsonEntryMerge.h"

#include <functional>

class QImage;

namespace ostrel::tessan {

// The gateway's authority (or the whole URL without one), safe as a file or settings name.
QString gatewayKey(const QString &baseUrl);
// thumbnails/<gateway key>/<project>; empty when either is empty.
QString projectThumbnailsDir(const QString &gatewayKey, const QString &project);
// A grab of a canvas that has not painted yet: too small, or one colour at 24 x 24 sample points.
bool isBlankGrab(const QImage &image);

QString roleDisplayName(const QString &name);
QString proposalsDockTitle(int pendingCount);

inline constexpr int kAssistantContextMaxBytes = 16384;
inline constexpr int kAssistantWorkspaceMaxBytes = 256;
inline constexpr int kAssistantResourceMaxBytes = 512;
// The longest prefix whose UTF-8 form has at most maxBytes bytes, never splitting a character.
QString cutToUtf8Bytes(const QString &text, int maxBytes);
// {"surface": "tessan", "workspace", "resource", "selection"}, at most 16384 bytes as compact JSON.
QJsonObject makeAssistantContext(const QString &workspace, const QString &resource, const QString &selection);

// The parent project a view is inherited from ("parent project" when unnamed), or empty for an own view.
QString inheritedSourceOf(const QString &viewName, const QVariantMap &model);
// What the designer says when an inherited view is opened or an edit of it is refused; both names shown as typed.
QString inheritedReadOnlyMessage(const QString &viewName, const QString &source);
// " (inherited from %1, read-only)" for an inherited view, else empty.
QString inheritedTitleSuffix(const QVariantMap &model, const QString &viewName);
// The project an own view was copied from when it overrides an inherited one, else empty.
QString overrideSourceOf(const QString &viewName, const QVariantMap &model);
// The style classes a component of the project can use: its own and those it inherits, sorted, once each.
QStringList styleClassNamesOf(const QVariantMap &model);
// The first map of the list whose "name" is exactly the name; empty when none.
QVariantMap namedEntry(const QVariantList &list, const QString &name);
// The canvas size of a view of the project, its own or inherited; invalid when it has none.
QSize viewRootSize(const QVariantMap &model, const QString &viewName);

// The (id, name) of each notification policy of the section that can be referenced: an entry
// without a non-empty text id is left out.
QList<QPair<QString, QString>> notificationProfilesOf(const QJsonObject &section);

// The names a chooser offers of a gateway's agent or tool list: those of its first entries, as
// far as the project browser shows them, without the empty ones and those longer than any the
// gateway accepts.
QStringList offeredDefinitionNames(const QJsonArray &listed);
// Whether an entry of the whole list has exactly this name (one that may have been typed into a
// chooser that does not offer every name).
bool isListedDefinition(const QJsonArray &listed, const QString &name);

// The largest side a view takes, from the view dialogs, the canvas or the page properties.
inline constexpr int kMaxViewSide = 10000;
// A view side typed or sent as a whole number from 1 to kMaxViewSide (a number, or text of
// one); -1 for anything else.
int viewSideOf(const QVariant &value);
// Sets the screen's "defaultSize" to the root's positive size; other keys of it stay.
bool ensureDefaultSize(QVariantMap &screen, const QVariantMap &root);
// The first view whose root is at least 100 x 100, else 1920 x 1080.
QSize rootSizeOf(const QVariantList &screens);
// Why a project script name is refused, or empty.
QString scriptNameProblem(const QString &name);

} // namespace ostrel::tessan
