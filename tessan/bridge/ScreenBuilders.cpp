/*
 * Makes root containers and screens as JSON, gives old-form screens a "root", and finds names not
 * yet in use. The three unique-name builders take one path: trim the request, put a default in
 * place of an empty one, then let firstFreeName try candidates against a test of their own for
 * what is taken. The arrays passed in are left as they are, so a name is free only against the
 * array given: add the first result before asking for a second, or both can come out the same.
 */
#include "bridge/ScreenBuilders.h"

#include "bridge/ProjectDocument.h"
#include "model/JsonOverlay.h"
#include "model/StoredNameFold.h"

#include <QDateTime>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <functional>

namespace ostrel::tessan {

namespace {

constexpr int kDefaultRootSize = 800;
// Bounds the search: firstFreeName asks `taken` at most 9999 times, once for the base and once for
// each of 2 to 9999.
constexpr int kMaxNumberedName = 9999;

// A size from a stored screen, or 800 where it can't serve as one: 640 stays 640, while 0, -5,
// 640.5 and the text "640" give 800. The upper bound of 1e9 keeps the result within int.
int positiveWhole(const QJsonValue &value)
{
    if (!value.isDouble())
        return kDefaultRootSize;
    const double d = value.toDouble();
    if (d != double(qint64(d)) || d <= 0 || d > 1e9)
        return kDefaultRootSize;
    return int(d);
}

// Folds A to Z only. In UTF-8 no byte of a non-ASCII letter falls in that range, so "É" and "é"
// stay different while "Plant" equals "PLANT".
bool sameIgnoringAsciiCase(const QString &a, const QString &b)
{
    const QByteArray x = a.toUtf8();
    const QByteArray y = b.toUtf8();
    if (x.size() != y.size())
        return false;
    for (qsizetype i = 0; i < x.size(); ++i) {
        char c = x.at(i), d = y.at(i);
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (d >= 'A' && d <= 'Z')
            d = char(d - 'A' + 'a');
        if (c != d)
            return false;
    }
    return true;
}

} // namespace

QString firstFreeName(const QString &base, const std::function<bool(const QString &)> &taken)
{
    if (!taken(base))
        return base;
    for (int n = 2; n <= kMaxNumberedName; ++n) {
        // Both values go in with one arg() call: chained calls would replace a "%2" that stands in
        // the base itself.
        const QString candidate = QStringLiteral("%1_%2").arg(base, QString::number(n));
        if (!taken(candidate))
            return candidate;
    }
    return QStringLiteral("%1_%2").arg(base, QString::number(QDateTime::currentSecsSinceEpoch()));
}

QJsonObject defaultRootContainer(const QString &type, int width, int height)
{
    QJsonObject root{{QStringLiteral("id"), freshUuid()}, {QStringLiteral("x"), 0},          {QStringLiteral("y"), 0},
                     {QStringLiteral("width"), width},   {QStringLiteral("height"), height}, {QStringLiteral("children"), QJsonArray()}};
    if (type == QLatin1String("flex-row") || type == QLatin1String("flex-column")) {
        root.insert(QStringLiteral("type"), type);
        root.insert(QStringLiteral("props"),
                    QJsonObject{{QStringLiteral("direction"),
                                 type == QLatin1String("flex-row") ? QStringLiteral("row") : QStringLiteral("column")},
                                {QStringLiteral("wrap"), QStringLiteral("nowrap")},
                                {QStringLiteral("justify"), QStringLiteral("flex-start")},
                                {QStringLiteral("alignItems"), QStringLiteral("stretch")},
                                {QStringLiteral("alignContent"), QStringLiteral("stretch")},
                                {QStringLiteral("style"), QJsonObject{{QStringLiteral("classes"), QString()},
                                                                      {QStringLiteral("overflow"), QStringLiteral("auto")}}}});
        // For flex roots gap and padding are members of the root itself, not of its props.
        root.insert(QStringLiteral("gap"), 8);
        root.insert(QStringLiteral("padding"), 8);
    } else {
        root.insert(QStringLiteral("type"), QStringLiteral("coordinate"));
        root.insert(QStringLiteral("props"), QJsonObject{{QStringLiteral("backgroundColor"), QStringLiteral("#D8D8D8")}});
    }
    return root;
}

// A screen whose "root" is an object comes back unchanged, so a second pass does nothing. With
// rootWidth 1024, no rootHeight and no rootComponent the new root is a coordinate one of 1024 x
// 800.
QJsonObject normalizeScreen(const QJsonObject &screen)
{
    if (screen.value(QStringLiteral("root")).isObject())
        return screen;
    QJsonObject out = screen;
    const QJsonValue type = screen.value(QStringLiteral("rootComponent"));
    QJsonObject root = defaultRootContainer(type.isString() ? type.toString() : QStringLiteral("coordinate"),
                                            positiveWhole(screen.value(QStringLiteral("rootWidth"))),
                                            positiveWhole(screen.value(QStringLiteral("rootHeight"))));
    const QJsonValue widgets = screen.value(QStringLiteral("widgets"));
    if (widgets.isArray())
        root.insert(QStringLiteral("children"), widgets);
    out.insert(QStringLiteral("root"), root);
    // The old members go once the root holds their values, so a screen never carries both forms.
    for (const char *key : {"widgets", "rootComponent", "rootWidth", "rootHeight"})
        out.remove(QLatin1String(key));
    return out;
}

QJsonArray defaultScreens()
{
    return QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("MainView")},
                                  {QStringLiteral("root"), defaultRootContainer(QStringLiteral("coordinate"),
                                                                                kDefaultRootSize, kDefaultRootSize)}}};
}

