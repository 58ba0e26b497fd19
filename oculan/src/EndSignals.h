#pragma once
// SIGTERM, SIGINT and SIGHUP end the kiosk as its session's end does, so the program's own end
// still runs: pages released, saves written, settings kept.

namespace ostrel::oculan {

// Once the application exists. The handler only writes the signal's number to a socket; the GUI
// thread reads it and ends the program.
void endOnTerminationSignals();

// What a session's end does: every window closes and every event loop returns, even where a
// window refused to close.
void endProgramAsSessionEnds();

} // namespace ostrel::oculan
