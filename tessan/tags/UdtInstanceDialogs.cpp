#include "tags/UdtInstanceDialogs.h"

#include "tags/UdtMembers.h"

#include "ostrel/net/GatewayReplies.h"
#include "ostrel/widgets/ModalPrompts.h"
#include "ostrel/widgets/UiFactories.h"
#include "ostrel/widgets/WholeTexts.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace ostrel::tessan {

namespace {

// Rows the override table shows at most, whatever the definitions nest to.
constexpr int kMaxOverrideRows = 5000;

QLabel *instanceErrorLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QStringLiteral("udtInstanceError"));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText); // the gateway's reasons
    ui::setRole(label, "hint");
    ui::setState(label, "error");
    label->hide();
    return label;
}

const UdtDefinition *definitionNamed(const QList<UdtDefinition> &known, const QString &name)
{
    for (const UdtDefinition &d : known)
        if (d.name == name)
            return &d;
    return nullptr;
}

} // namespace

QString udtInstancePath(const QString &parentPath, const QString &name)
{
    if (parentPath.isEmpty())
        return name;
    // Right after a provider's "]" a "/" would make a path the gateway refuses.
    if (parentPath.endsWith(QLatin1Char('/')) || parentPath.endsWith(QLatin1Char(']')))
        return parentPath + name;
    return parentPath + QLatin1Char('/') + name;
}

UdtInstancePickerDialog::UdtInstancePickerDialog(const QList<UdtDefinition> &known, const QString &parentPath,
                                                 KestorTagClient *client, QWidget *parent, const QString &preselectType)
    : QDialog(parent)
    , m_known(known)
    , m_client(client)
{
    setObjectName(QStringLiteral("udtInstancePickerDialog"));
    setWindowTitle(tr("New UDT instance"));
    setMinimumWidth(380);
    QVBoxLayout *layout = ui::dialogLayout(this);
    auto *form = new QFormLayout;
    m_parentPath = new QLineEdit(parentPath, this);
    m_parentPath->setObjectName(QStringLiteral("udtInstanceParent"));
    form->addRow(tr("Parent path:"), m_parentPath);
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("udtInstanceName"));
    form->addRow(tr("Instance name:"), m_name);
    m_type = new QComboBox(this);
    m_type->setObjectName(QStringLiteral("udtInstanceType"));
    for (const UdtDefinition &d : known)
        m_type->addItem(d.name);
    if (!preselectType.isEmpty())
        m_type->setCurrentIndex(std::max(0, m_type->findText(preselectType, Qt::MatchExactly | Qt::MatchCaseSensitive)));
    form->addRow(tr("UDT type:"), m_type);
    layout->addLayout(form);
    m_error = instanceErrorLabel(this);
    layout->addWidget(m_error);
    layout->addWidget(ui::hairline(this));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    m_ok->setObjectName(QStringLiteral("udtInstanceOk"));
    ui::setVariant(m_ok, "primary");
    layout->addWidget(buttons);
    connect(m_ok, &QPushButton::clicked, this, &UdtInstancePickerDialog::onAccept);
    connect(buttons, &QDialogButtonBox::rejected, this, &UdtInstancePickerDialog::reject);
    m_name->setFocus();
}

UdtInstancePickerDialog::~UdtInstancePickerDialog() = default;

