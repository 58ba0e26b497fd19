#pragma once

namespace ostrel::core {
class TagManager;
}
namespace ostrel::historian {
class Historian;
}

namespace ostrel::scripting {

// Fills the tag manager and historian slots and registers `ostrel` as a built-in
// module; registration must come before the interpreter starts.
void registerOstrelModule(core::TagManager* tags, historian::Historian* historian);

}  // namespace ostrel::scripting
