/*
 * Reads a page from a variant map, writes it back and compares pages. pageFromJson fills the
 * texts, the four docks and the optional security rule, then keeps the map and the plainPage form
 * of the result in `source`. pageToJson makes plainPage again and overlays it on that source. Each
 * dock has a source of its own, so docks are overlaid first, inside plainPage, and the page around
 * them after.
 */
#include "model/PageEntry.h"

#include <QJsonObject>

#include <tuple>

namespace ostrel::tessan {

namespace {

void readText(const QVariantMap &map, const char *key, QString &field)
{
    const auto it = map.constFind(QLatin1String(key));
    if (it != map.constEnd())
        field = it->toString();
}

// A missing dock, or one that is no object, becomes an empty map: the slot then has its defaults
// and no stored object.
PageDockSlot readSlot(const QVariantMap &page, const char *key)
{
    return PageDockSlot::fromVariantMap(page.value(QLatin1String(key)).toMap());
}

QVariantMap plainPage(const PageEntry &page)
{
    QVariantMap out{
        {QStringLiteral("route"), page.route},
        {QStringLiteral("pageTitle"), page.pageTitle},
        {QStringLiteral("primaryView"), page.primaryView},
        {QStringLiteral("cornerPriority"), page.cornerPriority},
        {QStringLiteral("dockTop"), dockSlotToJson(page.dockTop)},
        {QStringLiteral("dockBottom"), dockSlotToJson(page.dockBottom)},
        {QStringLiteral("dockLeft"), dockSlotToJson(page.dockLeft)},
        {QStringLiteral("dockRight"), dockSlotToJson(page.dockRight)},
    };
    // A rule whose capability was cleared is left out like no rule at all; otherwise its three
    // members are written together, defaults included.
    if (page.security && !page.security->capability.isEmpty())
        out.insert(QStringLiteral("security"), QVariantMap{
                                                   {QStringLiteral("capability"), page.security->capability},
                                                   {QStringLiteral("effect"), page.security->effect},
                                                   {QStringLiteral("timeoutMinutes"), page.security->timeoutMinutes},
                                               });
    return out;
}

// Docks compare through their own operator==, so their sources do not count either. A rule with an
// empty capability still differs from no rule, though plainPage gives the same for both.
auto pageFields(const PageEntry &p)
{
    return std::tie(p.route, p.pageTitle, p.primaryView, p.cornerPriority, p.dockTop, p.dockBottom, p.dockLeft,
                    p.dockRight, p.security);
}

} // namespace

bool operator==(const PageEntry &a, const PageEntry &b)
{
    return pageFields(a) == pageFields(b);
}

const QStringList &pageCapabilities()
{
    static const QStringList names{QStringLiteral("KestorConfig"),     QStringLiteral("UserManagement"),
                                   QStringLiteral("AuditLogAccess"),   QStringLiteral("DesignerAccess"),
                                   QStringLiteral("DeviceStatusRead"), QStringLiteral("TagWrite"),
                                   QStringLiteral("AdminTagWrite"),    QStringLiteral("HistoryRead"),
                                   QStringLiteral("RuntimeAccess")};
    return names;
}

// Does not ask for a capability; pageFromJson checks that before calling. {"capability":
// "TagWrite"} alone gives the effect "login" and 15 minutes.
PageSecurityRule pageSecurityFromJson(const QVariantMap &security)
{
    PageSecurityRule rule;
    readText(security, "capability", rule.capability);
    readText(security, "effect", rule.effect);
    const auto timeout = security.constFind(QStringLiteral("timeoutMinutes"));
    // A present value that is no number gives 0, not the default 15.
    if (timeout != security.constEnd())
        rule.timeoutMinutes = timeout->toInt();
    return rule;
}

PageEntry pageFromJson(const QVariantMap &page)
{
    PageEntry entry;
    readText(page, "route", entry.route);
    readText(page, "pageTitle", entry.pageTitle);
    readText(page, "primaryView", entry.primaryView);
    readText(page, "cornerPriority", entry.cornerPriority);
    entry.dockTop = readSlot(page, "dockTop");
    entry.dockBottom = readSlot(page, "dockBottom");
    entry.dockLeft = readSlot(page, "dockLeft");
    entry.dockRight = readSlot(page, "dockRight");
    const QVariantMap security = page.value(QStringLiteral("security")).toMap();
    if (!security.value(QStringLiteral("capability")).toString().isEmpty())
        entry.security = pageSecurityFromJson(security);
    // Has to follow the reads above: plainPage must see the finished entry, or fields read later
    // would look like edits when the page is written.
    if (!page.isEmpty())
        entry.source = {QJsonObject::fromVariantMap(page), QJsonObject::fromVariantMap(plainPage(entry))};
    return entry;
}

QVariantMap pageToJson(const PageEntry &page)
{
    return overlayJson(page.source, QJsonObject::fromVariantMap(plainPage(page))).toVariantMap();
}

} // namespace ostrel::tessan
