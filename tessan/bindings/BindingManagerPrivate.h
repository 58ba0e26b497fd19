#pragma once
// The binding manager's state and its page, chain and preview code; only the
// dialog's own files include this.
#include "bindings/BindingManagerDialog.h"
#include "bindings/ScreenData.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QPair>
#include <QVariant>

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <optional>

class QAbstractButton;
class QBoxLayout;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QNetworkAccessManager;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTimer;
class QVBoxLayout;
class QWidget;

namespace ostrel::tessan {

class IndirectReferencesTable;
class TagPathTemplateEdit;

struct MapRow {
    QLineEdit *condition = nullptr;
    QLineEdit *output = nullptr;
    QWidget *row = nullptr;
    // A stored row the gateway skips (not an object whose input and output are both text):
    // shown read-only and written back as it was.
    QVariant skipped;
    // A stored row the editor shows: its other members go back with the edited texts.
    QVariantMap stored;
};

// One step card of a transform chain: pointers into the card, its rows and its graph.
struct TransformItem {
    QWidget *card = nullptr;
    QComboBox *typeCombo = nullptr;
    QStackedWidget *pages = nullptr;
    QComboBox *outputTypeCombo = nullptr;
    QList<MapRow> mapRows;
    QVBoxLayout *mapRowsLayout = nullptr;
    QLineEdit *fallbackEdit = nullptr;
    QComboBox *noMatchCombo = nullptr;
    QVariant storedFallback; // a stored non-text fallback, kept while its field is left as loaded
    QVariant storedEntries;  // stored entries that are not a list: no rows to edit, written back as stored
    // The members of the stored step that no card field edits: they go back with the step.
    QVariantMap storedOther;
    // Stored map rows past those a loaded chain lays out: written back after the rows shown.
    QVariantList rowsNotShown;
    // A stored step of a kind the card does not know, and what the card wrote when loaded: the
    // step goes back as stored while the card still writes that.
    QVariantMap unknownStep;
    QVariantMap loadedAs;
    QLineEdit *patternEdit = nullptr;
    QComboBox *formatKindCombo = nullptr;
    QLabel *formatWarning = nullptr;
    QPlainTextEdit *expressionEdit = nullptr;
    QPlainTextEdit *scriptEdit = nullptr;
    QLabel *graphLabel = nullptr;
    QVariantMap graph;
    QPushButton *moveUpButton = nullptr;
    QPushButton *moveDownButton = nullptr;
};

// One page's transform section: its cards in chain order and what follows an edit.
struct TransformChain {
    QList<TransformItem> items;
    QVBoxLayout *layout = nullptr;
    std::function<void()> changed;
    // A stored chain is laid out so far (a project is outside input); the steps past that are
    // written back as stored, after the cards, and the note says so.
    QVariantList notShown;
    QLabel *notShownNote = nullptr;
};

// How much of a stored binding the pages lay out: steps of a chain, map rows over a chain's steps,
// query parameters. What lies past them is kept as stored.
inline constexpr qsizetype kMaxShownSteps = 50;
inline constexpr qsizetype kMaxShownMapRows = 500;
inline constexpr qsizetype kMaxShownQueryParams = 100;
// The count a "%n more" note says, within an int.
inline int notShownCount(qsizetype count)
{
    return int(std::min<qsizetype>(count, std::numeric_limits<int>::max()));
}

struct QueryParamField {
    QString name;
    QLineEdit *edit = nullptr;
    QVariant saved; // the stored record's value, written back while the field shows it as loaded
};

// A message the tag page's live output shows instead of a value.
struct TagPreviewMessage {
    QString text;
    bool isError = false;
    bool countsAsError = false;
};

// What a finished preview request left behind.
struct PreviewReply {
    bool ok = false;
    int status = 0;
    QByteArray body;
    QString errorString;
    // The body as JSON and its "error" (cut as a box shows it), both read on a worker: an answer may be megabytes.
    QJsonDocument document;
    std::optional<QString> errorField;
    // The body's "error" when it is a JSON object with one, else the reply's error string.
    QString reason() const;
};

struct BindingManagerDialog::Private {
    explicit Private(BindingManagerDialog *dialog);
    static QString tr(const char *text, int n = -1) { return BindingManagerDialog::tr(text, nullptr, n); }

