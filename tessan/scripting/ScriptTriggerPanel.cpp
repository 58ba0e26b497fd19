/*
 * Shows and edits the trigger of one script, either embedded as a panel or wrapped in a dialog.
 * load fills the fields from a record and picks the visible row by trigger category. After that,
 * typing only refreshes the messages, while finishing a field, changing the interval or picking a
 * tag goes through commit, which emits edited(). The loading flag keeps load from looking like a
 * user's change, and the tag in effect and the interval notice decide whether an unchanged field
 * still needs a commit. The dialog uses errorChanged() to keep its OK button in step with the
 * panel.
 */
#include "scripting/ScriptTriggerPanel.h"

#include "model/GraphChecks.h"
#include "scripting/ScriptRecords.h"

#include "ostrel/widgets/UiFactories.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

namespace ostrel::tessan {

ScriptTriggerPanel::ScriptTriggerPanel(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("scriptTriggerPanel"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(8);

    // Each setting sits in a row widget of its own, so load can hide the label and its field
    // together.
    m_tagRow = new QWidget(this);
    auto *tagLayout = new QHBoxLayout(m_tagRow);
    tagLayout->setContentsMargins(0, 0, 0, 0);
    tagLayout->setSpacing(8);
    auto *tagLabel = new QLabel(tr("Trigger tag"), m_tagRow);
    tagLayout->addWidget(tagLabel);
    m_tag = new QLineEdit(m_tagRow);
    m_tag->setObjectName(QStringLiteral("scriptTriggerTag"));
    m_tag->setPlaceholderText(QStringLiteral("[DEFAULT]Tanks/Level"));
    m_tag->setToolTip(tr("The script runs on the gateway whenever this tag changes."));
    tagLabel->setBuddy(m_tag);
    tagLayout->addWidget(m_tag, 1);
    m_browse = ui::secondaryButton(tr("Browse…"), m_tagRow);
    m_browse->setObjectName(QStringLiteral("scriptTriggerBrowse"));
    m_browse->hide();
    tagLayout->addWidget(m_browse);
    layout->addWidget(m_tagRow);

    m_intervalRow = new QWidget(this);
    auto *intervalLayout = new QHBoxLayout(m_intervalRow);
    intervalLayout->setContentsMargins(0, 0, 0, 0);
    intervalLayout->setSpacing(8);
    auto *intervalLabel = new QLabel(tr("Interval (seconds)"), m_intervalRow);
    intervalLayout->addWidget(intervalLabel);
    m_interval = new QSpinBox(m_intervalRow);
    m_interval->setObjectName(QStringLiteral("scriptTriggerInterval"));
    m_interval->setRange(1, kMaxIntervalSeconds);
    m_interval->setValue(kDefaultIntervalSeconds);
    m_interval->setToolTip(tr("How often the gateway runs this script."));
    // Without keyboard tracking, typing 120 does not report 1 and 12 on the way, each of which
    // would be committed as an interval.
    m_interval->setKeyboardTracking(false);
    intervalLabel->setBuddy(m_interval);
    intervalLayout->addWidget(m_interval);
    intervalLayout->addStretch();
    layout->addWidget(m_intervalRow);

    m_note = ui::hint(QString(), this);
    m_note->setObjectName(QStringLiteral("scriptTriggerNote"));
    m_note->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding);
    layout->addWidget(m_note);
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("scriptTriggerError"));
    m_error->setTextFormat(Qt::PlainText); // repeats the stored tag path
    m_error->setWordWrap(true);
    ui::setState(m_error, "warning");
    layout->addWidget(m_error);
    m_notice = new QLabel(this);
    m_notice->setObjectName(QStringLiteral("scriptTriggerNotice"));
    m_notice->setTextFormat(Qt::PlainText); // quotes a stored interval that is text
    m_notice->setWordWrap(true);
    ui::setState(m_notice, "warning");
    layout->addWidget(m_notice);

