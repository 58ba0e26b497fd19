// The report editor's shell: the report list with its commands, the empty state,
// the General tab and the commit path every tab ends in.
#include "reports/ReportEditorPrivate.h"

#include "ostrel/net/GatewayReplies.h"
#include "ostrel/widgets/ModalPrompts.h"
#include "reports/ReportEditStep.h"
#include "reports/ButtonTextsFit.h"
#include "reports/ReportEditorRules.h"
#include "reports/ReportLayoutCanvas.h"
#include "reports/ReportLayoutPropertyDock.h"

#include "clients/ReportAssetClient.h"
#include "ostrel/icons/IconEngines.h"
#include "ostrel/icons/TessanIcons.h"
#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/trust/KestorTlsTrust.h"
#include "ostrel/widgets/UiFactories.h"
#include "ostrel/widgets/WholeTexts.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHash>
#include <QIcon>
#include <QJsonArray>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextCursor>
#include <QUndoStack>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

namespace ostrel::tessan {

namespace {

QLabel *generalRow(QVBoxLayout *page, QWidget *parent, const QString &label, QWidget *control)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    QLabel *hint = ui::hint(label + QLatin1Char(':'), parent);
    hint->setWordWrap(false);
    hint->setFixedWidth(90);
    row->addWidget(hint, 0, Qt::AlignTop);
    row->addWidget(control);
    if (!qobject_cast<QPlainTextEdit *>(control))
        row->addStretch(1);
    page->addLayout(row);
    return hint;
}

// A page that scrolls instead of holding the window at its own size.
QScrollArea *scrolled(QWidget *page, QWidget *parent, bool vertical = true)
{
    auto *area = new QScrollArea(parent);
    area->setObjectName(page->objectName() + QStringLiteral("Scroll"));
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    if (!vertical) {
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area->setFixedHeight(page->sizeHint().height());
    }
    area->setWidget(page);
    return area;
}

ReportData newReport(const QString &name)
{
    ReportData report;
    report.id = freshUuid();
    report.name = name;
    report.layout = defaultReportLayout();
    return report;
}

const QString kModuleKey = QStringLiteral("module");
const QString kShownKey = QStringLiteral("shown");

QString quotedName(const QJsonObject &report)
{
    return QStringLiteral("\"%1\"").arg(report.value(QStringLiteral("name")).toString());
}

// Which list entries an edit changed on the way down to what it changed, as "/index" steps (a
// schedule's overrides, a map by name: "/name"); nothing when it added or removed entries (or
// removed members) or changed two of them.
std::optional<QString> changedEntry(const QJsonValue &before, const QJsonValue &after, bool byName = false)
{
    // The first override is the map's first entry: the schedule leaves the map out while it is empty.
    if (byName && before.isUndefined() && after.isObject())
        return changedEntry(QJsonObject(), after, true);
    if (before.isArray() && after.isArray()) {
        const QJsonArray a = before.toArray();
        const QJsonArray b = after.toArray();
        if (a.size() != b.size())
            return std::nullopt;
        std::optional<QString> found;
        for (qsizetype i = 0; i < b.size(); ++i) {
            if (a.at(i) == b.at(i))
                continue;
            const std::optional<QString> inner = found ? std::nullopt : changedEntry(a.at(i), b.at(i));
            if (!inner)
                return std::nullopt;
            found = QStringLiteral("/%1").arg(i) + *inner;
        }
        return found.value_or(QString());
    }
    if (before.isObject() && after.isObject()) {
        const QJsonObject a = before.toObject();
        const QJsonObject b = after.toObject();
        // A member taken away is a removal too; one typed in (an override's name) is not.
        for (auto it = a.constBegin(); it != a.constEnd(); ++it)
            if (!b.contains(it.key()))
                return std::nullopt;
        std::optional<QString> found;
        for (auto it = b.constBegin(); it != b.constEnd(); ++it) {
            if (a.value(it.key()) == it.value())
                continue;
            std::optional<QString> inner =
                changedEntry(a.value(it.key()), it.value(), it.key() == QLatin1String("parameters"));
            if (inner && byName)
                inner = QStringLiteral("/") + it.key() + *inner;
            if (!inner || (found && *inner != *found))
                return std::nullopt;
            found = inner;
        }
        return found.value_or(QString());
    }
    return QString();
}

struct StepText {
    QString text;
    QString mergeKey;
    QString reportId; // the report it changed, shown when it is replayed
};

// What a step changed, in the words of the Edit menu, and what folds runs of it into one
// step: typing in one field of one report.
StepText describeStep(const QJsonArray &before, const QJsonArray &after)
{
    QHash<QString, QJsonObject> old;
    for (const QJsonValue &value : before)
        old.insert(value.toObject().value(QStringLiteral("id")).toString(), value.toObject());
    QSet<QString> now;
    for (const QJsonValue &value : after) {
        const QJsonObject report = value.toObject();
        const QString id = report.value(QStringLiteral("id")).toString();
        now.insert(id);
        if (!old.contains(id))
            return {ReportEditorWidget::tr("New report %1").arg(quotedName(report)), QString(), id};
    }
    for (auto it = old.cbegin(); it != old.cend(); ++it)
        if (!now.contains(it.key()))
            return {ReportEditorWidget::tr("Delete report %1").arg(quotedName(it.value())), QString(), it.key()};
    for (const QJsonValue &value : after) {
        const QJsonObject report = value.toObject();
        const QString id = report.value(QStringLiteral("id")).toString();
        const QJsonObject earlier = old.value(id);
        if (report == earlier)
            continue;
        if (report.value(QStringLiteral("name")) != earlier.value(QStringLiteral("name")))
            return {ReportEditorWidget::tr("Rename report %1").arg(quotedName(report)), QString(), id};
        QStringList fields;
        for (auto it = report.constBegin(); it != report.constEnd(); ++it)
            if (earlier.value(it.key()) != it.value())
                fields << it.key();
        const QString field = fields.value(0);
        // Runs of changes to one entry of one field fold (typing, a cell and its neighbour); adding
        // or removing entries, or moving on to another entry (another schedule), is a step of its own.
        const std::optional<QString> entry =
            fields.size() == 1 ? changedEntry(earlier.value(field), report.value(field)) : std::nullopt;
        const auto *focus = QApplication::focusWidget();
        const QString key = entry ? QStringLiteral("%1/%2%3/%4").arg(id, field, *entry).arg(quintptr(focus)) : QString();
        return {ReportEditorWidget::tr("Edit report %1").arg(quotedName(report)), key, id};
    }
    return {ReportEditorWidget::tr("Edit reports"), QString(), QString()};
}

} // namespace

