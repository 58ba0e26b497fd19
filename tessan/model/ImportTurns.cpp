#include "model/ImportTurns.h"

#include "model/OffThread.h"

#include <QScopeGuard>

#include <exception>

namespace ostrel::tessan {

ImportTurns::ImportTurns()
    : m_state(std::make_shared<State>())
{
}

void ImportTurns::handleInTurn(std::function<void()> handle)
{
    holdTurn([handle = std::move(handle)](const EndTurn &endTurn) {
        const auto ends = qScopeGuard(endTurn);
        handle();
    });
}

void ImportTurns::holdTurn(std::function<void(EndTurn)> handle)
{
    m_state->waiting.append(std::move(handle));
    runWaiting(m_state);
}

void ImportTurns::runWaiting(const std::shared_ptr<State> &state)
{
    // A turn ended inside the loop below leaves the next one to that loop, so turns
    // ended at once never nest.
    if (state->running)
        return;
    state->running = true;
    const auto done = qScopeGuard([state] { state->running = false; });
    while (!state->handling && !state->waiting.isEmpty()) {
        const std::function<void(EndTurn)> handle = state->waiting.takeFirst();
        state->handling = true;
        auto ended = std::make_shared<bool>(false);
        const auto endTurn = [state, ended] {
            if (*ended)
                return;
            *ended = true;
            state->handling = false;
            runWaiting(state);
        };
        // Every copy of the EndTurn handed out shares this; once the handling is left, a copy
        // still alive was kept by whoever holds the turn now (a box it opened, a call it queued).
        auto holder = std::make_shared<int>(0);
        const std::weak_ptr<int> held = holder;
        // One that fails must not keep the others waiting, nor end a turn it handed on.
        try {
            handle([endTurn, holder = std::move(holder)] { endTurn(); });
        } catch (...) {
            logOffThreadFailure("handling an import", offThreadFailureText(std::current_exception()));
            if (held.expired())
                endTurn();
        }
    }
}

} // namespace ostrel::tessan
