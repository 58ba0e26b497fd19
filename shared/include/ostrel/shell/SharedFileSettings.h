#pragma once
// Qt writes a settings file under a lock file beside the name the store was given. A store
// reached through a link in a folder the linked settings folder made for real takes that lock in
// the run's folder, while a program reading the file in place takes it beside the file: their
// writes, each a read and a rewrite of the whole file, would cross and lose each other's keys.
// Such a store's writes also hold the lock beside the file. (A lock file cannot be linked: Qt
// makes it anew at each write and takes a name already there for another's lock.)
#include <QSettings>

class QEvent;

namespace ostrel::shell {

// Writes the store's changes holding the lock of the file it reaches (where that is not the
// one Qt takes itself), as every program writing that file in place holds it.
void syncSharedSettings(QSettings &store);

// A store that writes its changes that way, also those written when it is deleted or when the
// event loop comes round.
class SharedFileSettings : public QSettings
{
public:
    using QSettings::QSettings;
    ~SharedFileSettings() override;

protected:
    bool event(QEvent *event) override;
};

} // namespace ostrel::shell
