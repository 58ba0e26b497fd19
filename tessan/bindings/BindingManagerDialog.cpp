// The binding manager's frame: navigation, opening, the record each page
// writes, Apply with its questions, Cancel, Clear binding and the keys.
#include "bindings/BindingManagerPrivate.h"

#include "bindings/BindingTexts.h"
#include "bindings/IndirectReferences.h"
#include "clients/KestorRequest.h"
#include "inspector/IPropertyBindings.h"
#include "ostrel/widgets/ModalPrompts.h"
#include "ui/views/TagPathTemplateEdit.h"

#include "ostrel/icons/IconEngines.h"
#include "ostrel/icons/TessanIcons.h"
#include "ostrel/trust/KestorTlsTrust.h"
#include "ostrel/widgets/ScreenFit.h"
#include "ostrel/widgets/UiFactories.h"
#include "ostrel/widgets/WholeTexts.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QStackedWidget>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>

namespace ostrel::tessan {

namespace {

// Indexed by page number, and also the "type" text written into a record. The order has to agree
// with the page constants, with the table of page buttons in the constructor and with the inputs
// in focusPrimaryInput; a page moved in one place only would save its fields under another type.
const char *const kPageTypes[] = {"tag", "property", "expression", "script", "namedQuery", "tagHistory"};

// Label of a binding type for the question asked before a replacement. A type that is not in the
// table is shown by its stored name.
QString typeDisplayName(const QString &type)
{
    static const QHash<QString, QString> names{{QStringLiteral("tag"), QStringLiteral("Tag")},
                                               {QStringLiteral("property"), QStringLiteral("Property")},
                                               {QStringLiteral("expression"), QStringLiteral("Expression")},
                                               {QStringLiteral("script"), QStringLiteral("Script")},
                                               {QStringLiteral("namedQuery"), QStringLiteral("Query")},
                                               {QStringLiteral("tagHistory"), QStringLiteral("History")}};
    return names.value(type, type);
}

} // namespace

// A non-empty message in the error field goes before the general error string, which also serves
// when that field is present but empty.
QString PreviewReply::reason() const
{
    return errorField && !errorField->isEmpty() ? *errorField : errorString;
}

BindingManagerDialog::Private::Private(BindingManagerDialog *dialog)
    : q(dialog)
{
}

QString BindingManagerDialog::Private::storedType() const
{
    return stored.value(QStringLiteral("type")).toString();
}

// A record without a type still counts as a tag binding when it has a path: {"path": "A/B"} does,
// an empty record does not. storedType stays empty for it, so isTypeChange sees no type to
// replace.
bool BindingManagerDialog::Private::isTagRecord() const
{
    const QString type = storedType();
    return type == QLatin1String("tag")
           || (type.isEmpty() && !stored.value(QStringLiteral("path")).toString().isEmpty());
}

QString BindingManagerDialog::Private::currentQueryName() const
{
    if (!queryCombo || queryCombo->currentIndex() < 0)
        return {};
    const QVariant data = queryCombo->currentData();
    // The entry's data is the query's name when there is one; the visible text is used only for
    // entries without data.
    return data.isValid() ? data.toString() : queryCombo->currentText();
}

// The one value a page cannot do without. It decides both whether Apply is enabled and whether
// bindingForPage builds a record, so the two cannot disagree. The null checks allow asking before
// a page's widgets exist.
QString BindingManagerDialog::Private::primaryInput(int page) const
{
    switch (page) {
    case TagPage:
        return tagPathEdit ? tagPathEdit->text() : QString();
    case PropertyPage:
        // Not the text of the field: that shows a prettified path, while the record needs the path
        // made of ids.
        return propertyIdPath;
    case ExpressionPage:
        return expressionEdit ? ui::wholePlainText(expressionEdit) : QString();
    case ScriptPage:
        return scriptEdit ? ui::wholePlainText(scriptEdit) : QString();
    case QueryPage:
        return currentQueryName();
    case HistoryPage:
        return historyPathEdit ? historyPathEdit->text() : QString();
    default:
        return {};
    }
}

void BindingManagerDialog::Private::focusPrimaryInput(int page) const
{
    // Same order as kPageTypes. A QLineEdit focused with the Tab reason selects its text, so that
    // typing replaces it.
    QWidget *const inputs[] = {tagPathEdit, propertyPathEdit, expressionEdit, scriptEdit, queryCombo, historyPathEdit};
    QWidget *target = page >= 0 && page < 6 ? inputs[page] : nullptr;
    if (target)
        target->setFocus(Qt::TabFocusReason);
}

// Builds the record from the widgets of one page, starting empty and not from the stored binding,
// so a new setting must be written here to be saved. The same function supplies the dialog's
// result, the baseline and the comparison with it; unchanged widgets therefore have to give an
// equal record on each call.
QVariantMap BindingManagerDialog::Private::bindingForPage(int index) const
{
    const QString primary = primaryInput(index).trimmed();
    if (primary.isEmpty())
        return {};
    // primaryInput returns nothing for an index outside the pages, so this lookup is reached only
    // with a valid one.
    QVariantMap record{{QStringLiteral("type"), QString::fromLatin1(kPageTypes[index])}};
    const auto addChain = [&record, this](const TransformChain &chain) {
        const QVariantList steps = collectTransformSteps(chain);
        if (!steps.isEmpty())
            record.insert(QStringLiteral("transforms"), steps);
    };
    // Only departures from the defaults are written. A missing "bidirectional" means false and a
    // missing "enabled" means true, which is also how discardDrafts reads them back.
    const auto addFlags = [&record](const QCheckBox *bidirectional, const QCheckBox *enabled) {
        if (bidirectional && bidirectional->isChecked())
            record.insert(QStringLiteral("bidirectional"), true);
        if (enabled && !enabled->isChecked())
            record.insert(QStringLiteral("enabled"), false);
    };
    switch (index) {
    case TagPage: {
        // The id is kept in the dialog, not made here: a fresh one on each call would make the
        // record differ from its baseline and look like an edit.
        record.insert(QStringLiteral("id"), tagBindingId);
        record.insert(QStringLiteral("path"), primary);
        addChain(tagTransforms);
        addFlags(tagBidirectionalCheck, tagEnabledCheck);
        if (tagModeCombo && tagModeCombo->currentData().toString() == QLatin1String("indirect") && referencesTable) {
            const QJsonArray references = indirectReferencesToJson(referencesTable->references());
            // Indirect mode is stored only together with references. Without them the record is
            // that of a direct tag, which is why hasUnsavedChanges compares the mode and the rows
            // on their own as well.
            if (!references.isEmpty()) {
                record.insert(QStringLiteral("mode"), QStringLiteral("indirect"));
                record.insert(QStringLiteral("indirectParams"), references.toVariantList());
            }
        }
        break;
    }
    case PropertyPage:
        record.insert(QStringLiteral("path"), primary);
        addChain(propertyTransforms);
        addFlags(propertyBidirectionalCheck, propertyEnabledCheck);
        break;
    case ExpressionPage:
        record.insert(QStringLiteral("expression"), primary);
        break;
    case ScriptPage:
        record.insert(QStringLiteral("source"), primary);
        // A rate of 0 stands for no polling and is left out; discardDrafts reads the missing key
        // as 0 again.
        if (scriptPollSpin && scriptPollSpin->value() > 0)
            record.insert(QStringLiteral("pollRate"), scriptPollSpin->value());
        break;
    case QueryPage: {
        record.insert(QStringLiteral("id"), queryBindingId);
        record.insert(QStringLiteral("queryName"), primary);
        // Parameters without a field on the page go in first, so that saving does not drop them.
        // Those with a field are then written over them by name.
        QVariantMap parameters = queryParamsNotShown;
        for (const QueryParamField &field : queryParamFields)
            if (field.edit)
                parameters.insert(field.name, keptOrText(field.saved, field.edit->text()));
        if (!parameters.isEmpty())
            record.insert(QStringLiteral("parameters"), parameters);
        if (queryPollSpin && queryPollSpin->value() > 0)
            record.insert(QStringLiteral("pollRate"), queryPollSpin->value());
        addChain(queryTransforms);
        break;
    }
    case HistoryPage: {
        record.insert(QStringLiteral("id"), historyBindingId);
        record.insert(QStringLiteral("path"), primary);
        const QString mode = historyRangeCombo ? historyRangeCombo->currentData().toString() : QStringLiteral("last24Hours");
        QVariantMap range{{QStringLiteral("mode"), mode}};
        // These three ranges are complete by their name; the other modes need the count "n" as
        // well.
        if (mode != QLatin1String("last24Hours") && mode != QLatin1String("today") && mode != QLatin1String("month"))
            range.insert(QStringLiteral("n"), historyNSpin ? historyNSpin->value() : 24);
        record.insert(QStringLiteral("range"), range);
        // Last N Points binds the points themselves: an aggregate picked before, now hidden, is not stored.
        const QString aggregateMode = historyAggregateCombo && mode != QLatin1String("lastNPoints")
                                          ? historyAggregateCombo->currentData().toString()
                                          : QString();
        if (!aggregateMode.isEmpty()) {
            QVariantMap aggregate{{QStringLiteral("mode"), aggregateMode}};
            // A single bucket is the default and is not written.
            if (historyBucketsSpin && historyBucketsSpin->value() > 1)
                aggregate.insert(QStringLiteral("buckets"), historyBucketsSpin->value());
            // The hold limit goes only with the two modes named here, and only when it is not
            // 3600: "integral" with 600 stores maxHoldSeconds 600, with 3600 it stores nothing.
            if (historyMaxHoldSpin && historyMaxHoldSpin->value() != 3600
                && (aggregateMode == QLatin1String("integral") || aggregateMode == QLatin1String("timeWeightedAvg")))
                aggregate.insert(QStringLiteral("maxHoldSeconds"), historyMaxHoldSpin->value());
            record.insert(QStringLiteral("aggregate"), aggregate);
        }
        if (historyPollSpin && historyPollSpin->value() > 0)
            record.insert(QStringLiteral("pollRate"), historyPollSpin->value());
        addChain(historyTransforms);
        break;
    }
    default:
        return {};
    }
    return record;
}

bool BindingManagerDialog::Private::hasUnsavedChanges() const
{
    // Clearing has had its own question, so no second one about lost changes may follow.
    if (cleared)
        return false;
    for (int page = 0; page < 6; ++page)
        if (bindingForPage(page) != baselineRecords.at(page))
            return true;
    // Needed besides the records: choosing indirect without a reference, or changing the mode
    // while the path is empty, leaves the record as it was.
    if (tagModeCombo && tagModeCombo->currentData().toString() != baselineMode)
        return true;
    if (referencesTable) {
        const QList<IndirectReference> references = referencesTable->references();
        // The rows are counted apart from their JSON, so that an added row is noticed even when
        // the JSON comes out the same.
        if (references.size() != baselineReferenceCount)
            return true;
        if (indirectReferencesToJson(references) != baselineReferences)
            return true;
    }
    return false;
}

// True when Apply would replace a stored binding by one of another type, such as a stored "script"
// with the Tag page shown. A record without a type, a cleared binding or an invalid page never
// counts as a change.
bool BindingManagerDialog::Private::isTypeChange() const
{
    const int page = stack ? stack->currentIndex() : -1;
    return !cleared && !storedType().isEmpty() && page >= 0 && page < 6
           && storedType() != QLatin1String(kPageTypes[page]);
}

QStringList BindingManagerDialog::Private::transformWarnings(int page) const
{
    // The Expression and Script pages have no transform chain in bindingForPage either, so they
    // yield no warnings.
    const TransformChain *chain = page == TagPage        ? &tagTransforms
                                  : page == PropertyPage ? &propertyTransforms
                                  : page == QueryPage    ? &queryTransforms
                                  : page == HistoryPage  ? &historyTransforms
                                                         : nullptr;
    QStringList warnings;
    if (!chain)
        return warnings;
    for (qsizetype i = 0; i < chain->items.size(); ++i) {
        const TransformItem &item = chain->items.at(i);
        // Steps are numbered from 1 in the text: the item at index 1 is reported as T2.
        if (item.typeCombo->currentData().toString() == QLatin1String("node")
            && item.graph.value(QStringLiteral("nodes")).toList().isEmpty())
            warnings << BindingManagerDialog::tr("Step T%1 is a Node transform with an empty graph, so it produces no value.")
                            .arg(i + 1);
    }
    return warnings;
}

// The order of the steps matters. The stack and the footer exist before the pages are set up, the
// signals are connected next, then the page of the stored binding is shown, and the baseline is
// taken last. Anything that fills a field after the baseline would count as the user's edit.
BindingManagerDialog::BindingManagerDialog(KestorTagClient *tagClient, const QVariantMap &storedBinding,
                                           const QString &baseUrl, const QString &token, const QVariantMap &sessionCustom,
                                           const QVariantMap &screenCustom, const QVariantMap &screenParams,
                                           const QVariantList &screenComponents, const QVariantList &namedQueries,
                                           const QVariantMap &componentSchemas, QWidget *parent)
    : QDialog(parent)
    , d(std::make_unique<Private>(this))
{
    d->tagClient = tagClient;
    d->stored = storedBinding;
    d->baseUrl = baseUrl;
    d->token = token;
    d->screen = ScreenScopes{sessionCustom, screenCustom, screenParams, screenComponents, componentSchemas};
    d->namedQueries = namedQueries;
    d->network = new QNetworkAccessManager(this);
    KestorTlsTrust::attach(d->network);

    setObjectName(QStringLiteral("bindingManagerDialog"));
    setWindowTitle(tr("Binding manager"));
    setMinimumSize(640, 460);
    ui::fitToScreen(this, {980, 700});
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    layout->addLayout(body, 1);

    auto *nav = new QWidget(this);
    nav->setObjectName(QStringLiteral("bindingNav"));
    nav->setFixedWidth(120);
    ui::setRole(nav, "sunken");
    auto *navLayout = new QVBoxLayout(nav);
    navLayout->setContentsMargins(0, 8, 0, 8);
    navLayout->setSpacing(2);
    d->navGroup = new QButtonGroup(this);
    d->navGroup->setExclusive(true);
    const struct {
        const char *text;
        const char *icon;
    } pages[] = {{QT_TR_NOOP("Tag"), ":/icons/tag.svg"},
                 {QT_TR_NOOP("Property"), ":/icons/binding-link.svg"},
                 {QT_TR_NOOP("Expression"), ":/icons/nav-expression.svg"},
                 {QT_TR_NOOP("Script"), ":/icons/nav-script.svg"},
                 {QT_TR_NOOP("Query"), ":/icons/named-query.svg"},
                 {QT_TR_NOOP("History"), ":/icons/tag.svg"}};
    // The button's id is its page number, which idClicked hands to onNavClicked.
    for (int id = 0; id < 6; ++id) {
        const QString text = tr(pages[id].text);
        auto *button = new QPushButton(text, nav);
        button->setObjectName(QStringLiteral("bindingNav_") + QString::fromLatin1(kPageTypes[id]));
        button->setIcon(QIcon(new ThemedSvgIconEngine(QString::fromLatin1(pages[id].icon), int(IconTone::Primary))));
        button->setIconSize(QSize(18, 18));
        ui::setVariant(button, "toggle");
        button->setCheckable(true);
        button->setFocusPolicy(Qt::NoFocus);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setAccessibleName(tr("%1 binding").arg(text));
        d->navGroup->addButton(button, id);
        d->navButtons << button;
        navLayout->addWidget(button);
    }
    navLayout->addStretch(1);
    // Wide enough for the longest page name in the font it is shown in.
    int widest = 120;
    for (QAbstractButton *button : std::as_const(d->navButtons))
        widest = std::max(widest, button->sizeHint().width());
    nav->setFixedWidth(widest);
    body->addWidget(nav);
    auto *separator = new QWidget(this);
    separator->setFixedWidth(1);
    ui::setRole(separator, "hairline");
    body->addWidget(separator);
    d->stack = new QStackedWidget(this);
    d->stack->setObjectName(QStringLiteral("bindingPages"));
    body->addWidget(d->stack, 1);

    auto *footer = new QWidget(this);
    auto *footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(12, 8, 12, 8);
    d->clearButton = new QPushButton(tr("Clear binding"), footer);
    d->clearButton->setObjectName(QStringLiteral("clearBindingBtn"));
    d->cancelButton = new QPushButton(tr("Cancel"), footer);
    d->cancelButton->setObjectName(QStringLiteral("cancelBindingBtn"));
    d->applyButton = new QPushButton(tr("Apply"), footer);
    d->applyButton->setObjectName(QStringLiteral("applyBindingBtn"));
    ui::setVariant(d->applyButton, "primary");
    footerLayout->addWidget(d->clearButton);
    footerLayout->addStretch(1);
    footerLayout->addWidget(d->cancelButton);
    footerLayout->addWidget(d->applyButton);
    layout->addWidget(footer);

    d->setupTagPage();
    d->setupPropertyPage();
    d->setupExpressionPage();
    d->setupScriptPage();
    d->setupQueryPage();
    d->setupHistoryPage();

    d->applyButton->setToolTip(tr("Apply this binding (Ctrl+Enter)"));
    // Return and the keypad's Enter are different keys in Qt, so each gets its own shortcut.
    for (const QKeySequence &keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        auto *shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] {
            if (d->applyButton->isEnabled())
                d->applyButton->click();
        });
    }
    // The page buttons take no focus, so the keyboard needs its own way between pages.
    for (const auto &[keys, step] : {std::pair{QKeySequence(QKeySequence::NextChild), 1},
                                     std::pair{QKeySequence(QKeySequence::PreviousChild), 5}}) {
        // Going back is a step of 5 modulo 6: from page 3 to 2, and from page 0 to 5. No negative
        // number arises. Both directions pass through onNavClicked, so unsaved changes are asked
        // about as with a click.
        auto *shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, step] { onNavClicked((currentPage() + step) % 6); });
    }
    // Push buttons in a dialog are auto-default, so Return in a field would press one of them. The
    // loop has to come after the pages are set up, or their buttons would be missed.
    for (QPushButton *button : findChildren<QPushButton *>()) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    connect(d->applyButton, &QPushButton::clicked, this, &BindingManagerDialog::accept);
    connect(d->cancelButton, &QPushButton::clicked, this, &BindingManagerDialog::reject);
    connect(d->clearButton, &QPushButton::clicked, this, [this] {
        // The window title is the source of the name: "Binding: Text" asks about "Text". Another
        // title, or the prefix with nothing after it, gives "this property".
        const QString title = windowTitle();
        const QString prefix = QStringLiteral("Binding: ");
        const QString what = title.startsWith(prefix) && title.size() > prefix.size() ? title.mid(prefix.size())
                                                                                      : tr("this property");
        // Asked without waiting: the dialog closes on Yes only.
        auto *box = new QMessageBox(QMessageBox::Question, tr("Clear binding"), tr("Remove the binding from %1?").arg(what),
                                    QMessageBox::Yes | QMessageBox::No, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setObjectName(QStringLiteral("clearBindingBox"));
        // The name comes from the window title, so it is shown literally and not read as markup.
        box->setTextFormat(Qt::PlainText);
        box->setDefaultButton(QMessageBox::No);
        connect(box, &QMessageBox::finished, this, [this, box] {
            // Closing the box in another way, such as with Escape, changes nothing either.
            if (box->standardButton(box->clickedButton()) != QMessageBox::Yes)
                return;
            // Set before the dialog closes, because the finished handler asks binding(), which
            // depends on it. The base class's accept is called directly, so the questions about
            // type and warnings are passed over: there is no record left to ask about.
            d->cleared = true;
            QDialog::accept();
        });
        box->open();
    });
    connect(d->navGroup, &QButtonGroup::idClicked, this, &BindingManagerDialog::onNavClicked);

    // One stored flag fills the boxes of both pages, whichever type the binding has.
    const bool bidirectional = d->stored.value(QStringLiteral("bidirectional"), false).toBool();
    d->tagBidirectionalCheck->setChecked(bidirectional);
    d->propertyBidirectionalCheck->setChecked(bidirectional);
    d->updateBidirectionalState();

    const QString type = d->storedType();
    // Shows a page without the Apply update and preview refresh of switchToPage; the branches for
    // Query and History do those themselves. setChecked does not emit idClicked, so onNavClicked
    // is not entered.
    const auto showOnly = [this](int page) {
        for (int i = 0; i < d->navButtons.size(); ++i)
            d->navButtons.at(i)->setChecked(i == page);
        d->stack->setCurrentIndex(page);
    };
    if (type == QLatin1String("property")) {
        showOnly(PropertyPage);
    } else if (type == QLatin1String("expression")) {
        switchToPage(ExpressionPage);
    } else if (type == QLatin1String("script")) {
        switchToPage(ScriptPage);
    } else if (type == QLatin1String("namedQuery")) {
        showOnly(QueryPage);
        updateOkButton();
        d->refreshQueryPreview();
    } else if (type == QLatin1String("tagHistory")) {
        showOnly(HistoryPage);
        updateOkButton();
        d->refreshHistoryPreview();
    } else {
        // No type, or one without a page here, opens on Tag. That also covers the tag records
        // without a type that isTagRecord accepts.
        switchToPage(TagPage);
    }
    updateOkButton();
    // The footer comes first in the focus chain: without this the dialog would open on "Clear binding".
    d->focusPrimaryInput(currentPage());

    // The state to compare with is read from the widgets, not from the stored record: a value that
    // changed its form while being loaded is then no edit. All pages are recorded, since a draft
    // may sit on one that is not shown.
    d->openingPage = currentPage();
    for (int page = 0; page < 6; ++page)
        d->baselineRecords[page] = d->bindingForPage(page);
    d->baselineMode = d->tagModeCombo->currentData().toString();
    const QList<IndirectReference> references = d->referencesTable->references();
    d->baselineReferenceCount = references.size();
    d->baselineReferences = indirectReferencesToJson(references);
}

