#pragma once

#include "model/UserToolDef.h"
#include "ondira/GatewayFormDialog.h"

#include <QStringList>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace ostrel::tessan::ondira {

// One message per failed check of the form, in the order the form shows them.
QStringList validateUserToolDef(const usertools::UserToolDef &def);
// The save body; empty when the schema text is not a JSON object.
QJsonObject userToolDefToJson(const usertools::UserToolDef &def);
QStringList readProblemList(const QJsonObject &body);
// What a handler of that class may call on its ostrel: the gateway's facade, not the scripting module.
QStringList userToolFacadeMethods(const QString &toolClass);

// The form of one MCP tool on the gateway: its name, class, schema and Python handler.
// Save stores it, Delete removes it, Test stores it and runs it as the signed-in user.
class UserToolEditorDialog : public GatewayFormDialog
{
public:
    UserToolEditorDialog(AgentApi *api, const usertools::UserToolDef &def, bool isNew, QWidget *parent = nullptr);
    ~UserToolEditorDialog() override;

    void save(std::function<void(bool)> done);
    void remove();
    void test();

    // Names already on the gateway: a new tool may not take one, the gateway would replace it.
    QStringList existingNames;
    std::function<void(const usertools::UserToolDef &)> onSaved;
    // Whether the signed-in session may make a propose tool; empty when it may. The gateway refuses
    // it otherwise, and its refusal would leave the form read-only with the edits on it.
    std::function<bool()> mayPropose;

private:
    void buildUi();
    void loadDefinition(const usertools::UserToolDef &def);
    usertools::UserToolDef collectDefinition() const;
    void updateEnabledState() override;
    void offerFacadeCompletion();
    QJsonObject formState() const override;
    void runTest(const QJsonObject &arguments);
    // Sends the delete the question was answered Yes to.
    void removeNow(const QString &toolName);

    QLineEdit *name = nullptr;
    QComboBox *toolClass = nullptr;
    QCheckBox *enabled = nullptr;
    QLineEdit *description = nullptr;
    QSpinBox *timeout = nullptr;
    QSpinBox *maxBytes = nullptr;
    QPlainTextEdit *schema = nullptr;
    QPlainTextEdit *source = nullptr;
    QPlainTextEdit *testArgs = nullptr;
    QPlainTextEdit *result = nullptr;
    QPushButton *deleteButton = nullptr;
    QPushButton *testButton = nullptr;
    QPushButton *saveButton = nullptr;
    QPushButton *closeButton = nullptr;
};

} // namespace ostrel::tessan::ondira
