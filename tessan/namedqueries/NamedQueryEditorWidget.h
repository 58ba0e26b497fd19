#pragma once
// The named-query workspace: the project's queries, the form of the selected one (SQL,
// parameters, a run on the gateway with its rows) and a browser of the chosen database's
// tables. Holds a working copy; every edit is announced and the window saves it. Each
// edit is a step of the page's own undo history, typing in the SQL folding into one.
#include "model/NamedQuery.h"

#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

#include <functional>

class QComboBox;
class QJsonArray;
class QLabel;
class QLineEdit;
class QListWidget;
class QMessageBox;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QUndoStack;

namespace ostrel::tessan {

class NamedQueryEditorWidget : public QWidget
{
    Q_OBJECT
public:
    explicit NamedQueryEditorWidget(QWidget *parent = nullptr);
    ~NamedQueryEditorWidget() override;

    void setQueries(const QList<NamedQuery> &queries);
    QList<NamedQuery> queries() const { return m_queries; }
    QString currentQueryName() const;
    QString selectedSqlText() const;
    void selectQueryByName(const QString &name);
    void deleteQuery(const QString &name);
    void renameQuery(const QString &oldName, const QString &newName);
    // What is still being typed (the description, a parameter cell's open editor) goes in as an
    // edit: a save, a close or a reload takes it instead of leaving it in the field.
    void commitTypedEdits();
    QWidget *toolbarWidget() const { return m_toolbar; }
    // The page's history. setQueries keeps it: the window clears it when another copy of the
    // project replaces the one its steps were taken on.
    QUndoStack *undoStack() const { return m_undoStack; }

    // The gateway the runs and the schema go to; reloads the connections and the schema.
    void setKestorContext(const QString &baseUrl, const QString &token, const QString &projectName);
    void executeQuery(const QString &queryName, const QVariantMap &parameters);
    void refreshSchema();
    // A run that will not start (its save failed) says why in the run status.
    void showRunFailure(const QString &message);
    QString lastRunError() const { return m_lastRunError; }
    // What a run's reply and a schema reply come to, read on a worker.
    struct RunOutcome;
    struct SchemaOutcome;

public slots:
    void onAddQuery(const QString &folderPath = QString());

signals:
    void queriesChanged();
    void runQueryRequested(const QString &queryName, const QVariantMap &parameters);
    // A notice for the window's status line, such as a name an undone step could not give back.
    void statusMessage(const QString &message);

private slots:
    void onQuerySelected(int row);
    void onDeleteQuery();
    void onRenameQuery();
    void onFormEdited();
    void onAddParameter();
    void onRemoveParameter();
    void onRunQuery();
    void onSchemaItemActivated(QTreeWidgetItem *item, int column);

private:
    void buildUI();
    void addQuery(const QString &name);
    // A one-line name prompt opened without waiting; `answered` gets the trimmed, non-empty text.
    void askName(const QString &objectName, const QString &title, const QString &label, const QString &text,
                 std::function<void(const QString &)> answered);
    void loadForm(int index);
    void commitForm();
    void rebuildList();
    // `source`: the place in the shown query's parameters of the one the row shows; -1 for one added here.
    void addParameterRow(const NamedQueryParameter &parameter, int source = -1);
    // What the form holds, one parameter per row, and the stored parameter each row shows.
    struct FormValues {
        NamedQuery query;
        QList<int> sources;
    };
    FormValues formValues() const;
    void selectConnection(const QString &name);
    void setRunStatus(const QString &text, bool isError);
    void setSchemaStatus(const QString &text, bool isError);
    void edited();
    // What the SQL field's external editor and full-size window know a query by: its project and name.
    QString sqlOwner(const QString &name) const;
    // Text from the external editor or the full-size window opened on a query no longer shown.
    void takeSqlFromOutside(const QString &openedFor, const QString &text);
    QJsonObject historyState() const;
    void recordStep();
    void applyHistoryState(const QJsonObject &from, const QJsonObject &state);
    QNetworkRequest gatewayRequest(const QString &path, int timeoutMs) const;
    void loadConnections();
    void onConnectionsReply(QNetworkReply *reply);
    void setConnections(const QStringList &names);
    void onSchemaReply(QNetworkReply *reply, const QString &connection, quint64 serial);
    void populateSchema(const SchemaOutcome &outcome);
    void onRunReply(QNetworkReply *reply, quint64 run);
    bool runStillShown(quint64 run) const;
    void showRunOutcome(const RunOutcome &outcome);

    QList<NamedQuery> m_queries;
    int m_currentIndex = -1;
    // Counts the lists loaded from outside: a prompt's answer belongs to the list it was asked over.
    quint64 m_loads = 0;
    QPointer<QMessageBox> m_deleteQuestion;
    bool m_loading = false;
    QStringList m_connectionNames{QStringLiteral("default")};
    QString m_lastRunError;
    QString m_baseUrl;
    QString m_token;
    QString m_projectName;
    quint64 m_runCount = 0;
    // The query shown and the project when the latest run was sent.
    QString m_runShownQuery;
    QString m_runProject;
    quint64 m_schemaCount = 0;
    QNetworkAccessManager *m_network = nullptr;
    QUndoStack *m_undoStack = nullptr;
    // The list as of the last recorded step, and the query shown with it.
    QJsonObject m_recorded;
    // The form as filled from the shown query, each parameter at its place there. A field still as
    // filled keeps the stored value (a type the form does not offer, line ends the text box changes).
    NamedQuery m_filled;

    QWidget *m_toolbar = nullptr;
    QPushButton *m_renameButton = nullptr;
    QPushButton *m_deleteButton = nullptr;
    QListWidget *m_list = nullptr;
    QWidget *m_form = nullptr;
    QLineEdit *m_description = nullptr;
    QComboBox *m_database = nullptr;
    QComboBox *m_queryType = nullptr;
    QPlainTextEdit *m_sql = nullptr;
    QTableWidget *m_parameters = nullptr;
    QLabel *m_runStatus = nullptr;
    QTableWidget *m_results = nullptr;
    QTreeWidget *m_schema = nullptr;
    QLabel *m_schemaStatus = nullptr;
};

} // namespace ostrel::tessan