int reportIndexById(const ReportConfig &module, const QString &id)
{
    for (qsizetype i = 0; i < module.reports.size(); ++i)
        if (module.reports.at(i).id == id)
            return int(i);
    return -1;
}

void ReportEditorWidget::Private::holdPane(Place &place) const
{
    place.picks = canvas ? canvas->picks() : QList<ReportPick>();
    place.typing = dock ? dock->typing() : ReportLayoutPropertyDock::Typing();
}

ReportEditorWidget::ReportEditorWidget(QWidget *parent)
    : QWidget(parent)
    , d(std::make_unique<Private>())
{
    setObjectName(QStringLiteral("reportEditorWidget"));
    buildUI();
    d->network = new QNetworkAccessManager(this);
    KestorTlsTrust::attach(d->network);
    d->assets = new ReportAssetClient(this);
    connect(d->assets, &ReportAssetClient::assetsSynced, this, [this] {
        if (hasCurrentReport())
            populateCurrentReport();
    });
    connect(d->assets, &ReportAssetClient::uploadsFinished, this, &ReportEditorWidget::assetUploadsFinished);
    connect(d->dock, &ReportLayoutPropertyDock::imageAssetChosen, d->assets,
            [this](const QString &name) { d->assets->uploadAsset(name); });
}

ReportEditorWidget::~ReportEditorWidget()
{
    // The canvas's items look the report up here while they go.
    clearReportPointers();
}

