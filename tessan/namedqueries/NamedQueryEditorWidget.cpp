/*
 * Edits a project's named queries in a form, keeps an undo history of them, runs them on the
 * gateway and shows the rows and the database schema. m_queries is the stored list; an edit goes
 * from the widgets through commitForm into that list, then recordStep compares it with m_recorded
 * and pushes a step. Code that fills the form sets m_loading first, so that filling is not taken
 * for editing. Replies are parsed on a worker into an outcome struct, and counters drop answers
 * that a newer request or selection has outdated.
 */
#include "namedqueries/NamedQueryEditorWidget.h"
#include "namedqueries/ScrollingPart.h"

#include "ondira/AssistController.h"

#include "bridge/ScreenBuilders.h"
#include "clients/KestorRequest.h"
#include "editor/CodeEditorPanel.h"
#include "model/FormSnapshotCommand.h"
#include "model/JsonEntryMerge.h"
#include "model/OffThread.h"
#include "model/StoredNameFold.h"

#include "ostrel/net/GatewayReplies.h"
#include "ostrel/net/TextCut.h"
#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/trust/KestorTlsTrust.h"
#include "ostrel/widgets/EnterActivates.h"
#include "ostrel/widgets/ModalPrompts.h"
#include "ostrel/widgets/UiFactories.h"
#include "ostrel/widgets/WholeTexts.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTableWidget>
#include <QTreeWidget>
#include <QUndoStack>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace ostrel::tessan {

namespace {

// Also quoted to the user in seconds by silentFailureText, 15000 being shown as 15, so the message
// follows the constant.
constexpr int kRunTimeoutMs = 15000;
// Used for the connection list as well as for the schema.
constexpr int kSchemaTimeoutMs = 10000;
// A schema or a connection list is small.
constexpr qint64 kMaxListReplyBytes = 8 * 1024 * 1024;
// Far beyond any name the gateway gives a connection; a longer one is not offered.
constexpr qsizetype kMaxConnectionNameChars = 256;
// The gateway sends at most 50000 rows; whatever a reply holds, the table stays within what the
// GUI thread can fill at once, and says when it shows less than came.
constexpr qsizetype kMaxShownRows = 50000;
// Columns past this number are dropped and the result is marked as cut; the rows are then still
// read up to their own limit.
constexpr qsizetype kMaxShownColumns = 256;
// Limits rows and columns together: a result of 20 columns shows at most 250000 / 20 = 12500 rows,
// and one of 5 columns or fewer can reach the full 50000.
constexpr qsizetype kMaxShownCells = 250000;
// A cell is shown cut: a table measures and draws each shown text whole, at every paint, so one
// of megabytes (a blob as hex) would hold the GUI thread for seconds each time.
constexpr qsizetype kMaxCellChars = 1000;
// A schema's tables and columns are one tree row each, filled on the GUI thread: only so many.
constexpr qsizetype kMaxSchemaRows = 50000;

// Declared without a body because it serves just as the template argument that names the worker
// queue in onConnectionsReply.
struct ConnectionLists;

QString colourStyle(ColorToken token)
{
    return QStringLiteral("color: %1;").arg(tokenColor(token).name());
}

// Gives the text of one result cell. Nested objects and arrays become compact JSON on one line.
// The default case covers JSON null and also Undefined, which is what a row without that column
// gives, so both read "NULL".
QString cellText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
        return QString::asprintf("%g", value.toDouble());
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    default:
        return QStringLiteral("NULL");
    }
}

// The reply's message: its JSON "error" when it has one, else the body as text; cut as the
// status line can show it.
QString replyMessage(const QByteArray &body)
{
    // An "error" field is preferred because it is the gateway's own sentence. An empty body gives
    // a text the callers test for emptiness before they use their own wording.
    if (const std::optional<QString> error = kestornet::jsonErrorField(body))
        return kestornet::shownReplyText(*error);
    return kestornet::shownReplyText(QString::fromUtf8(body));
}

bool successStatus(int status)
{
    return status >= 200 && status < 300;
}

bool replyFailed(QNetworkReply *reply)
{
    // The status is checked besides the Qt error, because a reply can finish without a network
    // error and still not be a success, such as a redirect that was not followed.
    return reply->error() != QNetworkReply::NoError || !successStatus(kestornet::httpStatus(reply));
}

// A success whose connection failed before its body was whole: what came is part of an answer.
bool brokeOffAfterSuccess(const QNetworkReply *reply)
{
    return reply->error() != QNetworkReply::NoError && successStatus(kestornet::httpStatus(reply));
}

// What an answer was asked for: a run's outcome stays open when its answer did not come whole.
enum class Asked { Run, Schema };

// An answer cut off by the size cap, the time-out or a connection lost mid-answer: what came is
// no answer of the gateway's.
bool cutOff(const QNetworkReply *reply)
{
    // The three cases share one consequence: the callers pass an empty body on instead of the
    // bytes that came, so a fragment is not shown as the gateway's message.
    return kestornet::replyTooLarge(reply) || kestornet::replyTimedOut(reply) || brokeOffAfterSuccess(reply);
}

// Why an answer failed when the gateway said nothing: a run's time-out leaves an update's outcome
// open, so it is not told as a plain failure.
QString silentFailureText(const QNetworkReply *reply, Asked asked)
{
    const bool run = asked == Asked::Run;
    // The size cap and the time-out are tested before the status, because a reply stopped by
    // either may already carry a 200 and would otherwise be told as a lost connection.
    if (kestornet::replyTooLarge(reply))
        return NamedQueryEditorWidget::tr("Kestor's answer is larger than the %1 MB Tessan reads.")
            .arg((run ? kestornet::kMaxReplyBytes : kMaxListReplyBytes) / (1024 * 1024));
    if (kestornet::replyTimedOut(reply))
        return run ? NamedQueryEditorWidget::tr("Kestor gave no answer within %1 s. The query may still be running "
                                                "there, so an update may still be made; look before running it again.")
                         .arg(kRunTimeoutMs / 1000)
                   : NamedQueryEditorWidget::tr("Kestor gave no answer within %1 s.").arg(kSchemaTimeoutMs / 1000);
    // Status 0 means that no HTTP answer came at all, which is told apart from a refusal that has
    // a status to show.
    const int status = kestornet::httpStatus(reply);
    if (status == 0)
        return NamedQueryEditorWidget::tr("Could not reach the gateway.");
    // A success status is no refusal: the query ran, and only its answer broke off.
    if (successStatus(status))
        return run ? NamedQueryEditorWidget::tr("Kestor's answer broke off (%1). The query ran there, so an update "
                                                "may have been made; look before running it again.")
                         .arg(kestornet::replyErrorText(reply))
                   : NamedQueryEditorWidget::tr("Kestor's answer broke off (%1).").arg(kestornet::replyErrorText(reply));
    return NamedQueryEditorWidget::tr("The gateway refused this (HTTP %1).").arg(status);
}

} // namespace

// What a run's reply comes to, read off the GUI thread: the cells as the table shows them.
struct NamedQueryEditorWidget::RunOutcome {
    // Three kinds of outcome share this struct: a failure uses `error`, an update uses `affected`
    // with `affectedRows`, and a select uses the fields after them. Readers must test `failed`
    // first and `affected` next.
    bool failed = false;
    QString error;
    bool affected = false;
    qint64 affectedRows = 0;
    QStringList columns;
    // Each row holds one text per entry of `columns`, in the same order, so a column's index
    // serves both lists.
    QList<QStringList> cells;
    // Counts the rows the reply held, which may be more than `cells` has; the status line reports
    // both when they differ.
    qsizetype totalRows = 0;
    // Set when whole rows or columns were left out. A cell text that was merely shortened does not
    // set it.
    bool cut = false;
};

