#pragma once
// Asks for the executable of the external script editor and stores it.
#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace ostrel::tessan {

class ExternalEditorSetupDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ExternalEditorSetupDialog(QWidget *parent = nullptr);

    void browse();
    void revalidate();
    void commit();

private:
    QLineEdit *m_path = nullptr;
    QLabel *m_detected = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_ok = nullptr;
};

} // namespace ostrel::tessan
