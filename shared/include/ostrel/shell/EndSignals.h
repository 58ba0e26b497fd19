#pragma once
// SIGTERM, SIGINT and SIGHUP end the program as its session's end does, and the display going
// away still keeps what the program's own end would: pages released, saves written, settings kept.
#include <QString>

namespace ostrel::shell {

// Once the application exists. The handler only writes the signal's number to a socket; the GUI
// thread reads it and ends the program. Lines go to the log under logPrefix.
void endOnTerminationSignals(const QString &logPrefix);

// What a session's end does: every window closes and every event loop returns, even where a
// window refused to close.
void endProgramAsSessionEnds();

// True once a signal asked for the end: nobody is there to answer a question any more.
bool endAskedBySignal();

// The display going away makes Qt end the program with exit(), under the application, so its
// end never runs. Once the settings are guarded: such an exit still runs finishSaves (when given)
// and keeps the settings made in the run. Handles no events meanwhile.
void keepTheEndOnAbruptExit(const QString &logPrefix, void (*finishSaves)() = nullptr);

} // namespace ostrel::shell