namespace {

// Works from the bytes and flags alone and touches no widget or reply, because it runs on a worker
// thread. Failures are sorted out first, then updates, and what remains is read as rows.
NamedQueryEditorWidget::RunOutcome readRunReply(const QByteArray &body, bool failed, const QString &silentFailure)
{
    NamedQueryEditorWidget::RunOutcome out;
    if (failed) {
        out.failed = true;
        // The gateway's own words win; the caller's prepared text fills in when the body was empty
        // or held just blanks.
        out.error = replyMessage(body);
        if (out.error.trimmed().isEmpty())
            out.error = silentFailure;
        return out;
    }
    const QJsonDocument document = QJsonDocument::fromJson(body);
    // A proxy's page or a cut answer is no result: read as none, it would say the query found no rows.
    if (!document.isObject()) {
        out.failed = true;
        out.error = NamedQueryEditorWidget::tr("Kestor's answer is not a query result.");
        return out;
    }
    const QJsonObject object = document.object();
    // The presence of this key decides that the query was an update, whatever else the object
    // holds, so "rows" is not looked at then.
    if (object.contains(QStringLiteral("affectedRows"))) {
        out.affected = true;
        const QJsonValue affected = object.value(QStringLiteral("affectedRows"));
        const double count = affected.toDouble();
        // Only a whole JSON number is taken: 3 gives 3, while 2.5 or the string "3" gives 0.
        out.affectedRows = affected.isDouble() && count == std::floor(count) ? qint64(count) : 0;
        return out;
    }
    const QJsonArray rows = object.value(QStringLiteral("rows")).toArray();
    const qsizetype scanned = std::min(rows.size(), kMaxShownRows);
    // The columns are the union of the keys of the scanned rows, since rows may differ in their
    // keys. QJsonObject returns its keys sorted, so the first row's columns come in alphabetical
    // order and keys first met in later rows follow them. The set keeps the duplicate test fast.
    QSet<QString> listed;
    for (qsizetype r = 0; r < scanned; ++r)
        for (const QString &key : rows.at(r).toObject().keys()) {
            if (listed.contains(key))
                continue;
            // Keys already listed were skipped above, so getting here with a full list means that
            // a new column really is left out.
            if (out.columns.size() == kMaxShownColumns) {
                out.cut = true;
                continue;
            }
            listed.insert(key);
            out.columns << key;
        }
    // The cell limit is shared out once the columns are known: 256 columns leave 250000 / 256 =
    // 976 rows. The max with 1 keeps a result without any columns from dividing by zero.
    const qsizetype shown = std::min(scanned, kMaxShownCells / std::max<qsizetype>(1, out.columns.size()));
    // Compared with all the rows of the reply, not with `scanned`, so rows dropped by either limit
    // count as cut.
    out.cut = out.cut || shown < rows.size();
    out.totalRows = rows.size();
    out.cells.reserve(shown);
    for (qsizetype r = 0; r < shown; ++r) {
        const QJsonObject row = rows.at(r).toObject();
        QStringList texts;
        texts.reserve(out.columns.size());
        // Looking cells up by column name keeps each text under its header even when a row lacks
        // some keys; such a gap becomes "NULL".
        for (const QString &column : std::as_const(out.columns))
            texts << cutWithEllipsis(cellText(row.value(column)), kMaxCellChars);
        out.cells << texts;
    }
    // A header is measured and drawn as a cell is; the whole names found the cells above.
    for (QString &column : out.columns)
        column = cutWithEllipsis(column, kMaxCellChars);
    return out;
}

} // namespace

// A schema reply read off the GUI thread: the tables and columns the tree shows.
struct NamedQueryEditorWidget::SchemaOutcome {
    // `name` is the whole name from the reply. The tree shortens it for display but inserts this
    // one into the SQL.
    struct Table {
        QString name;
        // The column's name, and its line in the tree.
        QList<std::pair<QString, QString>> columns;
    };
    bool failed = false;
    QString error;
    QList<Table> tables;
    // Tables and columns the reply held past the rows the tree shows.
    qsizetype notShown = 0;
};

namespace {

// Runs on a worker like readRunReply. `cutReason` is non-empty when the answer was broken off, and
// then replaces the body's message; otherwise a failure is told with what the gateway wrote, which
// may be nothing.
NamedQueryEditorWidget::SchemaOutcome readSchemaReply(const QByteArray &body, bool failed, const QString &cutReason)
{
    NamedQueryEditorWidget::SchemaOutcome out;
    if (failed) {
        out.failed = true;
        out.error = cutReason.isEmpty() ? replyMessage(body) : cutReason;
        return out;
    }
    const QJsonDocument document = QJsonDocument::fromJson(body);
    // Read as none, a proxy's page or a cut answer would say the database has no tables.
    if (!document.isObject()) {
        out.failed = true;
        out.error = NamedQueryEditorWidget::tr("Kestor's answer is not a schema.");
        return out;
    }
    // Tables and columns draw on the same allowance, since both become rows of the tree: a table
    // with 9 named columns uses 10.
    qsizetype rows = 0;
    for (const QJsonValue &entry : document.object().value(QStringLiteral("tables")).toArray()) {
        const QJsonObject table = entry.toObject();
        // A table without a name is skipped with all its columns, because there would be nothing
        // to show or to insert.
        NamedQueryEditorWidget::SchemaOutcome::Table shown{table.value(QStringLiteral("name")).toString(), {}};
        if (shown.name.isEmpty())
            continue;
        const QJsonArray columns = table.value(QStringLiteral("columns")).toArray();
        // Once the allowance is spent the loop goes on just to count, so the status can say how
        // much is missing.
        if (rows >= kMaxSchemaRows) {
            // Only what the tree would have shown: nameless columns never make a row.
            ++out.notShown;
            for (const QJsonValue &columnEntry : columns)
                if (!columnEntry.toObject().value(QStringLiteral("name")).toString().isEmpty())
                    ++out.notShown;
            continue;
        }
        ++rows;
        for (const QJsonValue &columnEntry : columns) {
            const QJsonObject column = columnEntry.toObject();
            const QString columnName = column.value(QStringLiteral("name")).toString();
            if (columnName.isEmpty())
                continue;
            // The limit can be reached in the middle of a table. If the table itself takes row
            // 50000, it is still listed, and its 10 named columns add 10 to notShown.
            if (rows >= kMaxSchemaRows) {
                ++out.notShown;
                continue;
            }
            ++rows;
            const QString type = column.value(QStringLiteral("type")).toString();
            // The label carries the type, as in "path : text", while the bare name is kept beside
            // it for insertion. Without a type the two are equal.
            shown.columns.append({columnName, type.isEmpty() ? columnName : QStringLiteral("%1 : %2").arg(columnName, type)});
        }
        out.tables << shown;
    }
    return out;
}

// Keys of the snapshot objects that historyState builds: the whole query list, and the name of the
// query shown at that time.
const QString kQueriesKey = QStringLiteral("queries");
const QString kShownKey = QStringLiteral("shown");

// The queries a step renames between `from` and `target`: one by name on one side only, the same
// but for its name as one on the other side only (as the step's merge pairs them).
QList<std::pair<QString, QString>> renamedQueries(const QJsonArray &from, const QJsonArray &target)
{
    const auto namesOf = [](const QJsonArray &list) {
        QSet<QString> names;
        for (const QJsonValue &entry : list)
            names.insert(entry.toObject().value(QStringLiteral("name")).toString());
        return names;
    };
    // Queries present by name on both sides are no renames, even if their contents changed, so the
    // loops below leave them out.
    const QSet<QString> fromNames = namesOf(from);
    const QSet<QString> targetNames = namesOf(target);
    QList<std::pair<QString, QJsonObject>> leftOnly;
    // The name is taken out of each object so that the rest can be compared as a whole. With {a,
    // X} before and {b, X} after, both rests are X and the pair (a, b) results.
    for (const QJsonValue &entry : from) {
        QJsonObject rest = entry.toObject();
        const QString name = rest.take(QStringLiteral("name")).toString();
        if (!targetNames.contains(name))
            leftOnly.append({name, rest});
    }
    QList<std::pair<QString, QString>> renamed;
    for (const QJsonValue &entry : target) {
        QJsonObject rest = entry.toObject();
        const QString name = rest.take(QStringLiteral("name")).toString();
        if (fromNames.contains(name))
            continue;
        // takeAt removes the matched query, so of two with identical contents each can be paired
        // just once.
        for (qsizetype f = 0; f < leftOnly.size(); ++f)
            if (leftOnly.at(f).second == rest) {
                renamed.append({leftOnly.takeAt(f).first, name});
                break;
            }
    }
    return renamed;
}

// Replayed with what the step left and what it puts back, so that only its own change is undone.
class NamedQueryStep : public FormSnapshotCommand
{
public:
    using Replay = std::function<void(const QJsonObject &from, const QJsonObject &target)>;

    // The snapshots are moved into the base class, and undo and redo read them back through
    // before() and after(). The callback does the actual change, so the step itself knows nothing
    // of the widget.
    NamedQueryStep(const QString &text, QJsonObject before, QJsonObject after, Replay replay, QString mergeKey)
        : FormSnapshotCommand(text, std::move(before), std::move(after), {}, std::move(mergeKey))
        , m_replay(std::move(replay))
    {
    }