void UdtInstancePickerDialog::onAccept()
{
    const QString name = m_name->text().trimmed();
    if (name.isEmpty()) {
        m_error->setText(tr("Instance name is required."));
        m_error->show();
        return;
    }
    if (m_wait.busy())
        return;
    if (!m_client) {
        // The designer replaced the client (a reconnect): this dialog has none to send through.
        ui::setState(m_error, "error");
        m_error->setText(tr("The connection to the gateway closed."));
        m_error->show();
        return;
    }
    const QString path = udtInstancePath(m_parentPath->text().trimmed(), name);
    // One request at a time: a second OK would create the instance twice.
    m_ok->setEnabled(false);
    // A client that goes (a reconnect) drops the answer: OK must not stay off for it.
    m_wait.begin(m_client, this, [this] {
        m_ok->setEnabled(true);
        if (m_wait.closeWhenAnswered()) {
            QDialog::reject();
            return;
        }
        ui::setState(m_error, "error");
        m_error->setText(tr("The connection closed before the gateway answered: the instance may have been created."));
        m_error->show();
    });
    m_wait.markSent();
    QPointer<UdtInstancePickerDialog> self(this);
    m_client->createUdtInstance(this, path, m_type->currentText(), [self](bool ok, const QString &error) {
        if (!self)
            return;
        self->m_wait.answered();
        QMetaObject::invokeMethod(
            self,
            [self, ok, error] {
                if (!self)
                    return;
                self->m_wait.end();
                self->m_ok->setEnabled(true);
                if (ok) {
                    self->accept();
                    return;
                }
                if (self->m_wait.closeWhenAnswered()) {
                    self->QDialog::reject();
                    return;
                }
                ui::setState(self->m_error, "error");
                self->m_error->setText(error);
                self->m_error->show();
            },
            Qt::QueuedConnection);
    });
}

void UdtInstancePickerDialog::reject()
{
    // Closed as cancelled while the gateway may still make the instance, the tag tree would not
    // show it: an instance that lands ends the dialog accepted.
    if (m_wait.holdCancel(m_client)) {
        ui::setState(m_error, nullptr);
        m_error->setText(tr("The dialog closes once the gateway has answered."));
        m_error->show();
        return;
    }
    if (!m_name->text().trimmed().isEmpty()) {
        // Asked without waiting; an instance made meanwhile has closed the dialog already.
        ui::askDiscardChangesThen(this, [this] {
            if (isVisible())
                QDialog::reject();
        });
        return;
    }
    QDialog::reject();
}

UdtInstanceOverridesDialog::UdtInstanceOverridesDialog(const QString &instancePath, const QString &udtType,
                                                       const QJsonObject &overrides, const QList<UdtDefinition> &known,
                                                       KestorTagClient *client, QWidget *parent)
    : QDialog(parent)
    , m_instancePath(instancePath)
    , m_udtType(udtType)
    , m_overrides(overrides)
    , m_known(known)
    , m_client(client)
{
    setObjectName(QStringLiteral("udtInstanceOverridesDialog"));
    setWindowTitle(tr("Overrides — %1").arg(instancePath));
    setMinimumSize(500, 400);
    QVBoxLayout *layout = ui::dialogLayout(this);
    auto *instance = new QLabel(tr("Instance: %1  (%2)").arg(instancePath, udtType), this);
    instance->setObjectName(QStringLiteral("udtOverridesInstance"));
    instance->setTextFormat(Qt::PlainText); // names from the gateway
    layout->addWidget(instance);
    m_table = new QTableWidget(0, 3, this);
    m_table->setObjectName(QStringLiteral("udtOverridesTable"));
    m_table->setHorizontalHeaderLabels({tr("Member path"), tr("Definition default"), tr("Instance override")});
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    // An override is a value or an expression of any length: a cell's editor takes it whole.
    m_table->setItemDelegate(new ui::WholeTextDelegate(m_table));
    layout->addWidget(m_table, 1);
    if (const UdtDefinition *d = definitionNamed(m_known, udtType)) {
        QStringList branch{d->name};
        int walked = 0;
        populateTable(d->members, QString(), branch, walked);
    }
    m_shownOverrides = overrideTexts();
    m_error = instanceErrorLabel(this);
    layout->addWidget(m_error);
    QPushButton *cancel = ui::secondaryButton(tr("Cancel"), this);
    m_apply = ui::primaryButton(tr("Apply"), this);
    m_apply->setObjectName(QStringLiteral("udtOverridesApply"));
    ui::dialogButtonRow(layout, {cancel, m_apply});
    connect(cancel, &QPushButton::clicked, this, &UdtInstanceOverridesDialog::reject);
    connect(m_apply, &QPushButton::clicked, this, &UdtInstanceOverridesDialog::onApply);
}

