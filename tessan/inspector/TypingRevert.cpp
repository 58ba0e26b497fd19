#include "inspector/TypingRevert.h"

#include "inspector/ShownWhole.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

namespace ostrel::tessan {

TypingRevert::TypingRevert(QWidget *scope)
    : QObject(scope)
    , m_scope(scope)
{
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) { follow(now); });
}

void TypingRevert::follow(QWidget *now)
{
    for (QWidget *old : {static_cast<QWidget *>(m_focus), static_cast<QWidget *>(m_line), static_cast<QWidget *>(m_spin)}) {
        if (old) {
            old->removeEventFilter(this);
            disconnect(old, nullptr, this, nullptr);
        }
    }
    m_focus = nullptr;
    m_line = nullptr;
    m_spin = nullptr;
    if (!now || !m_scope->isAncestorOf(now))
        return;
    auto *spin = qobject_cast<QAbstractSpinBox *>(now);
    if (!spin)
        spin = qobject_cast<QAbstractSpinBox *>(now->parentWidget());
    // An editable list (a pen's axis) holds the focus itself and hands the keys to its field.
    auto *line = spin ? spin->findChild<QLineEdit *>() : inspector::typedField(now);
    // A field whose Escape takes back more than the typing (an inline rename) handles the key itself.
    if (!line || line->isReadOnly() || line->property("escapeCancels").toBool())
        return;
    m_focus = now;
    m_line = line;
    m_spin = spin;
    // Keys reach the widget that holds the focus: the spin box or the field itself.
    now->installEventFilter(this);
    if (now != line)
        line->installEventFilter(this);
    // A commit makes the committed text the one to come back to.
    if (spin)
        connect(spin, &QAbstractSpinBox::editingFinished, this, &TypingRevert::remember);
    else
        connect(line, &QLineEdit::editingFinished, this, &TypingRevert::remember);
    remember();
}

void TypingRevert::remember()
{
    if (m_line)
        m_text = m_line->text();
    m_userEdited = m_spin && m_spin->property("userEdited").toBool();
}

bool TypingRevert::changed() const
{
    return m_line && m_line->text() != m_text;
}

void TypingRevert::revert()
{
    inspector::setWholeText(m_line, m_text);
    // The spin box reads the restored text back, so its value is the one shown before.
    if (m_spin) {
        m_spin->interpretText();
        // Nothing typed is left, so leaving the box has nothing to write.
        m_spin->setProperty("userEdited", m_userEdited);
    }
    m_line->selectAll();
}

bool TypingRevert::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier || !changed())
        return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::ShortcutOverride) {
        // Escape is this field's while it has typing to take back.
        event->accept();
        return false;
    }
    revert();
    return true;
}

} // namespace ostrel::tessan