    // Undoing runs the same replay with the two snapshots swapped: from what the step left to what
    // was there earlier.
    void undo() override { m_replay(after(), before()); }
    void redo() override
    {
        // Pushed once the edit is in the form already.
        if (!std::exchange(m_pushed, false))
            m_replay(before(), after());
    }

private:
    Replay m_replay;
    // True until the redo that QUndoStack::push calls by itself has been swallowed. Replaying at
    // that point would refill the form under the user's cursor.
    bool m_pushed = true;
};

struct StepText {
    QString text;
    // Typing in the SQL of one query folds into one step.
    QString mergeKey;
};

// Finds the name that one list has and the other lacks: [a, b, c] against [a, c] gives "b". When
// nothing is missing, as can happen with repeated names, the last name stands in, and an empty
// list gives an empty string.
QString firstNameMissingFrom(const QStringList &names, const QStringList &others)
{
    for (const QString &name : names)
        if (!others.contains(name))
            return name;
    return names.isEmpty() ? QString() : names.last();
}

StepText describeParameterChange(const QString &query, const QList<NamedQueryParameter> &was,
                                 const QList<NamedQueryParameter> &now)
{
    using W = NamedQueryEditorWidget;
    // The names are collected first because an added or removed parameter shifts the positions
    // after it; the lists are compared by position only when their sizes agree.
    QStringList wasNames, nowNames;
    for (const NamedQueryParameter &parameter : was)
        wasNames << parameter.name;
    for (const NamedQueryParameter &parameter : now)
        nowNames << parameter.name;
    if (now.size() > was.size())
        return {W::tr("Add parameter \"%1\" to \"%2\"").arg(firstNameMissingFrom(nowNames, wasNames), query), {}};
    if (now.size() < was.size())
        return {W::tr("Remove parameter \"%1\" from \"%2\"").arg(firstNameMissingFrom(wasNames, nowNames), query), {}};
    // Stops at the first row that differs and within it at the first field, so a step that changes
    // several things is named after one of them.
    for (qsizetype i = 0; i < was.size(); ++i) {
        const NamedQueryParameter &a = was.at(i);
        const NamedQueryParameter &b = now.at(i);
        if (a.name != b.name)
            return {W::tr("Rename parameter \"%1\" of \"%2\" to \"%3\"").arg(a.name, query, b.name), {}};
        if (a.type != b.type)
            return {W::tr("Type of parameter \"%1\" of \"%2\"").arg(b.name, query), {}};
        if (a.defaultValue != b.defaultValue)
            return {W::tr("Default value of parameter \"%1\" of \"%2\"").arg(b.name, query), {}};
    }
    return {W::tr("Parameters of \"%1\"").arg(query), {}};
}

// The text of the step from one list to the next: the first difference names it.
StepText describeChange(const QList<NamedQuery> &was, const QList<NamedQuery> &now)
{
    using W = NamedQueryEditorWidget;
    // As with parameters, a change of length is looked at first: it means an added or deleted
    // query, and a comparison by position would report the shifted names as renames.
    QStringList wasNames, nowNames;
    for (const NamedQuery &query : was)
        wasNames << query.name;
    for (const NamedQuery &query : now)
        nowNames << query.name;
    if (now.size() > was.size())
        return {W::tr("New named query \"%1\"").arg(firstNameMissingFrom(nowNames, wasNames)), {}};
    if (now.size() < was.size())
        return {W::tr("Delete named query \"%1\"").arg(firstNameMissingFrom(wasNames, nowNames)), {}};
    for (qsizetype i = 0; i < was.size(); ++i)
        if (wasNames.at(i) != nowNames.at(i))
            return {W::tr("Rename named query \"%1\" to \"%2\"").arg(wasNames.at(i), nowNames.at(i)), {}};
    for (qsizetype i = 0; i < was.size(); ++i) {
        const NamedQuery &a = was.at(i);
        const NamedQuery &b = now.at(i);
        // Comparing the JSON forms uses the same notion of equality as recordStep, which decides
        // from JSON whether there is a step at all.
        if (namedQueryToJson(a) == namedQueryToJson(b))
            continue;
        // The query's name is part of the merge key, so typing in one query does not fold into a
        // step made in another. The other changes carry an empty key.
        if (a.sql != b.sql)
            return {W::tr("Edit SQL of \"%1\"").arg(b.name), QStringLiteral("sql:") + b.name};
        if (a.description != b.description)
            return {W::tr("Description of \"%1\"").arg(b.name), {}};
        if (a.database != b.database)
            return {W::tr("Database of \"%1\"").arg(b.name), {}};
        if (a.queryType != b.queryType)
            return {W::tr("Query type of \"%1\"").arg(b.name), {}};
        return describeParameterChange(b.name, a.parameters, b.parameters);
    }
    // Reached when the lists differ in nothing the loops above look at; the step still needs a
    // text for the menu.
    return {W::tr("Edit named queries"), {}};
}

} // namespace

NamedQueryEditorWidget::NamedQueryEditorWidget(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("namedQueryEditor"));
    m_network = new QNetworkAccessManager(this);
    KestorTlsTrust::attach(m_network);
    m_undoStack = new QUndoStack(this);
    m_undoStack->setObjectName(QStringLiteral("namedQueryUndoStack"));
    // QUndoStack accepts a limit only while it is empty, so this has to come before the first step
    // is pushed.
    m_undoStack->setUndoLimit(100);
    // The baseline of the first step: an empty list with no query shown. recordStep compares
    // against it, so it must be there before any edit can arrive.
    m_recorded = historyState();
    buildUI();
    // No query exists yet. loadForm enables the form and both buttons once a valid index is shown.
    m_form->setEnabled(false);
    m_renameButton->setEnabled(false);
    m_deleteButton->setEnabled(false);
}

NamedQueryEditorWidget::~NamedQueryEditorWidget() = default;

