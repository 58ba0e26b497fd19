// The Schedule and Distribution tabs of the report editor.
#include "reports/ReportEditorPrivate.h"

#include "ostrel/net/GatewayReplies.h"
#include "ostrel/widgets/ModalPrompts.h"
#include "reports/ReportEditorRules.h"

#include "ostrel/widgets/UiFactories.h"
#include "ostrel/widgets/WholeTexts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace ostrel::tessan {

namespace {

// The length matters as well as the content: loadScheduleIntoControls() treats combo entries
// beyond this count as a zone added for one schedule and removes them.
const QStringList &scheduleZones()
{
    static const QStringList zones{QStringLiteral("UTC"),
                                   QStringLiteral("America/New_York"),
                                   QStringLiteral("America/Chicago"),
                                   QStringLiteral("America/Denver"),
                                   QStringLiteral("America/Los_Angeles"),
                                   QStringLiteral("Europe/London"),
                                   QStringLiteral("Europe/Paris"),
                                   QStringLiteral("Asia/Tokyo"),
                                   QStringLiteral("Australia/Sydney")};
    return zones;
}

QWidget *infoBanner(const QString &text, QWidget *parent)
{
    QFrame *card = ui::card(parent);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(12, 8, 12, 8);
    QLabel *hint = ui::hint(text, card);
    ui::setState(hint, "accent");
    layout->addWidget(hint);
    return card;
}

// Adds the colon itself, so labels are passed without one. The fixed label width lines up controls
// even across the Simple and Advanced panels, which have layouts of their own, and the trailing
// stretch keeps a control from filling the row.
void formRow(QVBoxLayout *page, QWidget *parent, const QString &label, QWidget *control)
{
    auto *row = new QHBoxLayout;
    auto *name = new QLabel(label + QLatin1Char(':'), parent);
    ui::setRole(name, "hint");
    name->setFixedWidth(110);
    name->setBuddy(control);
    row->addWidget(name);
    row->addWidget(control);
    row->addStretch(1);
    page->addLayout(row);
}

QVBoxLayout *tabPage(QWidget *page)
{
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    return layout;
}

// A filled circle marks an enabled schedule and a hollow one a disabled schedule, so Monday at
// 08:00 switched on reads "●  0 8 * * 1".
QString scheduleEntryText(const ReportSchedule &schedule)
{
    return QStringLiteral("%1  %2").arg(schedule.enabled ? QStringLiteral("\u25CF") : QStringLiteral("\u25CB"),
                                        schedule.cronExpression.isEmpty() ? QStringLiteral("(no cron)")
                                                                          : schedule.cronExpression);
}

// A press that leaves the focus in an override cell (the Reports menu's entry) finds its editor
// open: what it holds goes into the cell before the table shows another schedule.
void keepTypedCell(QTableWidget *table)
{
    const OpenCell open = takeOpenCell(table);
    QTableWidgetItem *item = open.row >= 0 ? table->item(open.row, open.column) : nullptr;
    if (!item)
        return;
    // Writing the item would emit cellChanged and run commitEdits() in the middle of the caller's
    // work. The caller stores the schedule itself right afterwards.
    const QSignalBlocker quiet(table);
    item->setText(open.typed);
}

} // namespace