    BindingManagerDialog *q;
    // Given at construction.
    QPointer<KestorTagClient> tagClient;
    QVariantMap stored;
    QString baseUrl;
    QString token;
    ScreenScopes screen;
    QVariantList namedQueries;
    QString projectName;

    // Frame.
    QStackedWidget *stack = nullptr;
    QButtonGroup *navGroup = nullptr;
    QList<QAbstractButton *> navButtons;
    QPushButton *applyButton = nullptr;
    QPushButton *cancelButton = nullptr;
    QPushButton *clearButton = nullptr;
    bool cleared = false;
    int openingPage = 0;
    std::array<QString, 6> previewErrors;
    std::array<QVariantMap, 6> baselineRecords;
    QString baselineMode;
    QJsonArray baselineReferences;
    qsizetype baselineReferenceCount = 0;
    std::array<QTimer *, 4> previewTimers{};
    QNetworkAccessManager *network = nullptr;
    int requestTimeoutMs = 15000;

    // Tag page.
    QString tagBindingId;
    QComboBox *tagModeCombo = nullptr;
    TagPathTemplateEdit *tagPathEdit = nullptr;
    QLabel *indirectHint = nullptr;
    IndirectReferencesTable *referencesTable = nullptr;
    TransformChain tagTransforms;
    QCheckBox *tagBidirectionalCheck = nullptr;
    QLabel *tagBidirectionalNote = nullptr;
    QCheckBox *tagEnabledCheck = nullptr;
    QPlainTextEdit *tagOutput = nullptr;
    // Property page.
    QString propertyIdPath;
    QLineEdit *propertyPathEdit = nullptr;
    TransformChain propertyTransforms;
    QCheckBox *propertyBidirectionalCheck = nullptr;
    QLabel *propBidirectionalNote = nullptr;
    QCheckBox *propertyEnabledCheck = nullptr;
    QPlainTextEdit *propertyOutput = nullptr;
    // Expression and script pages.
    QPlainTextEdit *expressionEdit = nullptr;
    QPlainTextEdit *expressionOutput = nullptr;
    QPlainTextEdit *scriptEdit = nullptr;
    QSpinBox *scriptPollSpin = nullptr;
    QPlainTextEdit *scriptOutput = nullptr;
    // Query page.
    QString queryBindingId;
    QComboBox *queryCombo = nullptr;
    QLabel *queryWarning = nullptr;
    QSpinBox *queryPollSpin = nullptr;
    QFormLayout *queryParamsForm = nullptr;
    QList<QueryParamField> queryParamFields;
    QVariantMap queryParamsNotShown; // the values of the parameters past the fields, as they would be written
    TransformChain queryTransforms;
    QPlainTextEdit *queryOutput = nullptr;
    // History page.
    QString historyBindingId;
    QLineEdit *historyPathEdit = nullptr;
    QComboBox *historyRangeCombo = nullptr;
    QLabel *historyNLabel = nullptr;
    QSpinBox *historyNSpin = nullptr;
    QComboBox *historyAggregateCombo = nullptr;
    QWidget *historyBucketsRow = nullptr;
    QSpinBox *historyBucketsSpin = nullptr;
    QSpinBox *historyMaxHoldSpin = nullptr;
    QSpinBox *historyPollSpin = nullptr;
    TransformChain historyTransforms;
    QPlainTextEdit *historyOutput = nullptr;
    QFormLayout *historyForm = nullptr;

    // Previews.
    QVariant tagLiveValue;
    bool hasTagLiveValue = false;
    TagPreviewMessage tagPreviewMessage;
    QString tagReadPath;
    QTimer *tagReadTimer = nullptr;
    QVariant propertyLiveValue;
    QTimer *tagLiveTimer = nullptr;
    QTimer *propertyLiveTimer = nullptr;
    quint64 expressionSequence = 0;
    quint64 scriptSequence = 0;
    quint64 querySequence = 0;
    quint64 historySequence = 0;
    quint64 tagLiveSequence = 0;
    quint64 propertyLiveSequence = 0;

