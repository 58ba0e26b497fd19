#pragma once

#include <QString>
#include <QStringList>

// What the style section checks: class names a component uses that the
// project lacks, and the names and values the runtime would drop.
namespace ostrel::tessan::inspector {

// The names of the space-separated text that are not among the project's, each once, in order.
QStringList undefinedStyleClasses(const QString &text, const QStringList &projectClasses);
// Empty for no names; one name; or how many and which.
QString styleClassWarning(const QStringList &names);
// A camelCase CSS name or "--ostrel-c-" and [a-z0-9-]; else why not.
QString stylePropertyNameProblem(const QString &name);
// What the runtime refuses in a value; empty when it takes it.
QString styleValueProblem(const QString &value);

} // namespace ostrel::tessan::inspector
