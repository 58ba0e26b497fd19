#pragma once

#include <functional>

class QMessageBox;
class QString;
class QWidget;

namespace ostrel::tessan {

// "Discard changes?" with "Discard" and "Keep editing" (the default and Escape); true only for Discard.
bool confirmDiscardChanges(QWidget *parent);

// On a dialog's OK, when a save made while it was open changed what it changed too (`names`, one a
// line, shown as plain text): "Replace" and "Keep editing" (the default and Escape); true only for
// Replace.
bool confirmReplaceChangedMeanwhile(QWidget *parent, const QString &names);
// The same question opened window-modal over `parent` without waiting; it deletes itself on close.
// `replace` runs once it is answered Replace, never once `parent` has gone.
QMessageBox *askReplaceChangedMeanwhile(QWidget *parent, const QString &names, std::function<void()> replace);

} // namespace ostrel::tessan
