#include "scripting/PyRef.h"

namespace ostrel::scripting {

std::string pyText(PyObject* object) {
    if (!object || !PyUnicode_Check(object)) return {};
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(object, &size);
    if (!data) {
        PyErr_Clear();
        return {};
    }
    return std::string(data, static_cast<std::size_t>(size));
}

std::string formatPythonError() {
    if (!PyErr_Occurred()) return {};
    PyRef value(PyErr_GetRaisedException());
    if (!value) return {};
    std::string text;
    PyRef str(PyObject_Str(value.get()));
    if (str) text = pyText(str.get());
    else PyErr_Clear();
    PyRef name(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(value.get())), "__name__"));
    if (name && PyUnicode_Check(name.get())) return pyText(name.get()) + ": " + text;
    PyErr_Clear();
    return text;
}

}  // namespace ostrel::scripting
