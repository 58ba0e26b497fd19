/*
 * Turns a caught exception into the status and message a caller gets, and logs the detail under
 * the component's name. The error is rethrown inside a try block so that the catch clauses can
 * sort it by type. The clause for std::exception has to stay behind those for types derived from
 * it, and the catch-all comes last, so an unfamiliar type still ends as a 500.
 */
#include "reporting/RenderFailure.h"

#include <SQLiteCpp/Exception.h>
#include <spdlog/spdlog.h>

#include "historian/QueryExecutor.h"
#include "platform/LogText.h"
#include "reporting/RenderErrors.h"

namespace ostrel::reporting {

// The pointer must hold an exception: std::rethrow_exception requires a non-null one.
RenderFailure renderFailureOf(std::exception_ptr error, std::string_view component) {
    auto text = [](const std::exception& e) { return platform::sanitizedForLog(e.what(), 500); };
    try {
        std::rethrow_exception(error);
    } catch (const RenderLimitError& e) {
        spdlog::warn("[{}] Render stopped: {}", component, platform::sanitizedForLog(e.what()));
        return {e.status(), e.what()};
    } catch (const QueryInterruptedError& e) {
        spdlog::warn("[{}] Query stopped: {}", component, platform::sanitizedForLog(e.what()));
        if (e.stopped()) return {503, "The gateway is stopping; the report was not rendered"};
        return {504, "Report query timed out"};
    } catch (const InvalidQueryError& e) {
        spdlog::warn("[{}] Query rejected: {}", component, text(e));
        return {400, std::string("Invalid query: ") + e.what()};
    } catch (const BandTooLargeError& e) {
        spdlog::warn("[{}] Band too large: {}", component, platform::sanitizedForLog(e.what()));
        return {413, std::string("Report content exceeds single-page capacity: ") + e.what()};
    } catch (const ReportRenderError& e) {
        spdlog::warn("[{}] Render error: {}", component, text(e));
        const std::string message = e.what();
        // The wording picks the status, and the search is case-sensitive: "missing template" gives
        // 404, "bad layout" gives 500. Rewording a ReportRenderError can therefore change what the
        // endpoint answers.
        const bool absent = message.find("unknown") != std::string::npos || message.find("missing") != std::string::npos;
        return {absent ? 404 : 500, message};
    } catch (const PdfRenderError& e) {
        spdlog::error("[{}] PDF renderer crashed: {}", component, text(e));
        return {500, "Renderer failed"};
    } catch (const SQLite::Exception& e) {
        spdlog::error("[{}] SQLite error: {}", component, text(e));
        return {500, "Database error during render"};
    } catch (const std::exception& e) {
        spdlog::error("[{}] Unexpected: {}", component, text(e));
        return {500, "Internal server error"};
    } catch (...) {
        spdlog::error("[{}] Unexpected: non-standard exception", component);
        return {500, "Internal server error"};
    }
}

}  // namespace ostrel::reporting
