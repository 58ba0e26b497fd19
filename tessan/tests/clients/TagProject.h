#pragma once

#include <QJsonArray>
#include <QJsonObject>

namespace ostrel::tessan::test {

// A project with a few memory tags for the tag client tests.
inline QJsonObject tagProject()
{
    const auto tag = [](const char *path, const char *type, double value) {
        return QJsonObject{{QStringLiteral("path"), QString::fromLatin1(path)},
                           {QStringLiteral("dataType"), QString::fromLatin1(type)},
                           {QStringLiteral("initialValue"), value}};
    };
    return QJsonObject{{QStringLiteral("providers"),
                        QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("Default")},
                                               {QStringLiteral("type"), QStringLiteral("internal")},
                                               {QStringLiteral("tags"), QJsonArray{tag("Line/Speed", "double", 1.0),
                                                                                   tag("Line/Count", "int", 3),
                                                                                   tag("Line 2/Level", "double", 2.5)}}}}}};
}

} // namespace ostrel::tessan::test
