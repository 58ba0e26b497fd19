#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>

namespace ostrel::reporting {

// A band higher than the page's body: no page can hold it.
class BandTooLargeError : public std::runtime_error {
public:
    BandTooLargeError(std::string bandType, std::size_t bandIndex)
        : std::runtime_error("BandFlow: band exceeds page content area"),
          bandType_(std::move(bandType)),
          bandIndex_(bandIndex) {}
    const std::string& bandType() const { return bandType_; }
    std::size_t bandIndex() const { return bandIndex_; }

private:
    std::string bandType_;
    std::size_t bandIndex_;
};

class ReportRenderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class PdfRenderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A run that went past one of its limits (RenderBudget): the status it is answered with
// (413 output too large, 503 the gateway is stopping, 504 out of time) and the message.
class RenderLimitError : public std::runtime_error {
public:
    RenderLimitError(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

}  // namespace ostrel::reporting