void ReportEditorWidget::buildUI()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *top = new QWidget(this);
    top->setObjectName(QStringLiteral("reportTopBar"));
    // Left without a fill of its own, so the editor's background shows through; a translucent
    // attribute here would leave whatever was drawn there before (another page) on screen.
    top->setAutoFillBackground(false);
    auto *bar = new QHBoxLayout(top);
    bar->setSpacing(4);
    QLabel *label = ui::hint(tr("Report:"), top);
    label->setWordWrap(false);
    bar->addWidget(label);
    d->selector = new QComboBox(top);
    d->selector->setObjectName(QStringLiteral("reportSelectorCombo"));
    d->selector->setMinimumWidth(150);
    label->setBuddy(d->selector);
    bar->addWidget(d->selector);
    d->addButton = ui::iconButton(QStringLiteral("add"), tr("New report"), top);
    d->addButton->setObjectName(QStringLiteral("reportAddButton"));
    d->deleteButton = ui::iconButton(QStringLiteral("remove"), tr("Delete report"), top);
    d->deleteButton->setObjectName(QStringLiteral("reportDeleteButton"));
    d->renameButton = ui::iconButton(QStringLiteral("edit"), tr("Rename report"), top);
    d->renameButton->setObjectName(QStringLiteral("reportRenameButton"));
    bar->addWidget(d->addButton);
    bar->addWidget(d->deleteButton);
    bar->addWidget(d->renameButton);
    bar->addSpacing(12);
    d->exportButton = new QPushButton(tr("Export"), top);
    d->exportButton->setObjectName(QStringLiteral("reportExportButton"));
    d->exportButton->setIcon(themedGlyphIcon(QStringLiteral("download")));
    d->exportButton->setToolTip(tr("Render this report to a PDF file (requires a Kestor connection)"));
    d->previewButton = new QPushButton(tr("Preview"), top);
    d->previewButton->setObjectName(QStringLiteral("reportPreviewButton"));
    d->previewButton->setIcon(themedGlyphIcon(QStringLiteral("play_arrow")));
    d->previewButton->setToolTip(tr("Render and preview this report as a PDF (requires a Kestor connection)"));
    d->exportButton->setEnabled(false);
    d->previewButton->setEnabled(false);
    bar->addWidget(d->exportButton);
    bar->addWidget(d->previewButton);
    bar->addStretch(1);
    // On a narrow window the bar is cut, not the window held wide: its commands are in the Reports menu too.
    // Export and Preview then show their icons alone, so they stay on the screen.
    QScrollArea *topArea = scrolled(top, this, false);
    showButtonTextsWhileRoom(topArea->viewport(), top, {d->exportButton, d->previewButton});
    layout->addWidget(topArea);

    d->content = new QStackedWidget(this);
    d->emptyState = new QWidget(d->content);
    d->emptyState->setObjectName(QStringLiteral("reportEmptyState"));
    auto *empty = new QVBoxLayout(d->emptyState);
    empty->setSpacing(14);
    empty->addStretch(1);
    d->emptyIcon = new QLabel(d->emptyState);
    d->emptyIcon->setAlignment(Qt::AlignCenter);
    empty->addWidget(d->emptyIcon, 0, Qt::AlignHCenter);
    auto *title = new QLabel(tr("No reports yet"), d->emptyState);
    title->setFont(uiFont(TextStyle::Xl));
    title->setAlignment(Qt::AlignCenter);
    empty->addWidget(title);
    QLabel *hint = ui::hint(tr("Create your first report to lay out labels, live values,\nand images, then render them to "
                               "PDF from plant data."),
                            d->emptyState);
    hint->setAlignment(Qt::AlignCenter);
    empty->addWidget(hint);
    empty->addSpacing(6);
    QPushButton *create = ui::primaryButton(tr("New report"), d->emptyState);
    create->setObjectName(QStringLiteral("reportEmptyNewButton"));
    create->setIcon(TessanIcons::icon(QStringLiteral("add"), 16, Qt::white));
    create->setCursor(Qt::PointingHandCursor);
    empty->addWidget(create, 0, Qt::AlignHCenter);
    empty->addStretch(1);
    d->content->addWidget(scrolled(d->emptyState, d->content));

    d->tabs = new QTabWidget(d->content);
    d->tabs->setObjectName(QStringLiteral("reportTabs"));
    d->tabs->addTab(buildLayoutTab(), tr("Layout"));
    d->tabs->addTab(scrolled(buildGeneralTab(), d->tabs), tr("General"));
    d->tabs->addTab(scrolled(buildParametersTab(), d->tabs), tr("Parameters"));
    d->tabs->addTab(scrolled(buildDataSourcesTab(), d->tabs), tr("Data sources"));
    d->tabs->addTab(scrolled(buildScheduleTab(), d->tabs), tr("Schedule"));
    d->tabs->addTab(scrolled(buildDistributionTab(), d->tabs), tr("Distribution"));
    d->tabs->addTab(scrolled(buildRunHistoryTab(), d->tabs), tr("Run history"));
    d->content->addWidget(d->tabs);
    d->content->setCurrentIndex(0);
    layout->addWidget(d->content, 1);

    connect(d->selector, &QComboBox::currentIndexChanged, this, &ReportEditorWidget::onReportSelected);
    connect(d->addButton, &QPushButton::clicked, this, [this] { onAddReport(QString()); });
    connect(create, &QPushButton::clicked, this, [this] { onAddReport(QString()); });
    connect(d->deleteButton, &QPushButton::clicked, this, &ReportEditorWidget::onDeleteReport);
    connect(d->renameButton, &QPushButton::clicked, this, &ReportEditorWidget::onRenameReport);
    connect(d->previewButton, &QPushButton::clicked, this, &ReportEditorWidget::previewRequested);
    connect(d->exportButton, &QPushButton::clicked, this, &ReportEditorWidget::renderRequested);
    connect(d->tabs, &QTabWidget::currentChanged, this, [this] {
        refreshHistoryParameterChoices();
        fitDataSourceRowHeights();
    });
    connect(OstrelThemeNotifier::instance(), &OstrelThemeNotifier::themeChanged, this,
            &ReportEditorWidget::refreshEmptyStateIcon);
    refreshEmptyStateIcon();
}

