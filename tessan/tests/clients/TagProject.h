/*
 * Builds the gateway projects the tests start from, as JSON objects to hand to GatewayFixture,
 * which adds the listener settings. There is a small project of three tags, one whose integer tags
 * are recorded in SQLite, and a plant with UDTs, an instance and a named query. The parts of a
 * project refer to each other by plain strings, so a renamed connection, UDT or query parameter
 * has to be changed wherever it is named.
 */
#pragma once

#include <QJsonArray>
#include <QJsonObject>

namespace ostrel::tessan::test {

// A project with a few memory tags for the tag client tests.
inline QJsonObject tagProject()
{
    // The value is a double whatever the data type, as JSON has one kind of number: the 3 of the
    // int tag Line/Count is written as 3.
    const auto tag = [](const char *path, const char *type, double value) {
        return QJsonObject{{QStringLiteral("path"), QString::fromLatin1(path)},
                           {QStringLiteral("dataType"), QString::fromLatin1(type)},
                           {QStringLiteral("initialValue"), value}};
    };
    // Two tags share the folder Line; the third sits in a folder whose name begins the same and
    // holds a space, so its path has to be percent-encoded in a URL.
    return QJsonObject{{QStringLiteral("providers"),
                        QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("Default")},
                                               {QStringLiteral("type"), QStringLiteral("internal")},
                                               {QStringLiteral("tags"), QJsonArray{tag("Line/Speed", "double", 1.0),
                                                                                   tag("Line/Count", "int", 3),
                                                                                   tag("Line 2/Level", "double", 2.5)}}}}}};
}

// Memory tags A, B and C (integers) in the provider "DEFAULT", recorded by the default
// SQLite historian, for the script editors and named queries.
inline QJsonObject historizedTagProject()
{
    QJsonArray tags;
    // The tags differ in name alone. They switch history on without naming a connection, where
    // Tank/Level in plantTagProject() names its own.
    for (const char *name : {"A", "B", "C"})
        tags.append(QJsonObject{{QStringLiteral("path"), QString::fromLatin1(name)},
                                {QStringLiteral("type"), QStringLiteral("memory")},
                                {QStringLiteral("dataType"), QStringLiteral("int")},
                                {QStringLiteral("initialValue"), 0},
                                {QStringLiteral("historyEnabled"), true}});
    const QJsonObject history{{QStringLiteral("name"), QStringLiteral("default")},
                              {QStringLiteral("backend"), QStringLiteral("sqlite")},
                              {QStringLiteral("dbPath"), QStringLiteral("ostrel_history.db")}};
    // The short flush interval keeps the time small that a test waits for a written value to show
    // up in the history.
    return QJsonObject{
        {QStringLiteral("historian"),
         QJsonObject{{QStringLiteral("flushIntervalMs"), 100}, {QStringLiteral("connections"), QJsonArray{history}}}},
        {QStringLiteral("providers"), QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("DEFAULT")},
                                                             {QStringLiteral("type"), QStringLiteral("internal")},
                                                             {QStringLiteral("tags"), tags}}}}};
}

} // namespace ostrel::tessan::test

