// The tag editor's property sheet: a rail of categories, one page of rows per
// category and the "All properties" overview, built once the loads allow it.
#include "tags/TagEditorDialog.h"

#include "bindings/ExpressionFunctionCatalog.h"
#include "tags/TagPaths.h"

#include "ostrel/net/TextCut.h"
#include "ostrel/widgets/ModalPrompts.h"
#include "ostrel/widgets/UiFactories.h"
#include "ostrel/widgets/WholeTexts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDoubleValidator>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace ostrel::tessan {

namespace {

// "— not set —", "True", "False" with the data -1, 1, 0.
QComboBox *triStateCombo(QWidget *parent, const QString &notSetText)
{
    auto *combo = new QComboBox(parent);
    // The first item added becomes the current one, so a combo that nobody selects on stands at
    // the not-set entry. Callers rely on this and select only when the stored value is a real
    // boolean.
    combo->addItem(notSetText, -1);
    combo->addItem(QObject::tr("True"), 1);
    combo->addItem(QObject::tr("False"), 0);
    return combo;
}

// A field of a stored value: a text value has no bound length, and Save sends the field's
// text, so it is lifted before the value is set on it.
QLineEdit *valueLine(const QString &text, QWidget *parent)
{
    auto *line = new QLineEdit(parent);
    ui::takeTextsWhole(line);
    line->setText(text);
    return line;
}

// A gateway's text as an item: cut for the eye, kept whole in the item's data.
QString shownChoice(const QString &text)
{
    constexpr qsizetype kShownChars = 60;
    // The limit passed is one below the threshold: a text of 60 characters comes back unchanged,
    // while one of 61 is cut with a limit of 59, which leaves a place for the ellipsis.
    return text.size() > kShownChars ? cutWithEllipsis(text, kShownChars - 1) : text;
}

// A row named by the gateway or a stored tag (a property of its catalogue, a tag's own
// property): its name as plain text, cut, so markup shows as typed and a long name does not
// push the row's field out of sight. The "All properties" page lists it whole. The label names
// its field, as the other rows' do; an '&' in the name is doubled so it shows and grabs no Alt key.
QLabel *nameLabel(const QString &name, QWidget *field, QWidget *parent)
{
    auto *label = new QLabel(ui::withoutMnemonics(shownChoice(name) + QLatin1Char(':')), parent);
    label->setTextFormat(Qt::PlainText);
    label->setBuddy(field);
    return label;
}

// Selects by item data, not by the visible text, which may be translated or cut. Data that no item
// carries leaves the current choice as it was.
void selectData(QComboBox *combo, const QVariant &data)
{
    const int index = combo->findData(data);
    if (index >= 0)
        combo->setCurrentIndex(index);
}

// A value this designer does not list (a newer gateway's, or typed by hand) is offered as
// itself, so the row shows what is stored and an untouched row saves it back unchanged.
void selectOrAddData(QComboBox *combo, const QString &value)
{
    // An empty value adds no item, so the combo then stays where it stood. The item shows the cut
    // text but carries the whole value, and the lookup goes by that whole value, so two long
    // values with the same beginning are not confused.
    if (combo->findData(value) < 0 && !value.isEmpty())
        combo->addItem(shownChoice(value), value);
    selectData(combo, value);
}

// Decides whether a descriptor becomes an ordinary row. buildGenericPage asks this before it
// spends a row of the budget, so a property refused here is neither charged nor counted as hidden.
bool getsGenericRow(const TagPropertyDescriptor &d, bool isDevice, bool isExpression)
{
    // The tag group has its own combo, made in addHistoryRows and registered under the same name
    // in m_memberEditors. A generic row as well would put two editors behind one key.
    if (d.name == QLatin1String("TagGroup"))
        return false;
    // Scale properties get a row only on device and expression tags. A RawLow descriptor on a tag
    // that is neither is skipped, while a property that is no scale property passes whatever the
    // tag is.
    return !isScaleProperty(d.name) || isDevice || isExpression;
}

// The empty label puts the hint in the field column, under the editor it explains.
void addHint(QFormLayout *form, QWidget *page, const QString &text)
{
    form->addRow(QString(), ui::hint(text, page));
}

QString lastSegment(const QString &path)
{
    // The split index is that of the separator, so the leaf begins one further on. With an index
    // of -1 the text would start at 0 and the whole path would come back.
    return path.mid(tagLeafSplit(path) + 1);
}

// Pairs of the stored mode and its label. The stored half goes into the item data untouched. The
// label is only marked for translation here, in the dialog's context, and is translated when
// buildAlarmsPage passes it to tr().
const std::pair<const char *, const char *> kAlarmModeTexts[] = {
    {"aboveSetpoint", QT_TRANSLATE_NOOP("ostrel::tessan::TagEditorDialog", "Above setpoint")},
    {"belowSetpoint", QT_TRANSLATE_NOOP("ostrel::tessan::TagEditorDialog", "Below setpoint")},
    {"equal", QT_TRANSLATE_NOOP("ostrel::tessan::TagEditorDialog", "Equal")},
    {"notEqual", QT_TRANSLATE_NOOP("ostrel::tessan::TagEditorDialog", "Not equal")},
    {"bitState", QT_TRANSLATE_NOOP("ostrel::tessan::TagEditorDialog", "Bit state")}};

} // namespace

// A rail row and its page share one index, because buildSheetIfReady adds to m_pages and
// m_categoryList in step. The range check covers the -1 that a list reports when it has no current
// row.
void TagEditorDialog::onCategorySelected(int row)
{
    if (row >= 0 && row < m_pages->count())
        m_pages->setCurrentIndex(row);
}

// Custom properties have no descriptor to take an edit state from, so one state is worked out for
// all of them. A missing capability claim is reported as unknown and not as a refusal, so the user
// is told the right reason.
PropertyEditState TagEditorDialog::customEditState() const
{
    if (!m_capabilities.hasCapsClaim)
        return PropertyEditState::PermissionsUnknown;
    return hasDesignerAccess(m_capabilities) ? PropertyEditState::Editable : PropertyEditState::NotPermitted;
}

