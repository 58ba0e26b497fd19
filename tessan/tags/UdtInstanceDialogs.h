#pragma once
// A new instance of a UDT definition, and the member overrides of one instance;
// each dialog is accepted only once the gateway did its request.
#include "clients/KestorTagClient.h"
#include "tags/GatewayAnswerWait.h"

#include <QDialog>
#include <QJsonObject>
#include <QPointer>
#include <QStringList>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace ostrel::tessan {

struct OverrideRow;

// parent + name after a "/" or a provider's "]", else parent + "/" + name; the name alone for an empty parent.
QString udtInstancePath(const QString &parentPath, const QString &name);

class UdtInstancePickerDialog : public QDialog
{
    Q_OBJECT
public:
    UdtInstancePickerDialog(const QList<UdtDefinition> &known, const QString &parentPath, KestorTagClient *client,
                            QWidget *parent = nullptr, const QString &preselectType = {});
    ~UdtInstancePickerDialog() override;
    // An instance went out: a lost or timed-out answer does not say the gateway did not make it.
    bool sentCreate() const { return m_wait.everSent(); }

public slots:
    void onAccept();
    // A typed name is dropped only after the user agrees.
    void reject() override;

private:
    QList<UdtDefinition> m_known;
    QPointer<KestorTagClient> m_client;
    QLineEdit *m_parentPath = nullptr;
    QLineEdit *m_name = nullptr;
    QComboBox *m_type = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_ok = nullptr;
    GatewayAnswerWait m_wait;
};

class UdtInstanceOverridesDialog : public QDialog
{
    Q_OBJECT
public:
    UdtInstanceOverridesDialog(const QString &instancePath, const QString &udtType, const QJsonObject &overrides,
                               const QList<UdtDefinition> &known, KestorTagClient *client, QWidget *parent = nullptr);
    ~UdtInstanceOverridesDialog() override;

public slots:
    void onApply();
    // Overrides typed but not applied are dropped only after the user agrees.
    void reject() override;

private:
    // Nested members followed within the bounds of UdtMembers.h; `walked` counts every member visited.
    void populateTable(const QList<UdtMemberDef> &members, const QString &prefix, QStringList &branch, int &walked);
    QString overrideText(const QString &memberPath) const;
    bool hasEdits() const;
    // The override column as typed, row by row.
    QStringList overrideTexts() const;
    // The client went while Apply was out: its answer will never come.
    void onClientGone();
    // The rows whose override cell differs from what the dialog last showed as stored.
    QList<OverrideRow> editedRows() const;
    // The instance's overrides as the gateway holds them at Apply (none: the instance is gone);
    // the edited rows go over them and are sent.
    void onCurrentRead(bool ok, const QString &error, const QList<OverrideRow> &rows, const QStringList &sent,
                       const std::optional<QJsonObject> &current);
    void showFailure(const QString &text);

    QString m_instancePath;
    QString m_udtType;
    QJsonObject m_overrides;
    QList<UdtDefinition> m_known;
    QStringList m_memberTypes;
    QStringList m_shownOverrides;
    QPointer<KestorTagClient> m_client;
    QTableWidget *m_table = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_apply = nullptr;
    // Sent: Apply's overrides went to the gateway; before that, only the read was out.
    GatewayAnswerWait m_wait;
};

} // namespace ostrel::tessan
