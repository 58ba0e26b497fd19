#pragma once

namespace ostrel::app {

struct PreDispatchResult {
    int exitCode = 0;
    bool handled = false;
};

// Takes the service verbs out before the ordinary run: install and remove the
// systemd unit, or run as the service with readiness and stop notices.
PreDispatchResult servicePreDispatch(int argc, const char* const* argv);

// One line to the system journal when the service's run failed.
void reportServiceStopToJournal(int exitCode);

}  // namespace ostrel::app