QWidget *ReportEditorWidget::buildGeneralTab()
{
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("reportGeneralTab"));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    d->description = new QPlainTextEdit(page);
    d->description->setObjectName(QStringLiteral("reportDescription"));
    d->description->setMaximumHeight(80);
    d->description->setPlaceholderText(tr("Report description…"));
    d->description->setTabChangesFocus(true);
    QList<QLabel *> hints;
    hints << generalRow(layout, page, tr("Description"), d->description);
    d->format = new QComboBox(page);
    d->format->setObjectName(QStringLiteral("reportFormatCombo"));
    d->format->setFixedWidth(140);
    d->format->addItems({tr("PDF"), tr("CSV"), tr("HTML"), tr("Excel")});
    hints << generalRow(layout, page, tr("Output Format"), d->format);
    d->pageSize = new QComboBox(page);
    d->pageSize->setObjectName(QStringLiteral("reportPageSizeCombo"));
    d->pageSize->setFixedWidth(200);
    d->pageSize->addItems({tr("Letter (8.5×11\")"), tr("A4 (210×297mm)"), tr("Legal (8.5×14\")"), tr("Tabloid (11×17\")")});
    hints << generalRow(layout, page, tr("Page Size"), d->pageSize);
    d->orientation = new QComboBox(page);
    d->orientation->setObjectName(QStringLiteral("reportOrientationCombo"));
    d->orientation->setFixedWidth(140);
    d->orientation->addItems({tr("Portrait"), tr("Landscape")});
    hints << generalRow(layout, page, tr("Orientation"), d->orientation);
    layout->addStretch(1);
    // One column 90 px wide, or as wide as the longest label where its font needs more.
    int column = 90;
    for (const QLabel *hint : std::as_const(hints))
        column = std::max(column, hint->minimumSizeHint().width());
    for (QLabel *hint : std::as_const(hints))
        hint->setFixedWidth(column);
    connect(d->description, &QPlainTextEdit::textChanged, this, &ReportEditorWidget::commitEdits);
    // Page size and orientation change what the canvas shows as well.
    const auto pageChanged = [this] {
        commitEdits();
        if (!d->populating && d->canvas)
            d->canvas->refreshPageGeometry();
    };
    connect(d->format, &QComboBox::currentIndexChanged, this, &ReportEditorWidget::commitEdits);
    connect(d->pageSize, &QComboBox::currentIndexChanged, this, pageChanged);
    connect(d->orientation, &QComboBox::currentIndexChanged, this, pageChanged);
    return page;
}

void ReportEditorWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    refreshEmptyStateIcon();
}

void ReportEditorWidget::refreshEmptyStateIcon()
{
    const QColor accent = moduleAccentColor();
    const QIcon icon(new ThemedSvgIconEngine(QStringLiteral(":/icons/reporting.svg"), 0, accent.isValid() ? accent : QColor()));
    d->emptyIcon->setPixmap(icon.pixmap(QSize(72, 72), devicePixelRatioF()));
}

void ReportEditorWidget::clearReportPointers()
{
    if (d->canvas)
        d->canvas->setReport(nullptr);
    if (d->dock) {
        d->dock->setSelected({});
        d->dock->setReport(QString());
    }
}

ReportData *ReportEditorWidget::reportById(const QString &id)
{
    const int index = reportIndexById(d->module, id);
    return index >= 0 ? &d->module.reports[index] : nullptr;
}