// Builds the controls first and connects them last. Filling the mode combo already emits
// currentIndexChanged, which with an earlier connection would run onScheduleModeChanged() before
// the panels it shows and hides exist.
QWidget *ReportEditorWidget::buildScheduleTab()
{
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("reportScheduleTab"));
    QVBoxLayout *layout = tabPage(page);
    layout->addWidget(infoBanner(
        tr("ℹ  A report may have multiple schedules — each fires independently on its own cron expression. The Kestor "
           "gateway renders and delivers per the Distribution tab whenever a schedule below is enabled and due. The "
           "gateway must be running for scheduled runs to fire. Use Preview / Export to render on demand."),
        page));
    layout->addWidget(ui::sectionHeader(tr("Schedules"), page));
    d->scheduleList = new QListWidget(page);
    d->scheduleList->setObjectName(QStringLiteral("reportScheduleList"));
    d->scheduleList->setMaximumHeight(110);
    layout->addWidget(d->scheduleList);
    auto *listButtons = new QHBoxLayout;
    QPushButton *add = ui::secondaryButton(tr("Add schedule"), page);
    add->setObjectName(QStringLiteral("reportScheduleAdd"));
    d->removeSchedule = ui::dangerButton(tr("Remove schedule"), page);
    d->removeSchedule->setObjectName(QStringLiteral("reportScheduleRemove"));
    d->removeSchedule->setEnabled(false);
    listButtons->addWidget(add);
    listButtons->addWidget(d->removeSchedule);
    listButtons->addStretch(1);
    layout->addLayout(listButtons);
    layout->addWidget(ui::hairline(page));

    d->scheduleEnabled = new QCheckBox(tr("Enable scheduled execution"), page);
    d->scheduleEnabled->setObjectName(QStringLiteral("reportScheduleEnabled"));
    layout->addWidget(d->scheduleEnabled);
    d->scheduleMode = new QComboBox(page);
    d->scheduleMode->setObjectName(QStringLiteral("reportScheduleMode"));
    // Index 0 is Simple and 1 is Advanced; loading, storing and onScheduleModeChanged() test these
    // numbers, not the translated texts.
    d->scheduleMode->addItems({tr("Simple"), tr("Advanced")});
    formRow(layout, page, tr("Mode"), d->scheduleMode);

    d->simplePanel = new QWidget(page);
    d->simplePanel->setObjectName(QStringLiteral("reportScheduleSimple"));
    auto *simple = new QVBoxLayout(d->simplePanel);
    simple->setContentsMargins(0, 0, 0, 0);
    d->frequency = new QComboBox(d->simplePanel);
    d->frequency->setObjectName(QStringLiteral("reportScheduleFrequency"));
    // The combo's index is handed straight to cronOfSimpleSchedule(), so the items must keep the
    // order of scheduleFrequencies().
    d->frequency->addItems(scheduleFrequencies());
    d->time = new QTimeEdit(QTime(8, 0), d->simplePanel);
    d->time->setObjectName(QStringLiteral("reportScheduleTime"));
    d->time->setDisplayFormat(QStringLiteral("hh:mm AP"));
    d->time->setToolTip(tr("Time of day for daily / weekly / monthly schedules"));
    auto *simpleLayout = new QVBoxLayout;
    formRow(simpleLayout, d->simplePanel, tr("Frequency"), d->frequency);
    formRow(simpleLayout, d->simplePanel, tr("Time"), d->time);
    simple->addLayout(simpleLayout);
    layout->addWidget(d->simplePanel);

    d->advancedPanel = new QWidget(page);
    d->advancedPanel->setObjectName(QStringLiteral("reportScheduleAdvanced"));
    auto *advanced = new QVBoxLayout(d->advancedPanel);
    advanced->setContentsMargins(0, 0, 0, 0);
    d->cron = new QLineEdit(d->advancedPanel);
    d->cron->setObjectName(QStringLiteral("reportScheduleCron"));
    d->cron->setPlaceholderText(tr("e.g. 0 8 * * 1"));
    d->cron->setToolTip(tr("Cron format: min  hour  day  month  weekday\nExample: 0 8 * * 1  = Every Monday at 08:00"));
    formRow(advanced, d->advancedPanel, tr("Cron expression"), d->cron);
    d->cronStatus = new QLabel(d->advancedPanel);
    d->cronStatus->setObjectName(QStringLiteral("reportScheduleCronStatus"));
    ui::setRole(d->cronStatus, "hint");
    ui::setState(d->cronStatus, "accent");
    advanced->addWidget(d->cronStatus);
    QFrame *reference = ui::card(d->advancedPanel);
    auto *referenceLayout = new QVBoxLayout(reference);
    referenceLayout->addWidget(ui::sectionHeader(tr("Cron quick reference"), reference));
    for (const char *line : {"0 8 * * 1      — Every Monday at 08:00", "0 6 * * 1-5   — Weekdays at 06:00",
                             "0 0 1 * *      — First day of month at midnight", "*/15 * * * *  — Every 15 minutes",
                             "0 8,16 * * *  — Daily at 08:00 and 16:00"}) {
        // The literals are plain char strings holding an em dash, hence the explicit UTF-8
        // decoding. Wrapping is off so that each expression stays on one line with its meaning.
        QLabel *text = ui::hint(QString::fromUtf8(line), reference);
        text->setWordWrap(false);
        text->setFont(QFont(QStringLiteral("Geist Mono"), 8));
        referenceLayout->addWidget(text);
    }
    advanced->addWidget(reference);
    // Matches the mode combo, which starts at Simple. No signal has been connected yet to hide the
    // panel.
    d->advancedPanel->hide();
    layout->addWidget(d->advancedPanel);

    d->timezone = new QComboBox(page);
    d->timezone->setObjectName(QStringLiteral("reportScheduleTimezone"));
    d->timezone->addItems(scheduleZones());
    d->timezone->setEditable(false);
    formRow(layout, page, tr("Timezone"), d->timezone);

    layout->addSpacing(8);
    layout->addWidget(ui::sectionHeader(tr("Parameter overrides"), page));
    layout->addWidget(ui::hint(tr("Use {now}, {today}, {weekStart}, {monthStart}, {yearStart} for dynamic values."), page));
    d->overrides = new QTableWidget(0, 2, page);
    d->overrides->setObjectName(QStringLiteral("reportScheduleOverrides"));
    d->overrides->setHorizontalHeaderLabels({tr("Parameter name"), tr("Value / Expression")});
    d->overrides->horizontalHeader()->setStretchLastSection(true);
    d->overrides->verticalHeader()->setVisible(false);
    d->overrides->setSelectionBehavior(QAbstractItemView::SelectRows);
    // A value may be an expression of any length: a cell's editor takes it whole.
    d->overrides->setItemDelegate(new ui::WholeTextDelegate(d->overrides));
    d->overrides->setMaximumHeight(150);
    layout->addWidget(d->overrides);
    auto *overrideButtons = new QHBoxLayout;
    QPushButton *addOverride = ui::secondaryButton(tr("Add"), page);
    addOverride->setObjectName(QStringLiteral("reportScheduleOverrideAdd"));
    QPushButton *removeOverride = ui::secondaryButton(tr("Remove"), page);
    removeOverride->setObjectName(QStringLiteral("reportScheduleOverrideRemove"));
    overrideButtons->addWidget(addOverride);
    overrideButtons->addWidget(removeOverride);
    overrideButtons->addStretch(1);
    layout->addLayout(overrideButtons);
    layout->addStretch(1);

    connect(d->scheduleList, &QListWidget::currentRowChanged, this, &ReportEditorWidget::onScheduleSelectionChanged);
    connect(add, &QPushButton::clicked, this, &ReportEditorWidget::onAddSchedule);
    connect(d->removeSchedule, &QPushButton::clicked, this, &ReportEditorWidget::onRemoveSchedule);
    connect(d->scheduleEnabled, &QCheckBox::toggled, this, &ReportEditorWidget::commitEdits);
    // The cron field goes through onCronChanged() instead of straight to commitEdits(), so the
    // status line is brought up to date before the edit is committed.
    connect(d->cron, &QLineEdit::textChanged, this, &ReportEditorWidget::onCronChanged);
    connect(d->timezone, &QComboBox::currentTextChanged, this, &ReportEditorWidget::commitEdits);
    connect(d->scheduleMode, &QComboBox::currentIndexChanged, this, &ReportEditorWidget::onScheduleModeChanged);
    connect(d->frequency, &QComboBox::currentIndexChanged, this, &ReportEditorWidget::commitEdits);
    connect(d->time, &QTimeEdit::timeChanged, this, &ReportEditorWidget::commitEdits);
    connect(d->overrides, &QTableWidget::cellChanged, this, &ReportEditorWidget::commitEdits);
    // Each setItem() emits cellChanged, so the row is filled with the populating flag raised and
    // one commitEdits() follows when both cells exist. The old flag value is put back, not simply
    // cleared, so that an outer fill would stay marked. The blank row adds no parameter until it
    // has a name.
    connect(addOverride, &QPushButton::clicked, this, [this] {
        const bool was = d->populating;
        d->populating = true;
        const int row = d->overrides->rowCount();
        d->overrides->insertRow(row);
        d->overrides->setItem(row, 0, new QTableWidgetItem());
        d->overrides->setItem(row, 1, new QTableWidgetItem());
        d->populating = was;
        commitEdits();
    });
    connect(removeOverride, &QPushButton::clicked, this, [this] {
        const int row = d->overrides->currentRow();
        if (row < 0)
            return;
        d->overrides->removeRow(row);
        // Removing a row does not emit cellChanged, so the commit has to be made by hand.
        commitEdits();
    });
    return page;
}

