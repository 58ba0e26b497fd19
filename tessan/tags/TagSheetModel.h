#pragma once
// The tag editor's reading of the gateway's answers: the tag property catalogue,
// which property the signed-in user may change and why not, the categories of the
// sheet, the texts shown in editors and the values read back from them, and the
// alarm, quality-check, scaling and history settings with their JSON forms.
#include "model/CapabilitySet.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace ostrel::tessan {

struct TagPropertyDescriptor {
    QString name, category, type, write, configKey;
    bool live = false;
    bool enforced = false;
    QStringList choices;
};

// What the sheet lays out of the gateway's catalogue and of a tag's own properties; the
// rest stays as loaded and is saved untouched, so a runaway list cannot hang the editor.
inline constexpr qsizetype kMaxSheetCategories = 24; // gateway categories with a page
inline constexpr qsizetype kMaxSheetRows = 400;      // generic rows over all pages
inline constexpr qsizetype kMaxShownChoices = 200;   // per choice box
inline constexpr qsizetype kMaxCustomRows = 200;
inline constexpr qsizetype kMaxOverviewRows = 1000; // rows of "All properties"

enum class PropertyEditState { Editable = 0, DescribesTag = 1, NotPermitted = 2, PermissionsUnknown = 3, LiveValueOnly = 4 };

struct TagPropertyRow {
    QString key, category, valueText;
    PropertyEditState editState = PropertyEditState::Editable;
    bool isCustom = false;
    bool enforced = true;
};

struct SplitMembers {
    QJsonObject memberValues, customValues;
};

// Every field but `enabled` as typed.
struct AlarmSetting {
    bool enabled = false;
    QString setpoint, deadband;
    QString priority = QStringLiteral("low");
    QString message, pipelineId, mode, activeDelayMs, clearDelayMs;
    bool operator==(const AlarmSetting &) const = default;
};

struct QualityChecks {
    bool rangeEnabled = false;
    QString minimum, maximum;
    bool rateEnabled = false;
    QString maxRatePerSec;
    bool stuckEnabled = false;
    QString stuckAfterSec;
    bool alarmEnabled = false;
    QString alarmPriority = QStringLiteral("low");
    bool operator==(const QualityChecks &) const = default;
};

struct ScalingFieldUse {
    bool usesRange = false;
    bool usesClampMode = false;
    bool usesScaleFactor = false;
};

struct HistoryIntervalInput {
    bool valid = false;
    QJsonValue value; // a whole number of seconds, or null
};

const QStringList &alarmKinds();
const QStringList &alarmModes();
const QStringList &alarmPriorities();
const QStringList &qualityNumberKeys();
const QStringList &scalingProperties();
const QStringList &designerConfigKeys();

bool hasDesignerAccess(const CapabilitySet &caps);
bool hasGatewayConfigRight(const CapabilitySet &caps);

QList<TagPropertyDescriptor> propertyDescriptorsFromJson(const QJsonArray &members);
const TagPropertyDescriptor *findPropertyDescriptor(const QList<TagPropertyDescriptor> &descriptors, const QString &name);
// Each category's descriptors in catalogue order, read in one pass.
QHash<QString, QList<TagPropertyDescriptor>> descriptorsByCategory(const QList<TagPropertyDescriptor> &descriptors);
SplitMembers splitMembers(const QJsonObject &members, const QList<TagPropertyDescriptor> &descriptors);
// At most kMaxSheetCategories of the gateway's categories, then the editor's own.
QStringList sheetCategories(const QList<TagPropertyDescriptor> &descriptors, bool isDevice, bool isExpression);
QString categoryLabel(const QString &category);