// Creates the widgets in three columns, the query list, the form and the schema, and connects them
// at the very end. By then the boxes hold their first entries, so filling them here reaches no
// slot.
void NamedQueryEditorWidget::buildUI()
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);

    m_toolbar = new QWidget(this);
    m_toolbar->setObjectName(QStringLiteral("namedQueryToolbar"));
    // The row's own ground only: a bare declaration reaches its buttons too, and takes their
    // face and hover look away (black squares without the application sheet).
    m_toolbar->setStyleSheet(QStringLiteral("#namedQueryToolbar { background: transparent; }"));
    auto *toolbarLayout = new QHBoxLayout(m_toolbar);
    toolbarLayout->setContentsMargins(0, 0, 0, 0);
    toolbarLayout->setSpacing(4);
    QPushButton *newButton = ui::iconButton(QStringLiteral("add"), tr("New named query"), m_toolbar);
    newButton->setObjectName(QStringLiteral("namedQueryNew"));
    m_renameButton = ui::iconButton(QStringLiteral("edit"), tr("Rename query"), m_toolbar);
    m_renameButton->setObjectName(QStringLiteral("namedQueryRename"));
    m_deleteButton = ui::iconButton(QStringLiteral("remove"), tr("Delete query"), m_toolbar);
    m_deleteButton->setObjectName(QStringLiteral("namedQueryDelete"));
    for (QPushButton *button : {newButton, m_renameButton, m_deleteButton})
        toolbarLayout->addWidget(button);
    // The toolbar is not added to this widget's layout. Left visible, it would sit unmanaged in
    // the top left corner over the query list.
    m_toolbar->hide();

    auto *listColumn = new QWidget(this);
    auto *listLayout = new QVBoxLayout(listColumn);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(6);
    auto *listTitle = new QLabel(tr("Named Queries"), listColumn);
    QFont titleFont = listTitle->font();
    titleFont.setWeight(QFont::DemiBold);
    listTitle->setFont(titleFont);
    listLayout->addWidget(listTitle);
    m_list = new QListWidget(listColumn);
    m_list->setObjectName(QStringLiteral("namedQueryList"));
    m_list->setMinimumWidth(180);
    listLayout->addWidget(m_list, 1);

    m_form = new QWidget(this);
    m_form->setObjectName(QStringLiteral("namedQueryForm"));
    auto *formLayout = new QVBoxLayout(m_form);
    formLayout->setContentsMargins(0, 0, 0, 0);
    formLayout->setSpacing(6);
    // The query's definition scrolls on its own on a short screen, so "Run query" and the results
    // under it stay in view.
    auto *definition = new QVBoxLayout;
    definition->setContentsMargins(0, 0, 0, 0);
    definition->setSpacing(6);
    auto *fields = new QFormLayout;
    fields->setContentsMargins(0, 0, 0, 0);
    m_description = new QLineEdit(m_form);
    m_description->setObjectName(QStringLiteral("namedQueryDescription"));
    ui::takeTextsWhole(m_description);
    m_description->setPlaceholderText(tr("What this query returns…"));
    fields->addRow(tr("Description:"), m_description);
    m_database = new QComboBox(m_form);
    m_database->setObjectName(QStringLiteral("namedQueryDatabase"));
    // Tens of thousands of connections may be listed: the box's width does not come from them
    // all, and its list measures one row for every row.
    m_database->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_database->setMinimumContentsLength(16);
    if (auto *rows = qobject_cast<QListView *>(m_database->view()))
        rows->setUniformItemSizes(true);
    m_database->addItems(m_connectionNames);
    m_database->setToolTip(tr("Database connection this query runs against. \"default\" is the built-in historian; "
                              "other connections execute via the historian registry."));
    fields->addRow(tr("Database:"), m_database);
    m_queryType = new QComboBox(m_form);
    m_queryType->setObjectName(QStringLiteral("namedQueryType"));
    // Left untranslated on purpose of storage: formValues reads the shown text back as the query's
    // type, so these words are data and not labels.
    m_queryType->addItems({QStringLiteral("select"), QStringLiteral("update")});
    m_queryType->setToolTip(tr("Select: read rows (anonymous-capable). Update: INSERT/UPDATE/DELETE — requires an "
                               "Operator token at runtime."));
    fields->addRow(tr("Query type:"), m_queryType);
    definition->addLayout(fields);
    auto *sqlLabel =
        new QLabel(tr("SQL  (SELECT, or INSERT/UPDATE/DELETE for Update type — use :name for parameters)"), m_form);
    // Wrapped, so the form never makes the window wider than a small screen.
    sqlLabel->setWordWrap(true);
    definition->addWidget(sqlLabel);
    m_sql = new QPlainTextEdit(m_form);
    m_sql->setObjectName(QStringLiteral("namedQuerySql"));
    m_sql->setPlaceholderText(QStringLiteral("SELECT * FROM tag_history WHERE path = :path"));
    definition->addWidget(editor::wrapCodeEditor(m_sql, editor::CodeLanguage::Sql, tr("SQL"), m_form), 2);
    // The field shows one query after another: what its external editor saves goes to the query
    // it was opened on, never into the one shown by then.
    editor::setCodeFieldOwner(m_sql, {[this] { return sqlOwner(currentQueryName()); },
                                      [this](const QString &openedFor, const QString &text) {
                                          takeSqlFromOutside(openedFor, text);
                                      }});
    // The callbacks read the form when they are called, not now, so the assistant is told about
    // the query shown at that moment.
    ondira::AssistEditorInfo assist;
    assist.kind = ondira::AssistEditorKind::NamedQuery;
    assist.resource = [this] {
        const QString name = currentQueryName();
        return name.isEmpty() ? QString() : tr("named query \"%1\"").arg(name);
    };
    assist.database = [this] {
        // The built-in connection is passed on as an empty string; another connection goes by its
        // name.
        const QString database = m_database->currentText().trimmed();
        return database == QLatin1String("default") ? QString() : database;
    };
    assist.error = [this] { return m_lastRunError; };
    assist.project = [this] { return m_projectName; };
    ondira::attachAssist(m_sql, std::move(assist));
    definition->addWidget(new QLabel(tr("Parameters"), m_form));
    m_parameters = new QTableWidget(0, 3, m_form);
    m_parameters->setObjectName(QStringLiteral("namedQueryParameters"));
    m_parameters->setHorizontalHeaderLabels({tr("Name"), tr("Type"), tr("Default value")});
    m_parameters->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_parameters->verticalHeader()->hide();
    m_parameters->setSelectionBehavior(QAbstractItemView::SelectRows);
    // A default value is a free text: a cell's editor takes it whole.
    m_parameters->setItemDelegate(new ui::WholeTextDelegate(m_parameters));
    m_parameters->setMaximumHeight(140);
    definition->addWidget(m_parameters);
    auto *parameterButtons = new QHBoxLayout;
    QPushButton *addParameter = ui::secondaryButton(tr("Add parameter"), m_form);
    addParameter->setObjectName(QStringLiteral("namedQueryAddParameter"));
    QPushButton *removeParameter = ui::secondaryButton(tr("Remove parameter"), m_form);
    removeParameter->setObjectName(QStringLiteral("namedQueryRemoveParameter"));
    parameterButtons->addWidget(addParameter);
    parameterButtons->addWidget(removeParameter);
    parameterButtons->addStretch();
    definition->addLayout(parameterButtons);
    auto *runRow = new QHBoxLayout;
    QPushButton *run = ui::secondaryButton(tr("Run query"), m_form);
    run->setObjectName(QStringLiteral("namedQueryRun"));
    runRow->addWidget(run);
    m_runStatus = new QLabel(m_form);
    m_runStatus->setObjectName(QStringLiteral("namedQueryRunStatus"));
    // It shows the gateway's (or a proxy's) reply text: never as markup.
    m_runStatus->setTextFormat(Qt::PlainText);
    m_runStatus->setWordWrap(true);
    runRow->addWidget(m_runStatus, 1);
    formLayout->addLayout(runRow);
    m_results = new QTableWidget(0, 0, m_form);
    m_results->setObjectName(QStringLiteral("namedQueryResults"));
    m_results->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_results->verticalHeader()->hide();
    formLayout->addWidget(m_results, 1);
    // Built after the run row and the results because it needs m_results, then inserted at index 0
    // so that it still stands above them. The stretch of 2 against 1 gives the definition the
    // larger share of the height.
    QScrollArea *definitionArea = scrollingPart(definition, m_results, m_form);
    definitionArea->setObjectName(QStringLiteral("namedQueryDefinition"));
    formLayout->insertWidget(0, definitionArea, 2);

    auto *schemaColumn = new QWidget(this);
    auto *schemaLayout = new QVBoxLayout(schemaColumn);
    schemaLayout->setContentsMargins(0, 0, 0, 0);
    schemaLayout->setSpacing(6);
    auto *schemaHeader = new QHBoxLayout;
    auto *schemaTitle = new QLabel(tr("Database schema"), schemaColumn);
    schemaTitle->setFont(titleFont);
    schemaHeader->addWidget(schemaTitle);
    schemaHeader->addStretch();
    QPushButton *refresh = ui::secondaryButton(tr("Refresh"), schemaColumn);
    refresh->setObjectName(QStringLiteral("namedQuerySchemaRefresh"));
    refresh->setToolTip(tr("Reload tables and columns for the selected database."));
    schemaHeader->addWidget(refresh);
    schemaLayout->addLayout(schemaHeader);
    m_schema = new QTreeWidget(schemaColumn);
    m_schema->setObjectName(QStringLiteral("namedQuerySchema"));
    m_schema->setHeaderHidden(true);
    m_schema->setMinimumWidth(200);
    m_schema->setToolTip(tr("Double-click a table or column to insert its name into the SQL editor."));
    schemaLayout->addWidget(m_schema, 1);
    m_schemaStatus = new QLabel(schemaColumn);
    m_schemaStatus->setObjectName(QStringLiteral("namedQuerySchemaStatus"));
    m_schemaStatus->setTextFormat(Qt::PlainText);
    m_schemaStatus->setWordWrap(true);
    m_schemaStatus->setStyleSheet(colourStyle(ColorToken::muted));
    schemaLayout->addWidget(m_schemaStatus);

    auto *splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName(QStringLiteral("namedQuerySplitter"));
    splitter->addWidget(listColumn);
    splitter->addWidget(m_form);
    splitter->addWidget(schemaColumn);
    // Extra width goes to the form in the middle, while the list and the schema keep theirs unless
    // the user drags a handle.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setStretchFactor(2, 0);
    layout->addWidget(splitter);

    connect(m_list, &QListWidget::currentRowChanged, this, &NamedQueryEditorWidget::onQuerySelected);
    // onAddQuery takes a folder path. The lambda drops the button's checked flag and lets the
    // default argument apply.
    connect(newButton, &QPushButton::clicked, this, [this] { onAddQuery(); });
    connect(m_renameButton, &QPushButton::clicked, this, &NamedQueryEditorWidget::onRenameQuery);
    connect(m_deleteButton, &QPushButton::clicked, this, &NamedQueryEditorWidget::onDeleteQuery);
    // The description becomes an edit when Enter is pressed or the focus leaves, whereas the SQL
    // below does so at each change. Text still being typed is picked up by commitTypedEdits.
    connect(m_description, &QLineEdit::editingFinished, this, &NamedQueryEditorWidget::onFormEdited);
    // A change of database alters the query and also outdates the schema column. Code that sets
    // the box blocks its signals when neither is wanted.
    connect(m_database, &QComboBox::currentTextChanged, this, [this] {
        edited();
        refreshSchema();
    });
    connect(m_queryType, &QComboBox::currentTextChanged, this, &NamedQueryEditorWidget::edited);
    connect(m_sql, &QPlainTextEdit::textChanged, this, &NamedQueryEditorWidget::onFormEdited);
    // Covers the name and default value cells. The type boxes are cell widgets, which do not raise
    // cellChanged, so addParameterRow connects each one itself.
    connect(m_parameters, &QTableWidget::cellChanged, this, &NamedQueryEditorWidget::edited);
    connect(addParameter, &QPushButton::clicked, this, &NamedQueryEditorWidget::onAddParameter);
    connect(removeParameter, &QPushButton::clicked, this, &NamedQueryEditorWidget::onRemoveParameter);
    connect(run, &QPushButton::clicked, this, &NamedQueryEditorWidget::onRunQuery);
    connect(refresh, &QPushButton::clicked, this, &NamedQueryEditorWidget::refreshSchema);
    connect(m_schema, &QTreeWidget::itemDoubleClicked, this, &NamedQueryEditorWidget::onSchemaItemActivated);
    runOnEnter(m_schema, [this](const QModelIndex &) { onSchemaItemActivated(m_schema->currentItem(), 0); });
}

// The common end of the form's edit signals. The order matters: commitForm brings the widgets'
// values into m_queries, recordStep then compares that list with the last recorded one, and
// listeners are told last, when both are up to date.
void NamedQueryEditorWidget::edited()
{
    if (m_loading || m_currentIndex < 0)
        return;
    commitForm();
    recordStep();
    emit queriesChanged();
}

// Joins project and query with a NUL character, which keeps equal query names of two projects
// apart and gives takeSqlFromOutside a place to split.
QString NamedQueryEditorWidget::sqlOwner(const QString &name) const
{
    return m_projectName + QChar(0) + name;
}

void NamedQueryEditorWidget::takeSqlFromOutside(const QString &openedFor, const QString &text)
{
    // Without a separator indexOf gives -1, so mid(0) yields the whole string as the name for the
    // message, and the test of `cut` below refuses the save.
    const qsizetype cut = openedFor.indexOf(QChar(0));
    const QString name = openedFor.mid(cut + 1);
    const QString shown = kestornet::shownTypedValue(name);
    if (cut < 0 || openedFor.left(cut) != m_projectName) {
        emit statusMessage(tr("Named query \"%1\" belongs to a project no longer open — the external save was not "
                              "applied.")
                               .arg(shown));
        return;
    }
    for (int i = 0; i < m_queries.size(); ++i) {
        if (m_queries.at(i).name != name)
            continue;
        // An external save without a change makes no step and no signal.
        if (m_queries.at(i).sql == text)
            return;
        // Written to the stored list alone; the form and m_filled stay as they were. If both still
        // hold the old SQL "A" while "B" is stored here, the next commitForm sees no change in the
        // field and leaves "B" in place.
        m_queries[i].sql = text;
        recordStep();
        emit queriesChanged();
        emit statusMessage(tr("Named query \"%1\" saved from external editor.").arg(shown));
        return;
    }
    emit statusMessage(tr("Named query \"%1\" no longer exists — the external save was not applied.").arg(shown));
}

