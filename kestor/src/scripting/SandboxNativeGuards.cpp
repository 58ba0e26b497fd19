/*
 * Puts guards in front of CPython methods and type slots, so that sandboxed threads get bounded
 * powers, repetitions and regular expressions, and format strings are checked for refused
 * attributes. Installing saves each original in a global and swaps in a guard, which reads the
 * calling thread's tier and then refuses with an exception or forwards the call. The swap is
 * process-wide, so threads outside the sandbox run through the same guards. A second step,
 * connecting, takes the attribute set, the exception type and the regex bridge from the runtime's
 * dictionary, and guards the regex module's pattern type when one is present there.
 */
#include "scripting/SandboxNativeGuards.h"

#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "scripting/ScriptThreadContext.h"

namespace ostrel::scripting {

namespace {

constexpr const char* kMark = " is blocked by the Ostrel script sandbox";

// Everything here is set once with the GIL held and read with it held.
PyObject* g_pristineBuiltins = nullptr;
PyObject* g_stdAttrs = nullptr;    // the runtime's _STD_ATTRS
PyObject* g_violation = nullptr;   // the runtime's SandboxViolation
PyObject* g_sreBridge = nullptr;   // the runtime's _sre_bounded
PyObject* g_fieldSplit = nullptr;  // _string.formatter_field_name_split
PyObject* g_formatParser = nullptr;

// The size and time caps cover every tier except None, the legacy one included.
bool capsApply() { return currentSandboxTier() != SandboxTier::None; }

// Narrower than the caps: field names are checked for the standard and strict tiers only.
bool formatChecked() {
    const SandboxTier tier = currentSandboxTier();
    return tier == SandboxTier::Standard || tier == SandboxTier::Strict;
}

void refuse(PyObject* type, const std::string& what) { PyErr_SetString(type, (what + kMark).c_str()); }

// Calls `callable` with `self` before the vectorcall arguments of a method call.
PyObject* forwardCall(PyObject* callable, PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // In a vectorcall, nargs counts positional arguments only; keyword values follow them in the
    // same array, with their names in kwnames. For format(1, x=2) the array is {1, 2} with nargs
    // 1, so the stack becomes {self, 1, 2} with two positional entries.
    const Py_ssize_t keywords = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    std::vector<PyObject*> stack(static_cast<std::size_t>(1 + nargs + keywords));
    stack[0] = self;
    for (Py_ssize_t i = 0; i < nargs + keywords; ++i) stack[static_cast<std::size_t>(1 + i)] = args[i];
    return PyObject_Vectorcall(callable, stack.data(), static_cast<std::size_t>(1 + nargs), kwnames);
}

// Replaces `name` in the type's dictionary with a method descriptor of `def`;
// returns the replaced object, or null.
PyObject* replaceMethod(PyTypeObject* type, const char* name, PyMethodDef* def) {
    // Writing to the dictionary itself gets past the ban on setting attributes of built-in types.
    // It does not refresh the method cache, so callers must follow with PyType_Modified.
    PyRef dict(PyType_GetDict(type));
    if (!dict) return nullptr;
    PyObject* original = PyDict_GetItemString(dict.get(), name);
    if (!original) return nullptr;
    // Keeps the original's help text on the replacement.
    if (PyObject_TypeCheck(original, &PyMethodDescr_Type))
        def->ml_doc = reinterpret_cast<PyMethodDescrObject*>(original)->d_method->ml_doc;
    // The descriptor stores the pointer to `def` and does not copy it, so `def` must have static
    // storage.
    PyRef replacement(PyDescr_NewMethod(type, def));
    if (!replacement) return nullptr;
    // The dictionary may hold the last reference to the original, and overwriting the entry drops
    // it. The extra reference keeps the object alive for forwarding and passes to the caller on
    // success.
    Py_INCREF(original);
    if (PyDict_SetItemString(dict.get(), name, replacement.get()) < 0) {
        Py_DECREF(original);
        return nullptr;
    }
    return original;
}

// Points the slot wrapper `name` of the type at `guard` when it calls `original`.
void rewrapSlot(PyTypeObject* type, const char* name, void* original, void* guard) {
    PyRef dict(PyType_GetDict(type));
    PyObject* wrapper = dict ? PyDict_GetItemString(dict.get(), name) : nullptr;
    if (!wrapper || !PyObject_TypeCheck(wrapper, &PyWrapperDescr_Type)) return;
    auto* descriptor = reinterpret_cast<PyWrapperDescrObject*>(wrapper);
    // A direct call such as int.__pow__(a, b) goes through the function pointer stored in the
    // wrapper, not through the type's slot, so changing the slot alone would miss it. A wrapper
    // that calls something else is left as it is.
    if (descriptor->d_wrapped == original) descriptor->d_wrapped = guard;
}

// Visits every subclass of `type`, depth first.
template <typename Visit>
void forEachSubclass(PyTypeObject* type, const Visit& visit, int depth = 0) {
    if (depth > 64) return;
    PyRef subclasses(PyObject_CallMethod(reinterpret_cast<PyObject*>(type), "__subclasses__", nullptr));
    if (!subclasses || !PyList_Check(subclasses.get())) {
        PyErr_Clear();
        return;
    }
    // The list is a fresh one that holds strong references, so the classes stay alive during the
    // visit.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(subclasses.get()); ++i) {
        auto* sub = reinterpret_cast<PyTypeObject*>(PyList_GET_ITEM(subclasses.get(), i));
        visit(sub);
        forEachSubclass(sub, visit, depth + 1);
    }
}

// ---- format field names ----------------------------------------------------------

bool attributeRefused(PyObject* name) {
    if (!PyUnicode_Check(name)) return false;
    // A leading underscore is refused without a lookup, so this rule works even before the
    // attribute set is connected.
    if (PyUnicode_GET_LENGTH(name) > 0 && PyUnicode_READ_CHAR(name, 0) == '_') return true;
    if (!g_stdAttrs) return false;
    const int found = PySet_Contains(g_stdAttrs, name);
    if (found < 0) PyErr_Clear();
    return found == 1;
}

// -1 with an error set when an attribute part of the rest of a split field name
// is refused (`refused` set) or the parts cannot be read; the parts are
// collected into `parts` when given.
int checkFieldParts(PyObject* rest, PyObject* parts, bool& refused) {
    // The iterator yields pairs of a flag and a name. For "0.name[key]" the rest gives (True,
    // "name") and (False, "key").
    PyRef iterator(PyObject_GetIter(rest));
    if (!iterator) return -1;
    while (PyRef part{PyIter_Next(iterator.get())}) {
        // Reading uses the iterator up, so a caller that still needs the parts has them collected
        // here.
        if (parts && PyList_Append(parts, part.get()) < 0) return -1;
        if (!PyTuple_Check(part.get()) || PyTuple_GET_SIZE(part.get()) != 2) continue;
        // A False flag marks an index such as [key], which reads an item and not an attribute.
        if (PyTuple_GET_ITEM(part.get(), 0) != Py_True) continue;
        PyObject* name = PyTuple_GET_ITEM(part.get(), 1);
        if (attributeRefused(name)) {
            refused = true;
            refuse(g_violation ? g_violation : PyExc_PermissionError,
                   "a format string that reads the attribute '" + pyText(name) + "'");
            return -1;
        }
    }
    // PyIter_Next returns null both at the end and on failure; only the pending error tells them
    // apart.
    return PyErr_Occurred() ? -1 : 0;
}

// -1 with a refusal set when a replacement field of `text`, or of its nested
// specs, reads a refused attribute. A malformed text is left to the real call.
int checkFormatText(PyObject* text, int depth) {
    // The outer text has depth 0, so four levels of nested specs are examined and a fifth is
    // refused. This also bounds the recursion.
    if (depth > 4) {
        refuse(g_violation ? g_violation : PyExc_PermissionError, "a deeply nested format string");
        return -1;
    }
    if (!g_formatParser || !g_fieldSplit) return 0;
    PyRef parsed(PyObject_CallOneArg(g_formatParser, text));
    PyRef iterator(parsed ? PyObject_GetIter(parsed.get()) : nullptr);
    if (!iterator) {
        PyErr_Clear();
        return 0;
    }
    while (PyRef item{PyIter_Next(iterator.get())}) {
        // Each item is (literal, field, spec, conversion). "{0.name:{w}}x" gives the field
        // "0.name" with the spec "{w}", then the literal "x" with None for the rest, which is why
        // both are type-checked below.
        if (!PyTuple_Check(item.get()) || PyTuple_GET_SIZE(item.get()) != 4) continue;
        PyObject* field = PyTuple_GET_ITEM(item.get(), 1);
        PyObject* spec = PyTuple_GET_ITEM(item.get(), 2);
        if (PyUnicode_Check(field) && PyUnicode_GET_LENGTH(field) > 0) {
            PyRef split(PyObject_CallOneArg(g_fieldSplit, field));
            if (!split || !PyTuple_Check(split.get()) || PyTuple_GET_SIZE(split.get()) != 2) {
                PyErr_Clear();
                return 0;
            }
            // Separates a refusal, which must reach the script, from a field that cannot be
            // parsed, whose error is cleared so that the real call reports it in its own words.
            bool refused = false;
            if (checkFieldParts(PyTuple_GET_ITEM(split.get(), 1), nullptr, refused) < 0) {
                if (refused) return -1;
                PyErr_Clear();
                return 0;
            }
        }
        // A spec may hold replacement fields of its own, so it is checked as a format text one
        // level deeper.
        if (PyUnicode_Check(spec) && PyUnicode_GET_LENGTH(spec) > 0 && checkFormatText(spec, depth + 1) < 0) return -1;
    }
    // A malformed text can also fail in mid-iteration; that error is dropped for the same reason.
    if (PyErr_Occurred()) PyErr_Clear();
    return 0;
}

PyObject* g_strFormat = nullptr;
PyObject* g_strFormatMap = nullptr;

PyObject* guardedFormat(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    if (formatChecked() && PyUnicode_Check(self) && checkFormatText(self, 0) < 0) return nullptr;
    return forwardCall(g_strFormat, self, args, nargs, kwnames);
}

PyObject* guardedFormatMap(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    if (formatChecked() && PyUnicode_Check(self) && checkFormatText(self, 0) < 0) return nullptr;
    return forwardCall(g_strFormatMap, self, args, nargs, kwnames);
}

// The function takes four parameters while PyCFunction declares two, hence the cast through a
// neutral function type. The flags tell CPython to call it with the real signature.
PyMethodDef g_formatDef = {"format", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(guardedFormat)),
                           METH_FASTCALL | METH_KEYWORDS, nullptr};
