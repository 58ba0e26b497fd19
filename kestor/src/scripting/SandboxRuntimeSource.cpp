/*
 * Holds the Python half of the sandbox as text and hands it out unchanged. Run as one namespace,
 * that text defends in two stages: compile_source parses a script, checks its syntax tree and
 * compiles it, and build_builtins supplies the reduced builtins that the compiled code runs with.
 * The import functions among those builtins refuse modules or return proxies in place of the real
 * ones. The legacy, standard and strict modes share the name sets and helpers but combine them
 * differently, so a change to a shared set can reach more than one mode.
 */
#include "scripting/SandboxRuntimeSource.h"

namespace ostrel::scripting {

namespace {

// The raw literal passes backslashes to Python exactly as written, which the regular expressions
// in it rely on. It ends at the first closing parenthesis followed by PY and a double quote, so
// that sequence must not occur in the Python text. Order matters at its top level: _BUILTINS and
// the _real_ functions are taken first, because the regex section already calls _real_import while
// the text is being run.
const char* const kSource = R"PY(
import ast as _ast
import builtins as _bi
import sys as _sys
import types as _types
import json as _json
import random as _random_mod
import string as _string_mod
import re as _re

_MARK = " is blocked by the Ostrel script sandbox"
_STRICT_MODULE = "__qv_strict__"

class SandboxViolation(Exception):
    pass

LEGACY_BLOCKED = frozenset("os subprocess socket ctypes sys shutil pathlib importlib multiprocessing threading _thread "
    "resource signal platform pickle marshal tempfile glob fcntl pty select mmap webbrowser venv site io".split())
# The native modules behind those names, and the ways back to the unguarded import.
LEGACY_NATIVE = frozenset("posix nt _posixsubprocess _socket _ssl _ctypes _io _winapi _multiprocessing _posixshmem "
    "_signal _pickle _imp _frozen_importlib _frozen_importlib_external builtins __builtin__ __main__".split())
NETWORK = frozenset("socket _socket select selectors ssl _ssl asyncio asyncore asynchat socketserver urllib http "
    "ftplib smtplib smtpd poplib imaplib nntplib telnetlib xmlrpc wsgiref cgi cgitb webbrowser antigravity".split())
PROCESS = frozenset("os posix nt subprocess _posixsubprocess _winapi multiprocessing concurrent threading _thread "
    "_threading_local pty signal resource fcntl termios tty pwd grp syslog msvcrt winreg _winreg getpass readline "
    "rlcompleter cmd ensurepip pip setuptools distutils pkg_resources venv site sysconfig platform".split())
INTROSPECTION = frozenset("sys inspect gc code codeop runpy pkgutil zipimport builtins __builtin__ __main__ importlib "
    "imp ctypes _ctypes cffi _cffi_backend pdb bdb trace tracemalloc faulthandler cProfile profile pstats timeit pydoc "
    "pydoc_data doctest unittest test modulefinder annotationlib symtable tkinter turtle idlelib lib2to3 py_compile "
    "compileall zipapp dis".split())
FILES = frozenset("io _io pathlib shutil tempfile glob zipfile tarfile gzip bz2 lzma shelve dbm sqlite3 fileinput "
    "filecmp linecache tokenize codecs mailbox pickle _pickle pickletools marshal mmap netrc wave sunau aifc chunk "
    "audioop imghdr sndhdr logging.config logging.handlers".split())
STD_BLOCKED = NETWORK | PROCESS | INTROSPECTION | FILES | LEGACY_BLOCKED
TRANSITIVE_TOP = frozenset("socket _socket ssl _ssl ctypes _ctypes cffi _cffi_backend subprocess _posixsubprocess "
    "multiprocessing _multiprocessing pty asyncio selectors ftplib smtplib poplib imaplib telnetlib nntplib xmlrpc "
    "socketserver webbrowser runpy code codeop pdb bdb trace cProfile profile timeit pydoc doctest unittest sqlite3 "
    "_sqlite3 tkinter _tkinter turtle idlelib ensurepip pip setuptools distutils venv msvcrt winreg _winapi".split())
TRANSITIVE_FULL = frozenset("urllib.request urllib.response urllib.robotparser http.client http.server "
    "http.cookiejar wsgiref.simple_server logging.config concurrent.futures.process".split())
GRAPH_ATTRS = frozenset("__subclasses__ __bases__ __base__ __mro__ __globals__ __builtins__ __code__ __closure__ "
    "__loader__ __spec__ __getattribute__ __reduce__ __reduce_ex__ __self__ __dict__ __func__ __wrapped__ "
    "__kwdefaults__ __import__ gi_frame gi_code gi_yieldfrom cr_frame cr_code cr_await ag_frame ag_code ag_await "
    "f_globals f_locals f_builtins f_back f_code tb_frame func_globals".split())
HOST_MODULE_ATTRS = frozenset("os sys subprocess socket ctypes importlib shutil threading builtins posix nt io pathlib "
    "_os _sys _subprocess _socket _threading _ctypes _io _posixsubprocess _shutil _importlib _posix _nt _thread "
    "_sysconfig _builtins tempfile glob signal pickle marshal urllib http ssl asyncio selectors fcntl pty inspect gc "
    "pkgutil zipimport sysconfig multiprocessing tarfile zipfile shelve dbm sqlite3 linecache tokenize atexit smtplib "
    "ftplib poplib imaplib telnetlib socketserver webbrowser cffi".split())
_STD_ATTRS = GRAPH_ATTRS | HOST_MODULE_ATTRS
STD_BAD_NAMES = frozenset(["__builtins__", "__loader__", "__spec__"])
_LAZY_OK = frozenset("_strptime _locale _datetime _json _decimal _pydecimal _pydatetime _random _struct _hashlib "
    "_sha2 _blake2 _bisect _heapq _functools _operator _collections _statistics _string _contextvars _zoneinfo _sre "
    "_collections_abc _weakrefset _compat_pickle _opcode_metadata".split())
_MODULE_PRIVATE_OK = frozenset(["__name__", "__doc__", "__all__", "__version__", "__file__"])
_DROP = frozenset("open exec eval compile input breakpoint help exit quit copyright credits license __loader__ "
    "__spec__ __import__".split())
_DROP_STRICT = _DROP | frozenset(["globals", "locals", "vars", "memoryview"])
_DUNDER_DEFS = frozenset("__init__ __repr__ __str__ __eq__ __ne__ __lt__ __le__ __gt__ __ge__ __hash__ __bool__ "
    "__len__ __iter__ __next__ __contains__ __getitem__ __setitem__ __delitem__ __call__ __enter__ __exit__ __add__ "
    "__radd__ __sub__ __rsub__ __mul__ __rmul__ __truediv__ __neg__ __abs__ __post_init__ __float__ __int__ "
    "__format__".split())
_STRICT_NAME_OK = frozenset(["_"])
_BAD_HANDLERS = frozenset(["BaseException", "SystemExit", "KeyboardInterrupt", "GeneratorExit"])
STRICT_MODULES = ("math", "cmath", "statistics", "decimal", "fractions", "datetime", "time", "json", "re",
    "collections", "itertools", "functools", "operator", "heapq", "bisect", "copy", "string", "textwrap", "enum",
    "dataclasses", "typing", "base64", "binascii", "hashlib", "hmac", "uuid", "struct", "random")
STRICT_SUBMODULES = ("collections.abc",)
_RANDOM_FUNCS = ("seed", "random", "getrandbits", "randrange", "randint", "choice", "choices", "shuffle", "sample",
    "uniform", "triangular", "betavariate", "expovariate", "gammavariate", "gauss", "lognormvariate",
    "normalvariate", "vonmisesvariate", "paretovariate", "weibullvariate", "randbytes", "binomialvariate",
    "getstate", "setstate")
STRICT_DENY = {
    "time": frozenset(["sleep", "tzset", "pthread_getcpuclockid"]),
    "decimal": frozenset(["setcontext", "getcontext", "DefaultContext", "BasicContext", "ExtendedContext"]),
    "typing": frozenset(["get_type_hints", "ForwardRef", "evaluate_forward_ref"]),
    "functools": frozenset(["singledispatch", "singledispatchmethod"]),
    "uuid": frozenset(["uuid1", "getnode"]),
    "base64": frozenset(["main"]),
    "string": frozenset(["Formatter"]),
    "operator": frozenset(["attrgetter", "methodcaller"]),
    "random": frozenset(_RANDOM_FUNCS),
}
_EVAL_DENY = {
    "typing": frozenset(["get_type_hints", "ForwardRef", "evaluate_forward_ref"]),
    "functools": frozenset(["singledispatch", "singledispatchmethod"]),
}
_FACADE_DENIED = frozenset(["UNKNOWN_TOOL", "DENIED", "FORBIDDEN"])
_FACADE_BAD = frozenset(["BAD_ARGUMENTS", "BAD_ARGUMENT"])

# The gateway hands this namespace a copy of the builtins taken before any script
# ran: what a script may have done to the builtins module does not reach here.
_BUILTINS = dict(__builtins__ if isinstance(__builtins__, dict) else vars(_bi))
_real_import = _BUILTINS["__import__"]
_real_getattr = _BUILTINS["getattr"]
_real_hasattr = _BUILTINS["hasattr"]
_real_setattr = _BUILTINS["setattr"]
_real_delattr = _BUILTINS["delattr"]
_real_vars = _BUILTINS["vars"]
_ModuleType = _types.ModuleType


def _refuse(what, node=None, fn=None):
    text = what + _MARK
    if node is not None and _real_getattr(node, "lineno", None) is not None:
        text += " (" + (fn or "<script>") + ", line " + str(node.lineno) + ")"
    raise SandboxViolation(text)


def _refuse_import(name):
    raise ImportError("import of '" + name + "'" + _MARK)


class _Proxy(_ModuleType):
    def __setattr__(self, name, value):
        raise SandboxViolation("assignment to a library module" + _MARK)

