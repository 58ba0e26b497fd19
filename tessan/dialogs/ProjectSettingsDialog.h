#pragma once

#include <QDialog>
#include <QString>
#include <QVariantMap>

class QCheckBox;
class QLabel;

namespace ostrel::tessan {

// The project's settings for the kiosk (its "oculan" object): the exit arrow of
// its views. Other members of the object are carried through unchanged.
class ProjectSettingsDialog : public QDialog
{
    Q_OBJECT
public:
    ProjectSettingsDialog(const QVariantMap &settings, QWidget *parent = nullptr);

    void setInheritedFrom(const QString &parentProject);
    QVariantMap oculanSettings() const;
    bool changed() const { return m_changed; }

private:
    QVariantMap m_settings;
    bool m_initial = true;
    bool m_changed = false;
    QString m_inheritedFrom;
    QLabel *m_inheritedHint = nullptr;
    QCheckBox *m_exitArrow = nullptr;
};

} // namespace ostrel::tessan