BindingManagerDialog::~BindingManagerDialog()
{
    // The pages' signals, timers and replies reach the state below: they go first.
    const QObjectList kids = children();
    for (QObject *child : kids)
        delete child;
}

void BindingManagerDialog::setProjectName(const QString &name)
{
    d->projectName = name;
}

// Empty after Clear binding, and also when the main input of the page shown is blank.
QVariantMap BindingManagerDialog::binding() const
{
    return d->cleared ? QVariantMap() : d->bindingForPage(currentPage());
}

QVariantMap BindingManagerDialog::bindingForPage(int index) const
{
    return d->bindingForPage(index);
}

// Wider than hasUnsavedChanges: clearing the binding or standing on another page than at opening
// also counts. openFor uses it to tell whether the user decided anything here.
bool BindingManagerDialog::isEdited() const
{
    return d->cleared || currentPage() != d->openingPage || d->hasUnsavedChanges();
}

int BindingManagerDialog::currentPage() const
{
    return d->stack ? d->stack->currentIndex() : -1;
}

void BindingManagerDialog::updateOkButton()
{
    // Lets pages call this before the footer is built.
    if (!d->applyButton)
        return;
    const int page = currentPage();
    // Trimmed as in bindingForPage, so a path of spaces leaves Apply disabled, just as it would
    // give no record.
    d->applyButton->setEnabled(page >= 0 && page < 6 && !d->primaryInput(page).trimmed().isEmpty());
}