void ReportEditorWidget::setModule(const ReportConfig &module)
{
    // A module loaded from outside (a reload) is where the next edit's step starts.
    if (!d->replaying)
        endFolding(d->undoStack);
    Private::Place pane;
    d->holdPane(pane);
    clearReportPointers();
    Private::Place here = hasCurrentReport() ? Private::Place{d->filledFor,
                                                              d->currentSchedule,
                                                              d->description->textCursor().position(),
                                                              d->filePath->cursorPosition(),
                                                              d->cron->cursorPosition(),
                                                              takeOpenCell(d->parameters),
                                                              takeOpenCell(d->overrides),
                                                              pane.picks,
                                                              pane.typing}
                                             : Private::Place{};
    // Another project opened may hold a report of the same ids (a copy): nothing of this one
    // goes into it. Tabs filled before any project's folder was known belong to none.
    d->kept = d->filledIn.isEmpty() || d->filledIn == d->assetsRoot ? std::move(here) : Private::Place{};
    // The tabs are filled from what was kept, the first report's too, not from what they show now.
    d->filledFor.clear();
    d->populating = true;
    d->module = module;
    // The working copy's list is its own, so the canvas's lookups never write into a copy handed out.
    d->module.reports.detach();
    d->current = -1;
    d->currentSchedule = -1;
    for (ReportData &report : d->module.reports)
        if (report.id.isEmpty())
            report.id = freshUuid();
    d->selector->clear();
    for (const ReportData &report : std::as_const(d->module.reports))
        d->selector->addItem(report.name);
    const bool any = !d->module.reports.isEmpty();
    d->deleteButton->setEnabled(any);
    d->renameButton->setEnabled(any);
    d->populating = false;
    if (any) {
        d->current = 0;
        d->populating = true;
        d->selector->setCurrentIndex(0);
        d->populating = false;
        d->content->setCurrentIndex(1);
        updateRenderButtons();
        populateCurrentReport();
    } else {
        d->content->setCurrentIndex(0);
        updateRenderButtons();
    }
    d->recorded = historyState();
}

ReportConfig ReportEditorWidget::module() const
{
    ReportConfig copy;
    copy.enabled = d->module.enabled;
    copy.source = d->module.source;
    copy.reports.reserve(d->module.reports.size());
    for (const ReportData &report : d->module.reports)
        copy.reports.append(report);
    return copy;
}

ReportData ReportEditorWidget::currentReport() const
{
    if (hasCurrentReport())
        return d->module.reports.at(d->current);
    ReportData none;
    none.layout = ReportLayout();
    return none;
}

bool ReportEditorWidget::hasCurrentReport() const
{
    return d->current >= 0 && d->current < d->module.reports.size();
}

int ReportEditorWidget::currentReportIndex() const
{
    return d->current;
}

void ReportEditorWidget::setCurrentReportIndex(int index)
{
    if (index < 0 || index >= d->module.reports.size())
        return;
    d->populating = true;
    d->selector->setCurrentIndex(index);
    d->populating = false;
    selectReport(index);
}

void ReportEditorWidget::onReportSelected(int index)
{
    if (d->populating)
        return;
    // Another report picked: it opens on its first schedule, as any report picked does.
    d->kept = {};
    selectReport(index);
}

void ReportEditorWidget::selectReport(int index)
{
    if (index >= 0 && index < d->module.reports.size()) {
        if (hasCurrentReport())
            syncCurrentReport();
        d->current = index;
        showReportTabs(true);
        populateCurrentReport();
        return;
    }
    d->current = -1;
    clearReportPointers();
    showReportTabs(false);
}

void ReportEditorWidget::showReportTabs(bool show)
{
    d->content->setCurrentIndex(show ? 1 : 0);
    updateRenderButtons();
}

void ReportEditorWidget::updateRenderButtons()
{
    const bool on = hasCurrentReport() && d->connected;
    d->previewButton->setEnabled(on);
    d->exportButton->setEnabled(on);
    const QString offline = d->connected ? QString() : tr("\nConnect Tessan to a running Kestor instance to enable rendering.");
    d->previewButton->setToolTip(tr("Render and preview this report as a PDF") + offline);
    d->exportButton->setToolTip(tr("Render this report to a PDF file") + offline);
}

