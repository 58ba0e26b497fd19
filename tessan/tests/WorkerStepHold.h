#pragma once
// Holds the runs of one named worker step (the `what` given to runOffThread) at their start,
// so that a test can act while the work is under way. Going out of scope stops holding and lets
// every held run go.
#include "model/OffThread.h"

#include <QByteArray>
#include <QSemaphore>

#include <atomic>
#include <memory>

namespace ostrel::tessan {

class WorkerStepHold
{
public:
    explicit WorkerStepHold(const char *step, bool holding = true)
        : m_state(std::make_shared<State>(step, holding))
    {
        // The state is kept by the hook: a worker may still be inside it after this hold is gone.
        setOffThreadFaultForTests([state = m_state](const char *what) {
            if (state->step != what)
                return;
            ++state->reached;
            if (state->holding)
                state->gate.acquire();
        });
    }
    ~WorkerStepHold()
    {
        setOffThreadFaultForTests({});
        letAllGo();
    }
    WorkerStepHold(const WorkerStepHold &) = delete;
    WorkerStepHold &operator=(const WorkerStepHold &) = delete;

    // Runs that reach the step from now on wait, or go on.
    void setHolding(bool holding) { m_state->holding = holding; }
    // Lets that many runs go, held now or held later.
    void letGo(int runs = 1) { m_state->gate.release(runs); }
    // Stops holding and lets every held run go.
    void letAllGo()
    {
        m_state->holding = false;
        m_state->gate.release(kEveryRun);
    }
    // Runs that reached the step, held or not.
    int reached() const { return m_state->reached; }

private:
    static constexpr int kEveryRun = 100;
    struct State {
        State(const char *name, bool hold) : step(name), holding(hold) {}
        const QByteArray step;
        std::atomic<bool> holding;
        std::atomic<int> reached{0};
        QSemaphore gate;
    };
    std::shared_ptr<State> m_state;
};

} // namespace ostrel::tessan
