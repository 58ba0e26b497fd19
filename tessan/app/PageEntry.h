#pragma once

#include "model/PageDockSlot.h"

#include <QString>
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
// field names are the keys of the page's JSON object.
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

    friend bool operator==(const PageEntry &, const PageEntry &) = default;
};

// Readers never fail: absent keys keep the defaults, present ones go through the
// variant conversions; a "security" object without a capability gives no rule.
PageEntry pageFromJson(const QVariantMap &page);
PageSecurityRule pageSecurityFromJson(const QVariantMap &security);
// Writes only the page's own keys; "security" only for a rule with a capability.
QVariantMap pageToJson(const PageEntry &page);

} // namespace ostrel::tessan