namespace ostrel::tessan::test {

// Plant: memory tags [DEFAULT]Tank/Level (historized in SQLite), Pump/Speed (a float),
// a folder Area, the UDTs Motor (with an instance) and A and B nested in each other,
// a project with a select named query, and optionally a folder Bulk of that many tags.
inline QJsonObject plantTagProject(int bulkTags = 0)
{
    const auto tag = [](const char *path, const char *type, const QJsonValue &value) {
        return QJsonObject{{QStringLiteral("path"), QString::fromLatin1(path)},
                           {QStringLiteral("dataType"), QString::fromLatin1(type)},
                           {QStringLiteral("initialValue"), value}};
    };
    // Both history keys go in before the tag joins the array below: the array takes a copy, and a
    // later insert into this object would not reach it.
    QJsonObject level = tag("Tank/Level", "double", 42);
    level.insert(QStringLiteral("historyEnabled"), true);
    level.insert(QStringLiteral("historyConnection"), QStringLiteral("default"));
    // The udtRef key is written for each member and is empty for a plain one; a member of type
    // "udt" names the definition it nests there.
    const auto member = [](const char *name, const char *type, const char *udtRef = "") {
        return QJsonObject{{QStringLiteral("name"), QString::fromLatin1(name)},
                           {QStringLiteral("type"), QString::fromLatin1(type)},
                           {QStringLiteral("udtRef"), QString::fromLatin1(udtRef)}};
    };
    // A holds a B and B holds an A, so expanding either without a stop never ends:
    // A/Inner/Outer/Inner and so on. Motor, with plain members, is the ordinary case.
    const QJsonArray udts{
        QJsonObject{{QStringLiteral("name"), QStringLiteral("Motor")},
                    {QStringLiteral("members"), QJsonArray{member("Speed", "float"), member("Running", "bool")}}},
        QJsonObject{{QStringLiteral("name"), QStringLiteral("A")},
                    {QStringLiteral("members"), QJsonArray{member("Level", "double"), member("Inner", "udt", "B")}}},
        QJsonObject{{QStringLiteral("name"), QStringLiteral("B")},
                    {QStringLiteral("members"), QJsonArray{member("Outer", "udt", "A"), member("Note", "string")}}}};
    // Folders come from the paths alone: Area exists through Area/Flow and Area/Line/Temp, while
    // Tally lies directly under the provider.
    QJsonArray tags{level, tag("Pump/Speed", "float", 25), tag("Area/Flow", "double", 1.5), tag("Area/Line/Temp", "double", 20),
                    tag("Tally", "int", 7)};
    // Numbers are padded to three digits so that the names sort as text in numeric order: bulkTags
    // = 3 gives Bulk/R000, Bulk/R001 and Bulk/R002 with the values 0, 1 and 2. From the 1001st tag
    // on the names have four digits and that order ends. Zero adds no folder.
    for (int i = 0; i < bulkTags; ++i)
        tags.append(tag(QStringLiteral("Bulk/R%1").arg(i, 3, 10, QLatin1Char('0')).toLatin1().constData(), "int", i));
    // The parameter's name has to match the :site placeholder. The statement reads no table, so it
    // needs no data: with North bound it gives one row, North and 2.
    const QJsonObject query{{QStringLiteral("name"), QStringLiteral("Levels")},
                            {QStringLiteral("database"), QStringLiteral("default")},
                            {QStringLiteral("queryType"), QStringLiteral("select")},
                            {QStringLiteral("sql"), QStringLiteral("SELECT :site AS site, 2 AS two")},
                            {QStringLiteral("parameters"),
                             QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("site")},
                                                    {QStringLiteral("type"), QStringLiteral("string")},
                                                    {QStringLiteral("defaultValue"), QStringLiteral("North")}}}}};
    // The connection's name is the one Tank/Level refers to, and the instance's udtType is the
    // name of a definition above. The provider is spelled Default here but [DEFAULT] in the
    // instance's path, which matters to a test that compares paths as text.
    return QJsonObject{
        {QStringLiteral("historian"),
         QJsonObject{{QStringLiteral("flushIntervalMs"), 100},
                     {QStringLiteral("connections"),
                      QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("default")},
                                             {QStringLiteral("backend"), QStringLiteral("sqlite")},
                                             {QStringLiteral("dbPath"), QStringLiteral("ostrel_history.db")}}}}}},
        {QStringLiteral("providers"),
         QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("Default")},
                                {QStringLiteral("type"), QStringLiteral("internal")},
                                {QStringLiteral("tags"), tags}}}},
        {QStringLiteral("udtDefinitions"), udts},
        {QStringLiteral("udtInstances"),
         QJsonArray{QJsonObject{{QStringLiteral("path"), QStringLiteral("[DEFAULT]Area/Motor1")},
                                {QStringLiteral("udtType"), QStringLiteral("Motor")}}}},
        {QStringLiteral("projects"),
         QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("Plant")},
                                {QStringLiteral("namedQueries"), QJsonArray{query}}}}}};
}

} // namespace ostrel::tessan::test
