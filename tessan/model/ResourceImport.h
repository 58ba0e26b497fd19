#pragma once

#include "model/ResourceKinds.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <functional>

// Resource export files: reading under a size limit, parsing into entries,
// the checks before anything changes, and the summary afterwards.
namespace ostrel::tessan::resourceportability {

inline constexpr qint64 kImportByteLimit = 33554432; // 32 MiB
// The gateway refuses a project save larger than this: a paste that alone is larger can never be saved.
inline constexpr qint64 kGatewaySaveByteLimit = 20 * 1048576;

struct ImportEntry {
    QString name;
    QJsonValue value;
};

struct ImportOutcome {
    int added = 0;
    int overwritten = 0;
    int skipped = 0;
    int idsChanged = 0;
};

struct ImportParseResult {
    bool ok = false;
    QList<ImportEntry> entries;
    QString error;
};

struct ImportFileRead {
    bool ok = false;
    QString text;
    QString error;
};

// The main window's check of one entry of a kind: a problem phrase or empty.
using EntryCheck = std::function<QString(ResourceKind, const ImportEntry &)>;

void stampSchemaVersion(QJsonObject &object);
ImportFileRead readImportFile(const QString &path, qint64 byteLimit = kImportByteLimit);
// The refusal a read gets when it could not be done at all, for any reason.
ImportFileRead failedImportFileRead(const QString &path, const QString &reason);
// Why clipboard text is too large to paste into the project (its UTF-8 bytes are counted), or empty.
QString clipboardImportSizeProblem(QStringView text);
// Without a check of its own, style classes get `styleClassProblem` and the other kinds nothing.
QString importEntryProblems(ResourceKind kind, const QList<ImportEntry> &entries, const EntryCheck &check = {});
QString importSummaryText(ResourceKind kind, const ImportOutcome &outcome);

ImportParseResult parseResourceImport(const QString &text, ResourceKind kind, const QString &sourceName);
bool isStyleClassNameValid(const QString &name);
// The runtime drops a style value holding a brace, a semicolon, @import or url( (any case).
bool isStyleValueRefused(const QString &value);
QString styleClassProblem(const QString &name, const QJsonValue &definition);

} // namespace ostrel::tessan::resourceportability