void TagEditorDialog::buildSheetIfReady()
{
    // Several loads must finish and their order is not fixed, so this can be called after each and
    // returns until the last is in. A failed configuration load counts as finished and gives a
    // sheet with those settings locked. The page count makes the build happen once: a second call
    // finds pages and leaves the user's edits alone.
    if (!m_descriptorsLoaded || !m_valuesLoaded || m_configState == ConfigLoadState::Pending || m_pages->count() > 0)
        return;
    // The stored members are split into those that the descriptors know and the tag's own
    // properties. Both halves must be set before any page is built, since the rows read their
    // values from them.
    const SplitMembers split = splitMembers(m_members, m_descriptors);
    m_memberValues = split.memberValues;
    m_customValues = split.customValues;
    const QHash<QString, QList<TagPropertyDescriptor>> byCategory = descriptorsByCategory(m_descriptors);
    const QStringList categories = sheetCategories(m_descriptors, m_isDevice, m_isExpression);
    // One budget for all generic pages together. It is passed by reference, so if the first
    // category makes 30 rows, the next one starts with 30 fewer.
    qsizetype rowsLeft = kMaxSheetRows;
    for (const QString &category : categories) {
        // Made without a parent: the scroll area takes ownership in setWidget below.
        auto *page = new QWidget;
        auto *form = new QFormLayout(page);
        form->setContentsMargins(0, 0, 0, 0);
        form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
        // Read before the page is added, so the count is the index that this page is about to get.
        const int row = m_pages->count();
        if (category == QLatin1String("Alarms")) {
            buildAlarmsPage(form, page);
        } else if (category == QLatin1String("QualityChecks")) {
            m_qualityPageRow = row;
            buildQualityPage(form, page);
        } else if (category == QLatin1String("Expression")) {
            m_expressionPageRow = row;
            buildExpressionPage(form, page);
        } else if (category == QLatin1String("Custom")) {
            // Kept because addCustomProperty inserts rows into this form long after the sheet is
            // built.
            m_customPage = page;
            m_customForm = form;
            buildCustomPage(form, page);
        } else {
            buildGenericPage(category, byCategory.value(category), rowsLeft, form);
        }
        auto *scroll = new QScrollArea(m_pages);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        // With no horizontal bar and a resizable page, rows have to fit the width. This is why
        // long names and choices are cut before they reach a label or a combo.
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidget(page);
        m_pages->addWidget(scroll);
        m_categoryList->addItem(categoryLabel(category));
        // buildQualityPage leaves its editors empty. This call fills them from the configuration,
        // takes the quality baseline and enables the rows.
        if (category == QLatin1String("QualityChecks"))
            refreshQualityNote();
    }
    // Past the page cap a category's properties are listed only under "All properties".
    m_unpagedProperties = 0;
    // Counts descriptors whose category got no page, for the note above the overview table. A
    // category left out with 12 descriptors adds 12. Descriptors with an empty category are not
    // counted, nor is Source on a tag that is not a device tag.
    for (auto it = byCategory.cbegin(); it != byCategory.cend(); ++it)
        if (!it.key().isEmpty() && !categories.contains(it.key())
            && (m_isDevice || it.key() != QLatin1String("Source")))
            m_unpagedProperties += it.value().size();
    // The overview goes last in both the stack and the rail, so the two indexes still match. It
    // must exist before fillAllPropertiesTable runs, and the count above must be final by then.
    m_pages->addWidget(buildAllPropertiesPage());
    m_categoryList->addItem(tr("All properties"));

    fillAllPropertiesTable();
    loadGroups();
    // The combo exists only if a History page was built. A stored group that is no string is taken
    // as "default".
    if (m_tagGroupCombo) {
        const QJsonValue group = m_memberValues.value(QStringLiteral("TagGroup"));
        // Group names are compared exactly and with case, so "Fast" does not select "fast". A name
        // that is not among the items at this point leaves the selection alone.
        const int index = m_tagGroupCombo->findText(group.isString() ? group.toString() : QStringLiteral("default"),
                                                    Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index >= 0)
            m_tagGroupCombo->setCurrentIndex(index);
    }
    loadHistorianConnections();
    // Without the configuration the editors hold only fallbacks, not stored values. They are
    // disabled so that these cannot be edited and taken for the tag's settings. Member and custom
    // rows stay usable, since their values came from another load.
    if (m_configState == ConfigLoadState::Failed) {
        for (QWidget *editor : std::as_const(m_configEditors))
            editor->setEnabled(false);
        for (QWidget *editor : std::as_const(m_alarmEditors))
            editor->setEnabled(false);
        // updateHistoryRows sets the enabled state anew at each toggle of the history box, so
        // disabling the combo once would not last. The flag has to be cleared too.
        m_historianEditable = false;
        // Else "Enable history" would switch the interval back on.
        m_intervalEditable = false;
    }
    // The baselines are read back from the finished editors and not from the stored JSON. Whatever
    // the widgets fill in themselves, such as the default mode of an alarm with none stored, is
    // therefore already in the baseline and does not look like a user's change. They must come
    // after every step that sets an editor.
    m_alarmBaseline = readAlarmEditors();
    m_configBaseline = collectEditorConfig();
    orderTabStops();
    m_categoryList->setCurrentRow(0);
    // Save is enabled only after the baselines are taken, since without them a change could not be
    // told from a stored value.
    m_saveButton->setEnabled(true);
    updateDeclaredStatus();
}

// Lays the keyboard order anew from the widgets that exist now. It can be repeated, and must be
// after a field is added to a built page.
void TagEditorDialog::orderTabStops()
{
    // The pages are made after the buttons, so Qt would put their fields after Save, behind a
    // stop on each scroll area that shows nothing: the keys go rail, the shown page, buttons.
    QList<QWidget *> stops{m_categoryList};
    QList<QWidget *> contents;
    for (int i = 0; i < m_pages->count(); ++i) {
        QWidget *page = m_pages->widget(i);
        // Category pages sit inside a scroll area, so the search needs the widget within it. The
        // overview page was added directly and is used as it is.
        if (auto *scroll = qobject_cast<QScrollArea *>(page)) {
            scroll->setFocusPolicy(Qt::NoFocus);
            page = scroll->widget();
        }
        if (page)
            contents << page;
    }
    // The focus chain is a ring, so the walk ends when it comes back to the dialog. All stops are
    // collected before the first setTabOrder call, because that call relinks the very chain being
    // walked.
    for (QWidget *w = nextInFocusChain(); w != this; w = w->nextInFocusChain())
        if ((w->focusPolicy() & Qt::TabFocus) && !w->focusProxy()
            && std::any_of(contents.cbegin(), contents.cend(), [w](QWidget *page) { return page->isAncestorOf(w); }))
            stops << w;
    stops << m_cancelButton << m_saveButton;
    // Links each stop to the one before it: rail, one field, Cancel and Save make three calls.
    // Fields of every page are in one chain, which works because Qt passes over widgets that are
    // not visible when Tab is pressed.
    for (qsizetype i = 1; i < stops.size(); ++i)
        setTabOrder(stops.at(i - 1), stops.at(i));
}

// Fills a form from the descriptors of one category, then adds the rows that belong to the
// category but come from the tag's configuration. Those extra rows are not charged to the budget,
// so they appear even when it is used up.
QWidget *TagEditorDialog::buildGenericPage(const QString &category, const QList<TagPropertyDescriptor> &descriptors,
                                           qsizetype &rowsLeft, QFormLayout *form)
{
    QWidget *page = form->parentWidget();
    qsizetype hidden = 0;
    for (const TagPropertyDescriptor &d : descriptors) {
        if (!getsGenericRow(d, m_isDevice, m_isExpression))
            continue;
        // The loop goes on after the budget is spent, only to count. With 2 rows left and 5
        // eligible properties, two rows are made and the hint reports 3.
        if (rowsLeft <= 0) {
            ++hidden;
            continue;
        }
        addGenericRow(d, form, page);
        --rowsLeft;
    }
    // Rows not made have no editor, and Save sends only what an editor changed.
    if (hidden > 0)
        addHint(form, page,
                tr("%n more properties of this category are not shown here. They are kept as they are.", nullptr,
                   int(std::min<qsizetype>(hidden, std::numeric_limits<int>::max()))));
    // Runs after the loop because the scaling fields can only be enabled or disabled once they all
    // have editors, whatever order the descriptors came in.
    if (category == QLatin1String("Numeric"))
        updateScalingRows();
    else if (category == QLatin1String("Value"))
        addValueRows(form, page);
    else if (category == QLatin1String("Security"))
        addSecurityRows(form, page);
    else if (category == QLatin1String("History"))
        addHistoryRows(form, page);
    return page;
}