PyMethodDef g_formatMapDef = {"format_map",
                              reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(guardedFormatMap)),
                              METH_FASTCALL | METH_KEYWORDS, nullptr};

// string.Formatter reads attributes through this split of a field name.
PyObject* guardedFieldSplit(PyObject*, PyObject* field) {
    PyRef split(PyObject_CallOneArg(g_fieldSplit, field));
    // A null result is passed on with the error of the original split still set.
    if (!split || !formatChecked()) return split.release();
    if (!PyTuple_Check(split.get()) || PyTuple_GET_SIZE(split.get()) != 2) return split.release();
    PyRef parts(PyList_New(0));
    bool refused = false;
    if (!parts || checkFieldParts(PyTuple_GET_ITEM(split.get(), 1), parts.get(), refused) < 0) return nullptr;
    // Checking has used up the original iterator, so the caller gets a new one over the collected
    // parts, with the first element unchanged.
    PyRef rest(PyObject_GetIter(parts.get()));
    if (!rest) return nullptr;
    return PyTuple_Pack(2, PyTuple_GET_ITEM(split.get(), 0), rest.get());
}

PyMethodDef g_fieldSplitDef = {"formatter_field_name_split", guardedFieldSplit, METH_O, nullptr};

// ---- big-integer powers --------------------------------------------------------

