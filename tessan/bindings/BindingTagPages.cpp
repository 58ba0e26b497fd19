// The binding manager's Tag and Property pages, and the page parts all six share.
#include "bindings/BindingManagerPrivate.h"

#include "bindings/IndirectReferences.h"
#include "ui/views/PropertyPickerDialog.h"
#include "ui/views/TagPathTemplateEdit.h"

#include "ostrel/widgets/UiFactories.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QUuid>
#include <QVBoxLayout>

namespace ostrel::tessan {

namespace {

// Gives a random UUID in its plain 36-character form, without the braces Qt would otherwise put
// round it. setupTagPage calls it when the stored record carries no id.
QString newBindingId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// The box is a child of the page but is not yet in a layout, so the caller has to place it. Its
// height is fixed: longer output scrolls inside the box instead of pushing the rest of the page
// down.
QPlainTextEdit *liveOutputBox(QWidget *page, int height, const QString &text)
{
    auto *box = new QPlainTextEdit(page);
    box->setReadOnly(true);
    box->setFixedHeight(height);
    ui::setRole(box, "code");
    box->setPlainText(text);
    return box;
}

} // namespace

// What goes into the stack is the scroll area, not the page itself, so a widget taken from the
// stack by index is a QScrollArea and the page is its widget(). Pages get their index from the
// order of these calls.
void BindingManagerDialog::Private::addPageToStack(QWidget *page)
{
    auto *scroll = new QScrollArea(stack);
    // The page follows the width of the viewport and grows downwards. With the horizontal bar off,
    // content that can't shrink to that width is cut at the edge, which is why the long labels on
    // the pages wrap.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The setup methods create their page without a parent. This call hands it to the scroll area,
    // which from then on owns and deletes it.
    scroll->setWidget(page);
    stack->addWidget(scroll);
}

// Builds the header, the container for the step cards and the hidden note, and stores the layout
// and the note in the chain. It has to run before loadTransforms fills the same chain. Both click
// handlers hold the chain by reference, so the chain must live in a fixed place for as long as the
// dialog can deliver these signals; a local or a copied chain would leave them dangling.
void BindingManagerDialog::Private::addTransformSection(QWidget *page, QVBoxLayout *layout, TransformChain &chain)
{
    auto *header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    auto *title = new QLabel(tr("Transforms"), page);
    ui::setRole(title, "sectionHeader");
    header->addWidget(title);
    header->addStretch(1);
    auto *add = new QPushButton(tr("+ Add"), page);
    add->setObjectName(QStringLiteral("xformAddBtn"));
    add->setFocusPolicy(Qt::NoFocus);
    ui::setVariant(add, "outline");
    ui::setState(add, "accent");
    header->addWidget(add);
    layout->addLayout(header);
    auto *container = new QWidget(page);
    container->setObjectName(QStringLiteral("xformContainer"));
    container->setMinimumHeight(120);
    chain.layout = new QVBoxLayout(container);
    chain.layout->setContentsMargins(0, 0, 0, 0);
    chain.layout->setSpacing(4);
    // The stretch takes up the spare height, so that cards placed before it stay packed at the
    // top. The hint goes in at index 0 for the same reason: appended, it would land below the
    // stretch.
    chain.layout->addStretch(1);
    auto *empty = new QLabel(tr("No transforms yet. Use + Add to reshape the value (map, format, expression, script or "
                                "node) before it is shown."),
                             container);
    empty->setObjectName(QStringLiteral("xformEmptyHint"));
    empty->setWordWrap(true);
    ui::setRole(empty, "hint");
    chain.layout->insertWidget(0, empty);
    layout->addWidget(container, 1);
    // Stays hidden until loadTransforms finds steps it doesn't show and sets the text with their
    // count.
    chain.notShownNote = new QLabel(page);
    chain.notShownNote->setObjectName(QStringLiteral("xformStepsNotShown"));
    chain.notShownNote->setWordWrap(true);
    ui::setState(chain.notShownNote, "warning");
    chain.notShownNote->hide();
    layout->addWidget(chain.notShownNote);
    QObject::connect(add, &QPushButton::clicked, q, [this, &chain] { addTransformItem(chain, 0, {}); });
    // "+ Add" takes no focus, so the keyboard adds a step with Ctrl+T while this page shows.
    add->setToolTip(tr("Add a transform step (Ctrl+T)"));
    // With the window context the key works wherever the focus is in the dialog, not just inside
    // this page. Being a child of the page, the shortcut is deleted along with it.
    auto *addKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_T), page);
    addKey->setContext(Qt::WindowShortcut);
    QObject::connect(addKey, &QShortcut::activated, q, [add, &chain] {
        // click() would still fire on a hidden button, so without the first test the key could add
        // a step to a page that is not on show. On a disabled button click() does nothing, and the
        // second test then stops the focus from jumping to an older step.
        if (!add->isVisible() || !add->isEnabled())
            return;
        add->click();
        // The step just added is expected at the end of the list, so the focus moves to its type
        // box and the user can go on from the keyboard.
        if (!chain.items.isEmpty())
            chain.items.last().typeCombo->setFocus(Qt::ShortcutFocusReason);
    });
}