    def __delattr__(self, name):
        raise SandboxViolation("deletion from a library module" + _MARK)


def _new_proxy(name, items):
    proxy = _Proxy(name)
    d = _ModuleType.__getattribute__(proxy, "__dict__")
    d.update(items)
    return proxy


# ---- attribute guards -------------------------------------------------------

def _plain(name):
    if isinstance(name, str) and type(name) is not str:
        return str.__str__(name)
    return name


def _std_check(obj, name):
    if type(name) is not str:
        return
    if name in _STD_ATTRS:
        _refuse("access to attribute '" + name + "'")
    if name.startswith("_") and isinstance(obj, _ModuleType) and name not in _MODULE_PRIVATE_OK:
        _refuse("access to the private module attribute '" + name + "'")


def _strict_check(obj, name):
    if type(name) is not str:
        return
    if name.startswith("_") and name != "__name__":
        _refuse("access to attribute '" + name + "'")
    if name in _STD_ATTRS or name in ("format", "format_map"):
        _refuse("computed access to attribute '" + name + "'")


def _strict_target(obj, what):
    if isinstance(obj, _ModuleType):
        _refuse(what + " a module or library class")
    if isinstance(obj, type) and _real_getattr(obj, "__module__", None) != _STRICT_MODULE:
        _refuse(what + " a module or library class")


def _make_attr_guards(check, strict):
    def g_getattr(obj, name, *default):
        name = _plain(name)
        check(obj, name)
        return _real_getattr(obj, name, *default)