// Picks the editor by name first, then by type and choices, fills it from the stored member, and
// only then applies the permission. The result is registered under the property's name in
// m_memberEditors, where updateScalingRows and others look it up.
void TagEditorDialog::addGenericRow(const TagPropertyDescriptor &d, QFormLayout *form, QWidget *page)
{
    if (!getsGenericRow(d, m_isDevice, m_isExpression))
        return;
    if (d.name == QLatin1String("ScaleMode")) {
        form->addRow(ui::sectionHeader(tr("Scaling"), page));
        addHint(form, page,
                tr("Converts the device's raw reading, or the expression's result, to engineering units before the "
                   "deadband is applied. A value written to a device tag is converted back before it is sent. Changes "
                   "apply to the next reading, with no restart."));
    }
    const QJsonValue member = m_memberValues.value(d.name);
    QWidget *editor = nullptr;
    bool checkBox = false;
    if (d.name == QLatin1String("HistoryEnabled")) {
        m_historyEnabledBox = new QCheckBox(tr("Enable history"), page);
        // The box reflects the configuration and the stored member together, not the member alone
        // as the other rows do.
        m_historyEnabledBox->setChecked(historyEnabledFromConfig(historyAsShown(m_config, member)));
        editor = m_historyEnabledBox;
        checkBox = true;
    } else if (d.type == QLatin1String("Bool")) {
        QComboBox *combo = triStateCombo(page, QObject::tr("— not set —"));
        // Only a real boolean moves the combo. A missing member, or one of another type, stays at
        // not set instead of turning into False.
        if (member.isBool())
            selectData(combo, member.toBool() ? 1 : 0);
        editor = combo;
    } else if (!d.choices.isEmpty()) {
        auto *combo = new QComboBox(page);
        combo->addItem(QObject::tr("— not set —"), QString());
        // A stored value past the offered ones is added below as itself.
        for (const QString &choice : d.choices.first(std::min(d.choices.size(), kMaxShownChoices)))
            combo->addItem(shownChoice(choice), choice);
        const QString text = valueEditText(member);
        int last = -1;
        // Starts at 1 to pass over the not-set entry. The loop does not stop at the first hit, so
        // of two equal choices at positions 1 and 3 the one at 3 is selected.
        for (int i = 1; i < combo->count(); ++i)
            if (combo->itemData(i).toString() == text)
                last = i;
        if (last >= 0) {
            combo->setCurrentIndex(last);
        } else if (!text.isEmpty()) {
            // The stored value is none of the offered ones, so it is added at the end and
            // selected. An empty text comes to neither branch and leaves the combo at not set.
            combo->addItem(shownChoice(text), text);
            combo->setCurrentIndex(combo->count() - 1);
        }
        editor = combo;
    } else if (d.type == QLatin1String("TagValue") || d.type == QLatin1String("Quality")
               || d.type == QLatin1String("Timestamp")) {
        // Value, quality and timestamp belong to the last reading and are not settings, so they
        // come from m_tagRead and the field is read-only.
        auto *line = new QLineEdit(page);
        line->setReadOnly(true);
        if (d.type == QLatin1String("TagValue"))
            line->setText(valueDisplayText(m_tagRead.value(QStringLiteral("value"))));
        else if (d.type == QLatin1String("Quality"))
            line->setText(m_tagRead.value(QStringLiteral("quality")).toString());
        else
            line->setText(QDateTime::fromMSecsSinceEpoch(qint64(m_tagRead.value(QStringLiteral("timestamp")).toDouble()))
                              .toLocalTime()
                              .toString(Qt::ISODate));
        editor = line;
    } else {
        auto *line = valueLine(QString(), page);
        if (d.type == QLatin1String("Number")) {
            auto *validator = new QDoubleValidator(line);
            // The C locale fixes the decimal point as a dot. Otherwise a user with a German locale
            // would have to type "1,5", which does not match the form the stored numbers are shown
            // in.
            validator->setLocale(QLocale::c());
            line->setValidator(validator);
        }
        // Name and ValueSource are not read from the member values: one is the last part of the
        // path, the other is the type in the configuration, where a missing type means memory.
        if (d.name == QLatin1String("Name"))
            line->setText(lastSegment(m_fullPath));
        else if (d.name == QLatin1String("ValueSource"))
            line->setText(m_config.value(QStringLiteral("type")).toString(QStringLiteral("memory")));
        else
            line->setText(valueEditText(member));
        // The scaling placeholders name the number that a blank field stands for, so a blank
        // RawHigh reads as 100 and not as an unknown.
        QString placeholder = tr("not set");
        if (d.name == QLatin1String("RawLow") || d.name == QLatin1String("ScaledLow"))
            placeholder = tr("blank — 0");
        else if (d.name == QLatin1String("RawHigh"))
            placeholder = tr("blank — 100");
        else if (d.name == QLatin1String("ScaledHigh"))
            placeholder = tr("blank — 10");
        else if (d.name == QLatin1String("ScaleFactor"))
            placeholder = tr("weight of each new reading, above 0 and at most 1");
        line->setPlaceholderText(placeholder);
        editor = line;
    }
    // Comes after the value is set, and for every kind of editor, so the permission has the last
    // word on the widget's state.
    applyEditState(editor, editStateFor(d, m_capabilities), d.enforced);
    if (editor->objectName().isEmpty())
        editor->setObjectName(QStringLiteral("tagEditorMember_") + d.name);
    // A check box carries its own text, so its label column stays empty.
    if (checkBox)
        form->addRow(QString(), editor);
    else
        form->addRow(nameLabel(d.name, editor, page), editor);
    m_memberEditors.insert(d.name, editor);
    // Connected after the stored mode was selected, so filling the row does not trigger an update
    // while the other scaling fields are still missing. The cast fails when the descriptor listed
    // no choices and the editor is a plain line; there is then no mode change to follow.
    if (d.name == QLatin1String("ScaleMode"))
        if (auto *combo = qobject_cast<QComboBox *>(editor))
            connect(combo, &QComboBox::currentIndexChanged, this, &TagEditorDialog::updateScalingRows);
    if (d.name == QLatin1String("DeadbandMode"))
        addHint(form, page,
                tr("Absolute: Deadband is in engineering units. Percent: Deadband is a percent of EngHigh − EngLow (0 to "
                   "100 when they are blank). Off: every reading is stored."));
}