// The shown query is recorded with the list so that undo can bring the changed query back into
// view.
QJsonObject NamedQueryEditorWidget::historyState() const
{
    return {{kQueriesKey, namedQueriesToJson(m_queries)}, {kShownKey, currentQueryName()}};
}

void NamedQueryEditorWidget::recordStep()
{
    const QJsonObject now = historyState();
    // Only the queries decide whether there is a step. If just the selection moved, the baseline
    // takes over the new shown name and nothing is pushed.
    if (now.value(kQueriesKey) == m_recorded.value(kQueriesKey)) {
        m_recorded = now;
        return;
    }
    const StepText step = describeChange(namedQueriesFromJson(m_recorded.value(kQueriesKey).toArray()), m_queries);
    // The old baseline becomes the step's "before", so m_recorded may be replaced only after this.
    // push calls redo at once, which NamedQueryStep ignores the first time.
    m_undoStack->push(new NamedQueryStep(step.text, m_recorded, now,
                                         [this](const QJsonObject &from, const QJsonObject &target) {
                                             applyHistoryState(from, target);
                                         },
                                         step.mergeKey));
    m_recorded = now;
}

void NamedQueryEditorWidget::applyHistoryState(const QJsonObject &from, const QJsonObject &state)
{
    // Only what the step changed goes back: a tag rename or a reload since keeps its part.
    // A name taken since (a reload) is not given twice: queries are called by name.
    QStringList notices;
    // Three lists go in: the present one, the one the step is replayed from and the one it is
    // replayed to. The result may therefore differ from the target, and the notices collected here
    // say so to the user.
    m_queries = namedQueriesFromJson(mergeStepEntries(namedQueriesToJson(m_queries), from.value(kQueriesKey).toArray(),
                                                      state.value(kQueriesKey).toArray(), tr("query"), firstFreeName,
                                                      notices));
    // An external editor opened on a query the step renames keeps saving into it, unless the
    // merge left it its old name (another holds the new one).
    for (const auto &[oldName, newName] : renamedQueries(from.value(kQueriesKey).toArray(),
                                                         state.value(kQueriesKey).toArray())) {
        const auto named = [this](const QString &name) {
            return std::ranges::any_of(m_queries, [&name](const NamedQuery &query) { return query.name == name; });
        };
        // Both conditions are needed. Undoing a rename from "a" to "b" gives the pair (b, a), and
        // the record moves only if the merged list really has "a" and no longer "b".
        if (named(newName) && !named(oldName))
            editor::renameCodeFieldRecord(m_sql, sqlOwner(oldName), sqlOwner(newName));
    }
    // The query the step was taken on is shown, so the change is in view.
    int shown = -1;
    for (int i = 0; i < m_queries.size(); ++i)
        if (m_queries.at(i).name == state.value(kShownKey).toString())
            shown = i;
    // The recorded query may be gone after the merge. The present position is then kept within the
    // list: index 5 in a list of 3 becomes 2, and -1 becomes 0.
    if (shown < 0 && !m_queries.isEmpty())
        shown = std::clamp(m_currentIndex, 0, int(m_queries.size()) - 1);
    // Rebuilding the list and the form under this flag keeps the selection slot and edited() from
    // recording the undo itself as a new edit.
    m_loading = true;
    m_currentIndex = shown;
    rebuildList();
    loadForm(m_currentIndex);
    m_loading = false;
    // The replayed state becomes the baseline. Otherwise the next edit would push a step that also
    // contains the change just undone.
    m_recorded = historyState();
    emit queriesChanged();
    // Through the window's status line, shown for as long as the project's own steps' notices.
    if (!notices.isEmpty())
        emit statusMessage(notices.join(QLatin1Char(' ')));
}

void NamedQueryEditorWidget::onFormEdited()
{
    edited();
}

// Brings in text that no signal has delivered yet: a parameter cell still open for editing and a
// description whose field still has the focus. Callers use it before they read m_queries.
void NamedQueryEditorWidget::commitTypedEdits()
{
    if (m_loading || m_currentIndex < 0)
        return;
    // An open cell editor writes its text into the cell, which is an edit of its own (a closed
    // one is hidden until it goes).
    for (auto *cell : m_parameters->viewport()->findChildren<QLineEdit *>(Qt::FindDirectChildrenOnly))
        if (cell->isVisible())
            emit m_parameters->itemDelegate()->commitData(cell);
    // Compared with what the field was filled with, trimmed as formValues does, so calling this
    // without a typed change makes no step.
    if (m_description->text().trimmed() != m_filled.description)
        edited();
}

void NamedQueryEditorWidget::setQueries(const QList<NamedQuery> &queries)
{
    // Queries loaded from outside (a reload) are where the next edit's step starts.
    endFolding(m_undoStack);
    // Name dialogs and the delete question remember this count when they open. Raising it makes
    // their late answers fall through, since they were meant for the earlier list.
    ++m_loads;
    m_loading = true;
    m_queries = queries;
    // A loaded list starts at its first query; -1 stands for "none shown" throughout this class.
    m_currentIndex = m_queries.isEmpty() ? -1 : 0;
    rebuildList();
    loadForm(m_currentIndex);
    m_loading = false;
    // Loading pushes no step and emits no queriesChanged, because the new baseline is taken
    // directly from what was loaded.
    m_recorded = historyState();
}

QString NamedQueryEditorWidget::currentQueryName() const
{
    return m_currentIndex >= 0 && m_currentIndex < m_queries.size() ? m_queries.at(m_currentIndex).name : QString();
}

