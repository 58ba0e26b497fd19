/*
 * Asks for one tag path per placeholder and for a copy or a linked view before a palette template
 * is inserted. The constructor builds the rows once, and every edit runs revalidate, which
 * switches the Insert button. The owner reads tagPathsByPlaceholder and linked after the dialog is
 * accepted.
 */
#include "templates/InsertTemplateDialog.h"

#include "templates/TagPathRows.h"

#include "ostrel/net/GatewayReplies.h"
#include "ostrel/widgets/ModalPrompts.h"
#include "ostrel/widgets/ScreenFit.h"
#include "ostrel/widgets/UiFactories.h"

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace ostrel::tessan {

InsertTemplateDialog::InsertTemplateDialog(const palettetemplate::Entry &entry, const QStringList &placeholders,
                                           bool linked, bool allowLinked, BrowseTagPathFunction browse, QWidget *parent)
    : QDialog(parent)
    , m_entry(entry)
    , m_allowLinked(allowLinked)
{
    setObjectName(QStringLiteral("insertTemplateDialog"));
    setWindowTitle(tr("Insert %1").arg(entry.name));
    setMinimumWidth(560);
    setModal(true);
    QVBoxLayout *layout = ui::dialogLayout(this);
    // Many placeholders scroll on a short screen; the buttons stay in view below them.
    auto *body = new QVBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(layout->spacing());
    QScrollArea *scroll = ui::scrollingBody(body, this);
    layout->addWidget(scroll, 1);
    const QString ask = tr("Give each placeholder the tag path it should read or write.");
    // The gateway's text in a wrapped label: cut, as a line of 65 536 blanks is never laid out.
    const QString description = kestornet::shownReplyText(entry.description);
    QLabel *intro = ui::hint(description.isEmpty() ? ask : description + QLatin1Char('\n') + ask, this);
    intro->setTextFormat(Qt::PlainText);
    body->addWidget(intro);
    body->addWidget(ui::sectionHeader(tr("Tags"), this));
    // Names should be distinct: m_rows keeps one field per name, so a repeated one would show two
    // rows of which just the later is checked and read.
    for (const QString &name : placeholders) {
        const auto [row, field] = makeTagPathRow(name, browse, this);
        connect(field, &QLineEdit::textChanged, this, &InsertTemplateDialog::revalidate);
        body->addWidget(row);
        m_rows.insert(name, field);
    }
    m_linked = new QCheckBox(tr("Insert as linked view"), this);
    m_linked->setObjectName(QStringLiteral("insertTemplateLinked"));
    // The caller's wish for a linked insert counts only where linking is allowed; otherwise the
    // box is both unchecked and hidden.
    m_linked->setChecked(linked && allowLinked);
    m_linked->setVisible(allowLinked);
    body->addWidget(m_linked);
    if (allowLinked)
        body->addWidget(ui::hint(tr("A linked insert embeds one shared view. Edit that view once and every insert "
                                      "updates; the tags above are passed to it as view parameters. A plain copy is "
                                      "yours to edit alone."),
                                   this));
    QPushButton *cancel = ui::secondaryButton(tr("Cancel"), this);
    m_insert = ui::primaryButton(tr("Insert"), this);
    m_insert->setObjectName(QStringLiteral("insertTemplateInsert"));
    ui::dialogButtonRow(layout, {cancel, m_insert});
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_insert, &QPushButton::clicked, this, &QDialog::accept);
    // Sets the button's first state, before any edit has sent a signal.
    revalidate();
    // A scroll area may ask for less height than its content, so the difference is added to the
    // window: content of 700 pixels in an area asking for 400 adds 300. The max keeps short
    // content from shrinking the window, and the enlarged size is then passed to fitToScreen.
    QSize whole = sizeHint();
    whole.rheight() += std::max(0, scroll->widget()->sizeHint().height() - scroll->sizeHint().height());
    ui::fitToScreen(this, whole);
}

QMap<QString, QString> InsertTemplateDialog::tagPathsByPlaceholder() const
{
    return tagPathsOf(m_rows);
}

bool InsertTemplateDialog::linked() const
{
    // Tests the permission again, so the answer does not rest on the hidden box.
    return m_allowLinked && m_linked->isChecked();
}

void InsertTemplateDialog::reject()
{
    // Only tag paths count as work to lose; a changed linked box alone closes without a question.
    if (anyTagPathTyped(m_rows)) {
        // Asked without waiting; the dialog may have been closed unasked meanwhile.
        ui::askDiscardChangesThen(this, [this] {
            if (isVisible())
                QDialog::reject();
        });
        return;
    }
    QDialog::reject();
}

void InsertTemplateDialog::revalidate()
{
    m_insert->setEnabled(allTagPathsValid(m_rows));
}

} // namespace ostrel::tessan
