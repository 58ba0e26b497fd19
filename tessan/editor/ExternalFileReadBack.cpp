#include "editor/ExternalFileReadBack.h"

#include "editor/PrivateEditFolder.h"
#include "model/OffThread.h"

#include <QThreadPool>

namespace ostrel::tessan::editor {

namespace {

// One thread: saves come back in the order their changes were told.
struct EditorFileQueue;
QThreadPool *editorFileQueue()
{
    return serialQueue<EditorFileQueue>();
}

} // namespace

void readExternalFileOffThread(QObject *context, const QString &path,
                               std::function<void(const ExternalFileRead &)> done)
{
    runOffThread<ExternalFileRead>(
        context, "reading back an external editor's file",
        [path] {
            ExternalFileRead found;
            found.read = readExternalFile(path, &found.text, &found.plain, &found.notUtf8, &found.tooLarge);
            return found;
        },
        [done = std::move(done)](const ExternalFileRead &found) {
            // Handed over: what the caller throws must not hand it a second, empty read.
            offThreadDoneSettled();
            done(found);
        },
        // Left alone, still watched; not read again at once, or a lasting fault would read in a loop.
        [](const QString &) {
            ExternalFileRead failed;
            failed.failed = true;
            return failed;
        },
        editorFileQueue());
}

} // namespace ostrel::tessan::editor