    def g_hasattr(obj, name):
        name = _plain(name)
        check(obj, name)
        return _real_hasattr(obj, name)

    def g_setattr(obj, name, value):
        name = _plain(name)
        check(obj, name)
        if strict:
            _strict_target(obj, "assignment to")
        return _real_setattr(obj, name, value)

    def g_delattr(obj, name):
        name = _plain(name)
        check(obj, name)
        if strict:
            _strict_target(obj, "deletion from")
        return _real_delattr(obj, name)

    g_getattr.__name__, g_hasattr.__name__, g_setattr.__name__, g_delattr.__name__ = (
        "getattr", "hasattr", "setattr", "delattr")
    return g_getattr, g_hasattr, g_setattr, g_delattr


def _std_vars(*args):
    if args and (isinstance(args[0], _ModuleType) or isinstance(args[0], type)):
        _refuse("vars() of a module or class")
    return _real_vars(*args)


# ---- overrides --------------------------------------------------------------

def _checked_path(check, path):
    if not isinstance(path, str):
        raise TypeError("attribute name must be a string")
    for part in path.split("."):
        check(None, part)


def _make_attrgetter(check):
    import operator as _op

    def attrgetter(attr, *attrs):
        for a in (attr,) + attrs:
            _checked_path(check, a)
        return _op.attrgetter(attr, *attrs)
    return attrgetter


def _make_methodcaller(check):
    import operator as _op