// The recipient list is itself the working copy: syncSchedules() reads the addresses back from its
// items, and text still in the entry field does not count. The list has no change signal connected
// here, so onAddEmail() and onRemoveEmail() commit by themselves, while the path field commits on
// each change of its text.
QWidget *ReportEditorWidget::buildDistributionTab()
{
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("reportDistributionTab"));
    QVBoxLayout *layout = tabPage(page);
    layout->addWidget(infoBanner(
        tr("ℹ  When the report runs on schedule, the Kestor gateway emails it to the recipients below and writes it to the "
           "file path. Email delivery requires SMTP to be configured on the gateway; file output is written relative to "
           "the gateway host."),
        page));
    layout->addWidget(ui::sectionHeader(tr("Email recipients"), page));
    layout->addWidget(ui::hint(tr("Report is emailed to these addresses each time it runs on schedule."), page));
    d->recipients = new QListWidget(page);
    d->recipients->setObjectName(QStringLiteral("reportEmailList"));
    d->recipients->setMaximumHeight(120);
    layout->addWidget(d->recipients);
    auto *entryRow = new QHBoxLayout;
    entryRow->setSpacing(6);
    d->recipientEntry = new QLineEdit(page);
    d->recipientEntry->setObjectName(QStringLiteral("reportEmailEntry"));
    d->recipientEntry->setPlaceholderText(QStringLiteral("operator@plant.example"));
    QPushButton *add = ui::secondaryButton(tr("Add"), page);
    add->setObjectName(QStringLiteral("reportEmailAdd"));
    QPushButton *remove = ui::secondaryButton(tr("Remove"), page);
    remove->setObjectName(QStringLiteral("reportEmailRemove"));
    entryRow->addWidget(d->recipientEntry, 1);
    entryRow->addWidget(add);
    entryRow->addWidget(remove);
    layout->addLayout(entryRow);
    layout->addSpacing(16);
    layout->addWidget(ui::sectionHeader(tr("File output path"), page));
    layout->addWidget(ui::hint(tr("Optional: report is also written to this path inside the gateway's report-output folder "
                                  "when it runs. Use a relative path; an absolute path outside the folder is refused."),
                               page));
    d->filePath = new QLineEdit(page);
    d->filePath->setObjectName(QStringLiteral("reportFilePath"));
    d->filePath->setPlaceholderText(QStringLiteral("daily/{name}_{date}.pdf"));
    layout->addWidget(d->filePath);
    layout->addStretch(1);
    connect(add, &QPushButton::clicked, this, &ReportEditorWidget::onAddEmail);
    connect(d->recipientEntry, &QLineEdit::returnPressed, this, &ReportEditorWidget::onAddEmail);
    connect(remove, &QPushButton::clicked, this, &ReportEditorWidget::onRemoveEmail);
    connect(d->filePath, &QLineEdit::textChanged, this, &ReportEditorWidget::commitEdits);
    return page;
}

