#pragma once

namespace ostrel::scripting {

// Python source of the sandbox runtime (name lists, tier builtins, guarded
// attributes and imports, syntax checks, module proxies, the strict facade).
const char* sandboxRuntimeSource();

}  // namespace ostrel::scripting
