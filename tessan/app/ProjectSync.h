#pragma once
// The decisions of the project road that need no window: whether a pull asks
// first, and how screen routes of older projects become page entries.
#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace ostrel::tessan {

struct PullState {
    bool dirty = false;
    bool projectOpen = false;
    bool restoredFromRecovery = false;
    QString restoredAtText;
};

struct PullDecision {
    enum Kind { Proceed = 0, Confirm = 1, Inform = 2 };
    Kind kind = Proceed;
    QString title;
    QString text;
    QString confirmLabel;
};

PullDecision decidePull(const PullState &state);

struct RouteMigration {
    QVariantList screens;
    QVariantList pages;
    bool migrated = false;
};

// Moves each screen's "route" into a page entry {route, primaryView, cornerPriority "inherited"}
// unless a page has that route already; every screen loses the key.
RouteMigration migrateScreenRoutes(QVariantList screens, QVariantList pages);

// The session's properties shown in the inspector as a component.
QVariantMap sessionPseudoComponent(const QVariantMap &model);

} // namespace ostrel::tessan