ternaryfunc g_longPow = nullptr;

// Refuses a power of two ints whose work or result is out of bounds.
bool powerRefused(PyObject* base, PyObject* exponent, PyObject* modulus) {
    // An exponent of zero gives 1, and a negative one without a modulus gives a float, so neither
    // builds a large integer.
    if (_PyLong_Sign(exponent) <= 0) return false;
    const std::size_t baseBits = _PyLong_NumBits(base);
    if (baseBits == static_cast<std::size_t>(-1)) {
        PyErr_Clear();
        return false;
    }
    if (baseBits <= 1) return false;  // 0, 1 and -1
    std::size_t exponentBits = _PyLong_NumBits(exponent);
    if (exponentBits == static_cast<std::size_t>(-1)) {
        PyErr_Clear();
        // A bit count too large for size_t becomes the largest value, which makes the work
        // estimate below huge.
        exponentBits = std::numeric_limits<std::size_t>::max();
    }
    if (modulus != Py_None) {
        if (!PyLong_Check(modulus)) return false;
        const std::size_t modulusBits = _PyLong_NumBits(modulus);
        // Modular work grows with the exponent's bits, about one squaring for each, and with the
        // modulus size. The product is taken in double because it could overflow size_t.
        if (static_cast<double>(exponentBits) * static_cast<double>(modulusBits) <= kScriptMaxModularPowerWork)
            return false;
        refuse(PyExc_OverflowError, "a modular power this large");
        return true;
    }
    // A number of b bits is at least 2 to the power b-1, so this is a lower bound of its
    // logarithm.
    double logBase = static_cast<double>(baseBits - 1);
    // Up to 53 bits convert to double exactly, so the true logarithm is used. For 1000**100 the
    // base has 10 bits, the bound would be 9 and the logarithm is about 9.97, which puts the
    // result near 997 bits.
    if (baseBits <= 53) logBase = std::log2(std::fabs(PyLong_AsDouble(base)));
    double power = PyLong_AsDouble(exponent);
    if (power == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        // An exponent beyond double's range counts as infinite. logBase is at least 1 here,
        // because bases of 0, 1 and -1 have already returned, so the product is infinite too and
        // never NaN.
        power = std::numeric_limits<double>::infinity();
    }
    if (logBase * power <= kScriptMaxPowerBits) return false;
    refuse(PyExc_OverflowError,
           "a power whose result exceeds " + std::to_string(static_cast<std::int64_t>(kScriptMaxPowerBits)) + " bits");
    return true;
}

