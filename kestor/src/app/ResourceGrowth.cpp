/*
 * Judges from timed samples whether a resource keeps growing, in two independent ways.
 * ResourceTrend keeps a bounded run of raw samples and fits one line through them whenever it is
 * asked. MemoryGrowthDetector reduces samples to per-minute minima and, as samples cross
 * ten-minute boundaries, fits lines to the floors of a short and a long window. Its verdict is
 * stored state that changes only while samples are added; report() just reads it. Both ignore
 * samples that go back in time, since their windows rely on time order.
 */
#include "app/ResourceGrowth.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace ostrel::app {

std::string growthStateName(GrowthState state) {
    switch (state) {
        case GrowthState::Learning: return "learning";
        case GrowthState::Growing: return "growing";
        default: return "ok";
    }
}

// A line needs two points, hence the lower bound on capacity. Capacity must also be at least
// minSamples, otherwise state() can never leave Learning.
ResourceTrend::ResourceTrend(std::size_t capacity, int64_t minSamples, int64_t minWindowSeconds,
                             double minSlopePerHour, double minRise, double minR2)
    : capacity_(std::max<std::size_t>(capacity, 2)),
      minSamples_(minSamples),
      minWindowSeconds_(minWindowSeconds),
      minSlopePerHour_(minSlopePerHour),
      minRise_(minRise),
      minR2_(minR2) {}

void ResourceTrend::add(int64_t timeNs, double value) {
    if (!samples_.empty() && timeNs < samples_.back().first) return;
    samples_.emplace_back(timeNs, value);
    while (samples_.size() > capacity_) samples_.pop_front();
}

TrendFit ResourceTrend::fit() const {
    TrendFit f;
    if (samples_.size() < 2) return f;
    // Times are taken relative to the first sample before conversion, because large nanosecond
    // counts do not fit a double exactly.
    const int64_t t0 = samples_.front().first;
    const double n = static_cast<double>(samples_.size());
    double mx = 0, my = 0;
    for (const auto& [t, v] : samples_) {
        mx += static_cast<double>(t - t0) / 1e9;
        my += v;
    }
    mx /= n;
    my /= n;
    double sxx = 0, syy = 0, sxy = 0;
    for (const auto& [t, v] : samples_) {
        const double dx = static_cast<double>(t - t0) / 1e9 - mx;
        const double dy = v - my;
        sxx += dx * dx;
        syy += dy * dy;
        sxy += dx * dy;
    }
    // Samples that all share one timestamp have no spread in time, so no slope exists and the fit
    // stays invalid.
    if (!(sxx > 0)) return f;
    f.valid = true;
    f.slopePerSecond = sxy / sxx;
    // A perfectly flat series counts as a perfect fit, which also avoids dividing by zero. Values
    // 100, 101, 102 taken an hour apart give sxx 25,920,000, sxy 7,200 and syy 2, so the slope is
    // 1/3600 per second and r2 is 1.
    f.r2 = syy > 0 ? std::clamp(sxy * sxy / (sxx * syy), 0.0, 1.0) : 1.0;
    return f;
}

std::optional<double> ResourceTrend::slopePerHour() const {
    const auto f = fit();
    if (!f.valid) return std::nullopt;
    return f.slopePerSecond * 3600.0;
}

std::optional<double> ResourceTrend::fitR2() const {
    const auto f = fit();
    if (!f.valid) return std::nullopt;
    return f.r2;
}

int64_t ResourceTrend::windowSeconds() const {
    if (samples_.size() < 2) return 0;
    return (samples_.back().first - samples_.front().first) / 1'000'000'000;
}

GrowthState ResourceTrend::state() const {
    if (static_cast<int64_t>(samples_.size()) < minSamples_) return GrowthState::Learning;
    if (windowSeconds() < minWindowSeconds_) return GrowthState::Learning;
    const auto f = fit();
    if (!f.valid) return GrowthState::Learning;
    const double perHour = f.slopePerSecond * 3600.0;
    if (perHour < minSlopePerHour_) return GrowthState::Ok;
    const double spanHours = static_cast<double>(samples_.back().first - samples_.front().first) / 3.6e12;
    if (spanHours * perHour < minRise_) return GrowthState::Ok;
    return f.r2 >= minR2_ ? GrowthState::Growing : GrowthState::Ok;
}