// Fills both tabs in one of three ways. The report already in the controls keeps its schedule and
// cursors; a report whose place was put aside in d->kept gets that place back; any other starts at
// its first schedule. What is to survive is read from the widgets before they are refilled, and
// put back afterwards.
void ReportEditorWidget::populateSchedules(const ReportData &report)
{
    // Clears the list's current row, which is set again further down once the schedule to show is
    // known.
    rebuildScheduleList();
    // Filled again for the report shown, the schedule being edited stays in the controls, and the
    // fields being typed in keep their cursors.
    const bool again = report.id == d->filledFor;
    const bool kept = !again && report.id == d->kept.report;
    int shown = again ? d->currentSchedule : kept ? d->kept.schedule : -1;
    // Read before loading, because setText() moves the cursor to the end of the field.
    const int cronAt = shown < 0 ? -1 : again ? d->cron->cursorPosition() : d->kept.cronCursor;
    const int pathAt = again ? d->filePath->cursorPosition() : kept ? d->kept.pathCursor : -1;
    // The remembered position may no longer exist. With position 2 and only two schedules left,
    // the place is dropped and the first schedule is shown, or none if the report has no
    // schedules.
    if (shown < 0 || shown >= report.schedules.size())
        shown = -1;
    d->currentSchedule = shown >= 0 ? shown : report.schedules.isEmpty() ? -1 : 0;
    // Must come before the load, which empties the override table and with it any open cell
    // editor. When the remembered schedule is gone, an empty OpenCell is used so that its typed
    // text does not land in another schedule's row.
    const OpenCell overrideCell = shown < 0 ? OpenCell{} : again ? takeOpenCell(d->overrides) : d->kept.overrideCell;
    // Without a schedule, a default one is loaded so that the controls do not go on showing the
    // previous report's values.
    loadScheduleIntoControls(d->currentSchedule >= 0 ? report.schedules.at(d->currentSchedule) : ReportSchedule(), shown >= 0);
    if (shown >= 0 && cronAt >= 0)
        d->cron->setCursorPosition(cronAt);
    reopenCell(d->overrides, overrideCell);
    {
        // Unblocked, the new row would run onScheduleSelectionChanged(), which stores the controls
        // and loads them a second time.
        const QSignalBlocker blocker(d->scheduleList);
        d->scheduleList->setCurrentRow(d->currentSchedule);
    }
    // The blocked signal would have updated this button, so it is set directly.
    d->removeSchedule->setEnabled(d->currentSchedule >= 0);
    d->recipients->clear();
    d->recipients->addItems(report.distribution.emailRecipients);
    // Set, a field forgets its own undo history: only what it showed already keeps it.
    if (!(again || kept) || d->filePath->text() != report.distribution.filePath)
        d->filePath->setText(report.distribution.filePath);
    if (pathAt >= 0)
        d->filePath->setCursorPosition(pathAt);
}

