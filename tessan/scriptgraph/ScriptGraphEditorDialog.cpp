/*
 * Shows a graph editor above OK and Cancel and controls how the window may be left. OK accepts at
 * once, while Cancel, Escape and the close button arrive at reject, which closes directly only
 * when the editor's graph equals its baseline and otherwise asks first. Return is swallowed unless
 * a button has the focus.
 */
#include "scriptgraph/ScriptGraphEditorDialog.h"

#include "scriptgraph/ScriptGraphEditorWidget.h"

#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/ModalPrompts.h"
#include "ostrel/widgets/ScreenFit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace ostrel::tessan {

ScriptGraphEditorDialog::ScriptGraphEditorDialog(const QString &title, bool bindingMode, const QJsonObject &graph,
                                                 QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("scriptGraphEditorDialog"));
    setWindowTitle(title);
    ui::fitToScreen(this, {960, 620});
    auto *layout = new QVBoxLayout(this);
    m_title = new QLabel(title, this);
    m_title->setFont(uiFont(TextStyle::Lg));
    m_title->setContentsMargins(8, 4, 8, 4);
    layout->addWidget(m_title);
    m_editor = new ScriptGraphEditorWidget(this);
    m_editor->setObjectName(QStringLiteral("scriptGraphDialogEditor"));
    m_editor->setBindingMode(bindingMode);
    m_editor->setGraph(graph);
    layout->addWidget(m_editor, 1);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    for (QAbstractButton *button : buttons->buttons())
        if (auto *push = qobject_cast<QPushButton *>(button)) {
            // Buttons in a dialog are auto-default from the start, so Return in a text field could
            // press one of them.
            push->setAutoDefault(false);
            push->setDefault(false);
        }
    // The zoom buttons take no focus and the dialog has no menu: the window's zoom keys work here too.
    const std::pair<QKeySequence, const char *> zoomKeys[] = {{QKeySequence(QKeySequence::ZoomIn), "scriptGraphZoomIn"},
                                                              {QKeySequence(QStringLiteral("Ctrl+=")), "scriptGraphZoomIn"},
                                                              {QKeySequence(QKeySequence::ZoomOut), "scriptGraphZoomOut"},
                                                              {QKeySequence(QStringLiteral("Ctrl+9")), "scriptGraphFit"}};
    for (const auto &[keys, name] : zoomKeys) {
        // Buttons are found by object name; a name the editor does not have simply gets no
        // shortcut.
        auto *button = m_editor->findChild<QPushButton *>(QString::fromLatin1(name));
        if (!button)
            continue;
        auto *shortcut = new QShortcut(keys, this);
        // The keys work whichever child of the dialog has the focus, but not from another window.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        // Going through click keeps the button's own rules: a disabled button ignores the key as
        // well.
        connect(shortcut, &QShortcut::activated, button, &QPushButton::click);
    }
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &ScriptGraphEditorDialog::reject);
    layout->addWidget(buttons);
}

void ScriptGraphEditorDialog::reject()
{
    // Compares content, so an edit that was undone or typed back closes without a question.
    if (m_editor->graph() == m_editor->baseline()) {
        QDialog::reject();
        return;
    }
    // Asked without waiting; the dialog may have been closed unasked meanwhile.
    ui::askDiscardChangesThen(this, [this] {
        if (isVisible())
            QDialog::reject();
    });
}

void ScriptGraphEditorDialog::keyPressEvent(QKeyEvent *event)
{
    // Clearing the default flags is not enough: a QDialogButtonBox without a default button makes
    // its first accept button the default when shown, and QDialog would click it on Return. With a
    // button focused, the key goes on to QDialog.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        !qobject_cast<QAbstractButton *>(QApplication::focusWidget())) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace ostrel::tessan