    def methodcaller(name, *args, **kwargs):
        _checked_path(check, name)
        return _op.methodcaller(name, *args, **kwargs)
    return methodcaller


_FIELD_RE = _re.compile(r"\{[^{}]*\.\s*_")


def _check_format_string(text, depth=0):
    if depth > 4:
        _refuse("a deeply nested format string")
    for literal, field, spec, conv in _string_mod.Formatter().parse(text):
        if field is None:
            continue
        for part in _re.split(r"[.\[]", field)[1:]:
            part = part.rstrip("]").strip()
            if part.startswith("_"):
                _refuse("a format string that reads the attribute '" + part + "'")
        if spec:
            _check_format_string(spec, depth + 1)


class _StdFormatter(_string_mod.Formatter):
    def get_field(self, field_name, args, kwargs):
        for part in _re.split(r"[.\[]", field_name)[1:]:
            part = part.rstrip("]").strip()
            _std_check(None, part)
            if part.startswith("_"):
                _refuse("a format string that reads the attribute '" + part + "'")
        return super().get_field(field_name, args, kwargs)


def _copy_module(mod, drop=(), replace=None):
    items = {k: v for k, v in _real_vars(mod).items() if k not in drop}
    if replace:
        items.update(replace)
    return _new_proxy(mod.__name__, items)


def _std_override(name, mod, cache):
    if name in cache:
        return cache[name]
    if name == "operator":
        proxy = _copy_module(mod, replace={"attrgetter": _make_attrgetter(_std_check),
                                           "methodcaller": _make_methodcaller(_std_check)})
    elif name == "string":
        proxy = _copy_module(mod, replace={"Formatter": _StdFormatter})
    elif name in ("typing", "functools"):
        proxy = _copy_module(mod, drop=_EVAL_DENY[name])
    elif name == "types":
        proxy = _copy_module(mod, drop=("CodeType", "FrameType"))
    else:
        return None
    cache[name] = proxy
    return proxy


_STD_OVERRIDDEN = frozenset(["operator", "string", "typing", "functools", "types"])


def _from_library(fromlist, globals, locals):
    return isinstance(fromlist, list) and len(fromlist) == 0 and globals is not None and globals is locals


# ---- imports ----------------------------------------------------------------

def _ostrel_safe_import(name, globals=None, locals=None, fromlist=(), level=0):
    if isinstance(name, str) and (name.split(".")[0] in LEGACY_BLOCKED or name.split(".")[0] in LEGACY_NATIVE):
        _refuse_import(name)
    return _real_import(name, globals, locals, fromlist, level)


def _make_std_import():
    cache = {}

