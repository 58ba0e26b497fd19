/*
 * Combines a line edit with a menu that inserts placeholders and a button that opens a tag picker,
 * and checks the text against the declared view params. textChanged() follows each change of the
 * text, setText() included, while edited() marks a finished change: the field left or Enter
 * pressed, a placeholder inserted or a tag picked. The check depends on both the text and the
 * declared names, so a change to either runs revalidate().
 */
#include "ui/views/TagPathTemplateEdit.h"

#include "ui/tags/TagBindingDialog.h"

#include "ostrel/icons/IconEngines.h"
#include "ostrel/icons/TessanIcons.h"
#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/WholeTexts.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QRegularExpression>
#include <QToolButton>

namespace ostrel::tessan {

TagPathTemplateEdit::TagPathTemplateEdit(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("tagPathTemplateText"));
    // A template is the stored text, written back when the field is left.
    ui::takeTextsWhole(m_edit);
    m_edit->setPlaceholderText(QStringLiteral("[DEFAULT]Path/To/Tag or {view.params.X}"));
    layout->addWidget(m_edit, 1);
    // Focus given to this widget lands in the line edit.
    setFocusProxy(m_edit);
    m_insert = new QToolButton(this);
    m_insert->setObjectName(QStringLiteral("tagPathInsertParam"));
    m_insert->setText(QStringLiteral("{}"));
    m_insert->setToolTip(QStringLiteral("Insert a view param placeholder"));
    m_insert->setPopupMode(QToolButton::InstantPopup);
    layout->addWidget(m_insert);
    m_browse = new QToolButton(this);
    m_browse->setObjectName(QStringLiteral("tagPathBrowse"));
    m_browse->setIcon(QIcon(new ThemedGlyphIconEngine(QStringLiteral("more_horiz"), int(IconTone::Primary))));
    m_browse->setIconSize(QSize(16, 16));
    m_browse->setToolTip(QStringLiteral("Browse tags…"));
    m_browse->setAccessibleName(QStringLiteral("Browse tags…"));
    layout->addWidget(m_browse);

    connect(m_edit, &QLineEdit::textChanged, this, [this](const QString &text) {
        // The mark is brought up to date before listeners hear of the new text.
        revalidate();
        emit textChanged(text);
    });
    connect(m_edit, &QLineEdit::editingFinished, this, [this] { emit edited(text()); });
    connect(m_browse, &QToolButton::clicked, this, &TagPathTemplateEdit::browseTags);
    // Gives the button its menu from the start, with the disabled entry that says no params are
    // declared.
    setViewParams({});
}

void TagPathTemplateEdit::setViewParams(const QStringList &names)
{
    m_viewParams = names;
    auto *menu = new QMenu(m_insert);
    for (const QString &name : names)
        connect(menu->addAction(name), &QAction::triggered, this, [this, name] { insertPlaceholder(name); });
    if (names.isEmpty())
        menu->addAction(QStringLiteral("No view params declared"))->setEnabled(false);
    // A tool button doesn't own the menu set on it, and as its children the old ones would pile up
    // with each call. The old one is deleted only after the new one is in place; on the first call
    // it is null.
    QMenu *previous = m_insert->menu();
    m_insert->setMenu(menu);
    delete previous;
    revalidate();
}

void TagPathTemplateEdit::setTagClient(KestorTagClient *client)
{
    m_tagClient = client;
}

void TagPathTemplateEdit::setText(const QString &text)
{
    m_edit->setText(text);
    revalidate();
}

QString TagPathTemplateEdit::text() const
{
    return m_edit->text();
}

void TagPathTemplateEdit::setPlaceholderText(const QString &text)
{
    m_edit->setPlaceholderText(text);
}

void TagPathTemplateEdit::revalidate()
{
    // With no names declared nothing is marked, and a mark left from an earlier list is removed.
    if (m_viewParams.isEmpty()) {
        m_edit->setStyleSheet(QString());
        m_edit->setToolTip(QString());
        return;
    }
    // Page placeholders match too but are not checked against the view's names. Names are letters,
    // digits and underscores; a placeholder with other characters doesn't match and stays
    // unmarked.
    static const QRegularExpression placeholder(QStringLiteral("\\{(view|page)\\.params\\.([A-Za-z0-9_]+)\\}"));
    QStringList unknown;
    for (auto it = placeholder.globalMatch(m_edit->text()); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QString name = match.captured(2);
        // Each unknown name is listed once: with only "Line" declared,
        // "{view.params.Line}/{view.params.Cell}/{view.params.Cell}" reports "Cell".
        if (match.captured(1) == QLatin1String("view") && !m_viewParams.contains(name) && !unknown.contains(name))
            unknown << name;
    }
    if (unknown.isEmpty()) {
        m_edit->setStyleSheet(QString());
        m_edit->setToolTip(QString());
        return;
    }
    m_edit->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid %1; color: %1; }").arg(tokenHex(ColorToken::error)));
    m_edit->setToolTip(QStringLiteral("Unknown view param(s): %1").arg(unknown.join(QStringLiteral(", "))));
}

void TagPathTemplateEdit::insertPlaceholder(const QString &name)
{
    // Goes in at the cursor and replaces selected text. Inserting from code doesn't raise
    // editingFinished, hence the explicit edited() below.
    m_edit->insert(QStringLiteral("{view.params.%1}").arg(name));
    revalidate();
    emit edited(text());
}

void TagPathTemplateEdit::browseTags()
{
    // Not waited for: the edit deleted meanwhile (its form rebuilt) takes the picker with it as
    // its child, and the pick with it.
    auto *dialog = new TagBindingDialog(m_tagClient, text(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog deletes itself on close, so the handler goes through a guarded pointer.
    const QPointer<TagBindingDialog> guard(dialog);
    connect(dialog, &QDialog::accepted, this, [this, guard] {
        if (!guard)
            return;
        m_edit->setText(guard->selectedPath());
        revalidate();
        emit edited(text());
    });
    // Returns at once; the pick arrives later through the accepted handler, and a cancelled dialog
    // leaves the text alone.
    dialog->open();
}

} // namespace ostrel::tessan