// Adds a divider, a caption and an empty output box. The box is returned because the caller has to
// keep it to write values into it.
QPlainTextEdit *BindingManagerDialog::Private::addLiveOutputSection(QWidget *page, QVBoxLayout *layout)
{
    layout->addWidget(ui::hairline(page));
    auto *caption = new QLabel(tr("Current output (live):"), page);
    ui::setRole(caption, "sectionHeader");
    layout->addWidget(caption);
    QPlainTextEdit *box = liveOutputBox(page, 72, QString());
    layout->addWidget(box);
    return box;
}

// Fills the chain from the stored steps under two limits: the number of steps shown, and a number
// of map rows shared by the whole chain. What exceeds them is kept in rowsNotShown and notShown,
// not dropped. If the row limit were 100 and two steps had 80 and 50 rows, the first would show
// 80, the second 20 with 30 kept aside, and a third map step would show none.
void BindingManagerDialog::Private::loadTransforms(TransformChain &chain, const QVariant &transforms)
{
    const QVariantList steps = transforms.toList();
    qsizetype rowsLeft = kMaxShownMapRows;
    qsizetype rowsKept = 0;
    // Declared outside the loop because the second loop carries on from where this one stops. The
    // limit is tested against the items built, not against this index, so skipped entries take up
    // no place.
    qsizetype at = 0;
    for (; at < steps.size() && chain.items.size() < kMaxShownSteps; ++at) {
        QVariantMap map = steps.at(at).toMap();
        // An entry that is empty or not a map is passed over here and in the loop below, so it is
        // neither shown nor kept.
        if (map.isEmpty())
            continue;
        QVariantList rowsNotShown;
        // Entries held in another type than a list go on to the card unchanged and use up none of
        // the row limit.
        if (const QVariant entries = map.value(QStringLiteral("entries")); entries.typeId() == QMetaType::QVariantList) {
            QVariantList rows = entries.toList();
            if (rows.size() > rowsLeft) {
                // The tail has to be copied before the list is shortened. With no rows left,
                // mid(0) takes the whole list and the card gets an empty one.
                rowsNotShown = rows.mid(rowsLeft);
                rows.resize(rowsLeft);
                map.insert(QStringLiteral("entries"), rows);
            }
            rowsLeft -= rows.size();
        }
        addTransformItem(chain, -1, map);
        if (!rowsNotShown.isEmpty()) {
            // Refers to the item addTransformItem has just appended. The reference is good only
            // until the list changes again, so it must not be kept beyond this pass.
            TransformItem &item = chain.items.last();
            item.rowsNotShown = rowsNotShown;
            rowsKept += rowsNotShown.size();
            // Under the rows, where a row added here goes: before the ones kept.
            auto *note = new QLabel(tr("%n more row(s) of this step are not shown here. They are kept as stored, "
                                       "after the rows above.", notShownCount(rowsNotShown.size())),
                                    item.card);
            note->setObjectName(QStringLiteral("mapRowsNotShown"));
            note->setWordWrap(true);
            ui::setRole(note, "hint");
            // The parent of a nested layout is the layout that holds it. If the rows sit at index
            // 2 there, the note goes in at index 3, directly below them.
            if (auto *mapLayout = qobject_cast<QBoxLayout *>(item.mapRowsLayout->parent()))
                mapLayout->insertWidget(mapLayout->indexOf(item.mapRowsLayout) + 1, note);
        }
    }
    // Steps beyond the limit are kept whole, with their rows untrimmed and in stored order.
    for (; at < steps.size(); ++at)
        if (const QVariantMap map = steps.at(at).toMap(); !map.isEmpty())
            chain.notShown << map;
    if (chain.notShownNote) {
        chain.notShownNote->setText(
            tr("%n more step(s) of this binding are not shown here. They are kept as stored, after the steps above.",
               notShownCount(chain.notShown.size())));
        chain.notShownNote->setVisible(!chain.notShown.isEmpty());
    }
    // The rows and steps held back are recorded after the addTransformItem calls, so the
    // read-write state is worked out once more with them in place.
    if (rowsKept > 0 || !chain.notShown.isEmpty())
        updateBidirectionalState();
}

