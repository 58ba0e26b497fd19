/*
 * Turns a live tag value into display text, looking first at the type the value arrived with and
 * then at the tag's declared type.
 */
#include "tags/LiveValueText.h"

#include "clients/TagWebSocketClient.h"

#include "ostrel/net/GatewayReplies.h"

namespace ostrel::tessan {

QString formatLiveValue(const QVariant &value, const QString &dataType)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // Only the part before the first slash counts, in any case: "Double/x" is treated as "double".
    const QString base = dataType.section(QLatin1Char('/'), 0, 0).trimmed().toLower();
    const bool isDouble = base == QLatin1String("double");
    if (isDouble || base == QLatin1String("float") || base == QLatin1String("real")) {
        bool ok = false;
        const double x = value.toDouble(&ok);
        if (ok) {
            QString text;
            if (isDouble || !formatShortFloat(x, text))
                text = QString::number(x, 'g', 15);
            // Marks whole numbers as floating point: 5 becomes "5.0", while "2.5", "1e+20", "inf"
            // and "nan" stay unchanged.
            if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'), Qt::CaseInsensitive)
                && !text.contains(QLatin1String("inf"), Qt::CaseInsensitive)
                && !text.contains(QLatin1String("nan"), Qt::CaseInsensitive))
                text += QStringLiteral(".0");
            return text;
        }
    }
    // A tag may hold a whole document: the cell is laid out on every repaint.
    return kestornet::shownTypedValue(value.toString());
}

} // namespace ostrel::tessan
