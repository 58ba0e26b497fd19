#pragma once

#include <QDialog>
#include <QString>
#include <QVariantMap>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace ostrel::tessan {

// An existing view's name and its popup defaults (the window settings used when
// the view is opened as a popup), with its root container shown read-only.
class ViewPropertiesDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ViewPropertiesDialog(const QVariantMap &view, QWidget *parent = nullptr);

    QString viewName() const;
    // The known keys that differ from their defaults, over the keys of the
    // view's popup defaults that this dialog does not know.
    QVariantMap popupDefaults() const;
    // A view's popup defaults in the form this dialog saves them when left as it opened.
    static QVariantMap savedPopupDefaults(const QVariantMap &view);
    // Asked on Save with what closes the dialog as accepted: the check runs it at once, once a
    // question it asks is answered, or never (the dialog stays open).
    void setSaveCheck(std::function<void(std::function<void()>)> check) { m_saveCheck = std::move(check); }

    void validateName();

public slots:
    void accept() override;

private:
    QString m_originalName;
    QVariantMap m_unknownDefaults;
    QLineEdit *m_name = nullptr;
    QLineEdit *m_title = nullptr;
    QSpinBox *m_width = nullptr;
    QSpinBox *m_height = nullptr;
    QCheckBox *m_modal = nullptr;
    QCheckBox *m_draggable = nullptr;
    QCheckBox *m_resizable = nullptr;
    QCheckBox *m_showClose = nullptr;
    QCheckBox *m_frameless = nullptr;
    QComboBox *m_presentation = nullptr;
    QComboBox *m_side = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_save = nullptr;
    std::function<void(std::function<void()>)> m_saveCheck;
};

} // namespace ostrel::tessan
