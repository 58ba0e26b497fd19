#pragma once

#include <QList>

// The six kinds of project resource that travel between projects as JSON.
namespace ostrel::tessan::resourceportability {

enum class ResourceKind : qint32 {
    NamedQueries = 0,
    AlarmPipelines = 1,
    Reports = 2,
    EventScripts = 3,
    ProjectScripts = 4,
    StyleClasses = 5,
};

struct ResourceKindInfo {
    ResourceKind kind;
    const char *exportKey;
    const char *projectKey;
    const char *listKey; // nullptr when the section is the list itself
    const char *singular;
    const char *plural;
    bool entriesFormMap;
    bool entriesCarryUniqueIds;
};

const ResourceKindInfo &resourceKindInfo(ResourceKind kind);
const QList<ResourceKindInfo> &allResourceKinds();

} // namespace ostrel::tessan::resourceportability