    def _std_import(name, globals=None, locals=None, fromlist=(), level=0):
        if not isinstance(name, str):
            return _real_import(name, globals, locals, fromlist, level)
        library = _from_library(fromlist, globals, locals)
        if level == 0:
            top = name.split(".")[0]
            if top in STD_BLOCKED or name in STD_BLOCKED:
                _refuse_import(name)
            if top.startswith("_") and top != "__future__" and not (library and top in _LAZY_OK):
                _refuse_import(name)
            for f in (fromlist or ()):
                if isinstance(f, str) and (name + "." + f) in STD_BLOCKED:
                    _refuse_import(name + "." + f)
        mod = _real_import(name, globals, locals, fromlist, level)
        if level == 0:
            wanted = name if fromlist else name.split(".")[0]
            if wanted in _STD_OVERRIDDEN:
                real = _sys.modules.get(wanted)
                if real is not None:
                    proxy = _std_override(wanted, real, cache)
                    if proxy is not None:
                        return proxy
        return mod
    return _std_import


def _make_proxy(name, cache, rng):
    if name in cache:
        return cache[name]
    mod = _sys.modules.get(name) or _real_import(name)
    if "." in name and _sys.modules.get(name) is not None:
        mod = _sys.modules[name]
    deny = STRICT_DENY.get(name, frozenset())
    items = {}
    for k in dir(mod):
        if k.startswith("_") or k in deny:
            continue
        v = _real_getattr(mod, k, None)
        if isinstance(v, _ModuleType):
            full = name + "." + k
            if full in STRICT_SUBMODULES:
                items[k] = _make_proxy(full, cache, rng)
            continue
        items[k] = v
    if name == "operator":
        items["attrgetter"] = _make_attrgetter(_strict_check)
        items["methodcaller"] = _make_methodcaller(_strict_check)
    if name == "random":
        for f in _RANDOM_FUNCS:
            if _real_hasattr(rng, f):
                items[f] = _real_getattr(rng, f)
    proxy = _new_proxy(name, items)
    cache[name] = proxy
    return proxy


def _make_strict_import():
    cache = {}
    rng = _random_mod.Random()

