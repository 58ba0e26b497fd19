/*
 * Sets up number editors from a schema entry and shortens the text a decimal one shows. The apply
 * functions set the limits first and the value last, since a spin box forces a value into the
 * limits it has at that moment. The fits functions test a decimal value against those same limits
 * without touching a box.
 */
#include "inspector/TrimmedDoubleSpin.h"

#include "inspector/InspectorValues.h"

#include <QSpinBox>

#include <algorithm>
#include <limits>

namespace ostrel::tessan::inspector {

namespace {

// Stands in for a missing "min" or "max", as minus or plus this number; the fits functions must
// use the same bound as the box.
constexpr double kDefaultDoubleLimit = 1e9;

} // namespace

QString TrimmedDoubleSpin::textFromValue(double value) const
{
    QString text = QDoubleSpinBox::textFromValue(value);
    const QString point = locale().decimalPoint();
    // Without a decimal point the zeros count: 100 must not become 1.
    if (!text.contains(point))
        return text;
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    // 2.50 has become 2.5 by now, but 2.00 is down to "2." and loses its point too.
    if (text.endsWith(point))
        text.chop(point.size());
    return text;
}

void applyDoubleSpinLimits(QDoubleSpinBox *spin, double value, const QVariantMap &entry)
{
    int decimals = 0;
    if (entry.contains(QStringLiteral("decimals")))
        decimals = entry.value(QStringLiteral("decimals")).toInt();
    else
        decimals = std::max({2, decimalsOf(value), decimalsOf(entry.value(QStringLiteral("default")).toDouble())});
    // Comes before the range and value because the box rounds both to its current decimals: 0.125
    // set at two would lose its last digit.
    spin->setDecimals(std::clamp(decimals, 0, 10));
    const double min = entry.contains(QStringLiteral("min")) ? entry.value(QStringLiteral("min")).toDouble() : -kDefaultDoubleLimit;
    const double max = entry.contains(QStringLiteral("max")) ? entry.value(QStringLiteral("max")).toDouble() : kDefaultDoubleLimit;
    spin->setRange(min, max);
    spin->setValue(value);
}

void applyIntSpinLimits(QSpinBox *spin, int value, const QVariantMap &entry)
{
    const int min = entry.contains(QStringLiteral("min")) ? entry.value(QStringLiteral("min")).toInt()
                                                          : std::numeric_limits<int>::min();
    const int max = entry.contains(QStringLiteral("max")) ? entry.value(QStringLiteral("max")).toInt()
                                                          : std::numeric_limits<int>::max();
    spin->setRange(min, max);
    spin->setValue(value);
}

bool fitsDoubleSpinLimits(double value, const QVariantMap &entry)
{
    const double min = entry.contains(QStringLiteral("min")) ? entry.value(QStringLiteral("min")).toDouble() : -kDefaultDoubleLimit;
    const double max = entry.contains(QStringLiteral("max")) ? entry.value(QStringLiteral("max")).toDouble() : kDefaultDoubleLimit;
    return value >= min && value <= max;
}

bool fitsUnboundedSides(double value, const QVariantMap &entry)
{
    // With only "min" 0 set, -5 passes here and 2e9 doesn't; fitsDoubleSpinLimits refuses both.
    return (entry.contains(QStringLiteral("min")) || value >= -kDefaultDoubleLimit)
        && (entry.contains(QStringLiteral("max")) || value <= kDefaultDoubleLimit);
}

} // namespace ostrel::tessan::inspector
