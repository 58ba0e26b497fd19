/*
 * Builds views from stored JSON or from environment variables, writes them back to JSON, and
 * derives the address a view opens. Reading keeps the whole source object beside the typed fields,
 * and writing starts from that object, so members unknown here survive a round trip. Members of
 * the wrong type fall back to defaults and do not fail the read. Mode names, in JSON and in the
 * environment alike, go through one table.
 */
#include "OculanView.h"

#include "ostrel/net/GatewayAddress.h"
#include "ostrel/net/TextCut.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QProcessEnvironment>
#include <QUrlQuery>

#include <cmath>
#include <limits>

namespace ostrel::oculan {

const QList<OculanViewModeInfo> &oculanViewModes()
{
    // The first row doubles as the fallback for an unlisted mode value, so Kiosk must stay first
    // to match the fallback for unknown names. References to rows are handed out, which the static
    // lifetime keeps valid.
    static const QList<OculanViewModeInfo> table{
        {OculanViewMode::Kiosk, QStringLiteral("kiosk"), QStringLiteral("Kiosk"),
         QStringLiteral("Kiosk — full screen, no window chrome")},
        {OculanViewMode::Windowed, QStringLiteral("windowed"), QStringLiteral("Windowed"),
         QStringLiteral("Windowed — ordinary resizable window")},
    };
    return table;
}

OculanViewMode oculanViewModeFromName(const QString &name)
{
    for (const auto &row : oculanViewModes()) {
        if (row.name.compare(name, Qt::CaseInsensitive) == 0)
            return row.mode;
    }
    return OculanViewMode::Kiosk;
}

const OculanViewModeInfo &oculanViewModeInfo(OculanViewMode mode)
{
    for (const auto &row : oculanViewModes()) {
        if (row.mode == mode)
            return row;
    }
    return oculanViewModes().first();
}

QString oculanViewModeName(OculanViewMode mode)
{
    return oculanViewModeInfo(mode).name;
}

namespace {

QString stringMember(const QJsonObject &object, const QString &key)
{
    const QJsonValue v = object.value(key);
    return v.isString() ? v.toString() : QString();
}

// Only a JSON true counts: the string "true" or the number 1 reads as false, unlike the
// environment's flags.
bool boolMember(const QJsonObject &object, const QString &key)
{
    const QJsonValue v = object.value(key);
    return v.isBool() && v.toBool();
}

} // namespace

OculanView oculanViewFromJson(const QJsonObject &object)
{
    OculanView view;
    view.stored = object;
    view.autoLaunch = boolMember(object, QStringLiteral("autoLaunch"));
    const QJsonValue delay = object.value(QStringLiteral("autoLaunchDelaySeconds"));
    int seconds = 5;
    if (delay.isDouble()) {
        const double d = delay.toDouble();
        // The range is checked before the cast, since converting a double that does not fit an int
        // is undefined. A fraction, a non-number or a value beyond 32 bits leaves 5, while whole
        // numbers that fit are clamped below: 300 gives 120 and -3 gives 0.
        if (std::isfinite(d) && d == std::floor(d) && d >= double(std::numeric_limits<qint32>::min()) &&
            d <= double(std::numeric_limits<qint32>::max()))
            seconds = int(d);
    }
    view.autoLaunchDelaySeconds = std::clamp(seconds, 0, 120);
    if (object.contains(QStringLiteral("bridge")))
        view.bridge = bridgeSettingsFromJson(object.value(QStringLiteral("bridge")));
    view.id = stringMember(object, QStringLiteral("id"));
    const QJsonValue mode = object.value(QStringLiteral("mode"));
    view.mode = mode.isString() ? oculanViewModeFromName(mode.toString()) : OculanViewMode::Kiosk;
    view.name = stringMember(object, QStringLiteral("name"));
    view.project = stringMember(object, QStringLiteral("project"));
    view.startupScreen = boolMember(object, QStringLiteral("startupScreen"));
    view.url = stringMember(object, QStringLiteral("url"));
    return view;
}

QJsonObject oculanViewToJson(const OculanView &view)
{
    QJsonObject object = view.stored;
    object.insert(QStringLiteral("autoLaunch"), view.autoLaunch);
    object.insert(QStringLiteral("autoLaunchDelaySeconds"), view.autoLaunchDelaySeconds);
    const QJsonValue storedBridge = view.stored.value(QStringLiteral("bridge"));
    // Merged key by key: the switches known here overwrite their stored values and the other keys
    // stay. A stored bridge that is not an object is replaced.
    QJsonObject bridge = storedBridge.isObject() ? storedBridge.toObject() : QJsonObject();
    const QJsonObject switches = bridgeSettingsToJson(view.bridge);
    for (auto it = switches.begin(); it != switches.end(); ++it)
        bridge.insert(it.key(), it.value());
    object.insert(QStringLiteral("bridge"), bridge);
    object.insert(QStringLiteral("id"), view.id);
    // A mode this kiosk reads as another keeps its stored name while it is left as read.
    const QJsonValue storedMode = view.stored.value(QStringLiteral("mode"));
    // An unknown stored "wall" reads as Kiosk and is written back as "wall" while the mode stays
    // Kiosk; once set to Windowed, it is written as "windowed".
    const bool modeAsRead = storedMode.isString() && oculanViewModeFromName(storedMode.toString()) == view.mode;
    object.insert(QStringLiteral("mode"), modeAsRead ? storedMode : QJsonValue(oculanViewModeName(view.mode)));
    object.insert(QStringLiteral("name"), view.name);
    object.insert(QStringLiteral("project"), view.project);
    object.insert(QStringLiteral("startupScreen"), view.startupScreen);
    object.insert(QStringLiteral("url"), view.url);
    return object;
}

bool isTruthy(const QString &text)
{
    for (const char *word : {"1", "true", "yes", "on"}) {
        if (text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// The URL variable decides whether there is a view at all: unset or blank gives none, whatever the
// others hold. The id stays empty and autoLaunch false.
std::optional<OculanView> oculanSettingsFromEnvironment(const QProcessEnvironment &environment)
{
    const auto read = [&environment](const char *name) { return environment.value(QLatin1String(name)).trimmed(); };
    const QString url = read("OSTREL_OCULAN_URL");
    if (url.isEmpty())
        return std::nullopt;
    OculanView view;
    view.name = QStringLiteral("Ostrel Oculan");
    view.url = url;
    view.project = read("OSTREL_OCULAN_PROJECT");
    view.mode = oculanViewModeFromName(read("OSTREL_OCULAN_MODE"));
    view.startupScreen = isTruthy(read("OSTREL_OCULAN_STARTUP_SCREEN"));
    // The JSON functions above neither set nor write this field, so a view from the store keeps it
    // false.
    view.runtimeLanding = read("OSTREL_OCULAN_LANDING").compare(QLatin1String("runtime"), Qt::CaseInsensitive) == 0;
    view.bridge = oculanBridgeLock(environment).allowed;
    return view;
}

QString addressWithoutUserInfo(const QString &address)
{
    const qsizetype scheme = address.indexOf(QLatin1String("://"));
    const qsizetype start = scheme < 0 ? 0 : scheme + 3;
    qsizetype end = address.size();
    for (const QChar c : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
        const qsizetype i = address.indexOf(c, start);
        if (i >= 0)
            end = std::min(end, i);
    }
    const qsizetype at = end > start ? address.lastIndexOf(QLatin1Char('@'), end - 1) : -1;
    if (at < start)
        return address;
    return address.left(start) + address.mid(at + 1);
}

QUrl runtimeUrl(const OculanView &view)
{
    QUrl url = tessan::normaliseGatewayUrl(view.url);
    if (!url.isValid())
        return {};
    const QString project = view.project.trimmed();
    // With neither a project nor the landing flag, the normalised address is opened as it is,
    // without the client marker added below.
    if (project.isEmpty() && !view.runtimeLanding)
        return url;
    if (project.isEmpty()) {
        url.setPath(QStringLiteral("/runtime"));
    } else {
        const QByteArray encoded = project.toUtf8().toPercentEncoding();
        url.setPath(QStringLiteral("/runtime/") + QString::fromLatin1(encoded), QUrl::StrictMode);
    }
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("ostrelClient"), QStringLiteral("oculan"));
    url.setQuery(query);
    return url;
}

QString shownName(const QString &name)
{
    return tessan::cutWithEllipsis(name, kMaxShownNameChars);
}

} // namespace ostrel::oculan
