#pragma once

#include "ondira/AgentClient.h"
#include "ondira/AgentDef.h"
#include "ondira/AgentRules.h"
#include "ondira/GatewayFormDialog.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;

namespace ostrel::tessan::ondira {

// The form of one agent that lives on the gateway: its trigger, instructions, tools,
// model, limits and outputs; Save stores it, Run now stores it and starts one run.
class AgentEditorDialog : public GatewayFormDialog
{
public:
    AgentEditorDialog(AgentApi *api, const agents::AgentDef &def, bool isNew, QWidget *parent = nullptr);

    void save(std::function<void(bool)> done);
    void runNow();
    void updatePickButtons();

    // The gateway's tools, providers and rosters are offered only so far, each list laid out
    // whole in its box: the first this many, and no name longer than any the gateway uses.
    static constexpr qsizetype kMaxChoices = 500;
    static constexpr qsizetype kMaxChoiceNameChars = 256;

    QStringList existingNames;
    // Opens a tag picker over `over` without waiting; `picked` gets the chosen path.
    std::function<void(const QString &current, QWidget *over, std::function<void(const QString &picked)> picked)> tagPicker;
    std::function<void(const agents::AgentDef &)> onSaved;
    std::function<void(qint64)> onOpenProposal;

private:
    void buildUi();
    void loadDefinition(const agents::AgentDef &def);
    agents::AgentDef collectDefinition() const;
    void updateTriggerPage();
    void setToolCatalog(const QList<ToolInfo> &tools);
    // The rows of the catalogue's tools the filter finds, as many as are laid out, then the ticked
    // ones not among them.
    void fillToolList();
    void setProviders(const QList<ProviderChoice> &providers);
    // The provider picked, or typed when the box does not offer them all.
    QString chosenProvider() const;
    // False only for a typed one the gateway does not list.
    bool providerKnown(const QString &id) const;
    static QString providerLabel(const ProviderChoice &choice);
    void setRosters(const QJsonObject &answer);
    QStringList selectedToolNames() const;
    void updateEnabledState() override;
    QJsonObject formState() const override;
    void pickInto(QLineEdit *field);

    QStringList initialTools;
    // The gateway's whole catalogue; shown only for one longer than its rows, the filter reaches the rest.
    QList<ToolInfo> toolCatalog;
    QLineEdit *toolFilter = nullptr;
    // The gateway's providers past those the box offers, named by typing.
    QList<ProviderChoice> moreProviders;
    bool toolListFilled = false;
    // The definition's own tools past the rows the list gives them: still ticked, and saved.
    QStringList unlistedTicked;

    QLineEdit *name = nullptr;
    QCheckBox *enabled = nullptr;
    QComboBox *triggerKind = nullptr;
    QStackedWidget *triggerPages = nullptr;
    QLineEdit *tagPrefix = nullptr;
    QPushButton *pickPrefix = nullptr;
    QComboBox *minPriority = nullptr;
    QLineEdit *cron = nullptr;
    QLineEdit *condTag = nullptr;
    QPushButton *pickCondTag = nullptr;
    QComboBox *op = nullptr;
    QDoubleSpinBox *value = nullptr;
    // The stored condition value, kept while the box still shows what it made of it: the box
    // rounds to its decimals and clamps to its range, and an edit elsewhere must not change it.
    double storedValue = 0;
    double storedValueShown = 0;
    QSpinBox *holdOff = nullptr;
    QPlainTextEdit *instructions = nullptr;
    QListWidget *tools = nullptr;
    QComboBox *provider = nullptr;
    QLineEdit *model = nullptr;
    QSpinBox *tokensPerRun = nullptr;
    QSpinBox *runsPerHour = nullptr;
    QSpinBox *maxSteps = nullptr;
    QSpinBox *timeoutSec = nullptr;
    QList<QCheckBox *> outputBoxes;
    QComboBox *roster = nullptr;
    QPushButton *closeButton = nullptr;
    QPushButton *runButton = nullptr;
    QPushButton *saveButton = nullptr;
};

} // namespace ostrel::tessan::ondira