    // Record (BindingManagerDialog.cpp).
    bool isTagRecord() const;
    QString storedType() const;
    QVariantMap bindingForPage(int index) const;
    bool hasUnsavedChanges() const;
    bool isTypeChange() const;
    QStringList transformWarnings(int page) const;
    QString currentQueryName() const;
    QString primaryInput(int page) const;
    void focusPrimaryInput(int page) const;

    // Pages (BindingTagPages.cpp, BindingSourcePages.cpp).
    void setupTagPage();
    void setupPropertyPage();
    void setupExpressionPage();
    void setupScriptPage();
    void setupQueryPage();
    void setupHistoryPage();
    void addPageToStack(QWidget *page);
    void addTransformSection(QWidget *page, QVBoxLayout *layout, TransformChain &chain);
    QPlainTextEdit *addLiveOutputSection(QWidget *page, QVBoxLayout *layout);
    void updateTagModeUi();
    void loadTransforms(TransformChain &chain, const QVariant &transforms);
    void selectQueryByName(const QString &name);
    void updateQueryWarning();
    void rebuildQueryParameters();
    void updateRangeControls();
    void updateAggregateControls();
    void loadHistoryFields();
    void insertIntoEditor(QPlainTextEdit *editor, const QString &text);
    void insertTagReference(QPlainTextEdit *editor);
    void insertComponentReference(QPlainTextEdit *editor);
    void showFunctionMenu(QPlainTextEdit *editor, QWidget *button);
    void addInsertKeys(QPlainTextEdit *editor, const QList<QPushButton *> &inserts);
    void addBrowseKey(QLineEdit *field, QPushButton *browse, const QString &toolTip);

    // Transform chains (BindingTransforms.cpp).
    void addTransformItem(TransformChain &chain, int defaultKind, const QVariantMap &step);
    QVariantList collectTransformSteps(const TransformChain &chain) const;
    QVariantMap stepOfCard(const TransformItem &item) const;
    void updateTransformMoveButtons(TransformChain &chain);
    void relayoutTransformCards(TransformChain &chain);
    void updateTransformEmptyHints();
    void updateBidirectionalState();
    void clearTransformItems(TransformChain &chain);
    TransformChain *chainOfCard(QWidget *card);
    void runTransformPreview(const QVariant &input, const QVariantList &steps, QPlainTextEdit *box, quint64 *sequence);

    // Previews (BindingPreviews.cpp).
    void setPreviewText(QPlainTextEdit *box, const QString &text, bool isError, bool countsAsError);
    void recordPreviewError(QPlainTextEdit *box, const QString &text);
    void schedulePreview(int timer, std::function<void()> run);
    void refreshExpressionPreview();
    void refreshScriptPreview();
    void refreshQueryPreview();
    void refreshHistoryPreview();
    void loadTagCurrentValue(const QString &path);
    void readTagCurrentValue();
    void showTagPreviewMessage(const QString &text, bool isError, bool countsAsError);
    void refreshTagPreview();
    void updatePropertyPreview();
    void showPropertyLiveValue(const QVariant &value);
    void fetchTagValues(const QStringList &paths, std::function<void(QHash<QString, QVariant>, QString)> done);
    void requestStepPreview(const QVariantMap &step, QPlainTextEdit *box, quint64 *sequence);
    void runExpressionPreview();
    void runScriptPreview();
    void runQueryPreview();
    void runHistoryPreview();
    void diagnoseHistory(const QString &path, const QString &firstReason, quint64 sequence);
    // A request of the dialog's own: the gateway's base URL, the bearer token, the time-out.
    void send(const QByteArray &verb, const QString &route, const QList<QPair<QString, QString>> &query,
              const QJsonObject *body, std::function<void(const PreviewReply &)> handler);
};

} // namespace ostrel::tessan