// The way back from populateSchedules(): the report passed in must be the one the controls show,
// since nothing here compares ids. With no schedule selected, or an index past the end, the
// schedules are left alone, but the recipients and the path are still taken over.
void ReportEditorWidget::syncSchedules(ReportData &report)
{
    if (d->currentSchedule >= 0 && d->currentSchedule < report.schedules.size())
        storeScheduleFromControls(report.schedules[d->currentSchedule]);
    QStringList recipients;
    for (int i = 0; i < d->recipients->count(); ++i)
        recipients << d->recipients->item(i)->text();
    report.distribution.emailRecipients = recipients;
    // Stored as it came while it shows so: another edit writes nothing new into it.
    if (d->filePath->text() != report.distribution.filePath)
        report.distribution.filePath = d->filePath->text().trimmed();
}

// Refills the list from the current report but neither selects a row nor changes
// d->currentSchedule. Callers set the row afterwards, under a signal blocker.
void ReportEditorWidget::rebuildScheduleList()
{
    {
        // clear() changes the current row. Unblocked, onScheduleSelectionChanged() would store the
        // controls under d->currentSchedule; after a removal that index already belongs to a
        // neighbour, which would be overwritten with the removed schedule's values.
        const QSignalBlocker blocker(d->scheduleList);
        d->scheduleList->clear();
        if (hasCurrentReport())
            for (const ReportSchedule &schedule : d->module.reports.at(d->current).schedules)
                d->scheduleList->addItem(scheduleEntryText(schedule));
    }
    d->removeSchedule->setEnabled(d->scheduleList->currentRow() >= 0);
}