// These two are keys of the tag's configuration, not members, so they go into m_configEditors.
// That is the set which is locked when the configuration could not be read.
void TagEditorDialog::addValueRows(QFormLayout *form, QWidget *page)
{
    auto *initial = valueLine(valueEditText(m_config.value(QStringLiteral("initialValue"))), page);
    initial->setObjectName(QStringLiteral("tagEditorConfig_initialValue"));
    // Configuration rows pass true where a generic row passes its descriptor's enforced flag, as
    // there is no descriptor to ask.
    applyEditState(initial, editStateForConfigKey(QStringLiteral("initialValue"), m_capabilities), true);
    form->addRow(tr("Initial value:"), initial);
    m_configEditors.insert(QStringLiteral("initialValue"), initial);
    auto *persistent = new QCheckBox(tr("Persist value across restarts"), page);
    persistent->setObjectName(QStringLiteral("tagEditorConfig_persistent"));
    persistent->setChecked(m_config.value(QStringLiteral("persistent")).toBool());
    applyEditState(persistent, editStateForConfigKey(QStringLiteral("persistent"), m_capabilities), true);
    form->addRow(QString(), persistent);
    m_configEditors.insert(QStringLiteral("persistent"), persistent);
    addHint(form, page, tr("Initial value and persistence apply the next time Kestor restarts."));
}

void TagEditorDialog::addSecurityRows(QFormLayout *form, QWidget *page)
{
    auto *access = new QComboBox(page);
    access->setObjectName(QStringLiteral("tagEditorConfig_writeAccess"));
    access->addItem(tr("Operator"), QStringLiteral("operator"));
    access->addItem(tr("Admin"), QStringLiteral("admin"));
    // A missing key means operator, the same as the first item.
    selectData(access, m_config.value(QStringLiteral("writeAccess")).toString(QStringLiteral("operator")));
    applyEditState(access, editStateForConfigKey(QStringLiteral("writeAccess"), m_capabilities), true);
    form->addRow(tr("Write access:"), access);
    m_configEditors.insert(QStringLiteral("writeAccess"), access);

    QComboBox *publicRead = triStateCombo(page, tr("— gateway default —"));
    publicRead->setObjectName(QStringLiteral("tagEditorConfig_publicRead"));
    // Three states are needed because a missing key is not the same as false: false is stored for
    // this tag, while a missing key follows the gateway. Only a real boolean leaves the default
    // entry.
    if (const QJsonValue v = m_config.value(QStringLiteral("publicRead")); v.isBool())
        selectData(publicRead, v.toBool() ? 1 : 0);
    applyEditState(publicRead, editStateForConfigKey(QStringLiteral("publicRead"), m_capabilities), true);
    form->addRow(tr("Readable without authentication:"), publicRead);
    m_configEditors.insert(QStringLiteral("publicRead"), publicRead);

    auto *rate = new QLineEdit(page);
    rate->setObjectName(QStringLiteral("tagEditorConfig_maxWritesPerSec"));
    auto *validator = new QDoubleValidator(0, 10000, 2, rate);
    validator->setLocale(QLocale::c());
    rate->setValidator(validator);
    // Zero, a negative number and a missing key all show as blank, which the placeholder explains
    // as inheriting the default. A stored 2.5 shows as a number.
    if (const QJsonValue v = m_config.value(QStringLiteral("maxWritesPerSec")); v.isDouble() && v.toDouble() > 0)
        rate->setText(formatNumber(v.toDouble()));
    rate->setPlaceholderText(tr("blank — inherit gateway default"));
    applyEditState(rate, editStateForConfigKey(QStringLiteral("maxWritesPerSec"), m_capabilities), true);
    form->addRow(tr("Max writes/sec:"), rate);
    m_configEditors.insert(QStringLiteral("maxWritesPerSec"), rate);

    auto *safe = valueLine(valueEditText(m_config.value(QStringLiteral("safeState"))), page);
    safe->setObjectName(QStringLiteral("tagEditorConfig_safeState"));
    safe->setPlaceholderText(tr("blank — no safe state"));
    applyEditState(safe, editStateForConfigKey(QStringLiteral("safeState"), m_capabilities), true);
    form->addRow(tr("Safe state:"), safe);
    m_configEditors.insert(QStringLiteral("safeState"), safe);
}

// Expects the generic rows of the category to exist already, because the history check box is one
// of them and controls the historian and interval fields made here.
void TagEditorDialog::addHistoryRows(QFormLayout *form, QWidget *page)
{
    m_historianCombo = new QComboBox(page);
    m_historianCombo->setObjectName(QStringLiteral("tagEditorConfig_historyConnection"));
    // Starts with the choices that need no connection list. loadHistorianConnections runs later,
    // when the sheet has all its pages.
    for (const auto &[label, value] : historianChoices({}))
        m_historianCombo->addItem(label, value);
    const PropertyEditState historianState = editStateForConfigKey(QStringLiteral("historyConnection"), m_capabilities);
    applyEditState(m_historianCombo, historianState, true);
    // The permission is remembered apart from the widget's enabled state, which also depends on
    // the history box. Without the flag, ticking the box would enable the field for a user who may
    // not edit it.
    m_historianEditable = historianState == PropertyEditState::Editable;
    // activated is sent only for a choice made by the user, not for one set from code. Filling the
    // list or selecting the stored connection therefore does not count as a touch.
    connect(m_historianCombo, &QComboBox::activated, this, [this] { m_historianTouched = true; });
    form->addRow(tr("Historian:"), m_historianCombo);
    m_configEditors.insert(QStringLiteral("historyConnection"), m_historianCombo);

    auto *interval = new QLineEdit(historyMaxIntervalText(m_config), page);
    interval->setObjectName(QStringLiteral("tagEditorConfig_historyMaxIntervalSec"));
    // Whole seconds from 0 to 604800, which is seven days.
    interval->setValidator(new QIntValidator(0, 604800, interval));
    interval->setPlaceholderText(tr("blank — off"));
    const PropertyEditState intervalState = editStateForConfigKey(QStringLiteral("historyMaxIntervalSec"), m_capabilities);
    applyEditState(interval, intervalState, true);
    m_intervalEditable = intervalState == PropertyEditState::Editable;
    form->addRow(tr("Max time between samples (s):"), interval);
    m_configEditors.insert(QStringLiteral("historyMaxIntervalSec"), interval);
    addHint(form, page,
            tr("When nothing has been recorded for this long, the current value is stored again with its current "
               "quality, so a steady value still draws a line."));
    // Without the box the two fields keep the state that their permission gave them.
    // updateHistoryRows reads a missing box as history being off and would disable both.
    if (m_historyEnabledBox) {
        connect(m_historyEnabledBox, &QCheckBox::toggled, this, &TagEditorDialog::updateHistoryRows);
        updateHistoryRows();
    }

    m_tagGroupCombo = new QComboBox(page);
    m_tagGroupCombo->setObjectName(QStringLiteral("tagEditorTagGroup"));
    m_tagGroupCombo->addItem(QStringLiteral("default"));
    const TagPropertyDescriptor *group = findPropertyDescriptor(m_descriptors, QStringLiteral("TagGroup"));
    // A catalogue without a TagGroup descriptor offers nothing to edit, so the combo is then shown
    // as not permitted.
    applyEditState(m_tagGroupCombo, group ? editStateFor(*group, m_capabilities) : PropertyEditState::NotPermitted, true);
    connect(m_tagGroupCombo, &QComboBox::activated, this, [this] { m_tagGroupTouched = true; });
    form->addRow(tr("Tag group:"), m_tagGroupCombo);
    // Registered as a member editor like a generic row, because the group is stored as a member of
    // the tag and not in its configuration.
    m_memberEditors.insert(QStringLiteral("TagGroup"), m_tagGroupCombo);
    QPushButton *editGroups = ui::secondaryButton(tr("Edit groups…"), page);
    editGroups->setObjectName(QStringLiteral("tagEditorEditGroups"));
    connect(editGroups, &QPushButton::clicked, this, &TagEditorDialog::editTagGroups);
    form->addRow(QString(), editGroups);
}