PyObject* guardedLongPow(PyObject* base, PyObject* exponent, PyObject* modulus) {
    // The slot also receives mixed operands, as in 2 ** 0.5; those go straight to the original.
    if (capsApply() && PyLong_Check(base) && PyLong_Check(exponent) && powerRefused(base, exponent, modulus))
        return nullptr;
    return g_longPow(base, exponent, modulus);
}

// ---- repetition ----------------------------------------------------------------

ssizeargfunc g_strRepeat = nullptr;
ssizeargfunc g_bytesRepeat = nullptr;
ssizeargfunc g_bytearrayRepeat = nullptr;
ssizeargfunc g_bytearrayInplaceRepeat = nullptr;

bool repeatRefused(Py_ssize_t unitBytes, Py_ssize_t count) {
    // A count of one or less cannot enlarge the object; zero and negative counts give an empty
    // one.
    if (!capsApply() || count <= 1 || unitBytes <= 0) return false;
    // Dividing the limit avoids the overflow that multiplying could cause. With a limit of 100 and
    // a count of 3 the quotient is 33, so a unit of 33 bytes passes and one of 34, which would
    // make 102, is refused.
    if (static_cast<std::size_t>(unitBytes) <= kScriptMaxRepeatBytes / static_cast<std::size_t>(count)) return false;
    refuse(PyExc_MemoryError, "a repetition to more than " + std::to_string(kScriptMaxRepeatBytes) + " bytes");
    return true;
}