void ReportEditorWidget::populateCurrentReport()
{
    if (!hasCurrentReport())
        return;
    const bool was = d->populating;
    d->populating = true;
    const ReportData report = d->module.reports.at(d->current);
    // Filled again for the report shown (a reload, an undo), the text being typed keeps its cursor.
    const int cursorAt = report.id == d->filledFor ? d->description->textCursor().position()
                         : report.id == d->kept.report ? d->kept.descriptionCursor
                                                       : -1;
    // Another report's text starts with an undo history of its own.
    if (cursorAt < 0 || ui::wholePlainText(d->description) != ui::plainTextAsHeld(report.description))
        d->description->setPlainText(report.description);
    if (cursorAt >= 0) {
        QTextCursor cursor = d->description->textCursor();
        cursor.setPosition(std::min<int>(cursorAt, int(d->description->document()->characterCount() - 1)));
        d->description->setTextCursor(cursor);
    }
    d->format->setCurrentIndex(reportFormatIndex(report.format));
    d->pageSize->setCurrentIndex(reportPageSizeIndex(report.pageSize));
    d->orientation->setCurrentIndex(report.orientation == QLatin1String("landscape") ? 1 : 0);
    const OpenCell parameterCell = report.id == d->filledFor ? takeOpenCell(d->parameters)
                                   : report.id == d->kept.report ? d->kept.parameterCell
                                                                 : OpenCell{};
    populateSources(report);
    reopenCell(d->parameters, parameterCell);
    populateSchedules(report);
    // Filled again for the report shown (a picture came down), or for one loaded again (a
    // reload, an undo): what was picked on its layout and typed in the pane stays.
    Private::Place resumed;
    if (report.id == d->filledFor)
        d->holdPane(resumed);
    else if (report.id == d->kept.report)
        resumed = std::exchange(d->kept, {});
    d->filledFor = report.id;
    d->filledIn = d->assetsRoot;
    ReportData *live = &d->module.reports[d->current];
    d->canvas->setReport(live);
    d->dock->setSelected({});
    d->dock->setReport(live->id);
    // Loaded again (another designer's save, an undo), the report keeps what was picked on its
    // layout, and typing in the pane goes on.
    d->canvas->pickAgain(resumed.picks);
    d->dock->resumeTyping(resumed.typing);
    refreshRunHistory();
    updateGroupButtons();
    d->populating = was;
}

void ReportEditorWidget::syncCurrentReport()
{
    if (!hasCurrentReport())
        return;
    ReportData &report = d->module.reports[d->current];
    // Stored line ends of another system are the text's own: written back only when it was edited.
    if (const QString held = ui::wholePlainText(d->description); held != ui::plainTextAsHeld(report.description))
        report.description = held;
    report.format = reportFormatForIndex(d->format->currentIndex());
    report.pageSize = reportPageSizeForIndex(d->pageSize->currentIndex());
    report.orientation = d->orientation->currentIndex() == 1 ? QStringLiteral("landscape") : QStringLiteral("portrait");
    syncSources(report);
    syncSchedules(report);
}

void ReportEditorWidget::emitModule()
{
    recordStep();
    emit moduleChanged(module());
}

QJsonObject ReportEditorWidget::historyState() const
{
    QJsonObject state = reportingConfigToJson(module());
    // A report unchanged since the last step is that step's own copy (shared, not copied), so a
    // step holds only what it changed, however large the module.
    const QString reportsKey = QStringLiteral("reports");
    const QString idKey = QStringLiteral("id");
    QHash<QString, QJsonObject> earlier;
    for (const QJsonValue &value : d->recorded.value(kModuleKey).toObject().value(reportsKey).toArray())
        earlier.insert(value.toObject().value(idKey).toString(), value.toObject());
    QJsonArray reports = state.value(reportsKey).toArray();
    for (qsizetype i = 0; i < reports.size(); ++i) {
        const auto it = earlier.constFind(reports.at(i).toObject().value(idKey).toString());
        if (it != earlier.cend() && *it == reports.at(i).toObject())
            reports.replace(i, *it);
    }
    state.insert(reportsKey, reports);
    return {{kModuleKey, state}, {kShownKey, hasCurrentReport() ? d->module.reports.at(d->current).id : QString()}};
}