// Shows one schedule in all the controls. The populating flag is up throughout, because the
// setters emit the same signals as a user's edits; its earlier value is restored at the end, so
// the function can run inside another fill. Pass shownAlready only when the controls already hold
// this schedule, as it lets an unchanged cron field keep its undo history.
void ReportEditorWidget::loadScheduleIntoControls(const ReportSchedule &schedule, bool shownAlready)
{
    const bool was = d->populating;
    d->populating = true;
    d->scheduleEnabled->setChecked(schedule.enabled);
    // The same schedule's text again leaves the cursor and the field's own history where they are;
    // another schedule's starts with a history of its own.
    if (!shownAlready || d->cron->text() != schedule.cronExpression)
        d->cron->setText(schedule.cronExpression);
    // Called directly because the text may not have been set, or may equal the old one, and then
    // textChanged is not emitted. The status line would otherwise still describe another schedule.
    onCronChanged(d->cron->text());
    // A zone outside the offered nine shows as one more entry and goes back unchanged.
    while (d->timezone->count() > scheduleZones().size())
        d->timezone->removeItem(d->timezone->count() - 1);
    // A zone such as Asia/Seoul becomes the tenth entry at index 9, and the loop above takes it
    // out again when the next schedule is loaded. Without the entry, the combo could not select
    // the zone and storing would replace it.
    if (d->timezone->findText(schedule.timezone) < 0)
        d->timezone->addItem(schedule.timezone);
    d->timezone->setCurrentText(schedule.timezone);
    // The mode is not stored but derived from the expression: "0 8 * * 1" opens in Simple, "0 8 *
    // * 1-5" in Advanced.
    const std::optional<SimpleSchedule> simple = simpleScheduleOf(schedule.cronExpression);
    if (simple) {
        d->scheduleMode->setCurrentIndex(0);
        d->frequency->setCurrentIndex(simple->frequency);
        // The 15-minute and hourly forms have no time, so the time field keeps what it showed
        // before.
        if (simple->time)
            d->time->setTime(*simple->time);
    } else {
        d->scheduleMode->setCurrentIndex(1);
    }
    // Set here as well as in onScheduleModeChanged(), because choosing the index that is already
    // current emits no signal.
    d->simplePanel->setVisible(bool(simple));
    d->advancedPanel->setVisible(!simple);
    d->overrides->setRowCount(0);
    // The parameters are a QMap, so the rows appear sorted by name whatever order they were typed
    // in.
    for (auto it = schedule.parameters.cbegin(); it != schedule.parameters.cend(); ++it) {
        const int row = d->overrides->rowCount();
        d->overrides->insertRow(row);
        d->overrides->setItem(row, 0, new QTableWidgetItem(it.key()));
        d->overrides->setItem(row, 1, new QTableWidgetItem(it.value()));
    }
    d->populating = was;
}

