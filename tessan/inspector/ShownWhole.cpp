#include "inspector/ShownWhole.h"

#include "ostrel/widgets/WholeTexts.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>

#include <algorithm>
#include <limits>

namespace ostrel::tessan::inspector {

void setWholeText(QLineEdit *line, const QString &text)
{
    // Raised to no limit, not to the text's length: at its limit the field takes no more typing.
    if (text.size() > line->maxLength())
        ui::takeTextsWhole(line);
    line->setText(text);
}

namespace {

// The room a line edit gives its text: its contents less its margins and the two pixels it
// keeps of its own on each side.
int textRoom(const QLineEdit *edit)
{
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.rect = edit->rect();
    option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
    const QMargins margins = edit->textMargins();
    return edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit).width() - margins.left()
           - margins.right() - 4;
}

} // namespace

int missingTextWidth(QWidget *editor)
{
    constexpr int none = std::numeric_limits<int>::min();
    if (!editor || !editor->isVisible())
        return none;
    if (auto *spin = qobject_cast<QAbstractSpinBox *>(editor)) {
        auto *edit = spin->findChild<QLineEdit *>();
        if (!edit)
            return none;
        return edit->fontMetrics().horizontalAdvance(spin->text()) - textRoom(edit);
    }
    if (auto *combo = qobject_cast<QComboBox *>(editor)) {
        if (combo->isEditable() && combo->lineEdit())
            return combo->fontMetrics().horizontalAdvance(combo->currentText()) - textRoom(combo->lineEdit());
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = false;
        const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
        return combo->fontMetrics().horizontalAdvance(combo->currentText()) - field.width();
    }
    if (auto *edit = qobject_cast<QLineEdit *>(editor)) {
        // The boxes' own fields are measured with their box.
        if (qobject_cast<QAbstractSpinBox *>(edit->parentWidget()) || qobject_cast<QComboBox *>(edit->parentWidget()))
            return none;
        const QString shown = edit->text().isEmpty() ? edit->placeholderText() : edit->displayText();
        const int text = std::min(edit->fontMetrics().horizontalAdvance(shown), kLongestWholeText);
        return text - textRoom(edit);
    }
    return none;
}

QLineEdit *typedField(QWidget *widget)
{
    if (auto *combo = qobject_cast<QComboBox *>(widget))
        return combo->isEditable() ? combo->lineEdit() : nullptr;
    return qobject_cast<QLineEdit *>(widget);
}

} // namespace ostrel::tessan::inspector
