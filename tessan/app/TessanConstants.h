/*
 * Holds fixed colours, prefixes, file patterns and names as Qt strings; being inline, each is one
 * object shared by all the sources that include it.
 */
#pragma once
// Constants that several of the designer's editors share.
#include <QString>
#include <QStringList>

namespace ostrel::tessan {

inline const QString defaultViewBackground = QStringLiteral("#D8D8D8");
// Both prefixes end in a colon and a space, so a message can be appended directly: "Pipeline: "
// and "no target" give "Pipeline: no target".
inline const QString pipelineProblemPrefix = QStringLiteral("Pipeline: ");
inline const QString scriptProblemPrefix = QStringLiteral("Script: ");
inline const QStringList brandPresetColors = {QStringLiteral("#0F6E6E"), QStringLiteral("#1F5FFF"),
                                              QStringLiteral("#530FCB"), QStringLiteral("#1E88E5"),
                                              QStringLiteral("#3A3F4B")};
inline const QString modbusAddressExamples = QStringLiteral("HR100, HR100:float32, IR30:uint16, C5, DI2");
inline const QString lazyChildPlaceholder = QStringLiteral("__placeholder__");
// Wildcard patterns with their star and dot, not bare extensions; comparing a file's suffix with
// an entry would not match.
inline const QStringList assetFilePatterns = {QStringLiteral("*.png"),  QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"),
                                              QStringLiteral("*.svg"),  QStringLiteral("*.bmp"), QStringLiteral("*.gif"),
                                              QStringLiteral("*.webp"), QStringLiteral("*.pdf")};
// This type and the next differ only in the final s. MIME data is looked up by the whole name, so
// data stored under one is not found under the other.
inline const QString reportShapeMimeType = QStringLiteral("application/x-ostrel-report-shape");
inline const QString reportShapesMimeType = QStringLiteral("application/x-ostrel-report-shapes");
inline const QString shapeHandleFill = QStringLiteral("#ffffff");
inline const QStringList capabilityChoices = {
    QStringLiteral("KestorConfig"),     QStringLiteral("UserManagement"), QStringLiteral("AuditLogAccess"),
    QStringLiteral("DesignerAccess"),   QStringLiteral("DeviceStatusRead"), QStringLiteral("TagWrite"),
    QStringLiteral("AdminTagWrite"),    QStringLiteral("HistoryRead"),    QStringLiteral("RuntimeAccess")};

} // namespace ostrel::tessan
