#pragma once
// The designer's preferences: external script editor, report assets folder and
// appearance. Every change is stored at once; there is nothing to apply.
#include <QDialog>
#include <QList>
#include <QWidget>

class QCheckBox;
class QLineEdit;

namespace ostrel::tessan {

namespace ui {
class SegmentedControl;
}

class ScriptEditorSettingsWidget : public QWidget
{
    Q_OBJECT
public:
    explicit ScriptEditorSettingsWidget(QWidget *parent = nullptr);

private:
    void setPath(const QString &path);
    void autoDetect();
    void testEditor();

    QCheckBox *m_useExternal = nullptr;
    QLineEdit *m_path = nullptr;
    QList<QWidget *> m_dependents;
};

class ReportingSettingsWidget : public QWidget
{
    Q_OBJECT
public:
    explicit ReportingSettingsWidget(QWidget *parent = nullptr);

private:
    QLineEdit *m_dir = nullptr;
};

class AppearanceSettingsWidget : public QWidget
{
    Q_OBJECT
public:
    explicit AppearanceSettingsWidget(QWidget *parent = nullptr);

private:
    ui::SegmentedControl *m_theme = nullptr;
    QCheckBox *m_accent = nullptr;
};

class TessanPreferencesDialog : public QDialog
{
    Q_OBJECT
public:
    explicit TessanPreferencesDialog(QWidget *parent = nullptr);
};

} // namespace ostrel::tessan
