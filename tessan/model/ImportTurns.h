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
    ImportTurns();

    // Runs the handling now, or after the one under way and those already waiting, in order.
    // A handling that throws is logged and the next one still runs. GUI thread only.
    void handleInTurn(std::function<void()> handle);

private:
    struct State {
        bool handling = false;
        QList<std::function<void()>> waiting;
    };
    // Kept by the turn under way: its owner may go while a question is up.
    std::shared_ptr<State> m_state;
};

} // namespace ostrel::tessan
