#pragma once
// What the tag editors' pastes and imports share: the clipboard's text under the
// import limit, the Overwrite/Skip question about entries that exist, the first few
// names of a long list, the file dialogs of imports and exports, and the boxes an import
// opens while it holds its turn.
#include "model/CollisionChoice.h"

#include <QString>
#include <QStringList>

#include "tags/ListedNames.h"
#include "tags/TurnBoxes.h"

#include <functional>
#include <optional>

class QWidget;

namespace ostrel::tessan {

// The clipboard's text; nothing, after a warning titled `title` (opened without waiting), when it is
// over the import limit.
std::optional<QString> clipboardImportText(QWidget *parent, const QString &title);

// A JSON file asked for window-modal without waiting: one to read, or, given `proposed`, a place to
// write under that name. `chosen` runs with the path picked, never once `parent` has gone; the
// dialog deletes itself on close.
void openJsonFileDialog(QWidget *parent, const QString &objectName, const QString &title, const QString &proposed,
                        std::function<void(const QString &)> chosen);

// "Overwrite" (the default), "Skip" and Cancel, closing the box cancelling; opened without waiting, the turn held
// until it closes: `answered` gets the choice and the turn.
void askCollisionHandling(QWidget *parent, const QString &title, const QString &text, std::function<void()> endTurn,
                          std::function<void(CollisionChoice, std::function<void()>)> answered);

} // namespace ostrel::tessan