// Moves without asking, so unsaved changes must be dealt with by the caller. Four pages refresh
// their preview here; the previews of Tag and Property are brought up to date by discardDrafts
// when it resets the fields.
void BindingManagerDialog::switchToPage(int index)
{
    for (int i = 0; i < d->navButtons.size(); ++i)
        d->navButtons.at(i)->setChecked(i == index);
    d->stack->setCurrentIndex(index);
    updateOkButton();
    switch (index) {
    case ExpressionPage:
        d->refreshExpressionPreview();
        break;
    case ScriptPage:
        d->refreshScriptPreview();
        break;
    case QueryPage:
        d->refreshQueryPreview();
        break;
    case HistoryPage:
        d->refreshHistoryPreview();
        break;
    default:
        break;
    }
}

// The exclusive group has already marked the clicked button when this runs. If a question has to
// be asked, the mark is first put back on the page still shown. Clicking the button of the current
// page never asks.
void BindingManagerDialog::onNavClicked(int id)
{
    if (id < 0 || id > 5 || !d->stack)
        return;
    if (id != currentPage() && d->hasUnsavedChanges()) {
        // The page stays as it is until the question, asked without waiting, is answered Discard.
        for (int i = 0; i < d->navButtons.size(); ++i)
            d->navButtons.at(i)->setChecked(i == currentPage());
        ui::askDiscardChangesThen(this, [this, id] {
            // The dialog may have been closed while the question was open; there is no page to
            // move to then.
            if (!isVisible())
                return;
            // Reset first, then move: switchToPage sets the Apply button and refreshes the preview
            // from the fields, which must no longer hold the dropped text.
            discardDrafts();
            switchToPage(id);
            d->focusPrimaryInput(id);
        });
        return;
    }
    const bool moved = id != currentPage();
    switchToPage(id);
    // The page buttons take no focus; without this it would fall to the page's scroll area. A click
    // on the page shown leaves the cursor where it is.
    if (moved)
        d->focusPrimaryInput(id);
}

