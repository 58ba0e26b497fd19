#pragma once

#include "model/AlarmPipeline.h"

#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QTextEdit;

namespace ostrel::tessan {

// The "Node properties" panel of the alarm pipeline editor: one page of fields per
// node kind, each bound to fixed props keys. Every edit by the user rewrites those
// keys at once and announces the node with nodePropsChanged; keys the form does
// not know stay as they are.
class PipelineNodePropertyWidget : public QWidget
{
    Q_OBJECT
public:
    using Choices = QList<QPair<QString, QString>>; // (id, name)

    explicit PipelineNodePropertyWidget(QWidget *parent = nullptr);

    void setNode(const PipelineNodeData &node);
    void clear();
    void setPipelines(const Choices &pipelines);
    void setProfiles(const Choices &profiles, bool loaded);
    void showProblems(const QString &nodeId, const QStringList &messages);

    const PipelineNodeData &node() const { return m_node; }
    int currentPage() const;
    // Puts the keyboard focus into the first field of the shown page; false when it has none.
    bool focusFirstField();
    // The duration field takes its text only when editing ends: what was typed is taken now,
    // for a save that starts while the field still has the focus, a text that is no duration
    // refused as editing's end would. While the engineer may still be typing (stillTyping: an
    // event from elsewhere) the field is left as typed.
    void commitTypedEdits(bool stillTyping);

signals:
    void nodePropsChanged(const ostrel::tessan::PipelineNodeData &updatedData);

private:
    QWidget *buildDelayPage();
    QWidget *buildNotificationPage();
    QWidget *buildExpressionPage(QLineEdit *&field, const QString &placeholder, const QString &hintText);
    QWidget *buildSetPropertyPage();
    QWidget *buildJumpPage();
    QWidget *buildScriptPage();
    QWidget *buildWebhookPage();
    QWidget *buildLogPage();
    void refreshProfileField();
    void writeProps(const std::function<void(QJsonObject &)> &change);
    void checkDuration();
    void showStoredDelay(double seconds);

    PipelineNodeData m_node;
    bool m_updating = false;
    QString m_pendingDurationText;
    // A webhook text as stored and as its field showed it: the field gives line ends, non-breaking
    // spaces and line separators back in its own form, so one left as shown goes back as stored.
    struct ShownText {
        QJsonValue stored;
        QString shown;
    };
    ShownText m_shownHeaders;
    ShownText m_shownBody;
    Choices m_profiles;
    bool m_profilesLoaded = false;

    QStackedWidget *m_pages = nullptr;
    QLabel *m_problems = nullptr;
    QDoubleSpinBox *m_duration = nullptr;
    QLabel *m_durationError = nullptr;
    QStackedWidget *m_profileStack = nullptr;
    QComboBox *m_profileCombo = nullptr;
    QLineEdit *m_profileEdit = nullptr;
    QLabel *m_profileWarning = nullptr;
    QLineEdit *m_notificationMessage = nullptr;
    QLineEdit *m_switchExpression = nullptr;
    QLineEdit *m_expression = nullptr;
    QLineEdit *m_target = nullptr;
    QLineEdit *m_value = nullptr;
    QComboBox *m_jumpTarget = nullptr;
    QTextEdit *m_script = nullptr;
    QComboBox *m_webhookMethod = nullptr;
    QLineEdit *m_webhookUrl = nullptr;
    QTextEdit *m_webhookHeaders = nullptr;
    QComboBox *m_webhookBodyType = nullptr;
    QTextEdit *m_webhookBody = nullptr;
    QComboBox *m_logLevel = nullptr;
    QLineEdit *m_logMessage = nullptr;
};

} // namespace ostrel::tessan
