#pragma once

#include "model/CollisionChoice.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// Screen export files: the schema-version rule every designer export shares,
// and the checks an import runs before anything in the project changes.
namespace ostrel::tessan {

inline constexpr int kExportSchemaVersion = 5;

enum class ScreenFileShape { SingleScreen = 0, ScreensArray = 1, Refused = 2 };
enum class ScreenImportAction { Add = 0, Overwrite = 1, Skip = 2 };

struct ScreenFileCheck {
    ScreenFileShape shape = ScreenFileShape::Refused;
    QString error;
};

struct PlannedScreen {
    QJsonObject screen;
    ScreenImportAction action = ScreenImportAction::Add;
};

int schemaVersionOf(const QJsonObject &object);
QString newerSchemaMessage(int version, const QString &noun);
const QStringList &nonScreenExportKeys();
ScreenFileCheck checkScreenImportFile(const QJsonObject &top);
QJsonArray screensInImport(const QJsonObject &top, ScreenFileShape shape);
QString screenShapeProblem(const QJsonObject &screen);
QString checkScreenImportEntries(const QJsonArray &entries);
QStringList collidingScreenNames(const QJsonArray &entries, const QStringList &projectScreenNames);
// Cancel plans nothing: no screen is added or changed.
QList<PlannedScreen> planScreenImport(const QJsonArray &entries, const QStringList &projectScreenNames,
                                      CollisionChoice choice);
QString screenImportSummary(int added, int overwritten, int renamed, int skipped);

} // namespace ostrel::tessan
