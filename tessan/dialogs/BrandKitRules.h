#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

// The rules of a project's brand kit, shared by its dialog and the command that stores it.
namespace ostrel::tessan {

// "#" and six hex digits, in upper case; empty for anything else.
QString normalizeBrandColor(const QVariant &value);
// Only the five keys, each within its allowed values; headerStyle and density always present.
QVariantMap normalizeBrandKit(const QVariantMap &kit);
// Whether a project's own kit (empty when it has none) holds one of the five keys in another form than
// normalizeBrandKit gives it, so that an OK stores it again even when nothing was changed.
bool ownBrandKitNeedsNormalForm(const QVariantMap &ownKit);
// The name the dialog gives a logo of that image file: "brand-logo.<suffix>"; empty for another kind of file.
QString brandLogoAssetName(const QString &path);
// The name a picked logo is stored under: that name with the first 16 hex digits of the picture's
// SHA-256 ("brand-logo-<digits>.<suffix>"), so a new picture never overwrites the one an older step of
// the kit names. Empty for another kind of name or a shorter digest.
QString contentBrandLogoName(const QString &assetName, const QByteArray &sha256Hex);
// "daylight" or "legacy".
QString normalizeDesignLanguage(const QVariant &stored);
// "", "auto", "on" or "off"; empty for anything else.
QString normalizeOnScreenKeyboard(const QVariant &stored);
// The normalized kit's keys with "designLanguage" and "onScreenKeyboard" beside them, normalized too:
// what the brand kit dialog edits, as one map.
QVariantMap brandKitFields(const QVariantMap &kit, const QVariant &designLanguage, const QVariant &onScreenKeyboard);

} // namespace ostrel::tessan