// Works in a fixed order: build the widgets, load the stored record, connect the signals, then
// refresh once by hand. Connecting earlier would run the handlers for each value being loaded,
// while the page is still half filled.
void BindingManagerDialog::Private::setupTagPage()
{
    // An id already stored is kept, so editing a binding doesn't change its identity. It is read
    // whatever type the stored record has.
    tagBindingId = stored.value(QStringLiteral("id")).toString();
    if (tagBindingId.isEmpty())
        tagBindingId = newBindingId();
    const QStringList viewParams = screen.screenParams.keys();

    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("bindingTagPage"));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    auto *intro = new QLabel(tr("Select a tag to bind to this property:"), page);
    ui::setRole(intro, "hint");
    layout->addWidget(intro);
    auto *modeRow = new QHBoxLayout;
    modeRow->setSpacing(6);
    auto *modeLabel = new QLabel(tr("Mode:"), page);
    ui::setRole(modeLabel, "hint");
    modeRow->addWidget(modeLabel);
    tagModeCombo = new QComboBox(page);
    tagModeCombo->setObjectName(QStringLiteral("bindingTagModeCombo"));
    tagModeCombo->addItem(tr("Direct"), QStringLiteral("direct"));
    tagModeCombo->addItem(tr("Indirect"), QStringLiteral("indirect"));
    modeRow->addWidget(tagModeCombo);
    modeRow->addStretch(1);
    layout->addLayout(modeRow);
    auto *pathRow = new QHBoxLayout;
    pathRow->setSpacing(6);
    tagPathEdit = new TagPathTemplateEdit(page);
    tagPathEdit->setObjectName(QStringLiteral("bindingTagPathEdit"));
    tagPathEdit->setTagClient(tagClient);
    tagPathEdit->setViewParams(viewParams);
    pathRow->addWidget(tagPathEdit, 1);
    layout->addLayout(pathRow);
    indirectHint = new QLabel(tr("Write {1}, {2}, … in the path. At runtime each is replaced by the value of the numbered "
                                 "reference below. A view parameter must exist before it can be picked: declare it under "
                                 "Params in the view's properties (select the view in the Project Browser)."),
                              page);
    indirectHint->setObjectName(QStringLiteral("indirectHint"));
    indirectHint->setWordWrap(true);
    ui::setRole(indirectHint, "hint");
    indirectHint->hide();
    layout->addWidget(indirectHint);
    referencesTable = new IndirectReferencesTable(page);
    referencesTable->setComponentSchemas(screen.schemas);
    referencesTable->setViewParams(viewParams);
    referencesTable->setPageParams(viewParams);
    referencesTable->setComponents(screen.components);
    layout->addWidget(referencesTable);
    layout->addWidget(ui::hairline(page));
    // Set before any step is loaded, so that changes to the steps can refresh the preview.
    tagTransforms.changed = [this] { refreshTagPreview(); };
    addTransformSection(page, layout, tagTransforms);
    tagBidirectionalCheck = new QCheckBox(tr("Bidirectional (read-write)"), page);
    tagBidirectionalCheck->setObjectName(QStringLiteral("tagBidirectionalCheck"));
    tagBidirectionalCheck->setToolTip(
        tr("When enabled, UI changes to the bound property write back to this tag. Default is read-only."));
    layout->addWidget(tagBidirectionalCheck);
    tagBidirectionalNote = new QLabel(tr("Bidirectional is off: bindings with transforms are read-only"), page);
    tagBidirectionalNote->setObjectName(QStringLiteral("tagBidirectionalNote"));
    tagBidirectionalNote->setWordWrap(true);
    ui::setRole(tagBidirectionalNote, "hint");
    tagBidirectionalNote->hide();
    layout->addWidget(tagBidirectionalNote);
    tagEnabledCheck = new QCheckBox(tr("Enabled"), page);
    tagEnabledCheck->setObjectName(QStringLiteral("tagEnabledCheck"));
    tagEnabledCheck->setToolTip(tr("When disabled, this binding is ignored at runtime and the component's static value "
                                   "shows instead. No subscription is created."));
    // A record without this key counts as enabled; the box is cleared only by a stored false
    // value.
    tagEnabledCheck->setChecked(stored.value(QStringLiteral("enabled"), true).toBool());
    layout->addWidget(tagEnabledCheck);
    layout->addWidget(ui::hairline(page));
    auto *caption = new QLabel(tr("Current output (live):"), page);
    ui::setRole(caption, "sectionHeader");
    layout->addWidget(caption);
    tagOutput = liveOutputBox(page, 96, tr("Select a tag to load current value."));
    tagOutput->setObjectName(QStringLiteral("bindingTagOutput"));
    layout->addWidget(tagOutput);
    addPageToStack(page);

    // A record of another type leaves the path, the mode and the steps at their empty defaults.
    if (isTagRecord()) {
        const QString path = stored.value(QStringLiteral("path")).toString();
        if (!path.isEmpty())
            tagPathEdit->setText(path);
        // Any other mode, or none, leaves the box on its first entry, Direct. The entry is looked
        // up by its data because the label is translated.
        if (stored.value(QStringLiteral("mode")).toString() == QLatin1String("indirect")) {
            tagModeCombo->setCurrentIndex(tagModeCombo->findData(QStringLiteral("indirect")));
            referencesTable->setReferences(indirectReferencesFromJson(
                QJsonArray::fromVariantList(stored.value(QStringLiteral("indirectParams")).toList())));
        }
        loadTransforms(tagTransforms, stored.value(QStringLiteral("transforms")));
    }

    QObject::connect(tagModeCombo, &QComboBox::currentIndexChanged, q, [this] { updateTagModeUi(); });
    // Editing a reference can change which tag an indirect path leads to, so both the OK button
    // and the preview have to follow.
    QObject::connect(referencesTable, &IndirectReferencesTable::changed, q, [this] {
        q->updateOkButton();
        refreshTagPreview();
    });
    QObject::connect(tagPathEdit, &TagPathTemplateEdit::textChanged, q, [this](const QString &text) {
        q->updateOkButton();
        referencesTable->setPath(text);
        loadTagCurrentValue(text);
    });
    // Does by hand what the signals would have done during loading. A blank path has no value to
    // load, so it just refreshes the preview.
    referencesTable->setPath(tagPathEdit->text());
    updateTagModeUi();
    if (tagPathEdit->text().trimmed().isEmpty())
        refreshTagPreview();
    else
        loadTagCurrentValue(tagPathEdit->text());
}

