/*
 * Calls back on edits to a spin box while leaving out changes the program makes, by listening to
 * both its value and its text field.
 */
#include "ostrel/widgets/SpinEdits.h"

#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSpinBox>

namespace ostrel::tessan {

void followUserChanges(QAbstractSpinBox *box, QObject *context, std::function<bool()> programSets,
                       std::function<void()> changed)
{
    const auto mark = [programSets = std::move(programSets), changed = std::move(changed)] {
        // Without programSets every change counts. One keystroke can call changed twice, through
        // text and value, so it must bear repeating.
        if (!programSets || !programSets())
            changed();
    };
    if (auto *spin = qobject_cast<QSpinBox *>(box))
        QObject::connect(spin, &QSpinBox::valueChanged, context, mark);
    else if (auto *decimal = qobject_cast<QDoubleSpinBox *>(box))
        QObject::connect(decimal, &QDoubleSpinBox::valueChanged, context, mark);
    // Typing the shown number changes no value, yet it is an edit.
    if (auto *line = box->findChild<QLineEdit *>())
        QObject::connect(line, &QLineEdit::textEdited, context, mark);
}

} // namespace ostrel::tessan