PyObject* guardedStrRepeat(PyObject* self, Py_ssize_t count) {
    // The kind is the storage width of 1, 2 or 4 bytes per character, so ten characters of kind 4
    // count as 40 bytes.
    if (PyUnicode_Check(self) && repeatRefused(PyUnicode_GET_LENGTH(self) * PyUnicode_KIND(self), count)) return nullptr;
    return g_strRepeat(self, count);
}

PyObject* guardedBytesRepeat(PyObject* self, Py_ssize_t count) {
    if (PyBytes_Check(self) && repeatRefused(PyBytes_GET_SIZE(self), count)) return nullptr;
    return g_bytesRepeat(self, count);
}

PyObject* guardedBytearrayRepeat(PyObject* self, Py_ssize_t count) {
    if (PyByteArray_Check(self) && repeatRefused(PyByteArray_GET_SIZE(self), count)) return nullptr;
    return g_bytearrayRepeat(self, count);
}

PyObject* guardedBytearrayInplaceRepeat(PyObject* self, Py_ssize_t count) {
    if (PyByteArray_Check(self) && repeatRefused(PyByteArray_GET_SIZE(self), count)) return nullptr;
    return g_bytearrayInplaceRepeat(self, count);
}

void guardRepeat(PyTypeObject* type, ssizeargfunc& original, ssizeargfunc guard, ssizeargfunc& inplaceOriginal,
                 ssizeargfunc inplaceGuard) {
    PySequenceMethods* sequence = type->tp_as_sequence;
    if (!sequence || !sequence->sq_repeat) return;
    // The original is saved before the guard goes into the slot, because the guard forwards
    // through this variable.
    original = sequence->sq_repeat;
    sequence->sq_repeat = guard;
    // Both operand orders have their own wrapper around the same repeat function.
    rewrapSlot(type, "__mul__", reinterpret_cast<void*>(original), reinterpret_cast<void*>(guard));
    rewrapSlot(type, "__rmul__", reinterpret_cast<void*>(original), reinterpret_cast<void*>(guard));
    if (inplaceGuard && sequence->sq_inplace_repeat) {
        inplaceOriginal = sequence->sq_inplace_repeat;
        sequence->sq_inplace_repeat = inplaceGuard;
        rewrapSlot(type, "__imul__", reinterpret_cast<void*>(inplaceOriginal), reinterpret_cast<void*>(inplaceGuard));
    }
    const ssizeargfunc from = original, fromInplace = inplaceOriginal;
    // Existing subclasses hold a copy of the inherited slot pointer and would keep calling the
    // original; classes created later inherit the guard. Slots that differ are overrides and stay
    // untouched.
    forEachSubclass(type, [&](PyTypeObject* sub) {
        if (PySequenceMethods* s = sub->tp_as_sequence) {
            if (s->sq_repeat == from) s->sq_repeat = guard;
            if (inplaceGuard && fromInplace && s->sq_inplace_repeat == fromInplace) s->sq_inplace_repeat = inplaceGuard;
        }
    });
    // Discards cached lookups for the type and its subclasses.
    PyType_Modified(type);
}

// ---- regular expressions ---------------------------------------------------------

struct GuardedMethod {
    const char* name;
    int timeoutIndex;  // position of the timeout argument of the regex module's method
    PyObject* original = nullptr;
    PyMethodDef def{};
};

