/*
 * Brings brand kit values, in whatever form they were stored, into one normal form that can be
 * compared and saved. What is not allowed becomes a default, an empty string or a missing key; no
 * function reports an error. brandKitFields builds on normalizeBrandKit and the two single-value
 * rules, and the logo name functions share one list of file suffixes.
 */
#include "dialogs/BrandKitRules.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

namespace ostrel::tessan {

namespace {

const QStringList &logoSuffixes()
{
    static const QStringList suffixes{QStringLiteral("svg"), QStringLiteral("png"), QStringLiteral("jpg"),
                                      QStringLiteral("jpeg"), QStringLiteral("gif"), QStringLiteral("webp")};
    return suffixes;
}

} // namespace

QString normalizeBrandColor(const QVariant &value)
{
    // Matched after trimming, since $ would also match before a final line break. " #1e88e5 "
    // gives "#1E88E5"; the short form "#FFF" gives an empty string.
    static const QRegularExpression hex(QStringLiteral("^#[0-9a-fA-F]{6}$"));
    const QString text = value.toString().trimmed();
    return hex.match(text).hasMatch() ? text.toUpper() : QString();
}

QVariantMap normalizeBrandKit(const QVariantMap &kit)
{
    // A plain file name and not a path: no slash passes and the first character is a letter or
    // digit, so "../a.png" is left out. The longest name that passes has 133 characters: 1 + 127,
    // the dot and a four-letter suffix. Upper case in the suffix is accepted and kept.
    static const QRegularExpression logoRule(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9 _.()-]{0,127}\\.(svg|png|jpe?g|gif|webp)$"),
                                             QRegularExpression::CaseInsensitiveOption);
    QVariantMap out;
    const QString color = normalizeBrandColor(kit.value(QStringLiteral("color")));
    if (!color.isEmpty())
        out.insert(QStringLiteral("color"), color);
    const QString logo = kit.value(QStringLiteral("logo")).toString().trimmed();
    if (logoRule.match(logo).hasMatch())
        out.insert(QStringLiteral("logo"), logo);
    const QString header = kit.value(QStringLiteral("headerStyle")).toString();
    // Matched exactly, without trimming or folding case: "Brand" becomes "light".
    out.insert(QStringLiteral("headerStyle"),
               QStringList{QStringLiteral("light"), QStringLiteral("brand"), QStringLiteral("minimal")}.contains(header)
                   ? header
                   : QStringLiteral("light"));
    const QString density = kit.value(QStringLiteral("density")).toString();
    out.insert(QStringLiteral("density"),
               QStringList{QStringLiteral("touch"), QStringLiteral("standard"), QStringLiteral("dense")}.contains(density)
                   ? density
                   : QStringLiteral("standard"));
    const QString chrome = kit.value(QStringLiteral("chromeTheme")).toString();
    if (chrome == QLatin1String("daylight") || chrome == QLatin1String("night"))
        out.insert(QStringLiteral("chromeTheme"), chrome);
    return out;
}

bool ownBrandKitNeedsNormalForm(const QVariantMap &ownKit)
{
    // Without this an empty kit would give true, because its normal form still has headerStyle and
    // density.
    if (ownKit.isEmpty())
        return false;
    const QVariantMap normal = normalizeBrandKit(ownKit);
    for (const char *key : {"color", "logo", "headerStyle", "density", "chromeTheme"}) {
        const QString name = QString::fromLatin1(key);
        // A missing key counts too: a kit with just a valid colour lacks headerStyle and gives
        // true. Keys outside the list are ignored.
        if (ownKit.contains(name) != normal.contains(name) || (normal.contains(name) && ownKit.value(name) != normal.value(name)))
            return true;
    }
    return false;
}

QString brandLogoAssetName(const QString &path)
{
    // suffix() takes what follows the last dot, so "plant.v2.PNG" gives "brand-logo.png".
    const QString suffix = QFileInfo(path).suffix().toLower();
    return logoSuffixes().contains(suffix) ? QStringLiteral("brand-logo.") + suffix : QString();
}

QString contentBrandLogoName(const QString &assetName, const QByteArray &sha256Hex)
{
    // Anchored at the start alone, so a full digest of 64 digits passes and is cut to 16 below.
    // The digest must be hex text, not raw bytes.
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{16}"));
    const QString suffix = QFileInfo(assetName).suffix().toLower();
    const QString digits = QString::fromLatin1(sha256Hex).toLower();
    if (!logoSuffixes().contains(suffix) || !hex.match(digits).hasMatch())
        return {};
    return QStringLiteral("brand-logo-") + digits.left(16) + QLatin1Char('.') + suffix;
}

QString normalizeDesignLanguage(const QVariant &stored)
{
    return stored.toString().trimmed().toLower() == QLatin1String("daylight") ? QStringLiteral("daylight")
                                                                               : QStringLiteral("legacy");
}

QString normalizeOnScreenKeyboard(const QVariant &stored)
{
    const QString value = stored.toString().trimmed().toLower();
    return value == QLatin1String("auto") || value == QLatin1String("on") || value == QLatin1String("off") ? value
                                                                                                           : QString();
}

QVariantMap brandKitFields(const QVariantMap &kit, const QVariant &designLanguage, const QVariant &onScreenKeyboard)
{
    QVariantMap fields = normalizeBrandKit(kit);
    fields.insert(QStringLiteral("designLanguage"), normalizeDesignLanguage(designLanguage));
    fields.insert(QStringLiteral("onScreenKeyboard"), normalizeOnScreenKeyboard(onScreenKeyboard));
    return fields;
}

} // namespace ostrel::tessan