// Writes the controls back into the schedule they were loaded from. The enabled flag and the zone
// are copied outright; the expression and the parameters are compared first, because their shown
// form can differ from the stored one without any edit.
void ReportEditorWidget::storeScheduleFromControls(ReportSchedule &schedule)
{
    schedule.enabled = d->scheduleEnabled->isChecked();
    schedule.timezone = d->timezone->currentText();
    // What the controls show as it was stored stays as stored (00 08 * * 1 is not rewritten
    // 0 8 * * 1, nor a value's blanks cut) when another field of the report is edited.
    if (d->scheduleMode->currentIndex() == 1) {
        // The untrimmed text is compared, so merely showing an expression with outer blanks does
        // not count as an edit. Once the text differs, the trimmed form is stored.
        if (d->cron->text() != schedule.cronExpression)
            schedule.cronExpression = d->cron->text().trimmed();
    } else {
        // Both sides are compared in the form the Simple controls produce. A stored "00 08 * * 1"
        // is read as Monday at 08:00 and written as "0 8 * * 1", which equals what is shown, so
        // the stored text stays. An expression with no Simple form is replaced.
        const QString shown = cronOfSimpleSchedule(d->frequency->currentIndex(), d->time->time());
        const std::optional<SimpleSchedule> stored = simpleScheduleOf(schedule.cronExpression);
        // For the forms without a time, the field's own time stands in. It has no effect on the
        // result, since cronOfSimpleSchedule() ignores it for them.
        if (!stored || cronOfSimpleSchedule(stored->frequency, stored->time.value_or(d->time->time())) != shown)
            schedule.cronExpression = shown;
    }
    // The cells as they stand decide whether anything was edited (a value whose blanks alone were
    // cut is an edit); an edit stores names and values trimmed, rows without a name left out, the
    // later of two rows of one name kept.
    QMap<QString, QString> shown;
    // Two maps are built: one of the raw cells, used only for the comparison, and this one of
    // trimmed entries to store. If "5" is stored and the cell holds "5 ", the raw map differs and
    // "5" is written again. A new blank row makes the raw maps differ too, yet adds nothing here.
    QMap<QString, QString> parameters;
    for (int row = 0; row < d->overrides->rowCount(); ++row) {
        // A cell that was never given an item returns null and counts as empty.
        const QString name = d->overrides->item(row, 0) ? d->overrides->item(row, 0)->text() : QString();
        const QString value = d->overrides->item(row, 1) ? d->overrides->item(row, 1)->text() : QString();
        shown.insert(name, value);
        if (!name.trimmed().isEmpty())
            parameters.insert(name.trimmed(), value.trimmed());
    }
    if (shown != schedule.parameters)
        schedule.parameters = parameters;
}

// The button is updated even while the controls are being filled; the rest is for a change of row
// by the user.
void ReportEditorWidget::onScheduleSelectionChanged(int row)
{
    d->removeSchedule->setEnabled(row >= 0);
    if (d->populating || !hasCurrentReport())
        return;
    ReportData &report = d->module.reports[d->current];
    // At this point the controls still show the schedule being left and d->currentSchedule still
    // names it. Moving the index first would store its values into the newly chosen schedule.
    if (d->currentSchedule >= 0 && d->currentSchedule < report.schedules.size())
        storeScheduleFromControls(report.schedules[d->currentSchedule]);
    // A row of -1 is taken over as well. The controls then keep their values, but syncSchedules()
    // no longer stores them anywhere.
    d->currentSchedule = row;
    if (row >= 0 && row < report.schedules.size())
        loadScheduleIntoControls(report.schedules.at(row));
}

// Runs both for a user's choice and while a schedule is being loaded. Going to Simple reads
// nothing from the cron field: the frequency and time stand as they are, and storing writes their
// expression.
void ReportEditorWidget::onScheduleModeChanged(int index)
{
    d->simplePanel->setVisible(index == 0);
    d->advancedPanel->setVisible(index != 0);
    // A user who turns to Advanced starts from the Simple choice, so Weekly – Monday at 08:00 puts
    // "0 8 * * 1" in the field, replacing what it held. While loading, this is skipped, or the
    // loaded expression would be lost.
    if (index != 0 && !d->populating)
        d->cron->setText(cronOfSimpleSchedule(d->frequency->currentIndex(), d->time->time()));
    // Needed even after the setText() above, which emits nothing if the field already held that
    // text.
    commitEdits();
}

