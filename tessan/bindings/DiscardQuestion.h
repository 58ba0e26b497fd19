#pragma once

#include <QString>

class QWidget;

namespace ostrel::tessan {

// "Discard changes?" with "Discard" and "Keep editing" (the default and Escape); true only for Discard.
bool confirmDiscardChanges(QWidget *parent);
// "an Expression", "a Tag": the article by the first letter.
QString withIndefiniteArticle(const QString &text);

} // namespace ostrel::tessan
