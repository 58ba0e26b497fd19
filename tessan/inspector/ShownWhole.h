#pragma once
// The inspector's value fields: how much wider one must be to show its whole text, setting it whole,
// and the text field typed in.
class QLineEdit;
class QString;
class QWidget;

namespace ostrel::tessan::inspector {

// The pixels a spin box, combo box or line edit lacks to show its text whole (a long free text
// counts up to a generous cut-off); negative when it has room to spare, INT_MIN for any other
// widget or one not shown.
int missingTextWidth(QWidget *editor);

// Sets a stored value's text on a field whole: a line edit cuts a text set on it at its maximum
// length (32767 characters unless raised), and the next edit in it would write the cut text back.
void setWholeText(QLineEdit *line, const QString &text);

// The text field of a field or of an editable box (which takes its field's focus); null for any
// other widget.
QLineEdit *typedField(QWidget *widget);

// A free text is shown whole up to this width; past it the field scrolls under the cursor.
constexpr int kLongestWholeText = 320;

} // namespace ostrel::tessan::inspector
