#pragma once
// Creates one expression tag on the gateway: a name in the chosen folder, a data
// type, a tag group and the expression the gateway computes the value from.
#include <QDialog>
#include <QPointer>
#include <QStringList>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace ostrel::tessan {

class KestorTagClient;

// The error text for a tag name, empty when the name is acceptable.
QString validateExpressionTagName(const QString &name);

class ExpressionTagDialog : public QDialog
{
    Q_OBJECT
public:
    ExpressionTagDialog(KestorTagClient *client, const QString &provider, const QString &folder,
                        const QStringList &groupChoices, QWidget *parent = nullptr);
    ~ExpressionTagDialog() override;

    // Refuses creating for the dialog's life; the reason shows in the status label and on Create.
    void lockCreate(const QString &reason);
    void setBusy(bool busy);
    QString createdPath() const { return m_createdPath; }

public slots:
    void onCreate();
    // Typed input is dropped only after the user agrees; refused while the tag is being created.
    void reject() override;

private:
    void onCreateFinished(bool ok, const QString &error);
    void showStatus(const QString &text, const char *state);
    void showFunctionMenu();
    // The client dropped with it the answer a create waits for: the dialog is freed.
    void onClientGone();

    QPointer<KestorTagClient> m_client;
    QString m_provider;
    QString m_folder;
    bool m_locked = false;
    bool m_busy = false;
    QString m_createdPath;
    QLineEdit *m_name = nullptr;
    QComboBox *m_dataType = nullptr;
    QComboBox *m_group = nullptr;
    QPlainTextEdit *m_expression = nullptr;
    QPushButton *m_functions = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_create = nullptr;
    QPushButton *m_cancel = nullptr;
};

} // namespace ostrel::tessan