UdtInstanceOverridesDialog::~UdtInstanceOverridesDialog() = default;

QString UdtInstanceOverridesDialog::overrideText(const QString &memberPath) const
{
    const QJsonValue value = m_overrides.value(memberPath).toObject().value(QStringLiteral("default"));
    if (value.isUndefined() || value.isNull())
        return {};
    return defaultValueText(value.toVariant());
}

void UdtInstanceOverridesDialog::populateTable(const QList<UdtMemberDef> &members, const QString &prefix,
                                               QStringList &branch, int &walked)
{
    for (const UdtMemberDef &m : members) {
        if (m_table->rowCount() >= kMaxOverrideRows || walked >= kMaxUdtMembersWalked)
            return;
        ++walked;
        const QString path = prefix.isEmpty() ? m.name : prefix + QLatin1Char('/') + m.name;
        if (m.type == QLatin1String("udt")) {
            // A definition that holds itself is not followed again: the gateway's list is not trusted to be a tree.
            const UdtDefinition *nested = definitionNamed(m_known, m.udtRef);
            if (nested && branch.size() <= kMaxUdtNesting && !branch.contains(nested->name)) {
                branch << nested->name;
                populateTable(nested->members, path, branch, walked);
                branch.removeLast();
            }
            continue;
        }
        if (m.type == QLatin1String("expression"))
            continue;
        const int row = m_table->rowCount();
        m_table->insertRow(row);
        auto *pathItem = new QTableWidgetItem(path);
        auto *defaultItem = new QTableWidgetItem(defaultValueText(m.defaultValue));
        pathItem->setFlags(Qt::ItemIsEnabled);
        defaultItem->setFlags(Qt::ItemIsEnabled);
        m_table->setItem(row, 0, pathItem);
        m_table->setItem(row, 1, defaultItem);
        m_table->setItem(row, 2, new QTableWidgetItem(overrideText(path)));
        m_memberTypes << m.type;
    }
}

QStringList UdtInstanceOverridesDialog::overrideTexts() const
{
    QStringList texts;
    for (int row = 0; row < m_table->rowCount(); ++row)
        texts << m_table->item(row, 2)->text();
    return texts;
}

bool UdtInstanceOverridesDialog::hasEdits() const
{
    return !editedRows().isEmpty();
}

QList<OverrideRow> UdtInstanceOverridesDialog::editedRows() const
{
    QList<OverrideRow> rows;
    for (int row = 0; row < m_table->rowCount(); ++row)
        if (row >= m_shownOverrides.size() || m_table->item(row, 2)->text() != m_shownOverrides.at(row))
            rows << OverrideRow{m_table->item(row, 0)->text(),
                                row < m_memberTypes.size() ? m_memberTypes.at(row) : QStringLiteral("string"),
                                m_table->item(row, 2)->text()};
    return rows;
}

void UdtInstanceOverridesDialog::showFailure(const QString &text)
{
    ui::setState(m_error, "error");
    m_error->setText(text);
    m_error->show();
}

void UdtInstanceOverridesDialog::onApply()
{
    if (m_wait.busy())
        return;
    // Only the cells edited here go: a row left as shown keeps what the gateway holds at Apply.
    const QList<OverrideRow> rows = editedRows();
    QJsonObject merged;
    QString error;
    if (!mergeOverrides(m_overrides, rows, merged, error)) {
        showFailure(error);
        return;
    }
    if (!m_client) {
        showFailure(tr("The connection to the gateway closed."));
        return;
    }
    m_error->hide();
    m_apply->setEnabled(false);
    QPointer<UdtInstanceOverridesDialog> self(this);
    // A client that goes (a reconnect) drops the answer: the dialog must not wait for it for good.
    QPointer<KestorTagClient> client(m_client);
    m_wait.begin(client, this, [this] { onClientGone(); });
    const QStringList sent = overrideTexts();
    // The gateway stores the overrides whole: those read at opening would take away what another
    // engineer set since. Read again, and the edits go over that.
    client->fetchUdtInstances(this, [self, rows, sent](bool ok, const QList<UdtInstance> &instances, const QString &error) {
        if (!self)
            return;
        std::optional<QJsonObject> current;
        for (const UdtInstance &instance : instances)
            if (instance.path == self->m_instancePath) {
                current = instance.overrides;
                break;
            }
        QMetaObject::invokeMethod(
            self,
            [self, ok, error, rows, sent, current] {
                if (self && self->m_wait.busy())
                    self->onCurrentRead(ok, error, rows, sent, current);
            },
            Qt::QueuedConnection);
    });
}

