/*
 * Finds the widget that really takes the typing behind a focused one, then asks that widget's own
 * history for an undo or redo step. Line edits keep their history themselves, text edits keep it
 * in their document.
 */
#include "app/FieldHistory.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTextEdit>

namespace ostrel::tessan {

const QWidget *typingFieldOf(const QWidget *focus, SpinBoxes spinBoxes)
{
    if (auto *combo = qobject_cast<const QComboBox *>(focus))
        return combo->isEditable() ? combo->lineEdit() : nullptr;
    // The spin box's lineEdit() is protected, so its line edit is looked up as a direct child.
    if (auto *spin = qobject_cast<const QAbstractSpinBox *>(focus))
        return spinBoxes == SpinBoxes::Included ? spin->findChild<const QLineEdit *>(Qt::FindDirectChildrenOnly)
                                                : nullptr;
    if (qobject_cast<const QLineEdit *>(focus) || qobject_cast<const QPlainTextEdit *>(focus) ||
        qobject_cast<const QTextEdit *>(focus))
        return focus;
    return nullptr;
}

QWidget *typingFieldOf(QWidget *focus, SpinBoxes spinBoxes)
{
    return const_cast<QWidget *>(typingFieldOf(static_cast<const QWidget *>(focus), spinBoxes));
}

bool fieldHasOwnStep(const QWidget *field, bool redo)
{
    field = typingFieldOf(field, SpinBoxes::Included);
    if (auto *line = qobject_cast<const QLineEdit *>(field))
        return redo ? line->isRedoAvailable() : line->isUndoAvailable();
    // Stays null for a read-only text edit or no field at all, which then reports no step,
    // whatever the document's history holds.
    const QTextDocument *document = nullptr;
    if (auto *plain = qobject_cast<const QPlainTextEdit *>(field))
        document = plain->isReadOnly() ? nullptr : plain->document();
    else if (auto *rich = qobject_cast<const QTextEdit *>(field))
        document = rich->isReadOnly() ? nullptr : rich->document();
    return document && (redo ? document->isRedoAvailable() : document->isUndoAvailable());
}

} // namespace ostrel::tessan