PropertyEditState editStateFor(const TagPropertyDescriptor &descriptor, const CapabilitySet &caps);
// Also the tag browser's rule for one field, such as whether expressions may be set.
PropertyEditState editStateForConfigKey(const QString &key, const CapabilitySet &caps);
QString editStateText(PropertyEditState state);
QString notEnforcedText();
void applyEditState(QWidget *editor, PropertyEditState state, bool enforced);
QList<TagPropertyRow> propertyRows(const QList<TagPropertyDescriptor> &descriptors, const QJsonObject &memberValues,
                                   const QJsonObject &customValues, const CapabilitySet &caps, bool includeSource);

QString formatNumber(double x);
QString valueDisplayText(const QJsonValue &value);
QString valueEditText(const QJsonValue &value);
// "true"/"false"/"1"/"0" in any letter case; nothing for any other text.
std::optional<bool> boolFromText(const QString &text);
// The editor's text as the value of a tag of that data type: null for an empty text,
// nothing when the text does not read as the type (a bool, or a number for the
// numeric types), the text itself for the other types.
std::optional<QJsonValue> valueFromText(const QString &text, const QString &dataType);
bool isNumericDataType(const QString &dataType);

AlarmSetting alarmFromJson(const QJsonObject &alarms, const QString &kind);
QJsonValue alarmsToJson(const QHash<QString, AlarmSetting> &settings);
// The "alarms" block after an edit: each field of `edited` that differs from what the
// editors first showed (`shown`) is written over the loaded block, which keeps every
// other member as it was; absent when nothing changed, null when no alarm is left.
std::optional<QJsonValue> alarmsChange(const QJsonValue &loaded, const QHash<QString, AlarmSetting> &shown,
                                       const QHash<QString, AlarmSetting> &edited);
QString defaultAlarmMode(const QString &kind);
bool isDiscreteAlarmMode(const QString &mode);
QString alarmSetpointLabel(const QString &mode);

QualityChecks qualityChecksFromJson(const QJsonValue &value);
QJsonValue qualityChecksToJson(const QualityChecks &checks);
int validateQualityChecks(const QualityChecks &checks);
QString qualityCheckProblemText(int problem);
// Absent when the edited checks equal the loaded ones; otherwise the block to save (null removes it).
std::optional<QJsonValue> qualityChecksChange(const QJsonValue &loaded, const QualityChecks &edited);
// The fields of `edited` that differ from `shown` put over `stored`: what another engineer changed since stays.
QualityChecks rebasedQualityChecks(const QualityChecks &stored, const QualityChecks &shown, const QualityChecks &edited);
QStringList unrecognisedQualityFields(const QJsonValue &value);

bool isScalingProperty(const QString &name);
bool isScaleProperty(const QString &name);
ScalingFieldUse scalingFieldUse(const QString &mode);
QJsonObject scalingConfigPatch(const QJsonObject &memberValues, const QHash<QString, QJsonValue> &edits,
                               const QList<TagPropertyDescriptor> &descriptors);

QList<QPair<QString, QString>> historianChoices(const QStringList &names);
bool historyEnabledFromConfig(const QJsonObject &config);
// The configuration as the history box shows it: the live HistoryEnabled member, when it is one, over it.
QJsonObject historyAsShown(QJsonObject config, const QJsonValue &liveMember);
std::optional<bool> historyEnabledChange(const QJsonObject &config, bool checked);
QString historyMaxIntervalText(const QJsonObject &config);
HistoryIntervalInput parseHistoryMaxInterval(const QString &text);

QList<QPair<QString, QJsonValue>> changedMembers(const QJsonObject &before, const QJsonObject &after);
std::optional<QString> expressionChange(const QJsonObject &config, const QString &text);
QStringList engineeringRangeWriteOrder(const QJsonValue &currentEngHigh, double newEngLow);

int validateCustomPropertyName(const QString &name, const QList<TagPropertyDescriptor> &descriptors,
                               const QStringList &customKeys);
QString customNameProblemText(int problem);

// "default" first, then every other non-empty name in order.
QStringList tagGroupChoices(const QStringList &names);
bool isDefaultTagGroup(const QString &name);

} // namespace ostrel::tessan