// Puts the fields of all pages back to the stored binding: the page of its type gets the stored
// values, the others become empty. The outcome has to equal the baseline taken in the constructor,
// otherwise hasUnsavedChanges stays true and the next page change asks again. A new field
// therefore needs its reset here too.
void BindingManagerDialog::discardDrafts()
{
    const bool tagRecord = d->isTagRecord();
    const QString type = d->storedType();
    const auto storedText = [this](const char *key) { return d->stored.value(QString::fromLatin1(key)).toString(); };

    d->tagPathEdit->setText(tagRecord ? storedText("path") : QString());
    // "mode" is read only for a tag record; with another type the page goes back to direct and has
    // no references.
    const bool indirect = tagRecord && storedText("mode") == QLatin1String("indirect");
    d->tagModeCombo->setCurrentIndex(d->tagModeCombo->findData(indirect ? QStringLiteral("indirect") : QStringLiteral("direct")));
    d->referencesTable->setReferences(
        indirect ? indirectReferencesFromJson(QJsonArray::fromVariantList(d->stored.value(QStringLiteral("indirectParams")).toList()))
                 : QList<IndirectReference>());
    d->clearTransformItems(d->tagTransforms);
    if (tagRecord)
        d->loadTransforms(d->tagTransforms, d->stored.value(QStringLiteral("transforms")));
    // A record says "enabled" only when it is false, so a missing key has to read as true.
    const bool enabled = d->stored.value(QStringLiteral("enabled"), true).toBool();
    d->tagEnabledCheck->setChecked(enabled);

    const bool property = type == QLatin1String("property");
    // The id path is set by hand, because the field below receives only its prettified form.
    d->propertyIdPath = property ? storedText("path").trimmed() : QString();
    {
        // Blocked so that filling in the display text is not announced as a change of the path.
        const QSignalBlocker blocker(d->propertyPathEdit);
        d->propertyPathEdit->setText(prettifyComponentPath(d->screen.components, d->propertyIdPath));
    }
    d->clearTransformItems(d->propertyTransforms);
    if (property)
        d->loadTransforms(d->propertyTransforms, d->stored.value(QStringLiteral("transforms")));
    d->propertyEnabledCheck->setChecked(enabled);

    const bool bidirectional = d->stored.value(QStringLiteral("bidirectional"), false).toBool();
    d->tagBidirectionalCheck->setChecked(bidirectional);
    d->propertyBidirectionalCheck->setChecked(bidirectional);
    // Comes after both boxes have their stored value, since it works on the state they are in.
    d->updateBidirectionalState();

    d->expressionEdit->setPlainText(type == QLatin1String("expression") ? storedText("expression") : QString());
    const bool script = type == QLatin1String("script");
    d->scriptEdit->setPlainText(script ? storedText("source") : QString());
    d->scriptPollSpin->setValue(script ? d->stored.value(QStringLiteral("pollRate")).toInt() : 0);

    const bool query = type == QLatin1String("namedQuery");
    d->selectQueryByName(query ? storedText("queryName") : QString());
    d->queryPollSpin->setValue(query ? d->stored.value(QStringLiteral("pollRate")).toInt() : 0);
    // The parameter fields depend on the chosen query, so they are rebuilt only after it has been
    // selected.
    d->rebuildQueryParameters();
    d->clearTransformItems(d->queryTransforms);
    if (query)
        d->loadTransforms(d->queryTransforms, d->stored.value(QStringLiteral("transforms")));

    d->loadHistoryFields();
    d->clearTransformItems(d->historyTransforms);
    if (type == QLatin1String("tagHistory"))
        d->loadTransforms(d->historyTransforms, d->stored.value(QStringLiteral("transforms")));
    // These follow loadHistoryFields, because which controls apply depends on the range and
    // aggregate just restored.
    d->updateRangeControls();
    d->updateAggregateControls();
    updateOkButton();
    // Only these two previews are refreshed here; switchToPage, which follows in onNavClicked,
    // takes care of the other four.
    d->refreshTagPreview();
    d->updatePropertyPreview();
}

