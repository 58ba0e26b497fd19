/*
 * Edits one flag of a settings map, whether the exit arrow is shown, and hands the whole map back
 * through oculanSettings(). The flag's starting value is kept, and m_changed tells whether the box
 * differs from it, which decides whether Cancel asks first. OK goes through the save check if one
 * is set and closes the dialog otherwise; storing the result is left to the caller.
 */
#include "dialogs/ProjectSettingsDialog.h"

#include "ostrel/net/GatewayReplies.h"
#include "ostrel/widgets/ModalPrompts.h"
#include "ostrel/widgets/UiFactories.h"

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace ostrel::tessan {

ProjectSettingsDialog::ProjectSettingsDialog(const QVariantMap &settings, QWidget *parent)
    : QDialog(parent)
    , m_settings(settings)
{
    const QVariant stored = settings.value(QStringLiteral("showExitArrow"));
    // Only a real boolean is taken at its word. A missing key, or the text "false", counts as
    // true, so the arrow is on unless a boolean false was stored.
    m_initial = stored.typeId() == QMetaType::Bool ? stored.toBool() : true;
    setWindowTitle(tr("Project settings"));
    setMinimumWidth(480);
    setModal(true);
    QVBoxLayout *layout = ui::dialogLayout(this);
    m_inheritedHint = ui::hint(QString(), this);
    m_inheritedHint->setObjectName(QStringLiteral("projectSettingsInheritedHint"));
    m_inheritedHint->setTextFormat(Qt::PlainText);
    m_inheritedHint->hide();
    layout->addWidget(m_inheritedHint);
    layout->addWidget(ui::sectionHeader(tr("Ostrel Oculan"), this));
    m_exitArrow = new QCheckBox(tr("Show Oculan exit arrow"), this);
    m_exitArrow->setObjectName(QStringLiteral("projectSettingsShowExitArrow"));
    m_exitArrow->setChecked(m_initial);
    // Compared with the starting value and not simply set, so switching the box and switching it
    // back leaves nothing to discard.
    connect(m_exitArrow, &QCheckBox::toggled, this, [this](bool on) { m_changed = on != m_initial; });
    layout->addWidget(m_exitArrow);
    layout->addWidget(ui::hint(tr("A faint arrow in the bottom-right corner of every Oculan view of this project. Tapping it "
                                  "opens a dock with Exit Oculan, and Back to Hub when the view was opened from the Hub. "
                                  "Off: no arrow; Ctrl+Shift+H still returns to the Hub. A running Oculan picks up a change "
                                  "within about a minute; nothing is restarted."),
                               this));
    layout->addStretch(1);
    QPushButton *cancel = ui::secondaryButton(tr("Cancel"), this);
    QPushButton *ok = ui::primaryButton(tr("OK"), this);
    ok->setObjectName(QStringLiteral("projectSettingsOk"));
    ui::dialogButtonRow(layout, {cancel, ok});
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

void ProjectSettingsDialog::setInheritedFrom(const QString &parentProject)
{
    m_inheritedFrom = parentProject;
    // The gateway's name, on one short line: the hint wraps, and a long one would be laid out whole.
    m_inheritedHint->setText(tr("Oculan settings inherited from %1. Changing one here gives this project its own.")
                                 .arg(kestornet::shownTypedValue(parentProject)));
    m_inheritedHint->setVisible(!parentProject.isEmpty());
    // Worked out anew and not cleared, so an edit made before this call still counts.
    m_changed = m_exitArrow->isChecked() != m_initial;
}

void ProjectSettingsDialog::accept()
{
    if (!m_saveCheck) {
        QDialog::accept();
        return;
    }
    // The check may ask first; a dialog closed unasked meanwhile stays closed.
    const QPointer<ProjectSettingsDialog> self(this);
    // The qualified call in the callback goes past this override; a plain accept() would run the
    // check again.
    m_saveCheck([self] {
        if (self && self->isVisible())
            self->QDialog::accept();
    });
}

void ProjectSettingsDialog::reject()
{
    if (!m_changed) {
        QDialog::reject();
        return;
    }
    // Asked without waiting; the dialog may have been closed unasked meanwhile.
    ui::askDiscardChangesThen(this, [this] {
        if (isVisible())
            QDialog::reject();
    });
}

QVariantMap ProjectSettingsDialog::oculanSettings() const
{
    // Starts from the full map so that the other keys survive. The flag is written as a boolean
    // even when the map had none: an untouched dialog opened on an empty map gives back
    // showExitArrow = true.
    QVariantMap settings = m_settings;
    settings.insert(QStringLiteral("showExitArrow"), m_exitArrow->isChecked());
    return settings;
}

} // namespace ostrel::tessan