QString NamedQueryEditorWidget::selectedSqlText() const
{
    QString text = m_sql->textCursor().selectedText();
    // QTextCursor separates the lines of a selection with U+2029 instead of a newline, which would
    // be wrong inside SQL handed on as plain text.
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

// Fills the form from one query, or empties and disables it when the index is outside the list. It
// does not save what the form held before, so callers commit first where that matters.
void NamedQueryEditorWidget::loadForm(int index)
{
    const bool valid = index >= 0 && index < m_queries.size();
    m_form->setEnabled(valid);
    m_renameButton->setEnabled(valid);
    m_deleteButton->setEnabled(valid);
    // Filling must not look like typing. Each blocker restores its widget's signals when the
    // method returns.
    const QSignalBlocker description(m_description);
    const QSignalBlocker database(m_database);
    const QSignalBlocker sql(m_sql);
    const QSignalBlocker parameters(m_parameters);
    const QSignalBlocker queryType(m_queryType);
    // Removing the rows also removes the type boxes set into their cells. The results and run
    // status go too, since they belong to the query shown before.
    m_parameters->setRowCount(0);
    m_results->clear();
    m_results->setRowCount(0);
    m_results->setColumnCount(0);
    m_runStatus->clear();
    // What Fix tells the assistant went wrong: only ever the shown query's own run.
    m_lastRunError.clear();
    if (valid) {
        const NamedQuery &query = m_queries.at(index);
        m_description->setText(query.description);
        selectConnection(query.database.isEmpty() ? QStringLiteral("default") : query.database);
        // Whatever is stored other than "update" appears as "select".
        m_queryType->setCurrentText(query.queryType == QLatin1String("update") ? QStringLiteral("update")
                                                                               : QStringLiteral("select"));
        m_sql->setPlainText(query.sql);
        // The index passed as the source ties each table row to its stored parameter, which
        // commitForm relies on.
        for (int i = 0; i < query.parameters.size(); ++i)
            addParameterRow(query.parameters.at(i), i);
        // Read back from the widgets instead of copied from the query, because the form may show a
        // value differently. A stored empty database appears as "default"; as m_filled then also
        // says "default", commitForm sees no edit and leaves the stored value empty.
        m_filled = formValues().query;
    } else {
        m_filled = NamedQuery();
        m_description->clear();
        m_sql->clear();
        selectConnection(QStringLiteral("default"));
        m_queryType->setCurrentText(QStringLiteral("select"));
    }
}

void NamedQueryEditorWidget::selectConnection(const QString &name)
{
    if (!m_database)
        return;
    const QString wanted = name.isEmpty() ? QStringLiteral("default") : name;
    int index = m_database->findText(wanted, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // A query may name a connection that is not in the list, for instance before the list has
    // arrived. It is added, since otherwise the box would show another connection and the next
    // commit could store that one.
    if (index < 0) {
        m_database->addItem(wanted);
        index = m_database->count() - 1;
    }
    m_database->setCurrentIndex(index);
}

// Reads the widgets without changing anything. The result keeps nameless parameter rows as well,
// so that row numbers, `parameters` and `sources` run in parallel; commitForm decides which of
// them are stored.
NamedQueryEditorWidget::FormValues NamedQueryEditorWidget::formValues() const
{
    FormValues form;
    NamedQuery &query = form.query;
    query.description = m_description->text().trimmed();
    const QString database = m_database->currentText().trimmed();
    // An empty box counts as the built-in connection, the same rule that selectConnection follows.
    query.database = database.isEmpty() ? QStringLiteral("default") : database;
    query.queryType = m_queryType->currentText();
    query.sql = ui::wholePlainText(m_sql);
    for (int row = 0; row < m_parameters->rowCount(); ++row) {
        const QTableWidgetItem *name = m_parameters->item(row, 0);
        const QTableWidgetItem *value = m_parameters->item(row, 2);
        const auto *type = qobject_cast<QComboBox *>(m_parameters->cellWidget(row, 1));
        NamedQueryParameter parameter;
        parameter.name = name ? name->text().trimmed() : QString();
        parameter.type = type ? type->currentText() : QStringLiteral("string");
        parameter.defaultValue = value ? value->text() : QString();
        query.parameters << parameter;
        // The place of the stored parameter this row came from, or -1 for a row without a name
        // item.
        form.sources << (name ? name->data(Qt::UserRole).toInt() : -1);
    }
    return form;
}

// Merges the form into the stored query field by field. Three values meet: what is stored, what
// the form shows now and, in m_filled, what it showed when last filled or committed. Only a field
// changed in the form is written, so a value that changed in m_queries meanwhile survives.
// Parameters are matched through each row's source number, not through names, so a renamed one
// keeps its identity.
void NamedQueryEditorWidget::commitForm()
{
    if (m_currentIndex < 0 || m_currentIndex >= m_queries.size())
        return;
    NamedQuery &query = m_queries[m_currentIndex];
    const FormValues form = formValues();
    // With stored "B", filled "A" and a form still at "A", the result stays "B"; once the form
    // says "C", "C" is stored.
    const auto take = [](QString &stored, const QString &now, const QString &filled) {
        if (now != filled)
            stored = now;
    };
    take(query.description, form.query.description, m_filled.description);
    take(query.database, form.query.database, m_filled.database);
    take(query.queryType, form.query.queryType, m_filled.queryType);
    take(query.sql, form.query.sql, m_filled.sql);
    // Copied before the list is cleared below, because the loop rebuilds it from these old
    // entries.
    const QList<NamedQueryParameter> stored = query.parameters;
    // Each row is told its parameter's new place: no edit.
    const QSignalBlocker quiet(m_parameters);
    // Becomes the next m_filled. Its parameters are collected in step with the stored ones, so
    // that one index fits both lists.
    NamedQuery filled = form.query;
    filled.parameters.clear();
    query.parameters.clear();
    for (int row = 0; row < form.query.parameters.size(); ++row) {
        const NamedQueryParameter &shown = form.query.parameters.at(row);
        const int source = form.sources.at(row);
        NamedQueryParameter parameter = shown;
        bool untouched = false;
        // Both bounds are checked, since the stored list may have changed in length since the form
        // was filled. A row without a usable source is taken entirely from what the table shows.
        if (source >= 0 && source < stored.size() && source < m_filled.parameters.size()) {
            const NamedQueryParameter &was = m_filled.parameters.at(source);
            parameter = stored.at(source);
            take(parameter.name, shown.name, was.name);
            take(parameter.type, shown.type, was.type);
            take(parameter.defaultValue, shown.defaultValue, was.defaultValue);
            untouched = shown.name == was.name && shown.type == was.type && shown.defaultValue == was.defaultValue;
        }
        QTableWidgetItem *name = m_parameters->item(row, 0);
        // A row whose name was cleared is not stored but stays in the table, and -1 makes it count
        // as new once it gets a name. A nameless parameter that came from the list and was not
        // touched is kept.
        if (!untouched && parameter.name.isEmpty()) {
            if (name)
                name->setData(Qt::UserRole, -1);
            continue;
        }
        // The row now shows the parameter at its new place.
        if (name)
            name->setData(Qt::UserRole, int(query.parameters.size()));
        query.parameters << parameter;
        filled.parameters << shown;
    }
    // What has been committed is the new point of comparison; without this a later commit would
    // write the same fields again over newer stored values.
    m_filled = filled;
}

// Signals are blocked because clearing the list would report row -1 as selected, and
// onQuerySelected would then commit and reload in the middle of the rebuild.
void NamedQueryEditorWidget::rebuildList()
{
    const QSignalBlocker quiet(m_list);
    m_list->clear();
    for (const NamedQuery &query : std::as_const(m_queries))
        m_list->addItem(query.name);
    if (m_currentIndex >= 0)
        m_list->setCurrentRow(m_currentIndex);
}

void NamedQueryEditorWidget::addParameterRow(const NamedQueryParameter &parameter, int source)
{
    // Filling a row is no edit; the caller says when it is one.
    const QSignalBlocker quiet(m_parameters);
    const int row = m_parameters->rowCount();
    m_parameters->insertRow(row);
    auto *name = new QTableWidgetItem(parameter.name);
    // The number travels with the name item, so it stays right when rows above are removed.
    name->setData(Qt::UserRole, source);
    m_parameters->setItem(row, 0, name);
    auto *type = new QComboBox(m_parameters);
    type->addItems(namedQueryParameterTypes());
    const int index = namedQueryParameterTypes().indexOf(parameter.type);
    // A type not in the list shows as the first one. loadForm records that shown value in
    // m_filled, so the stored type stays as it is until the user picks another.
    type->setCurrentIndex(index < 0 ? 0 : index);
    // Connected after the index is set. The blocker above silences the table but not this box, so
    // an earlier connection would report the filling as an edit.
    connect(type, &QComboBox::currentIndexChanged, this, &NamedQueryEditorWidget::edited);
    m_parameters->setCellWidget(row, 1, type);
    m_parameters->setItem(row, 2, new QTableWidgetItem(parameter.defaultValue));
}

void NamedQueryEditorWidget::onQuerySelected(int row)
{
    // Besides the loading case this stops the echo of a selection that the class set itself and
    // has already applied.
    if (m_loading || row == m_currentIndex)
        return;
    // Must run while m_currentIndex still points at the query being left; afterwards the form's
    // values would be merged into the newly selected one.
    commitForm();
    recordStep();
    m_loading = true;
    m_currentIndex = row;
    loadForm(row);
    m_loading = false;
    // Takes over the new shown name, so an undo of the next edit returns to this query.
    m_recorded = historyState();
}

// Selects a query on request from code. An unknown name changes nothing, and of several equal
// names the first is taken.
void NamedQueryEditorWidget::selectQueryByName(const QString &name)
{
    for (int i = 0; i < m_queries.size(); ++i) {
        if (m_queries.at(i).name != name)
            continue;
        // The flag keeps setCurrentRow from reaching onQuerySelected, because the form is loaded
        // directly here.
        m_loading = true;
        m_currentIndex = i;
        m_list->setCurrentRow(i);
        loadForm(i);
        m_loading = false;
        // Only the shown name is replaced. The recorded queries stay, so a change not yet recorded
        // is still found by the next recordStep.
        m_recorded.insert(kShownKey, name);
        return;
    }
}

// The folder path becomes the start of the proposed name: "Area1" opens the dialog with "Area1/"
// and the user types the rest.
void NamedQueryEditorWidget::onAddQuery(const QString &folderPath)
{
    const QString proposed = folderPath.isEmpty() ? QString() : folderPath + QLatin1Char('/');
    askName(QStringLiteral("newNamedQueryDialog"), tr("New named query"), tr("Query name:"), proposed,
            [this](const QString &answer) { addQuery(answer); });
}

void NamedQueryEditorWidget::addQuery(const QString &name)
{
    // The gateway keeps each query as a file named after it: another's name in another case is taken.
    for (const NamedQuery &query : std::as_const(m_queries))
        if (storedNamesClash(query.name, name)) {
            ui::openMessage(this, QMessageBox::Warning, tr("New named query"),
                            tr("A query named \"%1\" already exists.").arg(kestornet::shownTypedValue(query.name)),
                            QStringLiteral("namedQueryRefusedBox"));
            return;
        }
    // Pending edits of the query shown so far become their own step first. Without this they would
    // be mixed into the step for the new query.
    commitForm();
    recordStep();
    NamedQuery query;
    query.name = name;
    m_queries << query;
    m_loading = true;
    m_currentIndex = int(m_queries.size()) - 1;
    rebuildList();
    loadForm(m_currentIndex);
    m_loading = false;
    // Exactly one query has been added since the call above, so describeChange finds a longer list
    // and names the step after the new one.
    recordStep();
    emit queriesChanged();
}

// The name is captured when the dialog opens. The selection may move while it stands open, and the
// answer must still rename the query it was asked for.
void NamedQueryEditorWidget::onRenameQuery()
{
    const QString current = currentQueryName();
    if (m_currentIndex < 0)
        return;
    askName(QStringLiteral("renameNamedQueryDialog"), tr("Rename query"), tr("New name:"), current,
            [this, current](const QString &answer) { renameQuery(current, answer); });
}

void NamedQueryEditorWidget::askName(const QString &objectName, const QString &title, const QString &label,
                                     const QString &text, std::function<void(const QString &)> answered)
{
    // Asked without waiting; the answer applies only to the list it was asked over; a reload
    // (another project, an import) in between drops it.
    const quint64 loads = m_loads;
    // The typed text is trimmed here, so the callbacks receive a non-empty name without
    // surrounding blanks.
    ui::askTextThen(this, objectName, title, label, text, [this, loads, answered = std::move(answered)](const QString &typed) {
        const QString answer = typed.trimmed();
        if (answer.isEmpty() || loads != m_loads)
            return;
        answered(answer);
    });
}

void NamedQueryEditorWidget::renameQuery(const QString &oldName, const QString &newName)
{
    const QString name = newName.trimmed();
    if (name.isEmpty() || name == oldName)
        return;
    for (const NamedQuery &query : std::as_const(m_queries))
        if (query.name != oldName && storedNamesClash(query.name, name)) {
            ui::openMessage(this, QMessageBox::Warning, tr("Rename query"),
                            tr("A query named \"%1\" already exists.").arg(kestornet::shownTypedValue(query.name)),
                            QStringLiteral("namedQueryRefusedBox"));
            return;
        }
    for (int i = 0; i < m_queries.size(); ++i) {
        if (m_queries.at(i).name != oldName)
            continue;
        m_queries[i].name = name;
        // Moves the record of the SQL field to the new owner key, so that a save from an external
        // editor opened under the old name finds the query.
        editor::renameCodeFieldRecord(m_sql, sqlOwner(oldName), sqlOwner(name));
        rebuildList();
        // If the renamed query is not the one shown, this selects it through onQuerySelected,
        // which commits the form and loads the other query. Otherwise the row is already current
        // and nothing happens.
        m_list->setCurrentRow(i);
        recordStep();
        emit queriesChanged();
        return;
    }
}

void NamedQueryEditorWidget::onDeleteQuery()
{
    if (m_currentIndex < 0)
        return;
    const QString name = currentQueryName();
    // Asked without waiting; a Yes given after another list was loaded under the editor deletes nothing.
    const quint64 loads = m_loads;
    ui::askYes(m_deleteQuestion, this, tr("Delete query"), tr("Delete named query \"%1\"?").arg(name),
               QStringLiteral("deleteNamedQueryBox"), [this, loads, name] {
                   if (loads == m_loads)
                       deleteQuery(name);
               });
}

// Looks the query up by name, because the position may have changed while the question was open.
// If it is gone by then, nothing happens.
void NamedQueryEditorWidget::deleteQuery(const QString &name)
{
    for (int i = 0; i < m_queries.size(); ++i) {
        if (m_queries.at(i).name != name)
            continue;
        m_queries.removeAt(i);
        // The position is kept, so the next query moves up into view. Deleting the last of three
        // turns index 2 into 1, and deleting the only one gives -1, which empties the form.
        m_currentIndex = m_queries.isEmpty() ? -1 : std::clamp(m_currentIndex, 0, int(m_queries.size()) - 1);
        m_loading = true;
        rebuildList();
        m_list->setCurrentRow(m_currentIndex);
        loadForm(m_currentIndex);
        m_loading = false;
        recordStep();
        emit queriesChanged();
        return;
    }
}

void NamedQueryEditorWidget::setRunStatus(const QString &text, bool isError)
{
    m_runStatus->setStyleSheet(colourStyle(isError ? ColorToken::error : ColorToken::text));
    m_runStatus->setText(text);
    // Kept for the assistant's error callback. A message that is no error clears it, so a new run
    // also wipes the failure of the one before.
    m_lastRunError = isError ? text : QString();
}

void NamedQueryEditorWidget::showRunFailure(const QString &message)
{
    setRunStatus(message, true);
}

void NamedQueryEditorWidget::onAddParameter()
{
    if (m_currentIndex < 0)
        return;
    // The number follows the row count: with two rows present the new one is called "param3".
    addParameterRow({QStringLiteral("param%1").arg(m_parameters->rowCount() + 1), QStringLiteral("string"), QString()});
    edited();
}

void NamedQueryEditorWidget::onRemoveParameter()
{
    const int row = m_parameters->currentRow();
    if (row < 0)
        return;
    m_parameters->removeRow(row);
    // Removing a row raises no cellChanged, so the edit has to be reported by hand. The remaining
    // rows keep their source numbers, and commitForm renumbers them.
    edited();
}

// Sends nothing itself. It commits open edits, collects the parameter values from the table and
// emits them with the query's name; executeQuery is what posts a run to the gateway.
void NamedQueryEditorWidget::onRunQuery()
{
    if (m_currentIndex < 0 || m_currentIndex >= m_queries.size())
        return;
    // A default value still being typed is the one the run takes, as the save does, with its step.
    commitTypedEdits();
    setRunStatus(tr("Saving and running…"), false);
    // The default values serve as the values of this run. Rows without a name are passed over, and
    // if a name occurs twice the lower row wins.
    QVariantMap values;
    for (int row = 0; row < m_parameters->rowCount(); ++row) {
        const QTableWidgetItem *name = m_parameters->item(row, 0);
        const QString key = name ? name->text().trimmed() : QString();
        if (key.isEmpty())
            continue;
        const QTableWidgetItem *value = m_parameters->item(row, 2);
        values.insert(key, value ? value->text() : QString());
    }
    emit runQueryRequested(m_queries.at(m_currentIndex).name, values);
}

// Shared by the run, schema and connection requests. `path` must already have its variable
// segments encoded, since strict mode does not repair a malformed address but makes the URL
// invalid.
QNetworkRequest NamedQueryEditorWidget::gatewayRequest(const QString &path, int timeoutMs) const
{
    QNetworkRequest request(QUrl(m_baseUrl + path, QUrl::StrictMode));
    // Without a token the header is left out altogether instead of being sent empty.
    if (!m_token.isEmpty())
        request.setRawHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + m_token.toUtf8());
    request.setTransferTimeout(timeoutMs);
    return request;
}

void NamedQueryEditorWidget::setKestorContext(const QString &baseUrl, const QString &token, const QString &projectName)
{
    // All three are stored before the requests go out, because gatewayRequest reads the address
    // and the token from these members.
    m_baseUrl = baseUrl;
    m_token = token;
    m_projectName = projectName;
    loadConnections();
    refreshSchema();
}

void NamedQueryEditorWidget::executeQuery(const QString &queryName, const QVariantMap &parameters)
{
    // Both parts are needed to form the address of a run. The check is made here because a run may
    // be asked for before setKestorContext was called.
    if (m_baseUrl.isEmpty() || m_projectName.isEmpty()) {
        setRunStatus(tr("Kestor connection is not configured."), true);
        return;
    }
    QNetworkRequest request = gatewayRequest(QStringLiteral("/api/projects/%1/named-queries/%2/execute")
                                                 .arg(kestornet::encodeSegment(m_projectName),
                                                      kestornet::encodeSegment(queryName)),
                                             kRunTimeoutMs);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QJsonObject values;
    // The values are sent as strings whatever the parameter's type; the types themselves are not
    // part of this request.
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
        values.insert(it.key(), it.value().toString());
    QNetworkReply *reply = m_network->post(
        request, QJsonDocument(QJsonObject{{QStringLiteral("parameters"), values}}).toJson(QJsonDocument::Compact));
    kestornet::capReply(reply, kestornet::kMaxReplyBytes);
    // The number identifies this run, and the two members below remember the query and project on
    // screen. runStillShown compares all three when the answer arrives.
    const quint64 run = ++m_runCount;
    m_runShownQuery = currentQueryName();
    m_runProject = m_projectName;
    connect(reply, &QNetworkReply::finished, this, [this, reply, run] { onRunReply(reply, run); });
}

bool NamedQueryEditorWidget::runStillShown(quint64 run) const
{
    // A later run has been asked for, or the form shows another query or project since: the
    // answer would sit under a query it does not belong to.
    return run == m_runCount && m_runShownQuery == currentQueryName() && m_runProject == m_projectName;
}

// First of two stages. It takes what is needed out of the reply on the GUI thread, then hands
// plain values to a worker, whose result comes back to showRunOutcome.
void NamedQueryEditorWidget::onRunReply(QNetworkReply *reply, quint64 run)
{
    // Deletion waits for the event loop, so the reply can still be read below, and the early
    // return leaks nothing.
    reply->deleteLater();
    if (!runStillShown(run))
        return;
    // A reply may hold tens of megabytes: it is read on a worker, and only what the table shows comes back.
    const bool failed = replyFailed(reply);
    // Worked out here and passed as text, because the reply object belongs to the GUI thread and
    // must not be used by the worker.
    const QString silentFailure = failed ? silentFailureText(reply, Asked::Run) : QString();
    // A cut-off answer goes to the worker as an empty body, which makes readRunReply use the
    // silent failure text. The flags and bytes are captured by value, as the reply may be gone by
    // then.
    runOffThread<RunOutcome>(
        this, "reading a query's result",
        [body = cutOff(reply) ? QByteArray() : reply->readAll(), failed, silentFailure] {
            return readRunReply(body, failed, silentFailure);
        },
        [this, run](const RunOutcome &outcome) {
            // Something newer was asked for or shown while this one was read.
            if (runStillShown(run))
                showRunOutcome(outcome);
        },
        [](const QString &why) {
            // If the reading itself fails, the reason is wrapped as a failed outcome and takes the
            // same way to the status line as a refusal by the gateway.
            RunOutcome failed;
            failed.failed = true;
            failed.error = why;
            return failed;
        });
}

void NamedQueryEditorWidget::showRunOutcome(const RunOutcome &outcome)
{
    if (outcome.failed) {
        setRunStatus(tr("Query failed: %1").arg(outcome.error), true);
        return;
    }
    m_results->clear();
    if (outcome.affected) {
        // An update has no rows to show, so the table is emptied down to its headers and just the
        // count is told.
        m_results->setRowCount(0);
        m_results->setColumnCount(0);
        setRunStatus(tr("%1 row(s) affected.").arg(outcome.affectedRows), false);
        return;
    }
    const int shown = int(outcome.cells.size());
    m_results->setColumnCount(int(outcome.columns.size()));
    m_results->setHorizontalHeaderLabels(outcome.columns);
    m_results->setRowCount(shown);
    for (int r = 0; r < shown; ++r) {
        const QStringList &row = outcome.cells.at(r);
        for (int c = 0; c < row.size(); ++c) {
            auto *item = new QTableWidgetItem(row.at(c));
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            m_results->setItem(r, c, item);
        }
    }
    m_results->resizeColumnsToContents();
    // With 20 columns and 30000 rows this says that 30000 were returned and that the table shows
    // the first 12500 rows and 20 columns.
    if (outcome.cut)
        setRunStatus(tr("%1 row(s) returned; the table shows the first %2 rows and %3 columns.")
                         .arg(outcome.totalRows)
                         .arg(shown)
                         .arg(outcome.columns.size()),
                     false);
    else
        setRunStatus(tr("%1 row(s) returned.").arg(outcome.totalRows), false);
}

void NamedQueryEditorWidget::loadConnections()
{
    if (m_baseUrl.isEmpty())
        return;
    // Just started here; the names arrive in onConnectionsReply, and the box stays usable with its
    // present entries until then.
    QNetworkReply *reply = m_network->get(gatewayRequest(QStringLiteral("/api/config/historian/connections"), kSchemaTimeoutMs));
    kestornet::capReply(reply, kMaxListReplyBytes);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onConnectionsReply(reply); });
}

