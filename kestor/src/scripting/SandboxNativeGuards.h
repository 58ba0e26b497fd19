#pragma once
// Checks that live in the interpreter's own types, so they hold whichever way a
// sandboxed script reaches them: the field names of str.format, str.format_map
// and string.Formatter; the size of big-integer powers and of str, bytes and
// bytearray repetition; and a time bound on regular expressions. Threads outside
// a sandboxed tier pass straight through.

#include <cstddef>
#include <cstdint>

#include "scripting/PyRef.h"

namespace ostrel::scripting {

inline constexpr double kScriptRegexSeconds = 2.0;
inline constexpr double kScriptMaxPowerBits = 4194304.0;
// Bits of the exponent times bits of the modulus of a modular power.
inline constexpr double kScriptMaxModularPowerWork = 67108864.0;
inline constexpr std::size_t kScriptMaxRepeatBytes = std::size_t{16} << 20;

// Installs the guards on str, int, bytes, bytearray and the standard regular
// expressions; once per process, with the GIL held and before scripts run.
void installSandboxNativeGuards();

// Hands the guards what they take from the sandbox runtime's namespace: the
// attribute names refused to scripts, the refusal class and the bridge that
// runs a standard regular expression with a time bound. GIL held. Returns false
// when the runtime has no bridge (the regex module is missing).
bool connectSandboxNativeGuards(PyObject* runtime);

// A copy of the interpreter's builtins as they were before any script ran.
PyObject* pristineBuiltinsCopy();

}  // namespace ostrel::scripting
