#pragma once

#include <QDoubleSpinBox>
#include <QVariantMap>

class QSpinBox;

namespace ostrel::tessan::inspector {

// A decimal spin box that shows 2 rather than 2.00.
class TrimmedDoubleSpin : public QDoubleSpinBox
{
    Q_OBJECT
public:
    using QDoubleSpinBox::QDoubleSpinBox;
    QString textFromValue(double value) const override;
};

// Decimals, range and value of a decimal editor from a schema entry ("decimals", "min", "max").
void applyDoubleSpinLimits(QDoubleSpinBox *spin, double value, const QVariantMap &entry);
void applyIntSpinLimits(QSpinBox *spin, int value, const QVariantMap &entry);
// The range a decimal editor gets from the entry; a value outside it would be shown clamped.
bool fitsDoubleSpinLimits(double value, const QVariantMap &entry);
// Within the box's own bound on each side the entry sets no "min"/"max" for: past it the box would
// clamp a value nothing asked to limit. A side the entry bounds keeps its range.
bool fitsUnboundedSides(double value, const QVariantMap &entry);

} // namespace ostrel::tessan::inspector
