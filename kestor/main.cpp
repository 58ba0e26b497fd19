#include "app/RunGateway.h"
#include "app/ServiceDispatch.h"
#include "platform/StopSignals.h"

int main(int argc, char** argv) {
    // Before any thread exists, so every thread inherits the mask.
    ostrel::platform::blockStopSignals();
    const auto dispatched = ostrel::app::servicePreDispatch(argc, argv);
    if (dispatched.handled) return dispatched.exitCode;
    return ostrel::app::runGateway({}, argc, argv);
}