// Apply passes up to two questions before the dialog closes: first whether a binding of another
// type is to be replaced, then whether warnings are to be ignored. Answering No to either leaves
// the dialog open with its fields as they are.
void BindingManagerDialog::accept()
{
    if (!d->isTypeChange()) {
        acceptDespiteWarnings();
        return;
    }
    // isTypeChange has made sure that the page is valid, so the lookup by currentPage() stays in
    // range. A stored "tag" with the Script page shown names Tag as the old type and Script as the
    // new one.
    const QString from = withIndefiniteArticle(typeDisplayName(d->storedType()));
    const QString to = withIndefiniteArticle(typeDisplayName(QString::fromLatin1(kPageTypes[currentPage()])));
    // Asked without waiting. No stays the default; it is also the button drawn as primary, so
    // Return does what the box shows.
    auto *box = new QMessageBox(QMessageBox::Question, tr("Replace binding"), tr("Replace %1 binding with %2 binding?").arg(from, to),
                                QMessageBox::Yes | QMessageBox::No, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("replaceBindingBox"));
    box->setDefaultButton(QMessageBox::No);
    ui::markDefaultAsPrimary(*box);
    connect(box, &QMessageBox::finished, this, [this, box] {
        if (box->standardButton(box->clickedButton()) == QMessageBox::Yes)
            acceptDespiteWarnings();
    });
    box->open();
}