void NamedQueryEditorWidget::onConnectionsReply(QNetworkReply *reply)
{
    reply->deleteLater();
    // A failed request leaves the present list of connections as it is and shows no message.
    if (replyFailed(reply))
        return;
    // Up to 8 MB of entries: read on a worker, one answer after the other.
    runOffThread<QStringList>(
        this, "reading the database connections",
        [body = reply->readAll()] {
            // Names are trimmed before the other tests, so " db1 " and "db1" count as one. The
            // order of the reply is kept, and a body that is no JSON array yields an empty list.
            QStringList names;
            QSet<QString> seen;
            for (const QJsonValue &entry : QJsonDocument::fromJson(body).array()) {
                const QString name = entry.toObject().value(QStringLiteral("name")).toString().trimmed();
                if (!name.isEmpty() && name.size() <= kMaxConnectionNameChars && !seen.contains(name)) {
                    seen.insert(name);
                    names << name;
                }
            }
            return names;
        },
        [this](const QStringList &names) { setConnections(names); }, [](const QString &) { return QStringList(); },
        serialQueue<ConnectionLists>());
}

void NamedQueryEditorWidget::setConnections(const QStringList &names)
{
    // The built-in connection comes first even if the gateway does not list it. Seeding `seen`
    // with it keeps a second "default" out.
    m_connectionNames = {QStringLiteral("default")};
    QSet<QString> seen{m_connectionNames.first()};
    for (const QString &name : names)
        if (!seen.contains(name)) {
            seen.insert(name);
            m_connectionNames << name;
        }
    // Read before the box is cleared, so that the selection can be put back at the end.
    const QString current = m_database ? m_database->currentText() : QStringLiteral("default");
    if (!m_database)
        return;
    // Clearing and refilling would report other names as the current text, and edited() would
    // store them in the shown query.
    const QSignalBlocker quiet(m_database);
    m_database->clear();
    m_database->addItems(m_connectionNames);
    // Adds the name again if the new list lacks it, so the query keeps its connection.
    selectConnection(current);
}

