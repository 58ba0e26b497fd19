/*
 * Declares the records and functions that collect tag paths from a project's screens and report
 * the unknown ones as problems. References are gathered first and passed on to the check, which
 * copies their screen, component and location into each problem.
 */
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

namespace ostrel::tessan {

// One use of a tag path in a screen.
struct TagReference {
    QString path;
    QString screenName;
    QString componentId;
    // A path inside the component, such as "bindings.value.path" or "props.pens[0].tagPath".
    QString location;
    bool operator==(const TagReference &) const = default;
};

namespace projectindex {
// One finding of the project checks, as the Problems panel lists it.
struct Problem {
    QString severity;
    QString code;
    QString message;
    QString screenName;
    // Empty, like `location`, when the finding concerns a whole screen.
    QString componentId;
    QString location;
    bool operator==(const Problem &) const = default;
};
} // namespace projectindex

QList<TagReference> collectProjectTagReferences(const QVariantMap &pageModel);
void collectTagReferences(const QJsonObject &component, const QString &screenName, QList<TagReference> &refs);
// `prefix` is the location of the action array itself; the index and member name are appended to
// it. Results are added to `refs`, which is not cleared.
void collectWriteTagActionReferences(const QJsonArray &actions, const QString &prefix, const QString &screenName,
                                     const QString &componentId, QList<TagReference> &refs);
void addTagReference(const QString &path, const QString &screenName, const QString &componentId,
                     const QString &location, QList<TagReference> &refs);
QList<projectindex::Problem> findBrokenTagPaths(const QList<TagReference> &refs, const QStringList &unknownPaths);
QList<projectindex::Problem> screenContainerProblems(const QVariantMap &pageModel);

} // namespace ostrel::tessan