// Joins the last preview error of the page shown with the warnings about its transforms. Other
// pages are not looked at, because their fields are not part of the result.
void BindingManagerDialog::acceptDespiteWarnings()
{
    QStringList warnings;
    const int page = currentPage();
    if (page >= 0 && page < 6 && !d->previewErrors.at(page).isEmpty())
        warnings << tr("The live output shows an error:\n%1").arg(d->previewErrors.at(page));
    warnings << d->transformWarnings(page);
    if (warnings.isEmpty()) {
        // The base class's accept, here and in the handler below: the dialog's own would start
        // over with the type question.
        QDialog::accept();
        return;
    }
    auto *box = new QMessageBox(QMessageBox::Warning, tr("Apply with an error?"),
                                tr("%1\n\nApply this binding anyway?")
                                    .arg(kestornet::shownReplyText(warnings.join(QStringLiteral("\n\n")))),
                                QMessageBox::NoButton, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("applyAnywayBox"));
    // The live output's error is the gateway's.
    box->setTextFormat(Qt::PlainText);
    QPushButton *anyway = box->addButton(tr("Apply anyway"), QMessageBox::AcceptRole);
    QPushButton *cancel = box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(cancel);
    // Closing the box with Escape counts as Cancel, so a binding with an error is applied only by
    // pressing its button.
    box->setEscapeButton(cancel);
    connect(box, &QMessageBox::finished, this, [this, box, anyway] {
        if (box->clickedButton() == anyway)
            QDialog::accept();
    });
    box->open();
}