// A field is usable only if history is on and its own permission allows it. Disabling keeps the
// text and the selection, so switching history off and on again loses nothing.
void TagEditorDialog::updateHistoryRows()
{
    const bool on = m_historyEnabledBox && m_historyEnabledBox->isChecked();
    if (m_historianCombo)
        m_historianCombo->setEnabled(on && m_historianEditable);
    if (QWidget *interval = m_configEditors.value(QStringLiteral("historyMaxIntervalSec")))
        interval->setEnabled(on && m_intervalEditable);
}

// Builds the same block of rows for each alarm kind. All of them share one edit state, since the
// alarms are a single key of the configuration.
void TagEditorDialog::buildAlarmsPage(QFormLayout *form, QWidget *page)
{
    const PropertyEditState state = editStateForConfigKey(QStringLiteral("alarms"), m_capabilities);
    addHint(form, page, tr("Limits are evaluated on every numeric write. A change applies immediately — no restart."));
    const QJsonObject alarms = m_config.value(QStringLiteral("alarms")).toObject();
    for (const QString &kind : alarmKinds()) {
        const AlarmSetting s = alarmFromJson(alarms, kind);
        const QString prefix = QStringLiteral("tagEditorAlarm_") + kind + QLatin1Char('_');
        // Names, locks and registers an editor in one step. The map key is the kind, a dot and the
        // field, such as ".mode" after the kind; applyAlarmMode builds the same keys, so the field
        // names here and there must agree.
        const auto registered = [&](QWidget *editor, const char *field) {
            editor->setObjectName(prefix + QLatin1String(field));
            applyEditState(editor, state, true);
            m_alarmEditors.insert(kind + QLatin1Char('.') + QLatin1String(field), editor);
            return editor;
        };
        const auto line = [&](const QString &text, const QString &placeholder, QValidator *validator, const char *field) {
            auto *edit = new QLineEdit(text, page);
            edit->setPlaceholderText(placeholder);
            if (validator) {
                // The validator is created without a parent at the call, so the field has to adopt
                // it to have it deleted along with itself. Message and pipeline pass null and
                // accept free text.
                validator->setParent(edit);
                validator->setLocale(QLocale::c());
                edit->setValidator(validator);
            }
            return registered(edit, field);
        };
        form->addRow(ui::sectionHeader(kind, page));
        auto *enabled = new QCheckBox(tr("Enabled"), page);
        enabled->setChecked(s.enabled);
        form->addRow(QString(), registered(enabled, "enabled"));
        // Left without text here: the wording depends on the mode, and applyAlarmMode sets it at
        // the end of the block.
        auto *setpointLabel = new QLabel(page);
        m_alarmSetpointLabels.insert(kind, setpointLabel);
        form->addRow(setpointLabel, line(s.setpoint, tr("blank — no setpoint"), new QDoubleValidator, "setpoint"));
        form->addRow(tr("Deadband:"), line(s.deadband, tr("blank — none"), new QDoubleValidator(0, 1e9, 6), "deadband"));
        // Both delays are whole milliseconds up to 86400000, which is 24 hours.
        form->addRow(tr("Active delay (ms):"),
                     line(s.activeDelayMs, tr("0 — trips immediately"), new QIntValidator(0, 86400000), "activeDelayMs"));
        form->addRow(tr("Clear delay (ms):"),
                     line(s.clearDelayMs, tr("0 — clears immediately"), new QIntValidator(0, 86400000), "clearDelayMs"));
        auto *mode = new QComboBox(page);
        for (const auto &[value, text] : kAlarmModeTexts)
            mode->addItem(tr(text), QString::fromLatin1(value));
        // An alarm with no stored mode shows the default of its kind. A stored mode that is not in
        // the table gets an item of its own and is kept.
        selectOrAddData(mode, s.mode.isEmpty() ? defaultAlarmMode(kind) : s.mode);
        form->addRow(tr("Mode:"), registered(mode, "mode"));
        auto *priority = new QComboBox(page);
        for (const QString &p : alarmPriorities())
            priority->addItem(p, p);
        selectOrAddData(priority, s.priority);
        form->addRow(tr("Priority:"), registered(priority, "priority"));
        form->addRow(tr("Message:"), line(s.message, tr("blank — a default is generated"), nullptr, "message"));
        form->addRow(tr("Pipeline:"), line(s.pipelineId, tr("blank — first configured pipeline"), nullptr, "pipelineId"));
        // The lambda copies the kind because it outlives this loop, unlike the two helpers above,
        // which capture by reference and are used only within the pass. It is connected after the
        // initial selection, so the direct call below does the first update.
        connect(mode, &QComboBox::currentIndexChanged, this, [this, kind] { applyAlarmMode(kind); });
        applyAlarmMode(kind);
    }
    if (state != PropertyEditState::Editable)
        addHint(form, page, editStateText(state));
}

// Adapts the deadband and the setpoint label of one alarm kind to its mode. Editors are found by
// key, and if the mode combo is missing nothing is changed.
void TagEditorDialog::applyAlarmMode(const QString &kind)
{
    auto *mode = qobject_cast<QComboBox *>(m_alarmEditors.value(kind + QStringLiteral(".mode")));
    auto *deadband = qobject_cast<QLineEdit *>(m_alarmEditors.value(kind + QStringLiteral(".deadband")));
    QLabel *label = m_alarmSetpointLabels.value(kind);
    if (!mode)
        return;
    const QString value = mode->currentData().toString();
    // The permission and the load state are tested again because setEnabled below overrides what
    // was set before. Without this, choosing a mode could open the deadband of a locked sheet.
    const bool editable = editStateForConfigKey(QStringLiteral("alarms"), m_capabilities) == PropertyEditState::Editable
                          && m_configState != ConfigLoadState::Failed;
    if (deadband) {
        // A discrete mode such as a bit state has no use for a deadband, if the mode is classed
        // so. The field is disabled and says why, but its text stays and is back in use when the
        // mode changes again.
        deadband->setEnabled(!isDiscreteAlarmMode(value) && editable);
        deadband->setPlaceholderText(isDiscreteAlarmMode(value) ? tr("n/a — not used by this mode") : tr("blank — none"));
    }
    if (label)
        label->setText(alarmSetpointLabel(value) + QLatin1Char(':'));
}

