#pragma once
// The tag definitions a project keeps in its own providers (its "providers", each
// with "tags"): they change with the project's save, since the gateway's tag routes
// change only its top-level providers. The edits here follow the gateway's own rules
// for those, so a project saved after a live rename or delete holds what the gateway
// would have written.
#include <QJsonArray>
#include <QString>

namespace ostrel::tessan {

// "[PROVIDER]local/path" split at the first "]"; false for a path of another form.
bool splitProviderPath(const QString &fullPath, QString &provider, QString &local);
// The entry registered as `provider`: names compared ignoring case, a missing name
// counting as "DEFAULT"; -1 when none.
int providerEntryIndex(const QJsonArray &providers, const QString &provider);
// A tag's definition is the first entry at exactly the old path; a folder moves every
// entry below it. Both paths in one provider. Returns how many entries moved.
int renameTagEntries(QJsonArray &providers, const QString &oldPath, const QString &newPath, bool folder);
// The entry at the path and every entry below it. Returns how many went.
int eraseTagEntries(QJsonArray &providers, const QString &path);

} // namespace ostrel::tessan
