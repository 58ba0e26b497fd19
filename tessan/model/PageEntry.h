#pragma once

#include "model/JsonOverlay.h"
#include "model/PageDockSlot.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace ostrel::tessan {

// The access rule of a page; the field names are the keys of its "security" object.
struct PageSecurityRule {
    QString capability;
    QString effect = QStringLiteral("login");
    qint32 timeoutMinutes = 15;

    friend bool operator==(const PageSecurityRule &, const PageSecurityRule &) = default;
};

// One page of a project's page configuration, as the page editors hold it; the
// field names are the keys of the page's JSON object. A page read from JSON
// keeps that object, so members the designer does not know are written back.
struct PageEntry {
    QString route;
    QString pageTitle;
    QString primaryView;
    // "left-right", "top-bottom", or "inherited" to follow the shared page settings.
    QString cornerPriority = QStringLiteral("inherited");
    PageDockSlot dockTop;
    PageDockSlot dockBottom;
    PageDockSlot dockLeft;
    PageDockSlot dockRight;
    // Held only with a non-empty capability.
    std::optional<PageSecurityRule> security;
    JsonSource source;

    // The fields; where the page was read from does not count.
    friend bool operator==(const PageEntry &a, const PageEntry &b);
};

// The capabilities a page's security rule offers, in the editor's order.
const QStringList &pageCapabilities();

// Readers never fail: absent keys keep the defaults, present ones go through the
// variant conversions; a "security" object without a capability gives no rule.
PageEntry pageFromJson(const QVariantMap &page);
PageSecurityRule pageSecurityFromJson(const QVariantMap &security);
// The page's own keys ("security" only for a rule with a capability) over the
// object it was read from: what the designer did not change stays as stored.
QVariantMap pageToJson(const PageEntry &page);

} // namespace ostrel::tessan