// Only lays out the rows. Values, the note and the enabled states come from refreshQualityNote, so
// they can be renewed without building the page again.
void TagEditorDialog::buildQualityPage(QFormLayout *form, QWidget *page)
{
    const PropertyEditState state = editStateForConfigKey(QStringLiteral("quality"), m_capabilities);
    m_qualityEditable = state == PropertyEditState::Editable;
    addHint(form, page,
            tr("Checks only ever downgrade a reading's quality — the value itself is never changed. Only numeric tags are "
               "checked. Range and rate checks apply from the next reading, with no restart."));
    m_qualityNote = new QLabel(page);
    m_qualityNote->setObjectName(QStringLiteral("tagEditorQualityNote"));
    m_qualityNote->setTextFormat(Qt::PlainText); // names the stored block's fields
    m_qualityNote->setWordWrap(true);
    // Hidden until there is something to say; an empty label would still take up a row.
    m_qualityNote->hide();
    form->addRow(QString(), m_qualityNote);
    const auto registered = [&](QWidget *editor, const QString &key) {
        editor->setObjectName(QStringLiteral("tagEditorQuality_") + key);
        applyEditState(editor, state, true);
        m_qualityEditors.insert(key, editor);
        return editor;
    };
    // Every check box leads to the same update, since each one decides about other fields: its own
    // limits, and whether the alarm can be used at all.
    const auto check = [&](const QString &text, const QString &key) {
        auto *box = new QCheckBox(text, page);
        connect(box, &QCheckBox::toggled, this, &TagEditorDialog::updateQualityRows);
        form->addRow(QString(), registered(box, key));
    };
    const auto line = [&](const QString &label, const QString &key, const QString &placeholder, QValidator *validator) {
        auto *edit = new QLineEdit(page);
        edit->setPlaceholderText(placeholder);
        // Unlike the helper on the alarms page, this one uses the validator without a test, so a
        // caller must always pass one.
        validator->setParent(edit);
        validator->setLocale(QLocale::c());
        edit->setValidator(validator);
        form->addRow(label, registered(edit, key));
    };
    form->addRow(ui::sectionHeader(tr("Range"), page));
    check(tr("Check range"), QStringLiteral("rangeEnabled"));
    line(tr("Minimum:"), QStringLiteral("min"), tr("blank — no lower limit"), new QDoubleValidator);
    line(tr("Maximum:"), QStringLiteral("max"), tr("blank — no upper limit"), new QDoubleValidator);
    addHint(form, page, tr("A reading outside this range is marked Bad."));
    form->addRow(ui::sectionHeader(tr("Rate of change"), page));
    check(tr("Check rate of change"), QStringLiteral("rateEnabled"));
    line(tr("Max change per second:"), QStringLiteral("maxRatePerSec"), tr("engineering units per second"),
         new QDoubleValidator(0, 1e300, 12));
    addHint(form, page, tr("A reading that moves faster than this is marked Uncertain."));
    form->addRow(ui::sectionHeader(tr("Stuck value"), page));
    check(tr("Check for a stuck value"), QStringLiteral("stuckEnabled"));
    // Starts at 1, so a time of zero seconds is not accepted; the upper end is the largest value
    // of a 32-bit int.
    line(tr("Stuck after (s):"), QStringLiteral("stuckAfterSec"), tr("whole seconds"), new QIntValidator(1, 2147483647));
    addHint(form, page,
            tr("A value unchanged for this long is marked Uncertain. Leave this off for values that are legitimately "
               "static, such as an E-stop or a mode selector."));
    form->addRow(ui::sectionHeader(tr("Alarm"), page));
    check(tr("Raise an alarm when a check fails"), QStringLiteral("alarmEnabled"));
    auto *priority = new QComboBox(page);
    for (const QString &p : alarmPriorities())
        priority->addItem(p, p);
    form->addRow(tr("Priority:"), registered(priority, QStringLiteral("alarmPriority")));
    addHint(form, page,
            tr("One alarm for the tag, active while any check above fails and cleared when readings are credible again. It "
               "is separate from the tag's own alarm limits. Switch on a check first."));
    if (state != PropertyEditState::Editable)
        addHint(form, page, editStateText(state));
}

// Brings the quality page in line with the state of the configuration load: the editors, the
// baseline, the note and the enabled states. It does nothing before the page has been built.
void TagEditorDialog::refreshQualityNote()
{
    if (!m_qualityNote || m_qualityEditors.isEmpty())
        return;
    QStringList notes;
    bool warning = false;
    if (m_configState == ConfigLoadState::Pending) {
        // Outside the loaded state the flag is false, and updateQualityRows then disables every
        // editor. The user cannot change checks whose stored form is not known.
        m_qualityBlockLoaded = false;
        notes << tr("Reading this tag's configuration…");
    } else if (m_configState == ConfigLoadState::Loaded) {
        const QJsonValue block = m_config.value(QStringLiteral("quality"));
        const QualityChecks checks = qualityChecksFromJson(block);
        showQualityChecks(checks);
        // The baseline is the block as it was read, taken in the same step in which the editors
        // are filled from it.
        m_qualityBaseline = checks;
        m_qualityBlockLoaded = true;
        // Both this note and the next one can apply to the same tag. They are then shown on two
        // lines.
        if (const QStringList unknown = unrecognisedQualityFields(block); !unknown.isEmpty()) {
            notes << tr("This tag's quality block contains fields Tessan does not recognize (%1). Kestor rejects the whole "
                        "block, so no checks are active on this tag. Changing a check here rewrites the block without "
                        "them.")
                         .arg(unknown.join(QStringLiteral(", ")));
            warning = true;
        }
        if (!isNumericDataType(m_dataType)) {
            notes << tr("This tag's data type is %1. Kestor checks only numeric tags, so these limits have no effect on it.")
                         .arg(m_dataType);
            warning = true;
        }
    } else {
        m_qualityBlockLoaded = false;
        notes << tr("Could not read this tag's project configuration, so its quality checks cannot be shown or changed "
                    "here.");
        warning = true;
    }
    m_qualityNote->setText(notes.join(QLatin1Char('\n')));
    m_qualityNote->setVisible(!notes.isEmpty());
    // The role and the state are set as a pair, one of them always cleared, so a note that turns
    // from a warning into a hint does not keep the old look.
    ui::setRole(m_qualityNote, warning ? nullptr : "hint");
    ui::setState(m_qualityNote, warning ? "warning" : nullptr);
    // Needed although showQualityChecks has already updated the rows: that call ran before
    // m_qualityBlockLoaded became true, so on a first load it left everything disabled.
    updateQualityRows();
}

void TagEditorDialog::showQualityChecks(const QualityChecks &checks)
{
    const auto setCheck = [this](const char *key, bool on) {
        if (auto *box = qobject_cast<QCheckBox *>(m_qualityEditors.value(QLatin1String(key)))) {
            // Blocked so that setting four boxes does not run updateQualityRows on a half-filled
            // page. The single call at the end of the function does it once with all values in
            // place.
            const QSignalBlocker blocker(box);
            box->setChecked(on);
        }
    };
    const auto setText = [this](const char *key, const QString &text) {
        if (auto *edit = qobject_cast<QLineEdit *>(m_qualityEditors.value(QLatin1String(key))))
            edit->setText(text);
    };
    setCheck("rangeEnabled", checks.rangeEnabled);
    setCheck("rateEnabled", checks.rateEnabled);
    setCheck("stuckEnabled", checks.stuckEnabled);
    setCheck("alarmEnabled", checks.alarmEnabled);
    setText("min", checks.minimum);
    setText("max", checks.maximum);
    setText("maxRatePerSec", checks.maxRatePerSec);
    setText("stuckAfterSec", checks.stuckAfterSec);
    if (auto *priority = qobject_cast<QComboBox *>(m_qualityEditors.value(QStringLiteral("alarmPriority"))))
        selectData(priority, checks.alarmPriority);
    updateQualityRows();
}

