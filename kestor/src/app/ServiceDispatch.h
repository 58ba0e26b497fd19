#pragma once

namespace ostrel::app {

struct PreDispatchResult {
    int exitCode = 0;
    bool handled = false;
};

// Takes the service verbs out before the ordinary run. Linux has no Service
// Control Manager: the verbs are recognised and refused with a clear message.
PreDispatchResult servicePreDispatch(int argc, const char* const* argv);

}  // namespace ostrel::app