// The standard engine's pattern methods: run through the bridge in sandboxed tiers.
GuardedMethod g_sreMethods[] = {{"match", -1},    {"fullmatch", -1}, {"search", -1},
                                {"findall", -1},  {"finditer", -1},  {"sub", -1},
                                {"subn", -1},     {"split", -1},     {"scanner", -1}};
// The regex module's pattern methods: their time bound is capped in sandboxed tiers.
GuardedMethod g_regexMethods[] = {{"match", 5},     {"fullmatch", 5}, {"search", 5}, {"findall", 5},
                                  {"finditer", 6},  {"sub", 6},       {"subf", 6},   {"subn", 6},
                                  {"subfn", 6},     {"split", 3},     {"splititer", 3}, {"scanner", 6}};

template <std::size_t I>
PyObject* guardedSre(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    GuardedMethod& method = g_sreMethods[I];
    // Until the bridge is connected, calls go to the original method.
    if (!capsApply() || !g_sreBridge) return forwardCall(method.original, self, args, nargs, kwnames);
    const Py_ssize_t keywords = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    PyRef name(PyUnicode_FromString(method.name));
    if (!name) return nullptr;
    std::vector<PyObject*> stack(static_cast<std::size_t>(2 + nargs + keywords));
    // The bridge receives the pattern, the method name and then the caller's arguments, hence 2 +
    // nargs positional entries; keywords pass through unchanged.
    stack[0] = self;
    stack[1] = name.get();
    for (Py_ssize_t i = 0; i < nargs + keywords; ++i) stack[static_cast<std::size_t>(2 + i)] = args[i];
    return PyObject_Vectorcall(g_sreBridge, stack.data(), static_cast<std::size_t>(2 + nargs), kwnames);
}

// The time bound, or `given` when that is a smaller positive number.
PyObject* cappedTimeout(PyObject* given) {
    // None, other types, zero, negative numbers and NaN all end up with the full bound. If the
    // bound were 2, a given 0.5 would stay 0.5, while 10 or -1 would become 2.
    if (given && given != Py_None && (PyFloat_Check(given) || PyLong_Check(given))) {
        const double seconds = PyFloat_AsDouble(given);
        if (seconds == -1.0 && PyErr_Occurred()) PyErr_Clear();
        else if (seconds > 0 && seconds < kScriptRegexSeconds) return PyFloat_FromDouble(seconds);
    }
    return PyFloat_FromDouble(kScriptRegexSeconds);
}

