#pragma once
// A UDT definition's name, description and ordered members, checked locally
// (names, defaults, circular references); the caller sends the result.
// An existing definition is edited as the gateway has it when the editor opens
// (loadCurrent), not as a list read earlier had it.
#include "clients/KestorTagClient.h"

#include <QDialog>
#include <QHash>
#include <QPointer>
#include <QStringList>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStringListModel;
class QTableWidget;

namespace ostrel::tessan {

class UdtEditorDialog : public QDialog
{
    Q_OBJECT
public:
    UdtEditorDialog(const QList<UdtDefinition> &known, const UdtDefinition &definition, QWidget *parent = nullptr);
    ~UdtEditorDialog() override;

    UdtDefinition result() const { return m_result; }
    // Fills the form with edits made earlier (a result the gateway refused), keeping the
    // definition's initial name and mode; the form counts as changed.
    void restoreDraft(const UdtDefinition &draft);
    // Reads the definitions from the gateway and fills the form with this one's as it is there
    // now (edits restored before stay); Apply waits for the answer. A failure is told in the
    // editor and leaves Apply off.
    void loadCurrent(KestorTagClient *client);
    // A new definition's name and nested types are checked against the gateway's definitions as
    // Apply and Validate read them, not only against the list the editor was opened with (an
    // edited one's Validate reads from the client given to loadCurrent).
    void checkAgainst(KestorTagClient *client) { m_checkClient = client; }
    bool isLoading() const { return m_loading; }
    // The definition as the edit started from it: the gateway's once loaded.
    UdtDefinition basis() const { return m_basis; }

signals:
    // The gateway's answer to loadCurrent has been taken in; ok false when it named a failure.
    void currentLoaded(bool ok);
    // Apply's read of the gateway's definitions has been acted on: accepted, or the editor stays
    // open with the reason shown.
    void checkedAgainstGateway(bool accepted);
    // Validate has been answered: the form shown valid, or the reason shown in the editor.
    void validated(bool valid);

public slots:
    void onTypeChanged(int row, int col);
    void onAddMember();
    void onRemoveMember();
    void onMoveMemberUp();
    void onMoveMemberDown();
    void onValidate();
    void onValidateAndApply();
    // Edits not yet applied are dropped only after the user agrees.
    void reject() override;

private:
    // A default as the gateway has it, with the type and text the row showed it as: written back
    // as it was while the row still shows that (no default stays none, a stored 5 for a float stays 5).
    struct StoredDefault {
        QString type, text;
        QVariant value;
    };
    struct RowTexts {
        QString name, type, value, units;
        std::optional<StoredDefault> stored;
    };
    void buildUi(const UdtDefinition &definition);
    void fillMembers(const QList<UdtMemberDef> &members);
    void addMemberRow(const RowTexts &texts);
    QComboBox *makeTypeCombo(const QString &type);
    // Selects the type in a row's box; a type the list does not hold is offered in that box only.
    void setComboType(QComboBox *combo, const QString &type);
    // The one list of types every row's box shows: the scalars, then the known definitions.
    void refreshTypeList();
    void moveMember(int delta);
    RowTexts rowTexts(int row) const;
    // A row's texts and type, its cells' editability derived from the type.
    void setRowTexts(int row, const RowTexts &texts);
    QList<RowTexts> tableRows() const;
    bool collectMembers(QList<UdtMemberDef> &members, QString &error) const;
    bool validate(QString &error) const;
    bool hasCircularRef(const QString &name, const QList<UdtMemberDef> &members) const;
    void showError(const QString &error);
    void onCurrentRead(bool ok, const QList<UdtDefinition> &definitions, const QString &error);
    void setEditable(bool editable);
    // The type list refilled with the definitions now known, each row keeping its type.
    void retypeRows();
    // Reads the gateway's definitions and checks the form against them, then applies or (not
    // `apply`) tells that it is valid.
    void readForCheck(bool apply);
    void onCheckRead(bool apply, bool ok, const QList<UdtDefinition> &definitions, const QString &error);
    void showValid();
    // Fills the result from the form and accepts.
    void finishApply();
    void showInstanceWarning();

    QPointer<KestorTagClient> m_checkClient;
    QList<UdtDefinition> m_known;
    // Shared by every row's box, so that a long list of definitions is held once, not per member.
    QStringListModel *m_typeList = nullptr;
    QHash<QString, int> m_typeRow; // first row of each type name in m_typeList
    int m_typeChars = 8;
    bool m_settingTypes = false;
    QString m_initialName;
    UdtDefinition m_basis;
    UdtDefinition m_result;
    bool m_dirty = false;
    bool m_loading = false;
    bool m_draft = false;
    QLabel *m_instanceWarning = nullptr;
    QLabel *m_loadState = nullptr;
    QList<QWidget *> m_editors;
    QLineEdit *m_name = nullptr;
    QLineEdit *m_description = nullptr;
    QTableWidget *m_table = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_apply = nullptr;
};

} // namespace ostrel::tessan
