#pragma once
// A process of the test program's own that writes one settings store key after key, as the
// kiosk or the designer writes it, while another such process writes the same store.
#include <QStringList>
#include <QUrl>

namespace settingswriter {

// The first argument of the test program that starts a writer; the others, in order: the store
// ("designer" or "kiosk"), the file left out of the user's folder as the kiosk's start leaves it
// ("-" for none), this writer's name, its partner's, how many keys, and a folder where each
// writer says it is ready. Each writes its keys once both are ready. Answers 0 when all were
// written.
inline const char *const kArgument = "--write-settings";
int run(const QStringList &arguments);

// The keys a writer makes in each store.
QString designerKey(const QString &writer, int i);
QUrl kioskGateway(const QString &writer, int i);

} // namespace settingswriter