void ReportEditorWidget::recordStep()
{
    const QJsonObject now = historyState();
    QJsonObject before = std::exchange(d->recorded, now);
    // Layout edits are steps of their own commands already; a replayed step is on the stack.
    if (!d->undoStack || d->layoutCommit || d->replaying || now.value(kModuleKey) == before.value(kModuleKey))
        return;
    const QString reports = QStringLiteral("reports");
    const StepText step = describeStep(before.value(kModuleKey).toObject().value(reports).toArray(),
                                       now.value(kModuleKey).toObject().value(reports).toArray());
    // Undone, the step shows the report it changed.
    if (!step.reportId.isEmpty())
        before.insert(kShownKey, step.reportId);
    QPointer<ReportEditorWidget> self(this);
    d->undoStack->push(new ReportEditStep(
        step.text, before, now,
        [self](const QJsonObject &from, const QJsonObject &target) {
            if (self)
                self->replayStep(from, target);
        },
        step.mergeKey));
}

void ReportEditorWidget::replayStep(const QJsonObject &from, const QJsonObject &target)
{
    const int tab = d->tabs->currentIndex();
    d->replaying = true;
    setModule(reportingConfigFromJson(ReportEditStep::merged(reportingConfigToJson(module()),
                                                             from.value(kModuleKey).toObject(),
                                                             target.value(kModuleKey).toObject())));
    // The report the step was taken on is shown, on the tab that was open.
    const int shown = reportIndexById(d->module, target.value(kShownKey).toString());
    if (shown > 0)
        setCurrentReportIndex(shown);
    // What was kept of a report the step does not show is not for a later opening of it.
    d->kept = {};
    d->tabs->setCurrentIndex(tab);
    emitModule();
    d->replaying = false;
}

void ReportEditorWidget::commitEdits()
{
    if (d->populating)
        return;
    guardDataSourceLoop();
    syncCurrentReport();
    if (d->canvas)
        d->canvas->syncLiveTags();
    emitModule();
}

void ReportEditorWidget::onAddReport(const QString &folderPath)
{
    const QString proposal = folderPath.isEmpty() ? tr("New report") : folderPath + QStringLiteral("/") + tr("New report");
    const Asked asked = askedHere();
    ui::askTextThen(this, QStringLiteral("newReportDialog"), tr("New report"), tr("Report name:"), proposal,
                    [this, asked](const QString &typed) {
                        // Another project opened meanwhile: the report is not its to have.
                        if (stillHere(asked))
                            addReport(typed.trimmed());
                    });
}

void ReportEditorWidget::addReport(const QString &name)
{
    if (name.isEmpty())
        return;
    for (const ReportData &report : std::as_const(d->module.reports))
        if (reportNamesClash(report.name, name)) {
            ui::openMessage(this, QMessageBox::Warning, tr("Duplicate name"),
                            tr("A report named \"%1\" already exists.").arg(kestornet::shownTypedValue(name)),
                            QStringLiteral("reportRefusedBox"));
            return;
        }
    clearReportPointers();
    d->module.reports.append(newReport(name));
    d->populating = true;
    d->selector->addItem(name);
    d->populating = false;
    d->deleteButton->setEnabled(true);
    d->renameButton->setEnabled(true);
    setCurrentReportIndex(int(d->module.reports.size()) - 1);
    emitModule();
}

void ReportEditorWidget::onDeleteReport()
{
    if (!hasCurrentReport())
        return;
    const QString id = d->module.reports.at(d->current).id;
    const QString name = d->module.reports.at(d->current).name;
    const Asked asked = askedHere();
    ui::openMessage(this, QMessageBox::Question, tr("Delete report"), tr("Delete report \"%1\"?").arg(name),
                    QStringLiteral("reportDeleteQuestion"), QMessageBox::Yes | QMessageBox::No, QMessageBox::No,
                    [this, asked, id, name](QMessageBox::StandardButton answer) {
                        if (answer == QMessageBox::Yes
                            && stillOpen(asked, id, tr("Report \"%1\" is no longer open: it was not deleted.").arg(name)))
                            deleteCurrentReport();
                    });
}

void ReportEditorWidget::deleteCurrentReport()
{
    clearReportPointers();
    const int removed = d->current;
    d->module.reports.removeAt(removed);
    d->populating = true;
    d->selector->removeItem(removed);
    d->populating = false;
    const bool any = !d->module.reports.isEmpty();
    d->deleteButton->setEnabled(any);
    d->renameButton->setEnabled(any);
    d->current = -1;
    d->currentSchedule = -1;
    if (any) {
        d->populating = true;
        d->selector->setCurrentIndex(0);
        d->populating = false;
        selectReport(0);
    } else {
        showReportTabs(false);
    }
    emitModule();
}

