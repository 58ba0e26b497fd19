/*
 * Works out from the values passed in whether a pull asks first, which page entries old screen
 * routes turn into, and how the session looks as a component. The functions share no state and
 * alter nothing but their results, so showing the question or storing the migrated lists is left
 * to the caller.
 */
#include "app/ProjectSync.h"

#include "model/PageModelEntries.h"

#include <QCoreApplication>
#include <QSet>

namespace ostrel::tessan {

namespace {
QString trWindow(const char *text)
{
    // The context is part of the translation lookup, so these texts are found only under this
    // name.
    return QCoreApplication::translate("TessanMainWindow", text);
}
} // namespace

PullDecision decidePull(const PullState &state)
{
    PullDecision decision;
    decision.title = trWindow("Pull from Kestor");
    if (!state.projectOpen) {
        decision.kind = PullDecision::Inform;
        decision.text = trWindow("No project is currently open — there is nothing to pull. Open or connect to a "
                                 "project first.");
        return decision;
    }
    // Nothing local would be lost, so the default kind, Proceed, is returned with a title but no
    // text.
    if (!state.dirty && !state.restoredFromRecovery)
        return decision;
    decision.kind = PullDecision::Confirm;
    decision.confirmLabel = trWindow("Replace");
    // Checked ahead of the unsaved changes: a project that is both restored and dirty gets the
    // recovery text, which names the greater loss.
    if (state.restoredFromRecovery) {
        const QString when = state.restoredAtText.isEmpty() ? trWindow("earlier this session")
                                                            : trWindow("from %1").arg(state.restoredAtText);
        decision.text = trWindow("This project's local copy came from a crash-recovery snapshot restored %1 — unsaved "
                                 "work Tessan recovered after an unexpected shutdown, not necessarily what is on Kestor "
                                 "right now. It has never been published.\n\nPulling will REPLACE it with the current "
                                 "copy on Kestor, and the recovered work will be lost.\n\nReplace the local copy with "
                                 "the version on Kestor?")
                            .arg(when);
    } else {
        decision.text = trWindow("The project has unsaved changes — pulling will overwrite them with the last saved "
                                 "copy on Kestor.\n\nContinue?");
    }
    return decision;
}

RouteMigration migrateScreenRoutes(QVariantList screens, QVariantList pages)
{
    const QString routeKey = QStringLiteral("route");
    // Starts with the routes the pages already have and grows with each one added. If two screens
    // both carry "/a" and no page does, the first screen becomes that page's primaryView and the
    // second only loses its key.
    QSet<QString> routes;
    for (const QVariant &page : std::as_const(pages))
        routes.insert(pageModelMember(page, routeKey).toString());
    RouteMigration result;
    for (QVariant &entry : screens) {
        // Read member by member: only a screen that changes is converted whole.
        const QVariant storedRoute = pageModelMember(entry, routeKey);
        const QString route = storedRoute.toString();
        if (!route.isEmpty() && !routes.contains(route)) {
            pages.append(QVariantMap{{routeKey, route},
                                     {QStringLiteral("primaryView"), pageModelMember(entry, QStringLiteral("name"))},
                                     {QStringLiteral("cornerPriority"), QStringLiteral("inherited")}});
            routes.insert(route);
        }
        // Tests that the key is there, not that it has text: an empty route adds no page, but it
        // is still removed and counts as migrated.
        if (storedRoute.isValid()) {
            QVariantMap screen = entry.toMap();
            screen.remove(routeKey);
            result.migrated = true;
            entry = screen;
        }
    }
    result.screens = std::move(screens);
    result.pages = std::move(pages);
    return result;
}

QVariantMap sessionPseudoComponent(const QVariantMap &model)
{
    // A missing section converts to an empty map, so both groups are present in props even for an
    // empty model.
    return QVariantMap{{QStringLiteral("id"), QStringLiteral("sessionCustom")},
                       {QStringLiteral("type"), QStringLiteral("Session")},
                       {QStringLiteral("props"),
                        QVariantMap{{QStringLiteral("SESSION PROPS"), model.value(QStringLiteral("sessionProps")).toMap()},
                                    {QStringLiteral("SESSION CUSTOM"), model.value(QStringLiteral("sessionCustom")).toMap()}}}};
}

} // namespace ostrel::tessan