// Switching to Direct hides the references table without clearing it, so its rows are still there
// when the user switches back. The OK button is updated because the mode has changed even if the
// path hasn't.
void BindingManagerDialog::Private::updateTagModeUi()
{
    const bool indirect = tagModeCombo->currentData().toString() == QLatin1String("indirect");
    referencesTable->setVisible(indirect);
    indirectHint->setVisible(indirect);
    tagPathEdit->setPlaceholderText(indirect ? tr("[DEFAULT]Area/{1}/Level  ({1} = first reference below)")
                                             : tr("[DEFAULT]Path/To/Tag or {view.params.X}"));
    q->updateOkButton();
}

// Keeps the path in two forms: propertyIdPath holds the one that identifies the component, while
// the edit shows a readable version of it. Each place that changes one has to bring the other into
// line.
void BindingManagerDialog::Private::setupPropertyPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("bindingPropertyPage"));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    auto *intro = new QLabel(tr("Property path"), page);
    ui::setRole(intro, "hint");
    layout->addWidget(intro);
    auto *row = new QHBoxLayout;
    row->setSpacing(6);
    propertyPathEdit = new QLineEdit(page);
    propertyPathEdit->setObjectName(QStringLiteral("bindingPropertyPathEdit"));
    propertyPathEdit->setPlaceholderText(tr("Type or browse a property path…"));
    row->addWidget(propertyPathEdit, 1);
    auto *browse = new QPushButton(tr("Browse…"), page);
    browse->setObjectName(QStringLiteral("bindingPropertyBrowse"));
    browse->setFocusPolicy(Qt::NoFocus);
    ui::setVariant(browse, "secondary");
    row->addWidget(browse);
    layout->addLayout(row);
    propertyBidirectionalCheck = new QCheckBox(tr("Bidirectional (read-write)"), page);
    propertyBidirectionalCheck->setObjectName(QStringLiteral("propertyBidirectionalCheck"));
    propertyBidirectionalCheck->setToolTip(tr("When enabled, UI changes to the bound property write back to the source "
                                              "component's property. Default is read-only."));
    layout->addWidget(propertyBidirectionalCheck);
    propBidirectionalNote = new QLabel(tr("Bidirectional is off: bindings with transforms are read-only"), page);
    propBidirectionalNote->setObjectName(QStringLiteral("propBidirectionalNote"));
    propBidirectionalNote->setWordWrap(true);
    ui::setRole(propBidirectionalNote, "hint");
    propBidirectionalNote->hide();
    layout->addWidget(propBidirectionalNote);
    propertyEnabledCheck = new QCheckBox(tr("Enabled"), page);
    propertyEnabledCheck->setObjectName(QStringLiteral("propertyEnabledCheck"));
    propertyEnabledCheck->setToolTip(tr("When disabled, this binding is ignored at runtime and the component's static "
                                        "value shows instead. No subscription is created."));
    propertyEnabledCheck->setChecked(stored.value(QStringLiteral("enabled"), true).toBool());
    layout->addWidget(propertyEnabledCheck);
    layout->addWidget(ui::hairline(page));
    // Must be set before loadTransforms runs, for the same reason as on the Tag page.
    propertyTransforms.changed = [this] { updatePropertyPreview(); };
    addTransformSection(page, layout, propertyTransforms);
    layout->addWidget(ui::hairline(page));
    auto *caption = new QLabel(tr("Current output (live):"), page);
    ui::setRole(caption, "sectionHeader");
    layout->addWidget(caption);
    propertyOutput = liveOutputBox(page, 96, tr("Enter or browse a property path to see its current value."));
    propertyOutput->setObjectName(QStringLiteral("bindingPropertyOutput"));
    layout->addWidget(propertyOutput);
    addPageToStack(page);

    if (storedType() == QLatin1String("property")) {
        const QString path = stored.value(QStringLiteral("path")).toString().trimmed();
        if (!path.isEmpty()) {
            // Taken straight from the record. The textChanged handler isn't connected yet, so the
            // readable text set next isn't resolved back over it.
            propertyIdPath = path;
            propertyPathEdit->setText(prettifyComponentPath(screen.components, path));
        }
        loadTransforms(propertyTransforms, stored.value(QStringLiteral("transforms")));
        // Without a path the box keeps the prompt it was created with.
        if (!propertyIdPath.isEmpty())
            updatePropertyPreview();
    }

    // Runs on every edit, so propertyIdPath always matches the text as typed so far, including
    // when the field is emptied.
    QObject::connect(propertyPathEdit, &QLineEdit::textChanged, q, [this](const QString &text) {
        propertyIdPath = resolveToIdPath(screen.components, text.trimmed());
        q->updateOkButton();
        updatePropertyPreview();
    });
    // The button takes no focus, so the keyboard needs its own way to open the picker.
    addBrowseKey(propertyPathEdit, browse, tr("Pick a property path (Ctrl+B)"));
    QObject::connect(browse, &QPushButton::clicked, q, [this] {
        // Not waited for: a child of the manager, gone with it.
        bool cut = false;
        // Sets cut when the list had to be shortened; the picker is then told how many components
        // it was given, so it can say so.
        const QVariantList listed = componentsInTreeOrder(screen.components, &cut);
        auto *picker = new PropertyPickerDialog(screen.sessionCustom, screen.screenCustom, screen.screenParams, listed, q,
                                                screen.schemas);
        if (cut)
            picker->noteComponentsCut(listed.size());
        // open() below returns at once, so the picker can't be a local object. It deletes itself
        // on closing, and the guarded pointer turns null if it is gone before the handler reads
        // it.
        picker->setAttribute(Qt::WA_DeleteOnClose);
        const QPointer<PropertyPickerDialog> guard(picker);
        QObject::connect(picker, &QDialog::accepted, q, [this, guard] {
            const QString path = guard ? guard->selectedPath().trimmed() : QString();
            // Accepting without a selection leaves the current path as it was.
            if (path.isEmpty())
                return;
            propertyIdPath = path;
            {
                // Without the blocker, setText would run the textChanged handler, which would
                // replace the path just picked with whatever the readable text resolves to. The
                // two calls after this block do the rest of that handler's work.
                const QSignalBlocker blocker(propertyPathEdit);
                propertyPathEdit->setText(prettifyComponentPath(screen.components, path));
            }
            q->updateOkButton();
            updatePropertyPreview();
        });
        picker->open();
    });
}

} // namespace ostrel::tessan