    def _strict_import(name, globals=None, locals=None, fromlist=(), level=0):
        if level != 0 or not isinstance(name, str):
            _refuse_import(str(name) if isinstance(name, str) else "<relative>")
        top = name.split(".")[0]
        if _from_library(fromlist, globals, locals):
            if top in STD_BLOCKED or name in STD_BLOCKED or (top.startswith("_") and top not in _LAZY_OK):
                _refuse_import(name)
            return _real_import(name, globals, locals, fromlist, level)
        if name == "__future__":
            return _real_import(name, globals, locals, fromlist, level)
        if name not in STRICT_MODULES and name not in STRICT_SUBMODULES:
            _refuse_import(name)
        _real_import(name, globals, locals, fromlist, level)
        return _make_proxy(name if fromlist else top, cache, rng)
    return _strict_import


# ---- time-bounded regular expressions --------------------------------------
# A standard pattern used by a sandboxed thread runs on the regex engine instead,
# whose time bound the gateway caps (the standard engine cannot be interrupted).

try:
    _regex = _real_import("regex")
except ImportError:
    _regex = None

_RE_FLAGS = ((2, "I"), (4, "L"), (8, "M"), (16, "S"), (32, "U"), (64, "X"), (256, "A"))
_bounded = {}
_MAXSIZE = _sys.maxsize


def _bounded_pattern(p):
    key = (type(p.pattern), p.pattern, p.flags)
    r = _bounded.get(key)
    if r is None:
        flags = _regex.VERSION0
        for bit, name in _RE_FLAGS:
            if p.flags & bit:
                flags |= _real_getattr(_regex, name)
        try:
            r = _regex.compile(p.pattern, flags)
        except _regex.error as e:
            raise _re.error(str(e)) from None
        if len(_bounded) >= 256:
            _bounded.clear()
        _bounded[key] = r
    return r


def _b_match(r, string, pos=0, endpos=_MAXSIZE):
    return r.match(string, pos, endpos)


def _b_fullmatch(r, string, pos=0, endpos=_MAXSIZE):
    return r.fullmatch(string, pos, endpos)


def _b_search(r, string, pos=0, endpos=_MAXSIZE):
    return r.search(string, pos, endpos)


def _b_findall(r, string, pos=0, endpos=_MAXSIZE):
    return r.findall(string, pos, endpos)


def _b_finditer(r, string, pos=0, endpos=_MAXSIZE):
    return r.finditer(string, pos, endpos)


def _b_scanner(r, string, pos=0, endpos=_MAXSIZE):
    return r.scanner(string, pos, endpos)


def _b_sub(r, repl, string, count=0):
    return r.sub(repl, string, count)


def _b_subn(r, repl, string, count=0):
    return r.subn(repl, string, count)


def _b_split(r, string, maxsplit=0):
    return r.split(string, maxsplit)


_BRIDGE = {"match": _b_match, "fullmatch": _b_fullmatch, "search": _b_search, "findall": _b_findall,
           "finditer": _b_finditer, "scanner": _b_scanner, "sub": _b_sub, "subn": _b_subn, "split": _b_split}


def _sre_bounded(p, method, *args, **kwargs):
    return _BRIDGE[method](_bounded_pattern(p), *args, **kwargs)


if _regex is None:
    _sre_bounded = None
    _REGEX_PATTERN_TYPE = None
else:
    _REGEX_PATTERN_TYPE = type(_regex.compile(""))


def _strict_fmt(obj, method, *args, **kwargs):
    if isinstance(obj, str):
        _check_format_string(obj)
        return _real_getattr(obj, method)(*args, **kwargs)
    if isinstance(obj, type) and issubclass(obj, str):
        if args and isinstance(args[0], str):
            _check_format_string(args[0])
            return _real_getattr(obj, method)(*args, **kwargs)
        raise TypeError("descriptor '" + method + "' needs a str")
    return _real_getattr(obj, method)(*args, **kwargs)


def build_builtins(mode):
    drop = _DROP_STRICT if mode == "strict" else _DROP
    out = {k: v for k, v in _BUILTINS.items() if k not in drop}
    if mode == "legacy":
        out["__import__"] = _ostrel_safe_import
    elif mode == "standard":
        g, h, s, d = _make_attr_guards(_std_check, False)
        out.update(getattr=g, hasattr=h, setattr=s, delattr=d, vars=_std_vars)
        out["__import__"] = _make_std_import()
    elif mode == "strict":
        g, h, s, d = _make_attr_guards(_strict_check, True)
        out.update(getattr=g, hasattr=h, setattr=s, delattr=d)
        out["__import__"] = _make_strict_import()
        out["__qv_fmt"] = _strict_fmt
    return out


# ---- syntax checks ----------------------------------------------------------

_PRIVATE_FIELD_RE = _re.compile(r"\{[^{}]*\.\s*_")


class _StdChecker(_ast.NodeVisitor):
    def __init__(self, fn):
        self.fn = fn

    def visit_Attribute(self, node):
        if node.attr in _STD_ATTRS:
            _refuse("access to attribute '" + node.attr + "'", node, self.fn)
        self.generic_visit(node)

    def visit_Name(self, node):
        if node.id in STD_BAD_NAMES:
            _refuse("use of '" + node.id + "'", node, self.fn)

    def visit_ImportFrom(self, node):
        for alias in node.names:
            if alias.name in _STD_ATTRS:
                _refuse("import of '" + alias.name + "'", node, self.fn)

    def visit_Constant(self, node):
        if isinstance(node.value, str) and "{" in node.value and _PRIVATE_FIELD_RE.search(node.value):
            _refuse("a format string that reads a private attribute", node, self.fn)

    def visit_MatchClass(self, node):
        for k in node.kwd_attrs:
            if k in _STD_ATTRS:
                _refuse("access to attribute '" + k + "'", node, self.fn)
        self.generic_visit(node)


def _private(name):
    return isinstance(name, str) and name.startswith("_") and name != "_"


class _StrictChecker(_ast.NodeVisitor):
    def __init__(self, fn, builtin_names):
        self.fn = fn
        self.builtin_names = builtin_names
        self.class_depth = 0
        self.call_funcs = set()

    def r(self, what, node):
        _refuse(what, node, self.fn)

    def visit_Call(self, node):
        self.call_funcs.add(id(node.func))
        self.generic_visit(node)