    connect(m_tag, &QLineEdit::textChanged, this, &ScriptTriggerPanel::refreshMessages);
    // This signal also comes when the field merely loses focus, so the text is compared with the
    // tag in effect to avoid committing an untouched field.
    connect(m_tag, &QLineEdit::editingFinished, this, [this] {
        if (!m_loading && m_tag->text().trimmed() != m_tagInEffect)
            commit();
    });
    connect(m_interval, &QSpinBox::valueChanged, this, [this] {
        refreshMessages();
        if (!m_loading)
            commit();
    });
    // When the value did change, valueChanged arrives first and its commit clears the notice, so
    // this handler does not commit a second time. With 2.5 stored and 3 shown, pressing Return on
    // the 3 is committed here.
    connect(m_interval, &QSpinBox::editingFinished, this, [this] {
        // Confirming a rounded or default value saves it, though the value did not change.
        if (!m_loading && !m_intervalNotice.isEmpty())
            commit();
    });
    connect(m_browse, &QPushButton::clicked, this, &ScriptTriggerPanel::browse);
    load({});
}

// Sets the fields first and the state derived from them afterwards. Signals fired on the way may
// refresh the messages from half-loaded state; the call at the end settles them.
void ScriptTriggerPanel::load(const QVariantMap &record)
{
    // setValue below emits valueChanged, which would commit the loaded interval as an edit if this
    // flag were not set.
    m_loading = true;
    m_type = record.value(QStringLiteral("type")).toString();
    m_name = record.value(QStringLiteral("name")).toString();
    const TriggerCategory category = triggerCategory(m_type);
    m_tag->setText(record.value(QStringLiteral("triggerTag")).toString().trimmed());
    m_interval->setValue(storedIntervalSeconds(record));
    m_tagRow->setVisible(category == TriggerCategory::TagTrigger);
    m_intervalRow->setVisible(category == TriggerCategory::IntervalTrigger);
    m_note->setVisible(category == TriggerCategory::ClientSide);
    m_note->setText(QStringLiteral("The gateway does not run %1 scripts yet (ADR-083: the message bus is client-side). "
                                   "This script is saved with the project but nothing will trigger it.")
                        .arg(m_type));
    m_hasTrigger = category != TriggerCategory::NoSettings;
    const QString tag = m_tag->text().trimmed();
    // An invalid stored tag is not counted as in effect, so the error text does not claim that it
    // keeps working.
    m_tagInEffect = triggerTagProblem(tag).isEmpty() ? tag : QString();
    m_intervalNotice = category == TriggerCategory::IntervalTrigger ? storedIntervalNotice(record) : QString();
    m_loading = false;
    // Needed even though the fields' signals also lead here: they stay silent when the new record
    // has the same tag and interval as the last one.
    refreshMessages();
}

QString ScriptTriggerPanel::triggerTag() const
{
    return m_tag->text().trimmed();
}

int ScriptTriggerPanel::intervalSeconds() const
{
    return m_interval->value();
}

QString ScriptTriggerPanel::validationError() const
{
    return scriptTriggerProblem(m_type, triggerTag(), intervalSeconds());
}

// An empty function hides the Browse button again.
void ScriptTriggerPanel::setTagPicker(TagPicker picker)
{
    m_picker = std::move(picker);
    m_browse->setVisible(bool(m_picker));
}

void ScriptTriggerPanel::refreshMessages()
{
    QString error = validationError();
    if (!error.isEmpty() && triggerCategory(m_type) == TriggerCategory::TagTrigger && !m_tagInEffect.isEmpty()) {
        // The prefix must match the wording that scriptTriggerProblem produces; if that text
        // changes, this replacement silently stops applying.
        const QString first = error.startsWith(QLatin1String("Pick the tag")) ? tr("Enter the trigger tag.") : error;
        // Both texts go into a single arg call, so a "%2" inside the first one is not taken for a
        // placeholder.
        error = tr("%1 The previous tag (%2) stays in effect until a new one is saved.").arg(first, m_tagInEffect);
    }
    m_error->setText(error);
    m_error->setVisible(!error.isEmpty());
    m_notice->setText(m_intervalNotice);
    m_notice->setVisible(!m_intervalNotice.isEmpty());
    // Emitted on each refresh, even if the error text stayed the same, so listeners should be
    // cheap and read validationError() themselves.
    emit errorChanged();
}

