/*
 * Lets a user save the selected components as a palette template, with chosen tag paths turned
 * into named placeholders. The selection stays unchanged in m_components; the ticks and names in
 * m_rows become two maps, and parameterizedComponents() applies them anew on each call. Edits to
 * the name, category, scope and rows run through revalidate(), the one place that enables Save,
 * and Save emits saveRequested with the overwrite flag. The answer returns through showConflict()
 * or showError(), which keep its text in m_gatewayText until the name, category or scope changes.
 */
#include "templates/SaveSelectionTemplateDialog.h"

#include "templates/SaveAsTemplateDialog.h"
#include "templates/TemplatePlaceholders.h"
#include "templates/TemplateThumbnails.h"

#include "ostrel/widgets/ModalPrompts.h"
#include "ostrel/widgets/ScreenFit.h"
#include "ostrel/widgets/SegmentedControl.h"
#include "ostrel/widgets/UiFactories.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>

namespace ostrel::tessan {

namespace {

QVBoxLayout *column()
{
    auto *layout = new QVBoxLayout;
    layout->setSpacing(4);
    return layout;
}

} // namespace

SaveSelectionTemplateDialog::SaveSelectionTemplateDialog(const QJsonArray &components, const QString &defaultName,
                                                         const QStringList &categories, bool companyAllowed,
                                                         const QString &companyReason, QWidget *parent)
    : QDialog(parent)
    , m_components(components)
{
    setObjectName(QStringLiteral("saveSelectionTemplateDialog"));
    setWindowTitle(tr("Save as template"));
    setMinimumWidth(520);
    setModal(true);
    QVBoxLayout *layout = ui::dialogLayout(this);
    // The form scrolls on a short screen; the error line and the buttons stay in view below it.
    auto *body = new QVBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(layout->spacing());
    QScrollArea *form = ui::scrollingBody(body, this);
    layout->addWidget(form, 1);
    QLabel *intro = ui::hint(tr("Saves the selected components as a template in the component palette. Insert it later "
                                "as a copy, or as a linked view that updates everywhere."),
                             this);
    intro->setWordWrap(true);
    body->addWidget(intro);

    auto *top = new QHBoxLayout;
    top->setSpacing(16);
    QVBoxLayout *left = column();
    left->addWidget(ui::sectionHeader(tr("Name"), this));
    m_name = new QLineEdit(defaultName, this);
    m_name->setObjectName(QStringLiteral("saveTemplateName"));
    m_name->setPlaceholderText(tr("e.g. Tank with level and alarm"));
    left->addWidget(m_name);
    m_id = ui::hint(QString(), this);
    m_id->setObjectName(QStringLiteral("saveTemplateId"));
    m_id->setTextFormat(Qt::PlainText);
    left->addWidget(m_id);
    left->addWidget(ui::sectionHeader(tr("Description"), this));
    m_description = new QLineEdit(this);
    m_description->setObjectName(QStringLiteral("saveTemplateDescription"));
    m_description->setPlaceholderText(tr("Optional, one line"));
    left->addWidget(m_description);
    top->addLayout(left, 1);
    QVBoxLayout *right = column();
    right->addWidget(ui::sectionHeader(tr("Picture"), this));
    m_picture = new QLabel(this);
    m_picture->setObjectName(QStringLiteral("saveTemplatePreview"));
    m_picture->setFixedSize(192, 112);
    m_picture->setAlignment(Qt::AlignCenter);
    right->addWidget(m_picture);
    right->addStretch(1);
    top->addLayout(right, 0);
    body->addLayout(top);

    body->addWidget(ui::sectionHeader(tr("Palette category"), this));
    m_category = new QComboBox(this);
    m_category->setObjectName(QStringLiteral("saveTemplateCategory"));
    m_category->setEditable(true);
    // Exact duplicates are dropped, but "Tanks" and "tanks" both stay, and the stable sort keeps
    // them in the order given. "General" is added only when no spelling of it is there.
    QStringList items;
    for (const QString &category : categories)
        if (!items.contains(category))
            items << category;
    const bool hasGeneral = std::any_of(items.cbegin(), items.cend(), [](const QString &c) {
        return c.compare(QLatin1String("General"), Qt::CaseInsensitive) == 0;
    });
    if (!hasGeneral)
        items << QStringLiteral("General");
    std::stable_sort(items.begin(), items.end(),
                     [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    m_category->addItems(items);
    m_category->setCurrentText(QStringLiteral("General"));
    body->addWidget(m_category);

    body->addWidget(ui::sectionHeader(tr("Available in"), this));
    m_scope = new ui::SegmentedControl(this);
    m_scope->setObjectName(QStringLiteral("saveTemplateScope"));
    // Positions carry meaning: revalidate() and scope() read index 1 as the company and any other
    // as this project.
    m_scope->addSegment(tr("This project"), QString());
    m_scope->addSegment(tr("Company"), tr("Every project on this gateway"));
    m_scope->setCurrentIndex(0);
    if (!companyAllowed)
        m_scope->setSegmentEnabled(1, false, companyReason);
    body->addWidget(m_scope, 0, Qt::AlignLeft);
    m_scopeHint = ui::hint(QString(), this);
    m_scopeHint->setObjectName(QStringLiteral("saveTemplateScopeHint"));
    m_scopeHint->setWordWrap(true);
    body->addWidget(m_scopeHint);

    body->addWidget(ui::sectionHeader(tr("Tags to make replaceable"), this));
    auto *rows = new QWidget(this);
    auto *rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(4);
    // The rows are built before their container is chosen, as their count decides it: two folders
    // and five tags make seven rows and get a scroll area of their own, while six sit directly in
    // the form.
    buildSlotRows(rowsLayout);
    if (m_rows.size() > 6) {
        auto *scroll = new QScrollArea(this);
        scroll->setObjectName(QStringLiteral("saveTemplateSlots"));
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setMinimumHeight(240);
        scroll->setMaximumHeight(360);
        scroll->setWidget(rows);
        body->addWidget(scroll);
    } else {
        body->addWidget(rows);
    }

    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("saveTemplateError"));
    m_message->setTextFormat(Qt::PlainText);
    ui::setRole(m_message, "hint");
    ui::setState(m_message, "error");
    m_message->setWordWrap(true);
    m_message->setProperty("serverError", false);
    m_message->hide();
    layout->addWidget(m_message);

    m_cancel = ui::secondaryButton(tr("Cancel"), this);
    m_save = ui::primaryButton(tr("Save template"), this);
    m_save->setObjectName(QStringLiteral("saveTemplateSave"));
    ui::dialogButtonRow(layout, {m_cancel, m_save});
    // Return moves between the fields; it never saves by surprise.
    for (QPushButton *button : {m_cancel, m_save}) {
        button->setDefault(false);
        button->setAutoDefault(false);
    }

    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // A change to the name, category or scope drops the gateway's answer and the leave to
    // overwrite; the description and the slot rows keep both. Clearing comes first because it
    // hides the message line, where revalidate() may need to show a problem.
    connect(m_name, &QLineEdit::textChanged, this, [this] {
        clearGatewayError();
        revalidate();
    });
    connect(m_name, &QLineEdit::returnPressed, m_description, qOverload<>(&QWidget::setFocus));
    connect(m_description, &QLineEdit::returnPressed, m_category, qOverload<>(&QWidget::setFocus));
    connect(m_category, &QComboBox::currentTextChanged, this, [this] {
        clearGatewayError();
        revalidate();
    });
    connect(m_scope, &ui::SegmentedControl::currentIndexChanged, this, [this] {
        clearGatewayError();
        revalidate();
    });
    connect(m_save, &QPushButton::clicked, this, [this] { emit saveRequested(m_overwrite); });

    // The tags of ticked folders have to be disabled before revalidate() looks at the rows. The
    // snapshot comes after both, so that reject() sees only the user's changes.
    updateSlotStates();
    refreshPreview();
    revalidate();
    m_shownState = formState();
    // Preferred: the whole form without scrolling; a scroll area's own hint caps its height.
    QSize whole = sizeHint();
    whole.rheight() += std::max(0, form->widget()->sizeHint().height() - form->sizeHint().height());
    ui::fitToScreen(this, whole);
}

// Folder rows come first, so they are also first to claim their names. A tag inside a folder still
// gets a row of its own, for use when the folder is unticked. All rows start ticked.
void SaveSelectionTemplateDialog::buildSlotRows(QVBoxLayout *layout)
{
    const QList<palettetemplate::TagSlot> slotList = palettetemplate::tagSlots(m_components);
    if (slotList.isEmpty()) {
        QLabel *none = ui::hint(tr("This selection reads and writes no tags, so there is nothing to replace."), this);
        none->setObjectName(QStringLiteral("saveTemplateNoSlots"));
        none->setWordWrap(true);
        layout->addWidget(none);
        return;
    }
    for (const palettetemplate::FolderGroup &group : palettetemplate::folderGroups(slotList))
        // Filled in one pass: a path may hold "%1" of its own.
        addSlotRow(layout, tr("%1/  (instance, %2 tags)").arg(group.folder, QString::number(group.paths.size())),
                   group.folder, group.name, true, group.paths, true);
    for (const palettetemplate::TagSlot &slot : slotList)
        addSlotRow(layout, slot.uses == 1 ? slot.path : tr("%1  (x%2)").arg(slot.path, QString::number(slot.uses)),
                   slot.path, slot.name, false, {}, true);
}

void SaveSelectionTemplateDialog::addSlotRow(QVBoxLayout *layout, const QString &label, const QString &path,
                                             const QString &proposedName, bool isFolder, const QStringList &folderPaths,
                                             bool ticked)
{
    const qsizetype n = m_rows.size();
    auto *row = new QWidget(this);
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(8);
    SlotRow slot;
    // The label holds a path: an "&" in it is a character, not a mnemonic.
    slot.checkBox = new QCheckBox(ui::withoutMnemonics(label), row);
    slot.checkBox->setObjectName(QStringLiteral("saveTemplateSlot_%1").arg(n));
    slot.checkBox->setChecked(ticked);
    slot.checkBox->setToolTip(ui::plainToolTip(path));
    // A long path must not widen the dialog.
    slot.checkBox->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    rowLayout->addWidget(slot.checkBox, 1);
    rowLayout->addWidget(new QLabel(tr("as"), row));
    const QString initial = palettetemplate::slotName(proposedName, m_givenNames);
    // Recorded so that the proposal for the next row is made with the names already handed out in
    // view.
    m_givenNames << initial;
    slot.nameEdit = new QLineEdit(initial, row);
    slot.nameEdit->setObjectName(QStringLiteral("saveTemplateSlotName_%1").arg(n));
    slot.nameEdit->setFixedWidth(150);
    rowLayout->addWidget(slot.nameEdit);
    slot.path = path;
    slot.isFolder = isFolder;
    slot.folderPaths = folderPaths;
    layout->addWidget(row);
    // Connected only after the tick and the name are set: revalidate() uses m_message and m_save,
    // which the constructor has not created yet while the rows are built.
    connect(slot.checkBox, &QCheckBox::toggled, this, [this] {
        updateSlotStates();
        revalidate();
    });
    connect(slot.nameEdit, &QLineEdit::textChanged, this, &SaveSelectionTemplateDialog::revalidate);
    m_rows.append(slot);
}

// The tags that a ticked folder already replaces. Worked out from the ticks on each call, so there
// is no second list to keep in step.
QStringList SaveSelectionTemplateDialog::coveredPaths() const
{
    QStringList covered;
    for (const SlotRow &row : m_rows)
        if (row.isFolder && row.checkBox->isChecked())
            covered << row.folderPaths;
    return covered;
}

// A tag under a ticked folder is locked but keeps its tick and name. With folder "P1" ticked,
// "P1/Run" and "P1/Speed" are greyed out; unticking "P1" frees them as they were. A name can be
// edited only while its row is ticked.
void SaveSelectionTemplateDialog::updateSlotStates()
{
    const QStringList covered = coveredPaths();
    for (const SlotRow &row : std::as_const(m_rows)) {
        if (row.isFolder) {
            row.nameEdit->setEnabled(row.checkBox->isChecked());
            continue;
        }
        const bool free = !covered.contains(row.path);
        row.checkBox->setEnabled(free);
        row.nameEdit->setEnabled(free && row.checkBox->isChecked());
    }
}

// Maps tag paths to trimmed placeholder names, leaving out covered tags so that no path is
// replaced both by itself and through its folder. With folder "Area1/Pump1" ticked as "pump", the
// tag "Area1/Pump1/Run" is left out, while "Area1/Mode" ticked as "mode" is entered. The folder
// itself goes into folderPlaceholders().
QMap<QString, QString> SaveSelectionTemplateDialog::pathPlaceholders() const
{
    const QStringList covered = coveredPaths();
    QMap<QString, QString> map;
    for (const SlotRow &row : m_rows)
        if (!row.isFolder && row.checkBox->isChecked() && !covered.contains(row.path))
            map.insert(row.path, row.nameEdit->text().trimmed());
    return map;
}

QMap<QString, QString> SaveSelectionTemplateDialog::folderPlaceholders() const
{
    QMap<QString, QString> map;
    for (const SlotRow &row : m_rows)
        if (row.isFolder && row.checkBox->isChecked())
            map.insert(row.path, row.nameEdit->text().trimmed());
    return map;
}

// Works out the hints, the message line and the Save button from the current fields, so it can be
// called after any change. The checks do not stop at the first problem: the last one found is
// shown, and a category that is too long replaces a row's problem. That length counts UTF-8 bytes,
// so "ä" takes two.
void SaveSelectionTemplateDialog::revalidate()
{
    const QString typed = name();
    const bool company = m_scope->currentIndex() == 1;
    m_id->setText(!typed.isEmpty() && company ? tr("Saved as %1").arg(templateIdFromName(typed)) : QString());
    m_scopeHint->setText(company ? tr("Stored on the gateway. Every project there sees it under Company.")
                                 : tr("Stored in this project. It travels with the project when exported."));
    // "pump_1" passes; "1pump", "pump-1" and an empty name do not.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z][A-Za-z0-9_]*$"));
    QStringList seen;
    QString problem;
    for (const SlotRow &row : std::as_const(m_rows)) {
        // A covered tag keeps its tick but is disabled, so its name is neither checked nor counted
        // as taken. During a save all rows are disabled and skipped; m_busy keeps Save off then.
        if (!row.checkBox->isChecked() || !row.checkBox->isEnabled())
            continue;
        const QString t = row.nameEdit->text().trimmed();
        if (!pattern.match(t).hasMatch())
            problem = tr("Placeholder names use letters, digits and underscore, and start with a letter.");
        else if (t.size() > kMaxPlaceholderNameBytes) // ASCII only here, so characters are bytes
            problem = tr("Placeholder names are at most %1 characters long.").arg(kMaxPlaceholderNameBytes);
        else if (seen.contains(t))
            problem = tr("Two tags share the placeholder name %1.").arg(t);
        // Compared with case, so "Pump" and "pump" are two names.
        seen << t;
    }
    // The gateway refuses the whole template for a longer category.
    if (category().toUtf8().size() > kMaxTemplateCategoryBytes)
        problem = tr("A palette category is at most %1 bytes long.").arg(kMaxTemplateCategoryBytes);
    // A problem in the form takes the line from the gateway's answer; m_gatewayText keeps that
    // answer so the next branch can put it back.
    if (!problem.isEmpty()) {
        m_message->setText(problem);
        m_message->show();
    } else if (m_overwrite || m_message->property("serverError").toBool()) {
        m_message->setText(m_gatewayText); // a fixed name problem gives the gateway's answer back
    } else {
        m_message->hide();
    }
    m_save->setEnabled(!m_busy && !typed.isEmpty() && problem.isEmpty());
}

// Draws the components as selected, so ticks and placeholder names do not change the picture. The
// size is that of the label.
void SaveSelectionTemplateDialog::refreshPreview()
{
    m_picture->setPixmap(QPixmap::fromImage(palettetemplate::renderThumbnail(m_components, QSize(192, 112), 1.0)));
}

// Takes back what showConflict() and showError() set. Without the reset of m_overwrite, a new name
// would be sent with leave to replace a template the user was never asked about.
void SaveSelectionTemplateDialog::clearGatewayError()
{
    m_overwrite = false;
    m_save->setText(tr("Save template"));
    m_message->setProperty("serverError", false);
    m_gatewayText.clear();
    m_message->hide();
}

QString SaveSelectionTemplateDialog::name() const
{
    return m_name->text().trimmed();
}

QString SaveSelectionTemplateDialog::description() const
{
    return m_description->text().trimmed();
}

QString SaveSelectionTemplateDialog::category() const
{
    return m_category->currentText().trimmed();
}

palettetemplate::Source SaveSelectionTemplateDialog::scope() const
{
    return m_scope->currentIndex() == 1 ? palettetemplate::Source::Company : palettetemplate::Source::Project;
}

// m_components itself is not changed, so unticking a row and calling again gives the original path
// back.
QJsonArray SaveSelectionTemplateDialog::parameterizedComponents() const
{
    return palettetemplate::parameterize(m_components, pathPlaceholders(), folderPlaceholders()).toArray();
}

// Read from the replaced components rather than from the rows, so the list describes the same
// result that parameterizedComponents() returns.
QStringList SaveSelectionTemplateDialog::placeholders() const
{
    return palettetemplate::placeholderNames(parameterizedComponents());
}

QByteArray SaveSelectionTemplateDialog::thumbnailPng() const
{
    return palettetemplate::renderThumbnailPng(m_components, QSize(96, 56), 2.0);
}

void SaveSelectionTemplateDialog::setBusy(bool busy)
{
    m_busy = busy;
    m_save->setText(busy ? tr("Saving…") : m_overwrite ? tr("Replace") : tr("Save template"));
    // What was posted is what gets saved: nothing changes under it meanwhile.
    for (QWidget *widget : {static_cast<QWidget *>(m_cancel), static_cast<QWidget *>(m_name),
                            static_cast<QWidget *>(m_description), static_cast<QWidget *>(m_category),
                            static_cast<QWidget *>(m_scope)})
        widget->setEnabled(!busy);
    for (const SlotRow &row : std::as_const(m_rows)) {
        row.checkBox->setEnabled(!busy);
        row.nameEdit->setEnabled(!busy);
    }
    // All rows were just enabled; this locks the covered tags and the names of unticked rows
    // again. It has to precede revalidate(), or covered tags would be checked and could be
    // reported as sharing a name.
    if (!busy)
        updateSlotStates();
    revalidate();
}

// Each row adds its tick and name as one string, such as "+pump" or "-pump", so a change to either
// makes the state differ. Rows locked by a folder are included. Text is untrimmed, so an added
// space counts.
QStringList SaveSelectionTemplateDialog::formState() const
{
    QStringList state{m_name->text(), m_description->text(), m_category->currentText(), QString::number(m_scope->currentIndex())};
    for (const SlotRow &row : m_rows)
        state << (row.checkBox->isChecked() ? QStringLiteral("+") : QStringLiteral("-")) + row.nameEdit->text();
    return state;
}

void SaveSelectionTemplateDialog::reject()
{
    if (m_busy)
        return;
    if (formState() != m_shownState) {
        // Asked without waiting; the dialog may have been closed unasked meanwhile.
        ui::askDiscardChangesThen(this, [this] {
            // Goes straight to the base class; this override would see the same changes and ask
            // again.
            if (!m_busy && isVisible())
                QDialog::reject();
        });
        return;
    }
    QDialog::reject();
}

void SaveSelectionTemplateDialog::showConflict(const QString &message)
{
    // The flags and the text are set before setBusy(false), which takes the button text from
    // m_overwrite and ends in revalidate(), where they decide what the line shows. The next click
    // on Replace emits saveRequested(true).
    m_overwrite = true;
    m_message->setProperty("serverError", true);
    m_gatewayText = templateConflictText(message);
    m_message->setText(m_gatewayText);
    m_message->show();
    setBusy(false);
}

// Unlike a conflict, this does not touch m_overwrite: a failed Replace stays a Replace, and a
// failed first save does not become one.
void SaveSelectionTemplateDialog::showError(const QString &message)
{
    m_message->setProperty("serverError", true);
    m_gatewayText = message;
    m_message->setText(message);
    m_message->show();
    setBusy(false);
}

} // namespace ostrel::tessan
