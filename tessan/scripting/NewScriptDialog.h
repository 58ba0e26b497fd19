#pragma once
// Asks for the name of a new script and whether it is Python text or a node graph.
// The caller's validator refuses names; Create stays off until the name is accepted.
#include <QDialog>
#include <QString>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace ostrel::tessan {

namespace ui {
class SegmentedControl;
}

class NewScriptDialog : public QDialog
{
    Q_OBJECT
public:
    using Validator = std::function<QString(const QString &)>;

    NewScriptDialog(const QString &title, bool allowNodeGraph, Validator validator, QWidget *parent = nullptr);

    QString scriptName() const;
    bool isNodeGraph() const;
    void revalidate();

private:
    Validator m_validator;
    QLineEdit *m_name = nullptr;
    ui::SegmentedControl *m_mode = nullptr;
    QLabel *m_hint = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_create = nullptr;
};

} // namespace ostrel::tessan