// Validity only decides the text and colour of the status line. The edit is committed either way,
// and storeScheduleFromControls() does not check the expression, so a half-typed one can be
// stored.
void ReportEditorWidget::onCronChanged(const QString &text)
{
    if (!d->cronStatus)
        return;
    bool valid = false;
    const QString status = cronStatusText(text, &valid);
    d->cronStatus->setText(status);
    // An empty status means an empty field, which is shown as neither success nor error.
    ui::setState(d->cronStatus, status.isEmpty() ? nullptr : valid ? "success" : "error");
    commitEdits();
}

void ReportEditorWidget::onAddSchedule()
{
    if (!hasCurrentReport())
        return;
    ReportData &report = d->module.reports[d->current];
    // Must run before the store below, which reads the table's items and would miss text still in
    // an open cell editor.
    keepTypedCell(d->overrides);
    // Saves the schedule being left while d->currentSchedule still points at it; loading the new
    // one overwrites the controls.
    if (d->currentSchedule >= 0 && d->currentSchedule < report.schedules.size())
        storeScheduleFromControls(report.schedules[d->currentSchedule]);
    report.schedules.append(ReportSchedule());
    d->currentSchedule = int(report.schedules.size()) - 1;
    rebuildScheduleList();
    loadScheduleIntoControls(report.schedules.last());
    {
        // The controls already hold the new schedule, so the selection handler has nothing to do
        // and is kept from running.
        const QSignalBlocker blocker(d->scheduleList);
        d->scheduleList->setCurrentRow(d->currentSchedule);
    }
    d->removeSchedule->setEnabled(true);
    commitEdits();
}

// Unlike onAddSchedule(), this does not store the controls first: the selected schedule is the one
// they show, and its edits go away with it.
void ReportEditorWidget::onRemoveSchedule()
{
    if (!hasCurrentReport())
        return;
    ReportData &report = d->module.reports[d->current];
    const int row = d->scheduleList->currentRow();
    if (row < 0 || row >= report.schedules.size())
        return;
    report.schedules.removeAt(row);
    // The next schedule moves up into the freed place and is shown; after removing the last one,
    // its predecessor is. With three schedules, removing row 0 keeps index 0, while removing row 2
    // gives min(2, 1) = 1.
    d->currentSchedule = report.schedules.isEmpty() ? -1 : std::min<int>(row, int(report.schedules.size()) - 1);
    rebuildScheduleList();
    // When none is left, default values replace the removed schedule's in the controls, and the
    // index of -1 keeps syncSchedules() from storing them.
    loadScheduleIntoControls(d->currentSchedule >= 0 ? report.schedules.at(d->currentSchedule) : ReportSchedule());
    {
        const QSignalBlocker blocker(d->scheduleList);
        d->scheduleList->setCurrentRow(d->currentSchedule);
    }
    d->removeSchedule->setEnabled(d->currentSchedule >= 0);
    commitEdits();
}

// Reached from the Add button and from Return in the entry field. Outer blanks are cut before the
// check, which would refuse them.
void ReportEditorWidget::onAddEmail()
{
    const QString text = d->recipientEntry->text().trimmed();
    if (text.isEmpty())
        return;
    if (!isValidEmailAddress(text)) {
        ui::showNotice(d->emailRefusedBox, this, QMessageBox::Warning, tr("Invalid email"),
                       tr("\"%1\" is not a valid email address.").arg(kestornet::shownTypedValue(text)),
                       QStringLiteral("reportEmailRefused"));
        // The refused text stays in the entry field so that it can be corrected; only an accepted
        // address clears it.
        return;
    }
    d->recipients->addItem(text);
    d->recipientEntry->clear();
    commitEdits();
}

void ReportEditorWidget::onRemoveEmail()
{
    const int row = d->recipients->currentRow();
    if (row < 0)
        return;
    // takeItem() only detaches the item and hands it to the caller, so it has to be deleted here.
    delete d->recipients->takeItem(row);
    commitEdits();
}

} // namespace ostrel::tessan