// The state is updated before the messages, and both before edited(), so a host's handler finds
// the panel settled. An invalid tag is announced too but leaves the tag in effect as it was; the
// host has to ask validationError().
void ScriptTriggerPanel::commit()
{
    const TriggerCategory category = triggerCategory(m_type);
    if (category == TriggerCategory::TagTrigger && validationError().isEmpty())
        m_tagInEffect = triggerTag();
    // The user has now confirmed the number shown, so the remark about the stored value no longer
    // applies.
    if (category == TriggerCategory::IntervalTrigger)
        m_intervalNotice.clear();
    refreshMessages();
    emit edited();
}

void ScriptTriggerPanel::commitTyped()
{
    // Only a field that still has the focus holds input not yet committed: leaving it commits.
    QWidget *focus = QApplication::focusWidget();
    if (m_loading || !focus)
        return;
    if (focus == m_interval || m_interval->isAncestorOf(focus)) {
        const int before = m_interval->value();
        // Parses the pending text. A changed value emits valueChanged, which commits by itself, so
        // only an unchanged value with a notice still open needs the explicit commit below.
        m_interval->interpretText();
        if (m_interval->value() == before && !m_intervalNotice.isEmpty())
            commit();
    } else if (focus == m_tag && triggerTag() != m_tagInEffect) {
        // A valid tag becomes the tag in effect here, so the editingFinished that follows when the
        // field loses focus finds no difference and does not commit again.
        commit();
    }
}

void ScriptTriggerPanel::browse()
{
    if (!m_picker)
        return;
    // The pick may come back after this panel is gone. The QPointer is then null, and it must be
    // tested before m_name is read through it.
    const QPointer<ScriptTriggerPanel> self(this);
    const QString name = m_name;
    m_picker(triggerTag(), this, [self, name](const QString &chosen) {
        if (!self || self->m_name != name || chosen.isEmpty())
            return;
        self->m_tag->setText(chosen);
        // setText does not emit editingFinished, so the pick has to be committed explicitly.
        self->commit();
    });
}

ScriptTriggerDialog::ScriptTriggerDialog(const QString &title, const QVariantMap &record, TagPicker picker,
                                         QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(title);
    setObjectName(QStringLiteral("scriptTriggerDialog"));
    setMinimumWidth(460);
    auto *layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    m_panel = new ScriptTriggerPanel(this);
    m_panel->setTagPicker(std::move(picker));
    m_panel->load(record);
    layout->addWidget(m_panel);
    // The layout keeps the dialog at its minimum size; the panel carries the width.
    const QMargins margins = layout->contentsMargins();
    m_panel->setMinimumWidth(460 - margins.left() - margins.right());
    // Relies on load having run above, since that is what sets hasTrigger() for this record.
    if (!m_panel->hasTrigger()) {
        QLabel *hint = ui::hint(tr("This script type runs once, at gateway startup or shutdown. It has no trigger "
                                   "settings."),
                                this);
        hint->setObjectName(QStringLiteral("scriptTriggerDialogHint"));
        layout->addWidget(hint);
    }
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    QPushButton *ok = buttons->button(QDialogButtonBox::Ok);
    ok->setObjectName(QStringLiteral("scriptTriggerOk"));
    const auto updateOk = [this, ok] { ok->setEnabled(m_panel->validationError().isEmpty()); };
    // Called once by hand because load ran before the connection below existed, so its
    // errorChanged() did not reach the button.
    updateOk();
    connect(m_panel, &ScriptTriggerPanel::errorChanged, this, updateOk);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Applies the layout at once instead of waiting for the event loop, so the size limits hold
    // before the dialog is shown.
    layout->activate();
}

// Reads the field as it stands, trimmed, whether or not it was committed; the caller should use it
// only after the dialog was accepted.
QString ScriptTriggerDialog::triggerTag() const
{
    return m_panel->triggerTag();
}

int ScriptTriggerDialog::intervalSeconds() const
{
    return m_panel->intervalSeconds();
}

} // namespace ostrel::tessan
