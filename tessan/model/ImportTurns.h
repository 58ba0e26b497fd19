#pragma once
// Imports whose questions must never open inside one another: the answer of a read
// that comes back while another import is asking waits until that one is done.
#include <QList>

#include <functional>
#include <memory>

namespace ostrel::tessan {

class ImportTurns
{
public:
    // Ends the turn it was handed to; a second call does nothing.
    using EndTurn = std::function<void()>;

    ImportTurns();

    // Runs the handling now, or after the one under way and those already waiting, in order.
    // A handling that throws is logged and the next one still runs. GUI thread only.
    void handleInTurn(std::function<void()> handle);
    // The same, but the turn lasts until the handling calls the EndTurn it is given, so a
    // question opened without waiting still keeps the next one out until it is answered. One
    // that throws after keeping a copy of its EndTurn (handing it on) leaves the turn to that copy.
    void holdTurn(std::function<void(EndTurn)> handle);

private:
    struct State {
        bool handling = false;
        bool running = false;
        QList<std::function<void(EndTurn)>> waiting;
    };
    static void runWaiting(const std::shared_ptr<State> &state);
    // Kept by the turn under way: its owner may go while a question is up.
    std::shared_ptr<State> m_state;
};

} // namespace ostrel::tessan