// Works out every enabled state afresh from the check boxes, so it can be called at any time and
// in any order. With only the range check ticked, minimum, maximum and the alarm box are open,
// rate and stuck limits are closed, and the priority waits for the alarm box.
void TagEditorDialog::updateQualityRows()
{
    const bool base = m_qualityEditable && m_qualityBlockLoaded;
    const auto checked = [this](const char *key) {
        auto *box = qobject_cast<QCheckBox *>(m_qualityEditors.value(QLatin1String(key)));
        return box && box->isChecked();
    };
    const auto enable = [this](const char *key, bool on) {
        if (QWidget *w = m_qualityEditors.value(QLatin1String(key)))
            w->setEnabled(on);
    };
    // An alarm needs at least one check that can fail. When the last check is unticked, the alarm
    // box is disabled but keeps its tick, so it returns as it was.
    const bool anyCheck = checked("rangeEnabled") || checked("rateEnabled") || checked("stuckEnabled");
    for (const char *key : {"rangeEnabled", "rateEnabled", "stuckEnabled"})
        enable(key, base);
    enable("min", base && checked("rangeEnabled"));
    enable("max", base && checked("rangeEnabled"));
    enable("maxRatePerSec", base && checked("rateEnabled"));
    enable("stuckAfterSec", base && checked("stuckEnabled"));
    enable("alarmEnabled", base && anyCheck);
    enable("alarmPriority", base && anyCheck && checked("alarmEnabled"));
}

// Opens just the scaling fields that the chosen mode uses. The others are disabled but not
// cleared, so going back to the earlier mode brings back its numbers.
void TagEditorDialog::updateScalingRows()
{
    auto *modeCombo = qobject_cast<QComboBox *>(m_memberEditors.value(QStringLiteral("ScaleMode")));
    // The mode is taken from the item data. With no mode combo, or with not set selected, an empty
    // text is passed.
    const ScalingFieldUse use = scalingFieldUse(modeCombo ? modeCombo->currentData().toString() : QString());
    const auto follow = [this](const char *name, bool used) {
        QWidget *editor = m_memberEditors.value(QLatin1String(name));
        const TagPropertyDescriptor *d = findPropertyDescriptor(m_descriptors, QLatin1String(name));
        // The permission is asked for again at each change, because setEnabled replaces the state
        // given when the row was made. A field without a row or without a descriptor is passed
        // over.
        if (editor && d)
            editor->setEnabled(used && editStateFor(*d, m_capabilities) == PropertyEditState::Editable);
    };
    for (const char *name : {"RawLow", "RawHigh", "ScaledLow", "ScaledHigh"})
        follow(name, use.usesRange);
    follow("ClampMode", use.usesClampMode);
    follow("ScaleFactor", use.usesScaleFactor);
}

void TagEditorDialog::buildExpressionPage(QFormLayout *form, QWidget *page)
{
    const PropertyEditState state = editStateForConfigKey(QStringLiteral("expression"), m_capabilities);
    m_expressionEdit = new QPlainTextEdit(page);
    m_expressionEdit->setObjectName(QStringLiteral("tagEditorConfig_expression"));
    ui::endLinesWithReturn(m_expressionEdit);
    m_expressionEdit->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_expressionEdit->setMinimumHeight(110);
    // Tab moves on to the next field instead of typing a tab into the text. Otherwise the keyboard
    // could not leave this editor in the order that orderTabStops lays out.
    m_expressionEdit->setTabChangesFocus(true);
    ui::setRole(m_expressionEdit, "code");
    m_expressionEdit->setPlainText(m_config.value(QStringLiteral("expression")).toString());
    applyEditState(m_expressionEdit, state, true);
    form->addRow(tr("Expression:"), m_expressionEdit);
    QPushButton *functions = ui::secondaryButton(tr("Functions…"), page);
    functions->setObjectName(QStringLiteral("tagEditorExpressionFunctions"));
    functions->setToolTip(tr("Browse the built-in functions and insert one at the cursor"));
    // Follows the same permission as the text, as the menu's only effect is to insert into it.
    functions->setEnabled(state == PropertyEditState::Editable);
    connect(functions, &QPushButton::clicked, this, [this, functions] {
        // Not waited for: a save's answer may come while it is up, and a pick then goes in only
        // while the expression can still be edited.
        auto *menu = new QMenu(this);
        menu->setObjectName(QStringLiteral("tagEditorFunctionMenu"));
        populateFunctionMenu(menu, this, [this](const QString &text) {
            // Tested at the moment of the pick and not when the menu opens, because popup()
            // returns at once and the dialog goes on working behind it.
            if (m_saving || !m_expressionEdit || !m_expressionEdit->isEnabled() || m_expressionEdit->isReadOnly())
                return;
            // Goes in at the cursor, replaces a selection if there is one, and can be undone like
            // typed text.
            m_expressionEdit->insertPlainText(text);
            m_expressionEdit->setFocus();
        });
        // A new menu is made for each click, so it has to go when it closes. The deletion is
        // deferred because Qt hides the menu before it reports the chosen action; deleting at once
        // would lose the pick.
        connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
        menu->popup(functions->mapToGlobal(functions->rect().bottomLeft()));
    });
    form->addRow(QString(), functions);
    addHint(form, page,
            tr("Read a tag as {[DEFAULT]Folder/Tag} or tag(\"[DEFAULT]Folder/Tag\"). Kestor checks the expression when you "
               "save and starts using it at once."));
    if (state != PropertyEditState::Editable)
        addHint(form, page, editStateText(state));
}

// Gives the tag's own properties one text row each, up to kMaxCustomRows, with the add button
// beneath them.
void TagEditorDialog::buildCustomPage(QFormLayout *form, QWidget *page)
{
    QPushButton *add = ui::secondaryButton(tr("Add property…"), page);
    add->setObjectName(QStringLiteral("tagEditorAddCustom"));
    const PropertyEditState state = customEditState();
    add->setEnabled(state == PropertyEditState::Editable);
    // A disabled button explains itself by its tool tip, as there may be no other row on the page
    // that could.
    if (state != PropertyEditState::Editable)
        add->setToolTip(editStateText(state));
    connect(add, &QPushButton::clicked, this, &TagEditorDialog::onAddCustomProperty);
    qsizetype shown = 0;
    for (auto it = m_customValues.begin(); it != m_customValues.end() && shown < kMaxCustomRows; ++it, ++shown) {
        auto *edit = valueLine(valueEditText(it.value()), page);
        edit->setObjectName(QStringLiteral("tagEditorCustom_") + it.key());
        applyEditState(edit, state, true);
        form->addRow(nameLabel(it.key(), edit, page), edit);
        m_customEditors.insert(it.key(), edit);
        // Lists the names that have a row. Together with the keys of m_customValues it forms the
        // set of names taken when a property is added.
        m_customKeys << it.key();
    }
    // What the cap left over: with 3 more properties than rows the hint says 3. No editor exists
    // for them.
    if (const qsizetype hidden = m_customValues.size() - shown; hidden > 0)
        addHint(form, page,
                tr("%n more properties of this tag are not shown here. They are kept as they are.", nullptr,
                   int(std::min<qsizetype>(hidden, std::numeric_limits<int>::max()))));
    // Must stay the last row of the form: addCustomProperty inserts just before the last row.
    form->addRow(QString(), add);
}

