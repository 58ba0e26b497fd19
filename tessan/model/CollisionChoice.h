#pragma once
// What an import does with the entries whose names the project (or the gateway) already holds.

namespace ostrel::tessan {

// Rename is offered by the screen import alone; Cancel is a question closed without an answer.
// Every caller takes only the answers it offers and treats any other as Cancel.
enum class CollisionChoice { Rename = 0, Overwrite = 1, Skip = 2, Cancel = 3 };

} // namespace ostrel::tessan
