#pragma once

#include <QJsonObject>
#include <QString>

// An assistant tool written by the user: what the tool editor edits and sends
// to the gateway, and what the gateway's tool list says of it.
namespace ostrel::tessan::ondira::usertools {

struct UserToolDef {
    QString name;
    QString description;
    QString toolClass = QStringLiteral("read"); // JSON key "class"
    bool enabled = true;
    QString inputSchema = QStringLiteral("{\n  \"type\": \"object\",\n  \"properties\": {}\n}");
    int timeoutMs = 5000;
    int maxResultBytes = 65536;
    QString source = QStringLiteral("def handle(args, ostrel):\n    return {}\n");
    bool valid = true;
    QString problem;

    // Keys missing or of another type keep the default; a missing "inputSchema" reads as "{}".
    static UserToolDef fromJson(const QJsonObject &object);
    // The body the editor sends: the first eight fields, the schema as an object.
    QJsonObject toJson() const;
};

} // namespace ostrel::tessan::ondira::usertools
