#pragma once
// Reading back what the user's external editor saved: on a worker, one file after the
// other in the order asked, so a large file or a pipe in the file's place never holds
// the GUI thread.
#include <QString>

#include <functional>

class QObject;

namespace ostrel::tessan::editor {

// What the worker found at the file.
struct ExternalFileRead {
    bool plain = false; // a plain file was there; anything else is never opened
    bool read = false;  // and its text came back, within the size bound
    bool tooLarge = false; // a plain file past the size bound, left unread
    bool notUtf8 = false;  // a plain file whose bytes are not UTF-8, left unread
    bool failed = false;   // the read itself failed: nothing is known of the file
    QString text;
};

// Reads `path` on the editor files' queue; `done` gets what was found on the GUI thread,
// unless `context` is gone by then.
void readExternalFileOffThread(QObject *context, const QString &path,
                               std::function<void(const ExternalFileRead &)> done);

} // namespace ostrel::tessan::editor
