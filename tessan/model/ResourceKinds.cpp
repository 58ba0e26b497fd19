/*
 * Holds the table that says how each resource kind is keyed, worded and shaped, and looks rows up
 * by the enum's number.
 */
#include "model/ResourceKinds.h"

namespace ostrel::tessan::resourceportability {

const QList<ResourceKindInfo> &allResourceKinds()
{
    // Row order must follow the ResourceKind values, because the lookup uses the value as a list
    // position; a row out of place would give one kind the keys of another.
    static const QList<ResourceKindInfo> kinds{
        {ResourceKind::NamedQueries, "namedQueries", "namedQueries", nullptr, "named query", "named queries", false,
         false},
        {ResourceKind::AlarmPipelines, "pipelines", "alarmPipelines", "pipelines", "alarm pipeline", "alarm pipelines",
         false, true},
        {ResourceKind::Reports, "reports", "reporting", "reports", "report", "reports", false, true},
        {ResourceKind::EventScripts, "scripts", "scripts", nullptr, "event script", "event scripts", false, false},
        {ResourceKind::ProjectScripts, "projectScripts", "projectScripts", nullptr, "project script", "project scripts",
         false, false},
        {ResourceKind::StyleClasses, "styleClasses", "styleClasses", nullptr, "style class", "style classes", true,
         false},
    };
    return kinds;
}

const ResourceKindInfo &resourceKindInfo(ResourceKind kind)
{
    const auto &kinds = allResourceKinds();
    const auto index = static_cast<qint32>(kind);
    // A number outside the table, such as 6, yields the named queries row.
    return index >= 0 && index < kinds.size() ? kinds.at(index) : kinds.first();
}

} // namespace ostrel::tessan::resourceportability