void UdtInstanceOverridesDialog::onCurrentRead(bool ok, const QString &error, const QList<OverrideRow> &rows,
                                               const QStringList &sent, const std::optional<QJsonObject> &current)
{
    QJsonObject merged;
    QString problem;
    if (ok && current && !mergeOverrides(*current, rows, merged, problem))
        ok = false;
    // Cancel pressed meanwhile does not take the Apply back: the gateway's answer to it ends the dialog.
    if (!ok || !current || !m_client) {
        // Nothing was sent.
        m_wait.end();
        m_apply->setEnabled(true);
        if (m_wait.closeWhenAnswered()) {
            QDialog::reject();
            return;
        }
        if (!m_client)
            return;
        showFailure(!ok ? (problem.isEmpty() ? tr("Could not read the instance's overrides from the gateway: %1")
                                                   .arg(kestornet::shownReplyText(error))
                                             : problem)
                        : tr("Instance '%1' was not found on the gateway.").arg(m_instancePath));
        return;
    }
    m_overrides = *current;
    m_wait.markSent();
    QPointer<UdtInstanceOverridesDialog> self(this);
    m_client->setUdtInstanceOverrides(this, m_instancePath, merged, [self, merged, sent](bool ok, const QString &error) {
        if (!self)
            return;
        self->m_wait.answered();
        QMetaObject::invokeMethod(
            self,
            [self, ok, error, merged, sent] {
                if (!self)
                    return;
                self->m_wait.end();
                self->m_apply->setEnabled(true);
                // A cell typed while Apply was out is not in it: closing would drop it unasked.
                // Cancelled meanwhile, the user already let it go.
                if (ok && !self->m_wait.closeWhenAnswered() && self->overrideTexts() != sent) {
                    self->m_overrides = merged;
                    self->m_shownOverrides = sent;
                    // Not a failure: told as the tag editor tells it.
                    ui::setState(self->m_error, nullptr);
                    self->m_error->setText(tr("Applied. What you changed while it was applying is not applied yet: "
                                              "Apply again to send it."));
                    self->m_error->show();
                    return;
                }
                if (ok) {
                    self->accept();
                    return;
                }
                if (self->m_wait.closeWhenAnswered()) {
                    self->QDialog::reject();
                    return;
                }
                self->showFailure(error);
            },
            Qt::QueuedConnection);
    });
}

void UdtInstanceOverridesDialog::onClientGone()
{
    m_apply->setEnabled(true);
    if (m_wait.closeWhenAnswered()) {
        QDialog::reject();
        return;
    }
    showFailure(m_wait.sent() ? tr("The connection closed before the gateway answered: the overrides may not have been stored.")
                       : tr("The connection closed while the overrides were read: nothing was applied."));
}

void UdtInstanceOverridesDialog::reject()
{
    // No client, no answer to wait for.
    if (m_wait.busy() && !m_client) {
        QDialog::reject();
        return;
    }
    // The gateway's answer to Apply decides how the dialog ends: closed as cancelled meanwhile,
    // it would say nothing changed over overrides that were then applied.
    if (m_wait.holdCancel(m_client))
        return;
    if (hasEdits()) {
        // Asked without waiting; an Apply under way or the dialog closed meanwhile leaves it so.
        ui::askDiscardChangesThen(this, [this] {
            if (!m_wait.busy() && isVisible())
                QDialog::reject();
        });
        return;
    }
    QDialog::reject();
}

} // namespace ostrel::tessan