// Opens the dialog and returns at once; the result comes through the callback. No value means that
// the stored binding stays, an empty map that it is to be removed, and any other map is the new
// record.
BindingManagerDialog *BindingManagerDialog::openFor(const PropertyBindingRequest &request, QWidget *parent,
                                                   std::function<void(const std::optional<QVariantMap> &binding)> answered)
{
    // A child of the parent: deleted with it (the inspector going with its window), unanswered.
    auto *dialog = new BindingManagerDialog(request.tagClient, request.binding, request.baseUrl, request.token,
                                            request.sessionCustom, request.screenCustom, request.screenParams,
                                            request.screenComponents, request.namedQueries, request.componentSchemas,
                                            parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setProjectName(request.projectName);
    if (!request.windowTitle.isEmpty())
        dialog->setWindowTitle(request.windowTitle);
    const QPointer<BindingManagerDialog> guard(dialog);
    // With the parent as context the connection ends when the parent does, so the callback cannot
    // run into an inspector that is gone. Without a parent the dialog stands in for it.
    QObject *context = parent ? static_cast<QObject *>(parent) : dialog;
    connect(dialog, &QDialog::finished, context,
            [guard, answered = std::move(answered), changedElsewhere = request.changedElsewhere](int answer) {
        if (!guard || !answered)
            return;
        // Nothing edited here: the binding stored meanwhile (a reload) is newer than the one shown.
        const bool keepNewer = !guard->isEdited() && changedElsewhere && changedElsewhere();
        // Apply without an edit, while the binding changed elsewhere, is answered like Cancel.
        // After an edit the user's record is returned even so, and changedElsewhere is not asked.
        answered(answer == QDialog::Accepted && !keepNewer ? std::optional<QVariantMap>(guard->binding()) : std::nullopt);
    });
    dialog->open();
    return dialog;
}

// Cancel, Escape and the window's close button all arrive here. Having moved to another page is
// not enough for a question; only changed fields are.
void BindingManagerDialog::reject()
{
    if (d->hasUnsavedChanges()) {
        // Asked without waiting; the dialog may have been closed unasked meanwhile.
        ui::askDiscardChangesThen(this, [this] {
            if (isVisible())
                QDialog::reject();
        });
        return;
    }
    QDialog::reject();
}

void BindingManagerDialog::keyPressEvent(QKeyEvent *event)
{
    // Escape is among the keys passed on; QDialog turns it into reject().
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
        QDialog::keyPressEvent(event);
        return;
    }
    // Does the same as the shortcuts, for a key press that reaches the dialog by itself.
    if (event->modifiers() & Qt::ControlModifier) {
        event->accept();
        if (d->applyButton->isEnabled())
            d->applyButton->click();
        return;
    }
    QWidget *focus = focusWidget();
    // On a focused button the key belongs to that button, so QDialog's usual handling is kept.
    if (qobject_cast<QPushButton *>(focus)) {
        QDialog::keyPressEvent(event);
        return;
    }
    // Taken even when nothing follows, so that Return in some other field, such as a poll rate,
    // neither closes the dialog nor travels further up.
    event->accept();
    // The tag path editor is a compound widget whose inner line edit has the focus, hence the
    // ancestor test; the other two fields are compared directly. Return applies the binding only
    // from these path fields.
    const bool pathField = (qobject_cast<QLineEdit *>(focus) && d->tagPathEdit->isAncestorOf(focus))
                           || focus == d->propertyPathEdit || focus == d->historyPathEdit;
    if (pathField && d->applyButton->isEnabled())
        d->applyButton->click();
}

} // namespace ostrel::tessan
