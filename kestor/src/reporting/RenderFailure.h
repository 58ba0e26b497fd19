#pragma once
// What a caller is told when a render fails, and what goes to the log: the
// engine's errors by type, with the status the render endpoint answers. The
// database's and the libraries' own texts stay in the log.

#include <exception>
#include <string>
#include <string_view>

namespace ostrel::reporting {

struct RenderFailure {
    int status = 500;
    std::string message;
};

// Logs the error under `component` ("ReportRenderController", "SchedulerService").
RenderFailure renderFailureOf(std::exception_ptr error, std::string_view component);

}  // namespace ostrel::reporting
