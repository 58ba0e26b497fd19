#pragma once

#include <functional>

class QAbstractItemView;
class QModelIndex;

namespace ostrel::tessan {

// Return and Enter on the view's current row run `run` with it, for views whose double-click
// does something: the same command from the keyboard. A row's open editor keeps its keys.
void runOnEnter(QAbstractItemView *view, std::function<void(const QModelIndex &)> run);

// Delete on the view's current row runs `run` with it, for views whose rows a Remove button
// beside them takes away. A row's open editor keeps its keys.
void runOnDelete(QAbstractItemView *view, std::function<void(const QModelIndex &)> run);

} // namespace ostrel::tessan