void TagEditorDialog::onAddCustomProperty()
{
    if (!m_customForm)
        return;
    // Asked without waiting; the name is checked against the properties as they are when answered.
    ui::askTextThen(this, QStringLiteral("tagEditorAddPropertyDialog"), tr("Add property"), tr("Property name:"),
                    QString(), [this](const QString &name) { addCustomProperty(name); });
}

// Adds a row for a new name after checking it. m_customValues is not touched; the property lives
// only in its editor and in m_customKeys until it is saved.
void TagEditorDialog::addCustomProperty(const QString &name)
{
    // A blank name ends this without a message. Any other refused name gets one that states the
    // problem.
    if (!m_customForm || name.trimmed().isEmpty())
        return;
    // The tag's properties without a row are taken as well.
    if (const int problem = validateCustomPropertyName(name, m_descriptors, m_customKeys + m_customValues.keys())) {
        ui::openMessage(this, QMessageBox::Warning, tr("Add property"), customNameProblemText(problem),
                        QStringLiteral("tagEditorAddPropertyRefusedBox"));
        return;
    }
    auto *edit = valueLine(QString(), m_customPage);
    edit->setObjectName(QStringLiteral("tagEditorCustom_") + name);
    // Save sends only a property with a value; an empty row is left out, and the row says so.
    edit->setPlaceholderText(tr("Enter a value — without one the property is not saved"));
    // Inserts above the add button. With three properties and the button the form has 4 rows, so
    // the new one goes in at index 3 and the button moves to 4.
    m_customForm->insertRow(m_customForm->rowCount() - 1, nameLabel(name, edit, m_customPage), edit);
    m_customEditors.insert(name, edit);
    m_customKeys << name;
    // Qt puts a new widget at the end of the focus chain, behind the dialog's buttons, so the
    // order is laid again before the field gets the focus.
    orderTabStops();
    edit->setFocus();
}

// Builds the empty overview page. It gets no scroll area around it because the table scrolls by
// itself.
QWidget *TagEditorDialog::buildAllPropertiesPage()
{
    auto *page = new QWidget(m_pages);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    // No rows yet, and four columns that must match the headers here and the cells put together in
    // fillAllPropertiesTable.
    m_allPropertiesTable = new QTableWidget(0, 4, page);
    m_allPropertiesTable->setObjectName(QStringLiteral("tagEditorAllProperties"));
    m_allPropertiesTable->setHorizontalHeaderLabels({tr("Property"), tr("Category"), tr("Value"), tr("Notes")});
    m_allPropertiesTable->horizontalHeader()->setStretchLastSection(true);
    m_allPropertiesTable->verticalHeader()->hide();
    m_allPropertiesTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_allPropertiesTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_overviewNote = ui::hint(QString(), page);
    m_overviewNote->setObjectName(QStringLiteral("tagEditorAllPropertiesCut"));
    m_overviewNote->hide();
    layout->addWidget(m_overviewNote);
    layout->addWidget(m_allPropertiesTable);
    return page;
}

// Writes the overview from the descriptors and the stored values, not from the editors, so it
// shows what is stored and not what is being typed.
void TagEditorDialog::fillAllPropertiesTable()
{
    if (!m_allPropertiesTable)
        return;
    const QList<TagPropertyRow> rows = propertyRows(m_descriptors, m_memberValues, m_customValues, m_capabilities, m_isDevice);
    // Everything past kMaxOverviewRows is left out of the table, and the note says so. With a cap
    // of 500, a tag with 700 properties would read "Only the first 500 of 700".
    const int shown = int(std::min(rows.size(), kMaxOverviewRows));
    QStringList cut;
    if (m_unpagedProperties > 0)
        cut << tr("%n properties are in categories that have no page here.", nullptr,
                  int(std::min<qsizetype>(m_unpagedProperties, std::numeric_limits<int>::max())));
    if (shown < rows.size())
        cut << tr("Only the first %1 of %2 properties are listed.").arg(shown).arg(rows.size());
    if (m_overviewNote) {
        // The closing sentence is added only if one of the two reasons above applied. With
        // neither, the list stays empty and the note is hidden.
        if (!cut.isEmpty())
            cut << tr("What is not shown is kept as it is.");
        m_overviewNote->setText(cut.join(QLatin1Char(' ')));
        m_overviewNote->setVisible(!cut.isEmpty());
    }
    m_allPropertiesTable->setRowCount(shown);
    for (int i = 0; i < shown; ++i) {
        const TagPropertyRow &row = rows.at(i);
        QStringList notes;
        // A row can carry both remarks: why it cannot be edited, and that its value is not
        // enforced.
        if (row.editState != PropertyEditState::Editable)
            notes << editStateText(row.editState);
        if (!row.enforced)
            notes << notEnforcedText();
        const QStringList cells{row.key, categoryLabel(row.category), row.valueText, notes.join(QLatin1Char(' '))};
        // The table owns the items and deletes the one it replaces, so filling it a second time
        // leaks nothing.
        for (int c = 0; c < cells.size(); ++c)
            m_allPropertiesTable->setItem(i, c, new QTableWidgetItem(cells.at(c)));
    }
    // Comes last because the widths are measured from the contents.
    m_allPropertiesTable->resizeColumnsToContents();
}

// Puts the state of the configuration load into the status line. A declared tag gets its type and
// data type, while an undeclared or unreadable one gets a warning about what saving will do.
void TagEditorDialog::updateDeclaredStatus()
{
    // Role and state both set: an earlier message's colour must not stay on this one.
    switch (m_configState) {
    case ConfigLoadState::Pending:
        setStatus(tr("Reading project configuration…"), "hint", nullptr);
        break;
    case ConfigLoadState::Failed:
        setStatus(tr("Could not read this tag's project configuration — whether it is declared is unknown. Its "
                     "configuration settings are read-only; saving writes only the other changes."),
                  nullptr, "warning");
        break;
    case ConfigLoadState::Loaded:
        // Being undeclared is known only after a successful load, which is why the failed case
        // above speaks of it as unknown.
        if (!m_declared)
            setStatus(tr("This tag is not declared in the project configuration yet. Saving will add it, which also "
                         "makes it survive a restart."),
                      nullptr, "warning");
        else
            setStatus(tr("Type: %1 · %2")
                          .arg(m_config.value(QStringLiteral("type")).toString(QStringLiteral("memory")), m_dataType),
                      "hint", nullptr);
        break;
    }
}

} // namespace ostrel::tessan
