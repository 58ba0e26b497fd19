#pragma once

#include <QDialog>
#include <QString>
#include <QVariantMap>

#include <functional>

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
    // Asked on OK with what closes the dialog as accepted: the check runs it at once, once a
    // question it asks is answered, or never (the dialog stays open).
    void setSaveCheck(std::function<void(std::function<void()>)> check) { m_saveCheck = std::move(check); }

public slots:
    void accept() override;
    // Asks before dropping a change of the box.
    void reject() override;

private:
    QVariantMap m_settings;
    bool m_initial = true;
    bool m_changed = false;
    QString m_inheritedFrom;
    QLabel *m_inheritedHint = nullptr;
    QCheckBox *m_exitArrow = nullptr;
    std::function<void(std::function<void()>)> m_saveCheck;
};

} // namespace ostrel::tessan