void NamedQueryEditorWidget::setSchemaStatus(const QString &text, bool isError)
{
    if (!m_schemaStatus)
        return;
    m_schemaStatus->setStyleSheet(colourStyle(isError ? ColorToken::error : ColorToken::muted));
    m_schemaStatus->setText(text);
}

void NamedQueryEditorWidget::refreshSchema()
{
    if (!m_schema)
        return;
    // What was asked for before is outdated by this.
    ++m_schemaCount;
    // The count above is raised before this check, so an answer still under way is dropped as well
    // and cannot fill the tree that is emptied here.
    if (m_baseUrl.isEmpty()) {
        m_schema->clear();
        setSchemaStatus(tr("Not connected to Kestor."), false);
        return;
    }
    // The schema shown follows the database box, not the stored query.
    const QString connection = m_database ? m_database->currentText().trimmed() : QStringLiteral("default");
    if (connection.isEmpty()) {
        m_schema->clear();
        setSchemaStatus(QString(), false);
        return;
    }
    QNetworkReply *reply = m_network->get(gatewayRequest(
        QStringLiteral("/api/config/historian/connections/%1/schema").arg(kestornet::encodeSegment(connection)),
        kSchemaTimeoutMs));
    kestornet::capReply(reply, kMaxListReplyBytes);
    setSchemaStatus(tr("Loading schema…"), false);
    // A copy of the count goes along with the request; the member itself may have moved on by the
    // time the answer comes.
    const quint64 serial = m_schemaCount;
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, connection, serial] { onSchemaReply(reply, connection, serial); });
}

void NamedQueryEditorWidget::onSchemaReply(QNetworkReply *reply, const QString &connection, quint64 serial)
{
    reply->deleteLater();
    // The count drops answers to older requests. The name is compared too, because code can change
    // the box with its signals blocked, and then no new request raises the count.
    if (serial != m_schemaCount || (m_database && m_database->currentText().trimmed() != connection))
        return;
    // A schema may run to megabytes: it is read on a worker, and the tree is filled here.
    const bool failed = replyFailed(reply);
    // A cut answer says why it failed, never shows the part that came as the gateway's reason.
    const bool cut = cutOff(reply);
    // Filled only when the answer was cut off. Other failures leave it empty, so readSchemaReply
    // reports what the gateway wrote in the body.
    const QString silentFailure = cut ? silentFailureText(reply, Asked::Schema) : QString();
    runOffThread<SchemaOutcome>(
        this, "reading a database schema",
        [body = cut ? QByteArray() : reply->readAll(), failed, silentFailure] {
            return readSchemaReply(body, failed, silentFailure);
        },
        [this, connection, serial](const SchemaOutcome &outcome) {
            // Asked again (another connection, a refresh) while this one was read: the newer answer shows.
            if (serial != m_schemaCount || (m_database && m_database->currentText().trimmed() != connection))
                return;
            populateSchema(outcome);
        },
        [](const QString &why) {
            SchemaOutcome failed;
            failed.failed = true;
            failed.error = why;
            return failed;
        });
}

// The old tree is cleared even for a failure, so tables of another connection do not stay under an
// error message.
void NamedQueryEditorWidget::populateSchema(const SchemaOutcome &outcome)
{
    m_schema->clear();
    if (outcome.failed) {
        // A failure without any text from the gateway gets the short sentence, so the message does
        // not end in a bare colon.
        setSchemaStatus(outcome.error.isEmpty() ? tr("Schema unavailable.") : tr("Schema unavailable: %1").arg(outcome.error),
                        true);
        return;
    }
    int columnCount = 0;
    for (const SchemaOutcome::Table &table : outcome.tables) {
        // The names go into the SQL whole; a row shows them on one short line.
        auto *tableItem = new QTreeWidgetItem(m_schema, {kestornet::shownTypedValue(table.name)});
        // The visible text may be shortened, so the whole name is kept as item data, which
        // onSchemaItemActivated inserts.
        tableItem->setData(0, Qt::UserRole, table.name);
        for (const auto &[columnName, label] : table.columns) {
            auto *columnItem = new QTreeWidgetItem(tableItem, {kestornet::shownTypedValue(label)});
            columnItem->setData(0, Qt::UserRole, columnName);
            ++columnCount;
        }
    }
    // Reads for example "3 table(s), 12 column(s). 40 more not shown." when the reply held more
    // than the tree's limit; the last part is left out otherwise.
    if (m_schema->topLevelItemCount() > 0)
        setSchemaStatus(tr("%1 table(s), %2 column(s).").arg(m_schema->topLevelItemCount()).arg(columnCount) +
                            (outcome.notShown > 0 ? tr(" %1 more not shown.").arg(outcome.notShown) : QString()),
                        false);
    else
        setSchemaStatus(tr("No tables found."), false);
}

void NamedQueryEditorWidget::onSchemaItemActivated(QTreeWidgetItem *item, int)
{
    if (!item || !m_sql)
        return;
    const QString name = item->data(0, Qt::UserRole).toString();
    if (name.isEmpty())
        return;
    // Goes in at the cursor and replaces a selection. The field's textChanged signal then takes it
    // through edited() like typed text, so it can be undone.
    m_sql->insertPlainText(name);
    // Returns the focus from the tree to the SQL, so typing can go on after the inserted name.
    m_sql->setFocus();
}

} // namespace ostrel::tessan
