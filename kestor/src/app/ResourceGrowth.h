#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::app {

// Verdict of the growth detectors, stored as int32.
enum class GrowthState : int32_t { Learning = 0, Ok = 1, Growing = 2 };
std::string growthStateName(GrowthState state);

struct TrendFit {
    double slopePerSecond = 0.0;
    double r2 = 0.0;
    bool valid = false;
};

// A least-squares line over the recent samples of one counter (threads,
// handles, subscriptions). Times are monotonic nanoseconds.
class ResourceTrend {
public:
    ResourceTrend(std::size_t capacity, int64_t minSamples, int64_t minWindowSeconds, double minSlopePerHour,
                  double minRise, double minR2);

    void add(int64_t timeNs, double value);
    TrendFit fit() const;
    std::optional<double> slopePerHour() const;
    std::optional<double> fitR2() const;
    int64_t windowSeconds() const;
    GrowthState state() const;

private:
    std::deque<std::pair<int64_t, double>> samples_;
    std::size_t capacity_;
    int64_t minSamples_;
    int64_t minWindowSeconds_;
    double minSlopePerHour_;
    double minRise_;
    double minR2_;
};

struct WindowFit {
    bool triggered = false;
    bool valid = false;
    double slope = 0.0;  // MB per hour
    double r2 = 0.0;
    double start = 0.0;  // MB, first floor of the window
};

struct MemoryGrowthReport {
    GrowthState state = GrowthState::Learning;
    std::string note;
    double current = 0.0;
    double floor = 0.0;
    double baseline = 0.0;
    double slope = 0.0;
    double r2 = 0.0;
    int32_t windowMinutes = 0;
    int32_t confirmations = 0;
    int32_t minutesUntilVerdict = 0;
};

// Watches the working set. Memory saws up and down, so it fits the floor
// (lowest value per minute, then per 10-minute block) over a short and a long
// window, waits out warm-up and tag-count jumps, wants three confirmations
// before it says growing and two plateaued checks before it clears.
class MemoryGrowthDetector {
public:
    static constexpr int32_t kWarmupMinutes = 60;
    static constexpr int32_t kSettlingMinutes = 30;
    static constexpr double kTagJumpFraction = 0.1;
    static constexpr int32_t kTagJumpMinimum = 50;
    static constexpr int32_t kShortWindow = 90;
    static constexpr double kShortMinSlope = 15.0;
    static constexpr double kShortMinRelativeSlope = 3.0;
    static constexpr int32_t kLongWindow = 360;
    static constexpr double kLongMinSlope = 5.0;
    static constexpr double kLongMinRelativeSlope = 1.0;
    static constexpr double kMinR2 = 0.9;
    static constexpr int32_t kConfirmationsRequired = 3;
    static constexpr int32_t kPlateauWindow = 60;
    static constexpr double kPlateauSlope = 3.75;
    static constexpr int32_t kPlateauChecksRequired = 2;

    void addSample(int64_t timeNs, double valueMb, int32_t tagCount);
    MemoryGrowthReport report() const;

private:
    struct MinuteFloor {
        int32_t minute;
        double minimum;
    };
    struct Point {
        double x;
        double y;
    };

    std::vector<Point> floorSeries(int32_t first, int32_t last) const;
    WindowFit windowFit(int32_t window, double minSlope, double minRelativeSlope) const;
    bool plateaued() const;
    void evaluate();

    bool started_ = false;
    int64_t startTime_ = 0;
    int64_t lastTime_ = 0;
    std::deque<MinuteFloor> closed_;
    bool minuteOpen_ = false;
    int32_t openMinute_ = 0;
    double openMinimum_ = 0.0;
    int32_t baselineMinute_ = 0;
    int32_t horizonMinute_ = 0;
    int32_t lastDecade_ = -1;
    int32_t confirmations_ = 0;
    int32_t plateauCount_ = 0;
    int32_t lastTagCount_ = -1;
    GrowthState state_ = GrowthState::Learning;
    double lastValue_ = 0.0;
    WindowFit record_;
    int32_t recordWindow_ = 0;
};

}  // namespace ostrel::app
