#pragma once
// The disclosure rows of the inspector's lists (a pipe's branches, a table's columns, a chart's
// pens): a header with its toggle, and the body the toggle shows and hides.
class QPushButton;
class QString;
class QVBoxLayout;
class QWidget;

namespace ostrel::tessan::inspector {

// A header row added to `into`: a blank bind column, the indent, the toggle, the title and its
// count (none when empty). `rowOut`, when given, gets the row, for buttons added at its end.
QPushButton *disclosureHeader(QWidget *parent, QVBoxLayout *into, int indent, const QString &title,
                              const QString &count, QWidget **rowOut = nullptr);
// The body `toggle` shows and hides, added to `into`, its vertical layout without margins.
QWidget *disclosureBody(QWidget *parent, QVBoxLayout *into, QPushButton *toggle);

} // namespace ostrel::tessan::inspector
