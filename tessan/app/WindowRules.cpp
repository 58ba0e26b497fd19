/*
 * Plain functions that derive names, titles, sizes and checks from a gateway URL, a page model or
 * typed input. Those on views share one convention: the model keeps own views under "screens" and
 * a parent's under "inheritedScreens", namedEntry looks a name up in either, and the own list is
 * asked first. An empty string, an empty map or an invalid size means "none" to the caller, so the
 * lookups can be chained without a separate error path.
 */
#include "app/WindowRules.h"
#include "browser/ProjectBrowserPanel.h"

#include "model/PageModelEntries.h"
#include "ondira/ChatContext.h"
#include "ostrel/net/GatewayReplies.h"
#include "session/KestorConnectionStore.h"

#include <QCoreApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <algorithm>

namespace ostrel::tessan {

QString gatewayKey(const QString &baseUrl)
{
    // The key names folders and settings on disk, so a user name or password in the URL stays out of it;
    // a URL without them keeps the key it always had, but for a host outside ASCII, whose old key
    // another such host could share (what was kept under it is not looked for).
    QUrl url(baseUrl);
    // "user:pw@host:8043" without a scheme is read by QUrl as scheme "user" and a path, with no
    // authority. Read again behind "//" it shows its user name and password, which can then be
    // removed; the key comes from "host:8043". A text without them stays as first read.
    if (url.userInfo().isEmpty() && url.authority().isEmpty()) {
        const QUrl schemeless(QStringLiteral("//") + baseUrl);
        if (!schemeless.userInfo().isEmpty())
            url = schemeless;
    }
    // A host outside ASCII in its encoded form: made file-safe, two such names of one length
    // would be one key, and one gateway's snapshots offered for the other.
    if (!url.userInfo().isEmpty()) {
        // From here on baseUrl must not be used, since it still holds the password. That is why
        // the fallback here is url.toString() and not baseUrl as further down.
        url.setUserInfo(QString());
        const QString authority = url.authority(QUrl::FullyEncoded);
        return sanitizeFileName(authority.isEmpty() ? url.toString() : authority);
    }
    const QString authority = url.authority(QUrl::FullyEncoded);
    return sanitizeFileName(authority.isEmpty() ? baseUrl : authority);
}

QString projectThumbnailsDir(const QString &key, const QString &project)
{
    // With one part missing the path would not stand for a single project of a single gateway, so
    // the caller gets no path at all.
    if (key.isEmpty() || project.isEmpty())
        return {};
    return thumbnailsDir() + QLatin1Char('/') + sanitizeFileName(key) + QLatin1Char('/') + sanitizeFileName(project);
}

bool isBlankGrab(const QImage &image)
{
    // Too few pixels to tell a drawing from a background, so it counts as blank.
    if (image.isNull() || image.width() < 2 || image.height() < 2)
        return true;
    const QRgb first = image.pixel(0, 0);
    // The sample points include both edges: at a width of 1001, j = 0, 1 and 23 give x = 0, 43 and
    // 1000. The first pixel that differs ends the search.
    for (int i = 0; i < 24; ++i)
        for (int j = 0; j < 24; ++j)
            if (image.pixel(j * (image.width() - 1) / 23, i * (image.height() - 1) / 23) != first)
                return false;
    return true;
}

// The role "Developer", spelled exactly so, is shown as "Designer". A role really called
// "designer", in whatever case, gets " (custom)" added so that the two can be told apart. Other
// names come back unchanged, spaces included.
QString roleDisplayName(const QString &name)
{
    if (name == QLatin1String("Developer"))
        return QStringLiteral("Designer");
    const QString trimmed = name.trimmed();
    if (trimmed.compare(QLatin1String("Designer"), Qt::CaseInsensitive) == 0)
        return trimmed + QStringLiteral(" (custom)");
    return name;
}

QString proposalsDockTitle(int pendingCount)
{
    if (pendingCount <= 0)
        return QStringLiteral("Ondira Proposals");
    return QStringLiteral("Ondira Proposals (%1)").arg(pendingCount);
}

QString cutToUtf8Bytes(const QString &text, int maxBytes)
{
    return truncateUtf8(text, maxBytes);
}

QJsonObject makeAssistantContext(const QString &workspace, const QString &resource, const QString &selection)
{
    return ondiraChatContext(workspace, resource, selection);
}

// Callers take an empty map for "not found". With duplicate names the first entry wins.
QVariantMap namedEntry(const QVariantList &list, const QString &name)
{
    for (const QVariant &entry : list)
        if (pageModelMember(entry, QStringLiteral("name")).toString() == name)
            return entry.toMap();
    return {};
}

QStringList styleClassNamesOf(const QVariantMap &model)
{
    // A parent's class works at run time in the child too, so it is no unknown name there.
    QStringList names = model.value(QStringLiteral("styleClasses")).toMap().keys();
    names += model.value(QStringLiteral("inheritedStyleClasses")).toMap().keys();
    // Each key list is sorted by itself, but the two joined are not: a, c and b, c become a, b, c
    // only after both steps.
    names.sort();
    names.removeDuplicates();
    return names;
}

QString inheritedSourceOf(const QString &viewName, const QVariantMap &model)
{
    if (viewName.isEmpty())
        return {};
    // An own view hides an inherited one of the same name, so a view that overrides its parent's
    // is not reported as inherited.
    if (!namedEntry(model.value(QStringLiteral("screens")).toList(), viewName).isEmpty())
        return {};
    const QVariantMap inherited = namedEntry(model.value(QStringLiteral("inheritedScreens")).toList(), viewName);
    if (inherited.isEmpty())
        return {};
    const QString from = inherited.value(QStringLiteral("inheritedFrom")).toString();
    // An unnamed source needs a substitute text, because an empty result tells callers that the
    // view is not inherited at all.
    return from.isEmpty() ? QCoreApplication::translate("TessanMainWindow", "parent project") : from;
}

QString inheritedReadOnlyMessage(const QString &viewName, const QString &source)
{
    return QCoreApplication::translate("TessanMainWindow",
                                       "%1 is inherited from %2 and opens read-only. Use Override in this project to edit a copy.")
        .arg(kestornet::shownTypedValue(viewName), kestornet::shownTypedValue(source));
}

QSize viewRootSize(const QVariantMap &model, const QString &viewName)
{
    QVariantMap view = namedEntry(model.value(QStringLiteral("screens")).toList(), viewName);
    if (view.isEmpty())
        view = namedEntry(model.value(QStringLiteral("inheritedScreens")).toList(), viewName);
    const QVariantMap root = view.value(QStringLiteral("root")).toMap();
    const QSize size(root.value(QStringLiteral("width")).toInt(), root.value(QStringLiteral("height")).toInt());
    // A missing or unreadable side reads as 0, so half a size, such as a width alone, gives the
    // invalid QSize.
    return size.width() > 0 && size.height() > 0 ? size : QSize();
}

QString inheritedTitleSuffix(const QVariantMap &model, const QString &viewName)
{
    const QString source = inheritedSourceOf(viewName, model);
    if (source.isEmpty())
        return {};
    return QCoreApplication::translate("TessanMainWindow", " (inherited from %1, read-only)").arg(source);
}

QString overrideSourceOf(const QString &viewName, const QVariantMap &model)
{
    // No entry gives an empty map, whose missing value reads as an empty string, so "not an
    // override" needs no test of its own.
    return namedEntry(model.value(QStringLiteral("overriddenScreens")).toList(), viewName)
        .value(QStringLiteral("inheritedFrom"))
        .toString();
}

QList<QPair<QString, QString>> notificationProfilesOf(const QJsonObject &section)
{
    QList<QPair<QString, QString>> profiles;
    for (const QJsonValue &entry : section.value(QStringLiteral("policies")).toArray()) {
        const QJsonObject policy = entry.toObject();
        const QJsonValue id = policy.value(QStringLiteral("id"));
        // A numeric id such as 5 is skipped too, not turned into text. A missing name is no reason
        // to skip: the pair then has an empty second part.
        if (!id.isString() || id.toString().isEmpty())
            continue;
        profiles.append({id.toString(), policy.value(QStringLiteral("name")).toString()});
    }
    return profiles;
}

// The result tells whether the screen was changed. False means that it was left untouched, either
// because the root has no positive size or because the stored size already agrees.
bool ensureDefaultSize(QVariantMap &screen, const QVariantMap &root)
{
    const int width = root.value(QStringLiteral("width")).toInt();
    const int height = root.value(QStringLiteral("height")).toInt();
    if (width <= 0 || height <= 0)
        return false;
    QVariantMap size = screen.value(QStringLiteral("defaultSize")).toMap();
    // Sides are compared as numbers, so a stored text "800" agrees with 800 and stays a text.
    if (size.value(QStringLiteral("width")).toInt() == width && size.value(QStringLiteral("height")).toInt() == height &&
        size.contains(QStringLiteral("width")) && size.contains(QStringLiteral("height")))
        return false;
    size.insert(QStringLiteral("width"), width);
    size.insert(QStringLiteral("height"), height);
    // The size edited above is a copy taken out of the screen; without this insert the change
    // would be lost.
    screen.insert(QStringLiteral("defaultSize"), size);
    return true;
}

QSize rootSizeOf(const QVariantList &screens)
{
    for (const QVariant &entry : screens) {
        const QVariantMap root = pageModelMember(entry, QStringLiteral("root")).toMap();
        const int width = root.value(QStringLiteral("width")).toInt();
        const int height = root.value(QStringLiteral("height")).toInt();
        // Both sides must reach 100: a root of 90 x 2000 is passed over and the search goes on.
        if (width >= 100 && height >= 100)
            return {width, height};
    }
    return {1920, 1080};
}

QString scriptNameProblem(const QString &name)
{
    static const QRegularExpression identifier(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    static const QSet<QString> reserved{
        QStringLiteral("False"),  QStringLiteral("None"),     QStringLiteral("True"),    QStringLiteral("and"),
        QStringLiteral("as"),     QStringLiteral("assert"),   QStringLiteral("async"),   QStringLiteral("await"),
        QStringLiteral("break"),  QStringLiteral("class"),    QStringLiteral("continue"), QStringLiteral("def"),
        QStringLiteral("del"),    QStringLiteral("elif"),     QStringLiteral("else"),    QStringLiteral("except"),
        QStringLiteral("finally"), QStringLiteral("for"),     QStringLiteral("from"),    QStringLiteral("global"),
        QStringLiteral("if"),     QStringLiteral("import"),   QStringLiteral("in"),      QStringLiteral("is"),
        QStringLiteral("lambda"), QStringLiteral("nonlocal"), QStringLiteral("not"),     QStringLiteral("or"),
        QStringLiteral("pass"),   QStringLiteral("raise"),    QStringLiteral("return"),  QStringLiteral("try"),
        QStringLiteral("while"),  QStringLiteral("with"),     QStringLiteral("yield")};
    // The checks see the trimmed name, but only a problem text is returned. A caller that goes on
    // to use the name has to trim it itself.
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return QCoreApplication::translate("TessanMainWindow", "Enter a script name.");
    if (!identifier.match(trimmed).hasMatch())
        return QCoreApplication::translate("TessanMainWindow",
                                           "\"%1\" is not a valid script name. A project script is imported as "
                                           "ostrel.custom.<name>, so use only letters, digits and underscores, and do "
                                           "not start with a digit (for example lift_station_alt).")
            .arg(kestornet::shownTypedValue(trimmed));
    // Case counts: "None" and "class" are refused, "none" and "Class" pass. The pattern has been
    // met by now, so the name holds just ASCII letters and underscores or digits and is inserted
    // as it is.
    if (reserved.contains(trimmed))
        return QCoreApplication::translate("TessanMainWindow", "\"%1\" is a reserved Python word and cannot be a script name.")
            .arg(trimmed);
    return {};
}

QStringList offeredDefinitionNames(const QJsonArray &listed)
{
    QStringList names;
    // The limit counts entries looked at, not names taken, so a skipped entry still uses up one of
    // the rows.
    for (qsizetype i = 0; i < std::min(listed.size(), ProjectBrowserPanel::kMaxDefinitionRows); ++i) {
        const QString name = listed.at(i).toObject().value(QStringLiteral("name")).toString();
        if (!name.isEmpty() && name.size() <= ProjectBrowserPanel::kMaxDefinitionNameChars)
            names << name;
    }
    return names;
}

bool isListedDefinition(const QJsonArray &listed, const QString &name)
{
    // Names that offeredDefinitionNames would leave out for being empty or too long are refused
    // here too, whether listed or not.
    if (name.isEmpty() || name.size() > ProjectBrowserPanel::kMaxDefinitionNameChars)
        return false;
    for (const QJsonValue &entry : listed)
        if (entry.toObject().value(QStringLiteral("name")).toString() == name)
            return true;
    return false;
}

int viewSideOf(const QVariant &value)
{
    double side = -1;
    // The type is checked by name because QVariant would convert more than is wanted: a bool true
    // would otherwise become a side of 1.
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        side = value.toDouble();
        break;
    case QMetaType::QString: {
        bool ok = false;
        // Text has to be a whole number by itself: " 800 " gives 800, while "800.5" and "800px"
        // fail and give -1.
        const int typed = value.toString().trimmed().toInt(&ok);
        side = ok ? typed : -1;
        break;
    }
    default:
        break;
    }
    // Also refuses NaN and a fraction: a view is whole pixels.
    if (!(side >= 1 && side <= kMaxViewSide) || side != double(int(side)))
        return -1;
    // The range test stands first in the condition above, so int(side) is reached only for values
    // that fit. 1920.0 returns 1920; 1920.5 was refused.
    return int(side);
}

} // namespace ostrel::tessan