    def visit_Attribute(self, node):
        a = node.attr
        loading = isinstance(node.ctx, _ast.Load)
        if a.startswith("_") and not (a in ("__name__", "__init__") and loading):
            self.r("access to attribute '" + a + "'", node)
        if a in _STD_ATTRS:
            self.r("access to attribute '" + a + "'", node)
        if a in ("format", "format_map") and id(node) not in self.call_funcs:
            self.r("use of '" + a + "' other than as a method call", node)
        if a == "mro":
            self.r("access to attribute 'mro'", node)
        if isinstance(node.ctx, (_ast.Store, _ast.Del)):
            if not (isinstance(node.value, _ast.Name) and node.value.id == "self"):
                self.r("assignment to an attribute of anything but self", node)
        self.generic_visit(node)

    def visit_Name(self, node):
        n = node.id
        if n in _BAD_HANDLERS:
            self.r("use of '" + n + "'", node)
        if _private(n) and not (n == "__name__" and isinstance(node.ctx, _ast.Load)):
            self.r("use of the name '" + n + "'", node)

    def visit_arg(self, node):
        if _private(node.arg):
            self.r("parameter name '" + node.arg + "'", node)
        self.generic_visit(node)

    def visit_keyword(self, node):
        if node.arg is not None and _private(node.arg):
            self.r("keyword name '" + node.arg + "'", node)
        self.generic_visit(node)

    def visit_Import(self, node):
        for alias in node.names:
            if _private(alias.name.split(".")[0]) or (alias.asname and _private(alias.asname)):
                self.r("import of '" + alias.name + "'", node)

    def visit_ImportFrom(self, node):
        if node.level:
            self.r("a relative import", node)
        mod = node.module or ""
        if _private(mod.split(".")[0]) and mod != "__future__":
            self.r("import of '" + mod + "'", node)
        for alias in node.names:
            if alias.name != "*" and (_private(alias.name) or (alias.asname and _private(alias.asname))):
                self.r("import of '" + alias.name + "'", node)

    def _func(self, node):
        if node.name.startswith("_") and not (self.class_depth and node.name in _DUNDER_DEFS):
            self.r("definition of '" + node.name + "'", node)
        saved = self.class_depth
        self.class_depth = 0
        self.generic_visit(node)
        self.class_depth = saved

    def visit_FunctionDef(self, node):
        self._func(node)

    def visit_AsyncFunctionDef(self, node):
        self.r("async code", node)

    def visit_AsyncFor(self, node):
        self.r("async code", node)

    def visit_AsyncWith(self, node):
        self.r("async code", node)

    def visit_Await(self, node):
        self.r("async code", node)

    def visit_ClassDef(self, node):
        if _private(node.name):
            self.r("definition of '" + node.name + "'", node)
        for k in node.keywords:
            if k.arg == "metaclass":
                self.r("a custom metaclass", node)
        for d in node.decorator_list:
            self.visit(d)
        for b in node.bases:
            self.visit(b)
        for k in node.keywords:
            self.visit(k)
        self.class_depth += 1
        for stmt in node.body:
            if (isinstance(stmt, _ast.Assign) and len(stmt.targets) == 1
                    and isinstance(stmt.targets[0], _ast.Name) and stmt.targets[0].id == "__slots__"):
                self.visit(stmt.value)
                continue
            self.visit(stmt)
        self.class_depth -= 1

    def visit_Global(self, node):
        for n in node.names:
            if n in self.builtin_names or _private(n):
                self.r("global '" + n + "'", node)

    visit_Nonlocal = visit_Global

    def visit_ExceptHandler(self, node):
        if node.type is None:
            self.r("a bare except", node)
        types_ = node.type.elts if isinstance(node.type, _ast.Tuple) else [node.type]
        for t in types_:
            if not isinstance(t, (_ast.Name, _ast.Attribute)) or (isinstance(t, _ast.Name) and t.id in _BAD_HANDLERS) \
                    or (isinstance(t, _ast.Attribute) and t.attr in _BAD_HANDLERS):
                self.r("catching BaseException or a computed exception type", node)
        if node.name and _private(node.name):
            self.r("name '" + node.name + "'", node)
        for stmt in node.body:
            self.visit(stmt)