// With "Area/Tank" held, a request for " area/tank " becomes "Area/tank" by its folder, is taken
// by case, and ends as "Area/tank_2". Folders are settled first so that each candidate already
// carries them.
QString uniqueScreenName(const QJsonArray &screens, const QString &requested, const QSet<QString> &inherited)
{
    QString base = inFoldersAsHeld(screens, requested.trimmed());
    if (base.isEmpty())
        base = QStringLiteral("Screen");
    // Fold each stored name once: a file of many views with one name tries many candidates.
    QSet<QString> taken;
    taken.reserve(screens.size());
    for (const QJsonValue &screen : screens)
        taken.insert(storedNameFold(screen.toObject().value(QStringLiteral("name")).toString()));
    return firstFreeName(base, [&taken, &inherited](const QString &name) {
        return taken.contains(storedNameFold(name)) || inherited.contains(name);
    });
}

// The last part of each name is the view's own and is never compared, hence the - 1 below. With
// "Area/Line/Tank" held, "area/line2/Pump" becomes "Area/line2/Pump": the walk stops at the first
// folder that differs.
QString inFoldersAsHeld(const QJsonArray &screens, const QString &requested)
{
    QStringList wanted = requested.split(QLatin1Char('/'));
    if (wanted.size() < 2)
        return requested;
    for (const QJsonValue &screen : screens) {
        const QStringList held = screen.toObject().value(QStringLiteral("name")).toString().split(QLatin1Char('/'));
        // The folders both lie in, down to the first the two tell apart.
        const qsizetype shared = std::min(held.size(), wanted.size()) - 1;
        for (qsizetype i = 0; i < shared && sameStoredName(held.at(i), wanted.at(i)); ++i)
            wanted[i] = held.at(i);
    }
    return wanted.join(QLatin1Char('/'));
}

QString uniqueLibraryItemName(const QJsonArray &items, const QString &requested, const QString &ownId)
{
    QString base = requested.trimmed();
    if (base.isEmpty())
        base = QStringLiteral("Library Item");
    return firstFreeName(base, [&](const QString &name) { return indexOfOtherByName(items, name, ownId) >= 0; });
}

QString uniqueProjectName(const QJsonArray &projects, const QString &requested)
{
    QString base = requested.trimmed();
    if (base.isEmpty())
        base = QStringLiteral("Default");
    return firstFreeName(base, [&projects](const QString &name) {
        for (const QJsonValue &p : projects)
            if (sameIgnoringAsciiCase(p.toObject().value(QStringLiteral("name")).toString(), name))
                return true;
        return false;
    });
}

int findProjectIndexByName(const QJsonArray &projects, const QString &name)
{
    // A blank name finds nothing, even where a project without a name is held.
    if (name.trimmed().isEmpty())
        return -1;
    return indexByName(projects, name);
}

} // namespace ostrel::tessan