template <std::size_t I>
PyObject* guardedRegex(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    GuardedMethod& method = g_regexMethods[I];
    if (!capsApply()) return forwardCall(method.original, self, args, nargs, kwnames);
    const Py_ssize_t keywords = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    std::vector<PyObject*> stack;
    // Leaves room for self and for a timeout that may be added.
    stack.reserve(static_cast<std::size_t>(2 + nargs + keywords));
    stack.push_back(self);
    for (Py_ssize_t i = 0; i < nargs + keywords; ++i) stack.push_back(args[i]);
    PyRef names = kwnames ? PyRef::borrowed(kwnames) : PyRef();
    PyRef timeout;
    // timeoutIndex does not count self. With index 5 and six positional arguments, the value is
    // args[5] but sits at stack[6].
    if (nargs > method.timeoutIndex) {
        timeout = PyRef(cappedTimeout(args[method.timeoutIndex]));
        if (!timeout) return nullptr;
        stack[static_cast<std::size_t>(1 + method.timeoutIndex)] = timeout.get();
    } else {
        Py_ssize_t found = -1;
        for (Py_ssize_t k = 0; k < keywords; ++k)
            if (PyUnicode_CompareWithASCIIString(PyTuple_GET_ITEM(kwnames, k), "timeout") == 0) found = k;
        // The value of keyword k is at args[nargs + k]; without a timeout keyword the full bound
        // is used.
        timeout = PyRef(cappedTimeout(found >= 0 ? args[nargs + found] : nullptr));
        if (!timeout) return nullptr;
        if (found >= 0) {
            stack[static_cast<std::size_t>(1 + nargs + found)] = timeout.get();
        } else {
            PyRef label(PyUnicode_FromString("timeout"));
            // The caller's names tuple must not be changed, so a longer one is built. "timeout"
            // goes last in it, matching its value, which is pushed at the end of the stack.
            PyRef extended(PyTuple_New(keywords + 1));
            if (!label || !extended) return nullptr;
            for (Py_ssize_t k = 0; k < keywords; ++k) {
                PyObject* key = PyTuple_GET_ITEM(kwnames, k);
                // PyTuple_SET_ITEM takes over a reference, so a borrowed key needs one of its own,
                // while `label` gives up the one it holds.
                Py_INCREF(key);
                PyTuple_SET_ITEM(extended.get(), k, key);
            }
            PyTuple_SET_ITEM(extended.get(), keywords, label.release());
            names = std::move(extended);
            stack.push_back(timeout.get());
        }
    }
    PyObject* result = PyObject_Vectorcall(method.original, stack.data(), static_cast<std::size_t>(1 + nargs), names.get());
    // Replaces the engine's timeout message with the sandbox's wording and keeps the exception
    // type; other errors pass unchanged.
    if (!result && PyErr_ExceptionMatches(PyExc_TimeoutError)) {
        PyErr_Clear();
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", kScriptRegexSeconds);
        refuse(PyExc_TimeoutError, std::string("a regular expression that runs longer than ") + seconds + " s");
    }
    return result;
}

template <std::size_t... I>
void defineSre(std::index_sequence<I...>) {
    ((g_sreMethods[I].def = PyMethodDef{g_sreMethods[I].name,
                                        reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(guardedSre<I>)),
                                        METH_FASTCALL | METH_KEYWORDS, nullptr}),
     ...);
}

template <std::size_t... I>
void defineRegex(std::index_sequence<I...>) {
    ((g_regexMethods[I].def = PyMethodDef{g_regexMethods[I].name,
                                          reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(guardedRegex<I>)),
                                          METH_FASTCALL | METH_KEYWORDS, nullptr}),
     ...);
}

template <std::size_t N>
void guardMethods(PyTypeObject* type, GuardedMethod (&methods)[N]) {
    for (auto& method : methods) {
        method.original = replaceMethod(type, method.name, &method.def);
        // A type without this method is left without a guard for it, and the remaining entries are
        // still handled.
        if (!method.original) PyErr_Clear();
    }
    PyType_Modified(type);
}

}  // namespace

