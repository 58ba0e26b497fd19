#include "app/FieldHistory.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTextEdit>

namespace ostrel::tessan {

bool fieldHasOwnStep(const QWidget *field, bool redo)
{
    // An editable combo box and a spin box keep the focus themselves; their line edit holds the typing.
    if (auto *combo = qobject_cast<const QComboBox *>(field); combo && combo->isEditable())
        field = combo->lineEdit();
    else if (auto *spin = qobject_cast<const QAbstractSpinBox *>(field))
        field = spin->findChild<const QLineEdit *>(Qt::FindDirectChildrenOnly);
    if (auto *line = qobject_cast<const QLineEdit *>(field))
        return redo ? line->isRedoAvailable() : line->isUndoAvailable();
    const QTextDocument *document = nullptr;
    if (auto *plain = qobject_cast<const QPlainTextEdit *>(field))
        document = plain->isReadOnly() ? nullptr : plain->document();
    else if (auto *rich = qobject_cast<const QTextEdit *>(field))
        document = rich->isReadOnly() ? nullptr : rich->document();
    return document && (redo ? document->isRedoAvailable() : document->isUndoAvailable());
}

} // namespace ostrel::tessan