    def visit_MatchClass(self, node):
        for k in node.kwd_attrs:
            if _private(k):
                self.r("access to attribute '" + k + "'", node)
        self.generic_visit(node)

    def visit_MatchAs(self, node):
        if node.name and _private(node.name):
            self.r("name '" + node.name + "'", node)
        self.generic_visit(node)

    def visit_MatchStar(self, node):
        if node.name and _private(node.name):
            self.r("name '" + node.name + "'", node)

    def visit_MatchMapping(self, node):
        if node.rest and _private(node.rest):
            self.r("name '" + node.rest + "'", node)
        self.generic_visit(node)


class _FmtRewriter(_ast.NodeTransformer):
    def visit_Call(self, node):
        self.generic_visit(node)
        f = node.func
        if isinstance(f, _ast.Attribute) and f.attr in ("format", "format_map") and isinstance(f.ctx, _ast.Load):
            return _ast.copy_location(_ast.Call(
                func=_ast.Name(id="__qv_fmt", ctx=_ast.Load()),
                args=[f.value, _ast.Constant(value=f.attr)] + node.args,
                keywords=node.keywords), node)
        return node


def check_tree(tree, mode, fn):
    if mode == "strict":
        _StrictChecker(fn, frozenset(_BUILTINS.keys())).visit(tree)
    else:
        _StdChecker(fn).visit(tree)


def make_checker(mode):
    def checker(tree):
        check_tree(tree, mode, "<script>")
    return checker


def compile_source(source, filename, mode):
    tree = _ast.parse(source, filename, "exec")
    check_tree(tree, mode, filename)
    if mode == "strict":
        tree = _FmtRewriter().visit(tree)
        _ast.fix_missing_locations(tree)
    return compile(tree, filename, "exec")


def preload_strict():
    for name in STRICT_MODULES + STRICT_SUBMODULES:
        _real_import(name)
    for name in ("_strptime", "json.decoder", "json.encoder", "json.scanner", "encodings.idna"):
        try:
            _real_import(name)
        except Exception:
            pass


def transitive_sets():
    return (TRANSITIVE_TOP, TRANSITIVE_FULL)


def lib_roots():
    out = [p for p in _sys.path if isinstance(p, str) and p]
    for p in (_sys.prefix, _sys.exec_prefix, _sys.base_prefix, _sys.base_exec_prefix):
        if isinstance(p, str) and p:
            out.append(p)
    return out


def wrap_module(mod, qual, _depth=0):
    items = {}
    for k in dir(mod):
        if k.startswith("_"):
            continue
        v = _real_getattr(mod, k, None)
        if isinstance(v, _ModuleType):
            if _depth < 4:
                items[k] = wrap_module(v, qual + "." + k, _depth + 1)
            continue
        items[k] = v
    return _new_proxy(qual, items)


def make_facade(native, names):
    items = {}
    for method in names:
        def call(*args, _m=method, **kwargs):
            if args:
                if len(args) != 1 or kwargs or not isinstance(args[0], dict):
                    raise TypeError(_m + "() takes keyword arguments or a single dict")
                payload = args[0]
            else:
                payload = kwargs
            reply = _json.loads(native(_m, _json.dumps(payload, default=str)))
            if isinstance(reply, dict) and reply.get("ok") is True:
                return reply.get("value")
            message = None
            code = None
            if isinstance(reply, dict):
                code = reply.get("code")
                message = reply.get("message") or code
            message = message or "facade call failed"
            if code in _FACADE_DENIED:
                raise PermissionError(message)
            if code in _FACADE_BAD:
                raise ValueError(message)
            raise RuntimeError(message)
        call.__name__ = method
        items[method] = call
    return _new_proxy("ostrel", items)
)PY";

}  // namespace

// The text has static storage: the pointer stays valid for the life of the process, is the same on
// each call and must not be freed.
const char* sandboxRuntimeSource() { return kSource; }

}  // namespace ostrel::scripting