ReportEditorWidget::Asked ReportEditorWidget::askedHere() const
{
    return {d->baseUrl, d->projectName};
}

bool ReportEditorWidget::stillHere(const Asked &asked) const
{
    return asked.baseUrl == d->baseUrl && asked.projectName == d->projectName;
}

bool ReportEditorWidget::stillOpen(const Asked &asked, const QString &id, const QString &notOpen)
{
    // The engineer answers when they like, and a reload may have rebuilt the module meanwhile, or
    // another project opened: the answer is only for the report it named, in its project. Ids
    // are no proof alone: a copied project holds the same ones.
    if (stillHere(asked) && hasCurrentReport() && d->module.reports.at(d->current).id == id)
        return true;
    emit statusMessage(notOpen);
    return false;
}

void ReportEditorWidget::onRenameReport()
{
    if (!hasCurrentReport())
        return;
    const QString id = d->module.reports.at(d->current).id;
    const QString shown = d->module.reports.at(d->current).name;
    const Asked asked = askedHere();
    ui::askTextThen(this, QStringLiteral("renameReportDialog"), tr("Rename report"), tr("New name:"), shown,
                    [this, asked, id, shown](const QString &typed) {
                        if (stillOpen(asked, id, tr("Report \"%1\" is no longer open: it was not renamed.").arg(shown)))
                            renameCurrentReport(typed.trimmed());
                    });
}

void ReportEditorWidget::renameCurrentReport(const QString &name)
{
    // The name as it is now: a reload may have renamed it while the prompt was up.
    const QString current = d->module.reports.at(d->current).name;
    if (name.isEmpty() || name == current)
        return;
    for (qsizetype i = 0; i < d->module.reports.size(); ++i)
        if (i != d->current && reportNamesClash(d->module.reports.at(i).name, name)) {
            ui::openMessage(this, QMessageBox::Warning, tr("Duplicate name"),
                            tr("A report named \"%1\" already exists.").arg(kestornet::shownTypedValue(name)),
                            QStringLiteral("reportRefusedBox"));
            return;
        }
    d->module.reports[d->current].name = name;
    d->populating = true;
    d->selector->setItemText(d->current, name);
    d->populating = false;
    emitModule();
}

void ReportEditorWidget::setKestorContext(const QString &baseUrl, const QString &token, const QString &projectName)
{
    d->baseUrl = baseUrl;
    d->token = token;
    d->projectName = projectName;
    d->connected = !baseUrl.trimmed().isEmpty();
    updateRenderButtons();
    syncAssets();
    refreshRunHistory();
}

void ReportEditorWidget::setTagClient(KestorTagClient *client)
{
    d->tagClient = client;
}

void ReportEditorWidget::setUndoStack(QUndoStack *stack)
{
    d->undoStack = stack;
    if (d->canvas)
        d->canvas->setUndoStack(stack);
}

void ReportEditorWidget::setLiveGatewayUrls(const QStringList &urls, const QString &token)
{
    if (d->canvas)
        d->canvas->setKestorUrls(urls, token);
}

void ReportEditorWidget::setAssetsRoot(const QString &assetFolder)
{
    if (d->canvas)
        d->canvas->setAssetsDir(assetFolder);
    if (d->dock)
        d->dock->setAssetsDir(assetFolder);
    d->assetsRoot = assetFolder;
    syncAssets();
}

void ReportEditorWidget::syncAssets()
{
    if (!d->assets || d->baseUrl.isEmpty() || d->projectName.isEmpty() || d->assetsRoot.isEmpty())
        return;
    d->assets->setContext(d->baseUrl, d->token, d->projectName, d->assetsRoot);
    d->assets->sync();
}

bool ReportEditorWidget::hasPendingAssetUploads() const
{
    return d->assets && d->assets->hasPendingUploads();
}

QHash<QString, QString> ReportEditorWidget::refusedAssetUploads() const
{
    return d->assets ? d->assets->refusedUploads() : QHash<QString, QString>();
}

ReportShapePalette *ReportEditorWidget::shapePalette() const
{
    return d->palette;
}

ReportLayoutPropertyDock *ReportEditorWidget::propertyDock() const
{
    return d->dock;
}

ReportLayoutCanvas *ReportEditorWidget::layoutCanvas() const
{
    return d->canvas;
}

ReportAssetClient *ReportEditorWidget::assetClient() const
{
    return d->assets;
}

} // namespace ostrel::tessan