void installSandboxNativeGuards() {
    static bool installed = false;
    if (installed) return;
    // Set before the work and never undone: a second pass would save the guards as originals, and
    // each call would then forward to itself without end.
    installed = true;
    // Copied first, so the snapshot holds the builtins as they are before the steps below.
    g_pristineBuiltins = PyDict_Copy(PyEval_GetBuiltins());

    // Format field names.
    g_strFormat = replaceMethod(&PyUnicode_Type, "format", &g_formatDef);
    g_strFormatMap = replaceMethod(&PyUnicode_Type, "format_map", &g_formatMapDef);
    PyType_Modified(&PyUnicode_Type);
    if (PyRef stringModule{PyImport_ImportModule("_string")}) {
        // Fetched before the module attribute is replaced, because the guard itself calls this
        // original.
        g_fieldSplit = PyObject_GetAttrString(stringModule.get(), "formatter_field_name_split");
        g_formatParser = PyObject_GetAttrString(stringModule.get(), "formatter_parser");
        PyRef guard(PyCFunction_New(&g_fieldSplitDef, nullptr));
        if (g_fieldSplit && guard) PyObject_SetAttrString(stringModule.get(), "formatter_field_name_split", guard.get());
    }
    // A failed import or lookup here must not leave an exception pending for the next Python call.
    PyErr_Clear();

    // Big-integer powers.
    if (PyNumberMethods* number = PyLong_Type.tp_as_number; number && number->nb_power) {
        g_longPow = number->nb_power;
        number->nb_power = guardedLongPow;
        rewrapSlot(&PyLong_Type, "__pow__", reinterpret_cast<void*>(g_longPow), reinterpret_cast<void*>(guardedLongPow));
        rewrapSlot(&PyLong_Type, "__rpow__", reinterpret_cast<void*>(g_longPow), reinterpret_cast<void*>(guardedLongPow));
        // Subclasses such as bool carry their own copy of the power slot.
        forEachSubclass(&PyLong_Type, [](PyTypeObject* sub) {
            if (sub->tp_as_number && sub->tp_as_number->nb_power == g_longPow) sub->tp_as_number->nb_power = guardedLongPow;
        });
        PyType_Modified(&PyLong_Type);
    }

    // Repetition.
    ssizeargfunc unused = nullptr;
    // str and bytes have no in-place repeat, so `s *= n` uses the ordinary slot; only bytearray
    // needs the second guard.
    guardRepeat(&PyUnicode_Type, g_strRepeat, guardedStrRepeat, unused, nullptr);
    guardRepeat(&PyBytes_Type, g_bytesRepeat, guardedBytesRepeat, unused, nullptr);
    guardRepeat(&PyByteArray_Type, g_bytearrayRepeat, guardedBytearrayRepeat, g_bytearrayInplaceRepeat,
                guardedBytearrayInplaceRepeat);

    // The standard regular expressions.
    defineSre(std::make_index_sequence<std::size(g_sreMethods)>());
    if (PyRef re{PyImport_ImportModule("re")}) {
        // A compiled pattern is used to reach the engine's pattern type.
        if (PyRef pattern{PyObject_CallMethod(re.get(), "compile", "s", "")})
            guardMethods(Py_TYPE(pattern.get()), g_sreMethods);
    }
    PyErr_Clear();
}

bool connectSandboxNativeGuards(PyObject* runtime) {
    auto keep = [&](PyObject*& slot, const char* name) {
        PyObject* value = PyDict_GetItemString(runtime, name);
        // A missing name keeps the value from an earlier connection.
        if (!value) return;
        Py_INCREF(value);
        // The slot gets its new value before the old one is released, so code run by that release
        // cannot see a dead pointer.
        Py_XSETREF(slot, value);
    };
    keep(g_stdAttrs, "_STD_ATTRS");
    keep(g_violation, "SandboxViolation");
    PyObject* bridge = PyDict_GetItemString(runtime, "_sre_bounded");
    // The attribute set and the exception type are already stored at this point, even though the
    // result is false.
    if (!bridge || bridge == Py_None) return false;
    keep(g_sreBridge, "_sre_bounded");
    // Kept apart from the install flag, because the pattern type may first appear with a later
    // runtime. It is guarded once only, as a repeat would save the guards as originals.
    static bool regexGuarded = false;
    if (!regexGuarded) {
        if (PyObject* type = PyDict_GetItemString(runtime, "_REGEX_PATTERN_TYPE"); type && PyType_Check(type)) {
            regexGuarded = true;
            defineRegex(std::make_index_sequence<std::size(g_regexMethods)>());
            guardMethods(reinterpret_cast<PyTypeObject*>(type), g_regexMethods);
        }
    }
    return true;
}

PyObject* pristineBuiltinsCopy() {
    // The caller owns a new dictionary, so its changes do not reach the snapshot. Without a
    // snapshot, the current builtins are copied instead.
    return PyDict_Copy(g_pristineBuiltins ? g_pristineBuiltins : PyEval_GetBuiltins());
}

}  // namespace ostrel::scripting