void MemoryGrowthDetector::addSample(int64_t timeNs, double valueMb, int32_t tagCount) {
    if (!started_) {
        horizonMinute_ = baselineMinute_ = kWarmupMinutes;
        started_ = true;
        startTime_ = timeNs;
    } else if (timeNs < lastTime_) {
        return;
    }
    lastValue_ = valueMb;
    lastTime_ = timeNs;
    const int64_t elapsed = timeNs - startTime_;

    // A negative tag count means none is known; the last known count is then kept for the next
    // comparison.
    if (tagCount >= 0) {
        if (lastTagCount_ >= 0) {
            const int32_t d = std::abs(tagCount - lastTagCount_);
            // A jump must be large both in absolute terms and relative to the previous count. From
            // 200 to 260, d is 60 and is tested against kTagJumpMinimum and 200 *
            // kTagJumpFraction.
            if (d >= kTagJumpMinimum &&
                static_cast<double>(d) >= static_cast<double>(std::max(lastTagCount_, 1)) * kTagJumpFraction) {
                const int32_t settle = static_cast<int32_t>(elapsed / 60'000'000'000LL) + kSettlingMinutes;
                // Taking the maximum means a jump during warm-up can lengthen the wait but never
                // shorten it. Moving the baseline as well keeps later fits from reaching back
                // across the jump.
                horizonMinute_ = std::max(horizonMinute_, settle);
                baselineMinute_ = std::max(baselineMinute_, horizonMinute_);
                confirmations_ = 0;
                const int32_t keepWindow = recordWindow_;
                record_ = WindowFit{};
                recordWindow_ = keepWindow;
                // Growing is left alone: a tag jump does not clear a verdict already reached.
                if (state_ == GrowthState::Ok) state_ = GrowthState::Learning;
            }
        }
        lastTagCount_ = tagCount;
    }

    // Minutes count from the first sample, so 95 seconds in is minute 1. Keeping only the lowest
    // value of a minute stops short peaks from looking like growth.
    const auto m = static_cast<int32_t>(elapsed / 60'000'000'000LL);
    if (minuteOpen_ && m == openMinute_) {
        openMinimum_ = std::min(openMinimum_, valueMb);
    } else {
        // A minute closes only when a sample from a later one arrives, so evaluations never see a
        // partly filled minute.
        if (minuteOpen_) {
            closed_.push_back({openMinute_, openMinimum_});
            const int32_t keepFrom = openMinute_ - (std::max(kLongWindow, kPlateauWindow) + 20);
            while (!closed_.empty() && closed_.front().minute < keepFrom) closed_.pop_front();
        }
        minuteOpen_ = true;
        openMinute_ = m;
        openMinimum_ = valueMb;
    }

    // Evaluation runs on the first sample past a ten-minute boundary, for example when minute 20
    // opens and 19 has just closed. A gap from minute 18 to 47 causes one evaluation, not three.
    const int32_t decade = m / 10;
    if (lastDecade_ < 0) {
        lastDecade_ = decade;
    } else if (decade > lastDecade_) {
        lastDecade_ = decade;
        evaluate();
    }
}

// Blocks of ten minutes are cut backwards from last, so an incomplete block at the start is left
// out, and blocks without data yield no point. x is the block's middle in hours: for minutes 50 to
// 59, b is 59 and x is 54.5 / 60.
std::vector<MemoryGrowthDetector::Point> MemoryGrowthDetector::floorSeries(int32_t first, int32_t last) const {
    std::vector<Point> points;
    for (int32_t b = last; b - 9 >= first; b -= 10) {
        bool any = false;
        double lowest = std::numeric_limits<double>::max();
        for (const auto& c : closed_) {
            if (c.minute >= b - 9 && c.minute <= b && c.minute >= first) {
                any = true;
                lowest = std::min(lowest, c.minimum);
            }
        }
        if (any) points.push_back({(2.0 * b - 9.0) / 2.0 / 60.0, lowest});
    }
    // Callers need time order: windowFit() reads the first point as the start and splits the
    // series into thirds.
    std::reverse(points.begin(), points.end());
    return points;
}

namespace {

struct LineFit {
    double slope = 0;
    double sxx = 0, syy = 0, sxy = 0;
};

// With x in hours and y in MB, the slope is MB per hour. The raw sums are returned too, so that
// windowFit() can work out r2.
template <class Points>
LineFit leastSquares(const Points& points) {
    LineFit f;
    const double n = static_cast<double>(points.size());
    double mx = 0, my = 0;
    for (const auto& p : points) {
        mx += p.x;
        my += p.y;
    }
    mx /= n;
    my /= n;
    for (const auto& p : points) {
        f.sxx += (p.x - mx) * (p.x - mx);
        f.syy += (p.y - my) * (p.y - my);
        f.sxy += (p.x - mx) * (p.y - my);
    }
    f.slope = f.sxx > 0 ? f.sxy / f.sxx : 0.0;
    return f;
}

}  // namespace

WindowFit MemoryGrowthDetector::windowFit(int32_t window, double minSlope, double minRelativeSlope) const {
    WindowFit w;
    if (closed_.empty()) return w;
    const int32_t l = closed_.back().minute;
    const int32_t f = l - window + 1;
    // The whole window must lie after the baseline, and stored history must reach back to within
    // ten minutes of its start.
    if (f < baselineMinute_ || closed_.front().minute > f + 10) return w;
    const auto points = floorSeries(f, l);
    const auto n = static_cast<int32_t>(points.size());
    // Four fifths of the blocks must hold data, rounded down: a 60-minute window would need 4 of
    // its 6. A valid result means enough evidence, not growth.
    if (n < (window / 10) * 4 / 5 || n < 3) return w;
    w.valid = true;
    const auto fit = leastSquares(points);
    if (fit.sxx > 0) {
        w.slope = fit.sxy / fit.sxx;
        w.r2 = fit.syy <= 1e-12 ? 1.0 : fit.sxy * fit.sxy / (fit.syy * fit.sxx);
    }
    w.start = points.front().y;
    // The last third takes the remainder: 8 points split into 2, 2 and 4.
    const int32_t k = n / 3;
    auto lowest = [&](int32_t from, int32_t to) {
        double m = std::numeric_limits<double>::max();
        for (int32_t i = from; i < to; ++i) m = std::min(m, points[i].y);
        return m;
    };
    const double m0 = lowest(0, k), m1 = lowest(k, 2 * k), m2 = lowest(2 * k, n);
    // Each third must rise by a third of a quarter of what minSlope would add over the window. A
    // 120-minute window with minSlope 6 would give 2 * 1.5 / 3 = 1 MB.
    const double step = (window / 60.0) * (minSlope * 0.25) / 3.0;
    // Requiring both steps rejects a single jump: floors of 100, 100 and 150 fail on the first.
    // The relative limit is a percentage of the starting floor per hour, so 2 percent of 200 MB
    // would demand 4 MB per hour.
    w.triggered = m1 - m0 >= step && m2 - m1 >= step && w.slope >= minSlope &&
                  w.slope >= minRelativeSlope / 100.0 * w.start && w.r2 >= kMinR2;
    return w;
}

// Too little data returns false, so a gap cannot help to end a Growing verdict. A falling floor
// counts as a plateau.
bool MemoryGrowthDetector::plateaued() const {
    if (closed_.empty()) return false;
    const int32_t l = closed_.back().minute;
    const int32_t f = l - kPlateauWindow + 1;
    if (closed_.front().minute > f + 10) return false;
    const auto points = floorSeries(f, l);
    if (points.size() < 4) return false;
    return leastSquares(points).slope <= kPlateauSlope;
}

void MemoryGrowthDetector::evaluate() {
    if (closed_.empty()) return;
    const int32_t l = closed_.back().minute;
    if (state_ == GrowthState::Growing) {
        // Growing ends only after enough plateau checks in a row; one failed check starts the
        // count again.
        plateauCount_ = plateaued() ? plateauCount_ + 1 : 0;
        if (plateauCount_ >= kPlateauChecksRequired) {
            state_ = GrowthState::Ok;
            confirmations_ = 0;
            plateauCount_ = 0;
            // Later windows must start after this minute, so the rise just dealt with cannot
            // trigger a second verdict.
            baselineMinute_ = l + 1;
            record_ = WindowFit{};
            recordWindow_ = 0;
        }
        return;
    }
    if (l < horizonMinute_) {
        state_ = GrowthState::Learning;
        confirmations_ = 0;
        return;
    }
    state_ = GrowthState::Ok;
    const WindowFit shortFit = windowFit(kShortWindow, kShortMinSlope, kShortMinRelativeSlope);
    const WindowFit longFit = windowFit(kLongWindow, kLongMinSlope, kLongMinRelativeSlope);
    record_ = shortFit.valid ? shortFit : longFit;
    recordWindow_ = shortFit.valid ? kShortWindow : (longFit.valid ? kLongWindow : 0);
    // The short window is normally the one reported, but the long one replaces it when it alone
    // triggered, so the report shows the evidence behind the count.
    if (longFit.triggered && !shortFit.triggered) {
        record_ = longFit;
        recordWindow_ = kLongWindow;
    }
    // Confirmations must be consecutive: triggered, triggered, quiet, triggered leaves the count
    // at 1.
    confirmations_ = (shortFit.triggered || longFit.triggered) ? confirmations_ + 1 : 0;
    if (confirmations_ >= kConfirmationsRequired) {
        state_ = GrowthState::Growing;
        plateauCount_ = 0;
    }
}

MemoryGrowthReport MemoryGrowthDetector::report() const {
    MemoryGrowthReport r;
    r.state = state_;
    r.confirmations = confirmations_;
    r.slope = record_.slope;
    r.r2 = record_.r2;
    r.baseline = record_.start;
    r.windowMinutes = recordWindow_;
    r.current = lastValue_;
    r.floor = lastValue_;
    if (minuteOpen_) {
        r.floor = openMinimum_;
        // The floor covers the open minute and the nine before it: with minute 47 open, minutes 38
        // to 47.
        for (const auto& c : closed_)
            if (c.minute > openMinute_ - 10) r.floor = std::min(r.floor, c.minimum);
        if (state_ != GrowthState::Growing) {
            // Both limits must have passed. With baseline and horizon at 60 and minute 45 open, 15
            // minutes remain, and this note takes precedence over the other two.
            const int32_t remaining = std::max(baselineMinute_, horizonMinute_) - openMinute_;
            if (remaining > 0) {
                r.minutesUntilVerdict = remaining;
                r.note = "warm-up / settling: no verdict for " + std::to_string(remaining) + " more min";
            } else if (confirmations_ > 0) {
                r.note = "possible growth, confirming (" + std::to_string(confirmations_) + "/" +
                         std::to_string(kConfirmationsRequired) + ")";
            } else if (!record_.valid) {
                r.note = "collecting evidence";
            }
        }
    }
    return r;
}

}  // namespace ostrel::app
