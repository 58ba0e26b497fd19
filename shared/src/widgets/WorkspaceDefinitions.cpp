/*
 * Holds the fixed table of workspaces and looks entries up by id. The list order matters, as
 * WorkspaceRail fills its rows from it in sequence.
 */
#include "ostrel/widgets/WorkspaceDefinitions.h"

namespace ostrel::tessan {

const QList<WorkspaceDefinition> &workspaceDefinitions()
{
    // Built on the first call and kept until the program ends, so references to the list and
    // pointers to its entries stay valid between calls.
    static const QList<WorkspaceDefinition> defs = {
        {QStringLiteral("hallix"), QStringLiteral("Hallix"), QStringLiteral("Views"), QStringLiteral("View"),
         QStringLiteral("Filter views…"), QStringLiteral(":/icons/hallix.svg"), 1, true},
        {QStringLiteral("scripting"), QStringLiteral("Scripting"), QStringLiteral("Scripts"), QStringLiteral("Script"),
         QStringLiteral("Filter scripts…"), QStringLiteral(":/icons/script-01-brackets.svg"), 2, false},
        {QStringLiteral("alarm-pipeline"), QStringLiteral("Alarm Pipeline"), QStringLiteral("Pipelines"),
         QStringLiteral("Pipeline"), QStringLiteral("Filter pipelines…"), QStringLiteral(":/icons/alarm-pipeline.svg"), 3,
         true},
        {QStringLiteral("reporting"), QStringLiteral("Reporting"), QStringLiteral("Reports"), QStringLiteral("Report"),
         QStringLiteral("Filter reports…"), QStringLiteral(":/icons/reporting.svg"), 4, true},
        {QStringLiteral("named-queries"), QStringLiteral("Named Queries"), QStringLiteral("Queries"),
         QStringLiteral("Named Query"), QStringLiteral("Filter queries…"), QStringLiteral(":/icons/named-query.svg"), 5,
         false},
        {QStringLiteral("twilio"), QStringLiteral("Twilio"), QStringLiteral("Notifications"),
         QStringLiteral("Notification"), QStringLiteral("Filter…"), QStringLiteral(":/icons/twilio-notify.svg"), 6, false},
    };
    return defs;
}

// Walks the table and compares ids exactly, case included: "hallix" is found, "Hallix" is not. The
// result points into the shared table, so the caller must not delete it, and must expect null for
// an unknown or empty id.
const WorkspaceDefinition *findWorkspace(const QString &id)
{
    for (const WorkspaceDefinition &d : workspaceDefinitions()) {
        if (d.id == id)
            return &d;
    }
    return nullptr;
}

} // namespace ostrel::tessan
