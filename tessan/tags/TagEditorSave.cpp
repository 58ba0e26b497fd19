// Saving the tag editor: the input checks, then one live write per changed
// member, then one partial configuration update, and one result at the end.
#include "tags/TagEditorDialog.h"

#include "tags/TagGroupModel.h"

#include "ostrel/net/GatewayReplies.h"

#include "clients/KestorTagClient.h"

#include "ostrel/widgets/ModalPrompts.h"
#include "ostrel/widgets/UiFactories.h"
#include "ostrel/widgets/WholeTexts.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

#include <cmath>
#include <tuple>

namespace ostrel::tessan {

struct TagEditorDialog::SaveRun {
    int pendingWrites = 0;
    QStringList failedChanges;
    QStringList savedNames;
    QJsonObject patch;
    // The editors as they were sent: the baseline once the update is taken.
    QHash<QString, QJsonValue> scaling;
    QJsonObject editorConfig;
    QHash<QString, AlarmSetting> alarms;
    // The quality checks as the editors showed them before the edit, and as sent.
    QualityChecks qualityShown;
    QualityChecks quality;
    // The quality block was part of this save, also when the fresh one already held it.
    bool savesQuality = false;
    // Blocks dropped as already stored: taken into the config once the save lands, so that
    // Cancel meanwhile compares against what was sent.
    QJsonObject storedBlocks;
    std::optional<MemberWrite> deferredWrite;
    QString deferredWaitsFor;
};

namespace {

bool editorOn(const QWidget *w)
{
    return w && w->isEnabled();
}

QString lineText(const QHash<QString, QWidget *> &editors, const QString &key)
{
    auto *edit = qobject_cast<QLineEdit *>(editors.value(key));
    return edit ? edit->text() : QString();
}

std::optional<double> readNumber(const QString &text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

QualityChecks TagEditorDialog::readQualityEditors() const
{
    const auto checked = [this](const char *key) {
        auto *box = qobject_cast<QCheckBox *>(m_qualityEditors.value(QLatin1String(key)));
        return box && box->isChecked();
    };
    QualityChecks c;
    c.rangeEnabled = checked("rangeEnabled");
    c.rateEnabled = checked("rateEnabled");
    c.stuckEnabled = checked("stuckEnabled");
    c.minimum = lineText(m_qualityEditors, QStringLiteral("min"));
    c.maximum = lineText(m_qualityEditors, QStringLiteral("max"));
    c.maxRatePerSec = lineText(m_qualityEditors, QStringLiteral("maxRatePerSec"));
    c.stuckAfterSec = lineText(m_qualityEditors, QStringLiteral("stuckAfterSec"));
    c.alarmEnabled = checked("alarmEnabled") && (c.rangeEnabled || c.rateEnabled || c.stuckEnabled);
    auto *priority = qobject_cast<QComboBox *>(m_qualityEditors.value(QStringLiteral("alarmPriority")));
    c.alarmPriority = priority ? priority->currentData().toString() : QStringLiteral("low");
    return c;
}

QHash<QString, AlarmSetting> TagEditorDialog::readAlarmEditors() const
{
    QHash<QString, AlarmSetting> settings;
    for (const QString &kind : alarmKinds()) {
        const QString prefix = kind + QLatin1Char('.');
        auto *enabled = qobject_cast<QCheckBox *>(m_alarmEditors.value(prefix + QStringLiteral("enabled")));
        if (!enabled)
            continue;
        AlarmSetting s;
        s.enabled = enabled->isChecked();
        s.setpoint = lineText(m_alarmEditors, prefix + QStringLiteral("setpoint"));
        s.deadband = lineText(m_alarmEditors, prefix + QStringLiteral("deadband"));
        s.message = lineText(m_alarmEditors, prefix + QStringLiteral("message"));
        s.pipelineId = lineText(m_alarmEditors, prefix + QStringLiteral("pipelineId"));
        s.activeDelayMs = lineText(m_alarmEditors, prefix + QStringLiteral("activeDelayMs"));
        s.clearDelayMs = lineText(m_alarmEditors, prefix + QStringLiteral("clearDelayMs"));
        if (auto *priority = qobject_cast<QComboBox *>(m_alarmEditors.value(prefix + QStringLiteral("priority"))))
            s.priority = priority->currentData().toString();
        if (auto *mode = qobject_cast<QComboBox *>(m_alarmEditors.value(prefix + QStringLiteral("mode"))))
            s.mode = mode->currentData().toString();
        settings.insert(kind, s);
    }
    return settings;
}

std::optional<TagEditorDialog::Refusal> TagEditorDialog::checkInputs() const
{
    if (m_qualityEditable && m_qualityBlockLoaded) {
        const QualityChecks edited = readQualityEditors();
        if (!(edited == m_qualityBaseline))
            if (const int problem = validateQualityChecks(edited))
                return Refusal{tr("Quality checks: %1").arg(qualityCheckProblemText(problem)), m_qualityPageRow};
    }
    if (editorOn(m_expressionEdit)) {
        const QString text = ui::wholePlainText(m_expressionEdit);
        if (expressionChange(m_config, text) && text.trimmed().isEmpty())
            return Refusal{tr("Enter an expression, for example {[DEFAULT]Tank1/Level} * 2."), m_expressionPageRow};
    }
    if (QWidget *interval = m_configEditors.value(QStringLiteral("historyMaxIntervalSec")); editorOn(interval))
        if (!parseHistoryMaxInterval(lineText(m_configEditors, QStringLiteral("historyMaxIntervalSec"))).valid)
            return Refusal{tr("Max time between samples must be a whole number of seconds, at most %1 (7 days). Leave it "
                              "blank to turn it off.")
                               .arg(604800)};
    if (m_historianTouched && editorOn(m_historianCombo) && m_historianCombo->isEditable())
        if (const QString connection = chosenHistorian();
            !connection.isEmpty() && connection != m_config.value(QStringLiteral("historyConnection")).toString()
            && !m_historianNames.contains(connection))
            return Refusal{tr("No historian connection named '%1' is listed.").arg(kestornet::shownTypedValue(connection))};
    // An alarm whose numbers do not read would otherwise be saved without them.
    const int alarmsRow = int(sheetCategories(m_descriptors, m_isDevice, m_isExpression).indexOf(QStringLiteral("Alarms")));
    const QHash<QString, AlarmSetting> alarms = readAlarmEditors();
    if (editorOn(m_alarmEditors.value(QStringLiteral("hiHi.enabled")))) {
        for (const QString &kind : alarmKinds()) {
            const AlarmSetting e = alarms.value(kind);
            const AlarmSetting s = m_alarmBaseline.value(kind);
            if (e.enabled && !readNumber(e.setpoint))
                return Refusal{tr("Alarm %1: enter the setpoint as a number, or switch the alarm off.").arg(kind), alarmsRow};
            const std::pair<const QString *, const QString *> numbers[] = {
                {&e.setpoint, &s.setpoint}, {&e.deadband, &s.deadband}, {&e.activeDelayMs, &s.activeDelayMs},
                {&e.clearDelayMs, &s.clearDelayMs}};
            for (const auto &[now, before] : numbers)
                if (*now != *before && !now->trimmed().isEmpty() && !readNumber(*now))
                    return Refusal{tr("Alarm %1: '%2' is not a number.").arg(kind, *now), alarmsRow};
            // The gateway refuses these too; left to the save they were dropped and the stored one lost.
            const std::tuple<const QString *, const QString *, QString> nonNegative[] = {
                {&e.deadband, &s.deadband, tr("the deadband")},
                {&e.activeDelayMs, &s.activeDelayMs, tr("the active delay")},
                {&e.clearDelayMs, &s.clearDelayMs, tr("the clear delay")}};
            for (const auto &[now, before, what] : nonNegative)
                if (const auto v = readNumber(*now); *now != *before && v && *v < 0)
                    return Refusal{tr("Alarm %1: %2 must not be negative ('%3').").arg(kind, what, now->trimmed()),
                                   alarmsRow};
        }
    }
    for (const auto &[key, label] : {std::pair{QStringLiteral("initialValue"), tr("Initial value")},
                                     std::pair{QStringLiteral("safeState"), tr("Safe state")}}) {
        QWidget *editor = m_configEditors.value(key);
        if (!editorOn(editor))
            continue;
        const QString text = lineText(m_configEditors, key);
        if (text != valueEditText(m_config.value(key)) && !valueFromText(text, m_dataType))
            return Refusal{m_dataType == QLatin1String("bool")
                               ? tr("%1: '%2' is not true or false (1 or 0).").arg(label, text)
                               : tr("%1: '%2' is not a number, and this tag holds %3 values.").arg(label, text, m_dataType)};
    }
    QString refusal;
    collectMemberValues(refusal);
    if (!refusal.isEmpty())
        return Refusal{refusal};
    return std::nullopt;
}

QJsonObject TagEditorDialog::baselineMembers() const
{
    QJsonObject baseline = m_memberValues;
    for (auto it = m_customValues.begin(); it != m_customValues.end(); ++it)
        baseline.insert(it.key(), it.value());
    return baseline;
}

QJsonObject TagEditorDialog::collectMemberValues(QString &refusal) const
{
    QJsonObject wanted;
    const auto cannotClear = [&refusal](const QString &name) {
        if (refusal.isEmpty())
            refusal = tr("%1 cannot be cleared here: enter a value, or leave it as it was.").arg(name);
    };
    for (const TagPropertyDescriptor &d : m_descriptors) {
        if (editStateFor(d, m_capabilities) != PropertyEditState::Editable || isScalingProperty(d.name))
            continue;
        QWidget *editor = m_memberEditors.value(d.name);
        if (!editor)
            continue;
        const QJsonValue current = m_memberValues.value(d.name);
        const bool hadValue = !current.isUndefined() && !current.isNull();
        if (auto *box = qobject_cast<QCheckBox *>(editor)) {
            // Measured against what the box showed: the live member over the configuration, so
            // a switch is not taken for no change when the configuration was not read.
            if (const auto change = historyEnabledChange(historyAsShown(m_config, current), box->isChecked()))
                wanted.insert(d.name, *change);
        } else if (auto *combo = qobject_cast<QComboBox *>(editor)) {
            if (d.type == QLatin1String("Bool")) {
                const int data = combo->currentData().toInt();
                if (data >= 0)
                    wanted.insert(d.name, data == 1);
                else if (hadValue && current.isBool())
                    cannotClear(d.name);
            } else if (!d.choices.isEmpty()) {
                const QString data = combo->currentData().toString();
                if (hadValue && data == valueEditText(current))
                    continue;
                if (!data.isEmpty())
                    wanted.insert(d.name, data);
                else if (hadValue)
                    cannotClear(d.name);
            } else if (m_tagGroupTouched) {
                // The group is sent only once the user picked one: a list that did not load
                // must not move the tag to "default".
                const QString group = combo->isEditable() ? combo->currentText().trimmed() : combo->currentText();
                if (combo->isEditable() && !m_tagGroupNames.contains(group)) {
                    if (refusal.isEmpty())
                        refusal = tr("No tag group named '%1' is listed.").arg(kestornet::shownTypedValue(group));
                } else {
                    wanted.insert(d.name, group);
                }
            }
        } else if (auto *line = qobject_cast<QLineEdit *>(editor)) {
            const QString text = line->text();
            // Still as read: a member the gateway holds in another type than its catalogue says
            // neither goes back converted nor stops the save of another field.
            if (hadValue && text == valueEditText(current))
                continue;
            if (text.isEmpty()) {
                if (hadValue)
                    cannotClear(d.name);
            } else if (d.type == QLatin1String("Number")) {
                if (const auto number = readNumber(text))
                    wanted.insert(d.name, *number);
                else if (refusal.isEmpty())
                    refusal = tr("%1: '%2' is not a number.").arg(d.name, text);
            } else {
                wanted.insert(d.name, text);
            }
        }
    }
    for (const QString &key : m_customKeys) {
        QLineEdit *edit = m_customEditors.value(key);
        if (!editorOn(edit))
            continue;
        const QJsonValue current = m_customValues.value(key);
        // An emptied row writes nothing: the editor never clears a member. A number or a flag
        // shown as text stays what it was unless its text changed.
        if (edit->text().isEmpty() || (!current.isUndefined() && edit->text() == valueEditText(current)))
            continue;
        wanted.insert(key, edit->text());
    }
    return wanted;
}

QJsonObject TagEditorDialog::collectEditorConfig() const
{
    QJsonObject out;
    if (auto *access = qobject_cast<QComboBox *>(m_configEditors.value(QStringLiteral("writeAccess"))); editorOn(access))
        out.insert(QStringLiteral("writeAccess"), access->currentData().toString());
    if (auto *publicRead = qobject_cast<QComboBox *>(m_configEditors.value(QStringLiteral("publicRead"))); editorOn(publicRead))
        if (const int data = publicRead->currentData().toInt(); data >= 0)
            out.insert(QStringLiteral("publicRead"), data == 1);
    if (editorOn(m_configEditors.value(QStringLiteral("maxWritesPerSec"))))
        if (const auto rate = readNumber(lineText(m_configEditors, QStringLiteral("maxWritesPerSec"))); rate && *rate > 0)
            out.insert(QStringLiteral("maxWritesPerSec"), *rate);
    for (const char *key : {"safeState", "initialValue"})
        if (editorOn(m_configEditors.value(QLatin1String(key))))
            if (const auto value = valueFromText(lineText(m_configEditors, QLatin1String(key)), m_dataType);
                value && !value->isNull())
                out.insert(QLatin1String(key), *value);
    if (auto *persistent = qobject_cast<QCheckBox *>(m_configEditors.value(QStringLiteral("persistent"))); editorOn(persistent))
        out.insert(QStringLiteral("persistent"), persistent->isChecked());
    if (QWidget *intervalEdit = m_configEditors.value(QStringLiteral("historyMaxIntervalSec")); editorOn(intervalEdit)) {
        const HistoryIntervalInput interval =
            parseHistoryMaxInterval(lineText(m_configEditors, QStringLiteral("historyMaxIntervalSec")));
        if (interval.valid && !interval.value.isNull())
            out.insert(QStringLiteral("historyMaxIntervalSec"), interval.value);
    } else if (intervalEdit && m_config.contains(QStringLiteral("historyMaxIntervalSec"))) {
        // Greyed out while history is off, the interval stays stored for when history comes back.
        out.insert(QStringLiteral("historyMaxIntervalSec"), m_config.value(QStringLiteral("historyMaxIntervalSec")));
    }
    return out;
}

QHash<QString, QJsonValue> TagEditorDialog::collectScalingChanges() const
{
    QHash<QString, QJsonValue> edits;
    for (const TagPropertyDescriptor &d : m_descriptors) {
        if (!isScalingProperty(d.name) || editStateFor(d, m_capabilities) != PropertyEditState::Editable)
            continue;
        QWidget *editor = m_memberEditors.value(d.name);
        if (auto *combo = qobject_cast<QComboBox *>(editor)) {
            const QString data = combo->currentData().toString();
            edits.insert(d.name, data.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(data));
        } else if (auto *line = qobject_cast<QLineEdit *>(editor)) {
            const QString text = line->text().trimmed();
            if (text.isEmpty())
                edits.insert(d.name, QJsonValue::Null);
            else if (const auto number = readNumber(text))
                edits.insert(d.name, *number);
            else
                edits.insert(d.name, text);
        }
    }
    return edits;
}

QJsonObject TagEditorDialog::collectConfigPatch() const
{
    // Only what the user changed since the sheet was built.
    QJsonObject patch = jsonMergePatch(m_configBaseline, collectEditorConfig());
    if (m_historianTouched && editorOn(m_historianCombo)) {
        const QString connection = chosenHistorian();
        const QJsonValue before = m_config.value(QStringLiteral("historyConnection"));
        if (connection.isEmpty() && before.isString())
            patch.insert(QStringLiteral("historyConnection"), QJsonValue::Null);
        else if (!connection.isEmpty() && before.toString() != connection)
            patch.insert(QStringLiteral("historyConnection"), connection);
    }
    if (editorOn(m_expressionEdit))
        if (const auto expression = expressionChange(m_config, ui::wholePlainText(m_expressionEdit)))
            patch.insert(QStringLiteral("expression"), *expression);
    if (editorOn(m_alarmEditors.value(QStringLiteral("hiHi.enabled"))))
        if (const auto alarms = alarmsChange(m_config.value(QStringLiteral("alarms")), m_alarmBaseline, readAlarmEditors()))
            patch.insert(QStringLiteral("alarms"), *alarms);
    if (m_qualityEditable && m_qualityBlockLoaded) {
        // As for the alarms: only the fields changed here go over the block as stored.
        const QualityChecks edited = readQualityEditors();
        const QJsonValue stored = m_config.value(QStringLiteral("quality"));
        if (!(edited == m_qualityBaseline))
            if (const auto quality =
                    qualityChecksChange(stored, rebasedQualityChecks(qualityChecksFromJson(stored), m_qualityBaseline, edited)))
                patch.insert(QStringLiteral("quality"), *quality);
    }
    const QJsonObject scaling = scalingConfigPatch(m_memberValues, collectScalingChanges(), m_descriptors);
    for (auto it = scaling.begin(); it != scaling.end(); ++it)
        patch.insert(it.key(), it.value());
    return patch;
}

bool TagEditorDialog::hasUnsavedEdits() const
{
    if (!isSheetBuilt())
        return false;
    QString refusal;
    return !changedMembers(baselineMembers(), collectMemberValues(refusal)).isEmpty() || !refusal.isEmpty()
           || !collectConfigPatch().isEmpty();
}

void TagEditorDialog::showSaveError(const QString &message)
{
    m_statusLabel->setText(message);
    ui::setRole(m_statusLabel, nullptr);
    ui::setState(m_statusLabel, "error");
}

void TagEditorDialog::setSaving(bool saving)
{
    m_saving = saving;
    if (saving)
        m_closeWhenSaved = false;
    m_saveButton->setEnabled(!saving);
    m_categoryList->setEnabled(!saving);
}

void TagEditorDialog::onClientGone()
{
    if (!m_saving)
        return;
    setSaving(false);
    showSaveError(tr("The gateway connection closed before the save was answered; what was saved is not known."));
    endCancelledSave();
}

bool TagEditorDialog::editedSinceSave() const
{
    QString refusal;
    const QJsonObject wanted = collectMemberValues(refusal);
    if (!refusal.isEmpty())
        return true;
    const QJsonObject baseline = baselineMembers();
    for (auto it = wanted.begin(); it != wanted.end(); ++it)
        if (it.value() != baseline.value(it.key()) && it.value() != m_sentMembers.value(it.key()))
            return true;
    return collectConfigPatch() != m_sentPatch;
}

void TagEditorDialog::closeDuringSave()
{
    // Requests already sent are not recalled: their answers still come here, out of sight.
    m_closeWhenSaved = true;
    hide();
}

void TagEditorDialog::endCancelledSave()
{
    if (!m_closeWhenSaved)
        return;
    // Cancelled, but not all of it landed: closing now would hide that, so the dialog comes back
    // with what went wrong in its status line.
    m_closeWhenSaved = false;
    show();
    raise();
    activateWindow();
}

void TagEditorDialog::onSave()
{
    if (!m_client || !isSheetBuilt() || m_saving)
        return;
    if (const auto refusal = checkInputs()) {
        if (refusal->railRow >= 0)
            m_categoryList->setCurrentRow(refusal->railRow);
        showSaveError(refusal->message);
        return;
    }
    QString ignored;
    QList<MemberWrite> writes;
    for (const auto &[name, value] : changedMembers(baselineMembers(), collectMemberValues(ignored)))
        writes << MemberWrite{name, value};
    const QJsonObject patch = collectConfigPatch();
    if (writes.isEmpty() && patch.isEmpty()) {
        QDialog::accept();
        return;
    }
    setSaving(true);
    QString unused;
    m_sentMembers = collectMemberValues(unused);
    m_sentPatch = patch;
    m_statusLabel->setText(tr("Saving…"));
    ui::setState(m_statusLabel, nullptr);
    ui::setRole(m_statusLabel, "hint");
    auto run = std::make_shared<SaveRun>();
    run->patch = patch;
    run->scaling = collectScalingChanges();
    run->editorConfig = collectEditorConfig();
    run->alarms = readAlarmEditors();
    run->qualityShown = m_qualityBaseline;
    run->quality = readQualityEditors();
    run->savesQuality = patch.contains(QStringLiteral("quality"));
    if (writes.isEmpty()) {
        runConfigStep(run);
        return;
    }
    run->pendingWrites = int(writes.size());
    const auto find = [&writes](const QString &name) {
        return std::find_if(writes.begin(), writes.end(), [&name](const MemberWrite &w) { return w.name == name; });
    };
    const auto low = find(QStringLiteral("EngLow"));
    const auto high = find(QStringLiteral("EngHigh"));
    if (low != writes.end() && high != writes.end() && low->value.isDouble() && high->value.isDouble()) {
        // The gateway refuses equal limits for a percent deadband: the order avoids passing through them.
        const QStringList order = engineeringRangeWriteOrder(m_memberValues.value(QStringLiteral("EngHigh")),
                                                             low->value.toDouble());
        const auto second = find(order.at(1));
        run->deferredWrite = *second;
        run->deferredWaitsFor = order.at(0);
        writes.erase(second);
    }
    for (const MemberWrite &write : std::as_const(writes))
        sendMemberWrite(run, write);
}

void TagEditorDialog::sendMemberWrite(const std::shared_ptr<SaveRun> &run, const MemberWrite &write)
{
    QPointer<TagEditorDialog> self(this);
    m_client->writeMemberValue(this, m_fullPath, write.name, write.value,
                               [self, run, name = write.name, value = write.value](bool ok, bool persisted,
                                                                                    const QString &error) {
                                   if (!self)
                                       return;
                                   if (ok && persisted) {
                                       run->savedNames << name;
                                       self->keepSavedMember(name, value);
                                   }
                                   else if (ok)
                                       run->failedChanges << tr("%1 (saved to the running gateway only — it will be lost "
                                                                "on restart)")
                                                                 .arg(name);
                                   else
                                       run->failedChanges << QStringLiteral("%1 (%2)").arg(name, error);
                                   if (run->deferredWrite && run->deferredWaitsFor == name) {
                                       const MemberWrite deferred = *run->deferredWrite;
                                       run->deferredWrite.reset();
                                       // The other limit alone would leave a range that is neither the old one nor the new.
                                       if (ok) {
                                           self->sendMemberWrite(run, deferred);
                                       } else {
                                           run->failedChanges << tr("%1 (not sent: %2 was refused)").arg(deferred.name, name);
                                           --run->pendingWrites;
                                       }
                                   }
                                   if (--run->pendingWrites == 0)
                                       self->runConfigStep(run);
                               });
}

void TagEditorDialog::runConfigStep(const std::shared_ptr<SaveRun> &run)
{
    if (!run->patch.contains(QStringLiteral("alarms")) && !run->patch.contains(QStringLiteral("quality"))) {
        sendConfigPatch(run);
        return;
    }
    // The alarms and the quality checks go as one block each: read as stored now, so that only the
    // fields edited here go over what another engineer changed since the editor opened (another
    // alarm, a message, another check). Unread, the blocks go as the editor opened them.
    QPointer<TagEditorDialog> self(this);
    m_client->fetchTagConfig(this, m_fullPath, [self, run](bool ok, const QJsonObject &tag, bool, const QString &) {
        if (!self)
            return;
        // A block that already holds the edit is not sent, but is what is stored: it becomes the
        // one the editor compares with, else the save would find the edit unsaved for good.
        const auto storedAsIs = [&run, &tag](const QString &key) {
            const QJsonValue now = tag.value(key);
            run->storedBlocks.insert(key, now.isUndefined() ? QJsonValue(QJsonValue::Null) : now);
        };
        if (ok && run->patch.contains(QStringLiteral("alarms"))) {
            if (const auto alarms = alarmsChange(tag.value(QStringLiteral("alarms")), self->m_alarmBaseline, run->alarms)) {
                run->patch.insert(QStringLiteral("alarms"), *alarms);
            } else {
                run->patch.remove(QStringLiteral("alarms"));
                storedAsIs(QStringLiteral("alarms"));
            }
        }
        if (ok && run->patch.contains(QStringLiteral("quality"))) {
            const QJsonValue now = tag.value(QStringLiteral("quality"));
            const QualityChecks rebased = rebasedQualityChecks(qualityChecksFromJson(now), run->qualityShown, run->quality);
            if (const auto quality = qualityChecksChange(now, rebased)) {
                // Each sound alone, the fields edited here and those changed meanwhile may not hold
                // together; the gateway would refuse the whole update after the member writes.
                if (const int problem = validateQualityChecks(rebased)) {
                    self->setSaving(false);
                    self->showQualityConflict(now);
                    self->m_categoryList->setCurrentRow(self->m_qualityPageRow);
                    self->endConfigRefused(
                        run, tr("Quality checks: another change to them was saved meanwhile, and with yours: %1")
                                 .arg(qualityCheckProblemText(problem)));
                    return;
                }
                run->patch.insert(QStringLiteral("quality"), *quality);
            } else {
                run->patch.remove(QStringLiteral("quality"));
                storedAsIs(QStringLiteral("quality"));
            }
        }
        self->sendConfigPatch(run);
    });
}

void TagEditorDialog::sendConfigPatch(const std::shared_ptr<SaveRun> &run)
{
    if (run->patch.isEmpty()) {
        // Nothing left to send: what the editors sent is what is stored.
        keepSavedConfig(*run);
        if (run->failedChanges.isEmpty()) {
            finishSaved();
            return;
        }
        setSaving(false);
        showSaveError(tr("Some properties could not be saved: %1").arg(run->failedChanges.join(QStringLiteral("; "))));
        // What the gateway took still changed the tag: the browser shows it.
        if (!run->savedNames.isEmpty())
            emit tagChanged(m_fullPath);
        endCancelledSave();
        return;
    }
    QPointer<TagEditorDialog> self(this);
    m_client->patchTagConfig(this, m_fullPath, run->patch, [self, run](bool ok, bool, const QString &error) {
        if (!self)
            return;
        self->setSaving(false);
        if (ok)
            self->keepSavedConfig(*run);
        if (ok && run->failedChanges.isEmpty()) {
            self->finishSaved();
            return;
        }
        if (ok) {
            self->showSaveError(tr("Some properties could not be saved: %1").arg(run->failedChanges.join(QStringLiteral("; "))));
            emit self->tagChanged(self->m_fullPath);
            if (self)
                self->endCancelledSave();
            return;
        }
        self->endConfigRefused(run, error);
    });
}

// The block saved meanwhile becomes the one compared with, and the editors show it with the
// fields edited here laid over it: the conflicting value is in sight, and Save checks it plainly.
void TagEditorDialog::showQualityConflict(const QJsonValue &stored)
{
    const QualityChecks merged = rebasedQualityChecks(qualityChecksFromJson(stored), m_qualityBaseline, readQualityEditors());
    if (stored.isUndefined() || stored.isNull())
        m_config.remove(QStringLiteral("quality"));
    else
        m_config.insert(QStringLiteral("quality"), stored);
    refreshQualityNote();
    showQualityChecks(merged);
}

void TagEditorDialog::endConfigRefused(const std::shared_ptr<SaveRun> &run, const QString &error)
{
    if (!run->savedNames.isEmpty()) {
        run->failedChanges.prepend(tr("the remaining changes (%1) were refused: %2")
                                       .arg(run->patch.keys().join(QStringLiteral(", ")), error));
        showSaveError(tr("Saved %1; %2")
                          .arg(run->savedNames.join(QStringLiteral(", ")), run->failedChanges.join(QStringLiteral("; "))));
        const QPointer<TagEditorDialog> self(this);
        emit tagChanged(m_fullPath);
        if (self)
            endCancelledSave();
        return;
    }
    run->failedChanges << error;
    showSaveError(tr("Some properties could not be saved: %1").arg(run->failedChanges.join(QStringLiteral("; "))));
    endCancelledSave();
}

void TagEditorDialog::finishSaved()
{
    setSaving(false);
    emit tagChanged(m_fullPath);
    // What was typed after Save is not in it: closing now would drop it unasked. Cancelled
    // meanwhile, the user already let it go.
    if (!m_closeWhenSaved && hasUnsavedEdits()) {
        setStatus(tr("Saved. What you changed while it was saving is not saved yet: Save again to send it."), "hint",
                  nullptr);
        return;
    }
    QDialog::accept();
}

// What the gateway took becomes the baseline, so a retried save sends only what is still
// refused and Cancel does not ask about what is already saved.
void TagEditorDialog::keepSavedMember(const QString &name, const QJsonValue &value)
{
    if (m_customKeys.contains(name))
        m_customValues.insert(name, value);
    else
        m_memberValues.insert(name, value);
    if (m_historyEnabledBox && m_memberEditors.value(name) == m_historyEnabledBox)
        m_config.insert(QStringLiteral("historyEnabled"), value);
}

void TagEditorDialog::keepSavedConfig(const SaveRun &run)
{
    for (const QJsonObject &taken : {run.storedBlocks, run.patch})
        for (auto it = taken.begin(); it != taken.end(); ++it) {
            if (it.value().isNull())
                m_config.remove(it.key());
            else
                m_config.insert(it.key(), it.value());
        }
    for (auto it = run.scaling.begin(); it != run.scaling.end(); ++it) {
        if (it.value().isNull())
            m_memberValues.remove(it.key());
        else
            m_memberValues.insert(it.key(), it.value());
    }
    m_alarmBaseline = run.alarms;
    m_configBaseline = run.editorConfig;
    // Their checks kept beside the ones sent are shown too, unless a check was typed meanwhile:
    // then what was sent is what the editors showed, and the next save rebases from it.
    if (run.savesQuality) {
        if (readQualityEditors() == run.quality)
            refreshQualityNote();
        else
            m_qualityBaseline = run.quality;
    }
}

void TagEditorDialog::reject()
{
    if (!isVisible() && m_closeWhenSaved)
        return;
    if (m_saving ? editedSinceSave() : hasUnsavedEdits()) {
        // Asked without waiting; the dialog closed meanwhile stays so.
        ui::askDiscardChangesThen(this, [this] {
            if (!isVisible())
                return;
            if (m_saving)
                closeDuringSave();
            else
                QDialog::reject();
        });
        return;
    }
    if (m_saving)
        closeDuringSave();
    else
        QDialog::reject();
}

void TagEditorDialog::closeEvent(QCloseEvent *event)
{
    // Closed by the window's button during a save: out of sight, not deleted, so the answer lands here.
    if (m_saving) {
        event->ignore();
        reject();
        return;
    }
    QDialog::closeEvent(event);
}

} // namespace ostrel::tessan
