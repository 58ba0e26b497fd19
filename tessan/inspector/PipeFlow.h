#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

// The flow settings of pipes: which extra keys a flow style shows, what an
// unset flow key shows, and the stand-in defaults when no schema describes a pipe.
namespace ostrel::tessan::inspector {

QVariant flowDefaultValue(const QString &key);
QStringList flowStyleExtraKeys(const QString &flowStyle);
// The keys every branch shows before its flow style's extra keys.
const QStringList &pipeBranchKeys();
const QVariantMap &pipeFallbackDefaults();
QStringList pipeFallbackKeys(bool mimic);
// The keys shown by flow style, and "branches".
const QStringList &pipeFlowOnlyKeys();

// What a pipe row shows when no schema describes the pipe: its own value, else the stand-in default.
QVariant pipeFallbackShownValue(const QVariantMap &pipeProps, const QString &key);
// What a branch row shows: the branch's value, else the pipe's; a flow key left empty shows its default.
QVariant pipeBranchShownValue(const QVariantMap &pipeProps, int branch, const QString &key);

} // namespace ostrel::tessan::inspector
