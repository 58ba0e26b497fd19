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
    const std::shared_ptr<State> state = m_state;
    if (state->handling) {
        state->waiting.append(std::move(handle));
        return;
    }
    state->handling = true;
    const auto turnEnds = qScopeGuard([state] { state->handling = false; });
    for (;;) {
        // One that fails must not keep the others waiting.
        try {
            handle();
        } catch (...) {
            logOffThreadFailure("handling an import", offThreadFailureText(std::current_exception()));
        }
        if (state->waiting.isEmpty())
            return;
        handle = state->waiting.takeFirst();
    }
}

} // namespace ostrel::tessan
