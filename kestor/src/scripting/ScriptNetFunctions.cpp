/*
 * Turns a script's Python arguments into one outbound HTTP request, sends it and builds the Python
 * response. netRequest does all reading and checking of Python objects with the GIL held, so that
 * the send itself works on plain C++ data while the GIL is released. The helpers above it convert
 * query values and JSON bodies and look for secret placeholders. defineNetFunctions binds request,
 * and binds the verb shortcuts as thin wrappers over the same function.
 */
#include <nanobind/stl/string.h>

#include <cmath>
#include <limits>
#include <map>

#include <nlohmann/json.hpp>

#include "outbound/OutboundHttp.h"
#include "outbound/SecretPlaceholder.h"
#include "scripting/ScriptApiState.h"
#include "scripting/ScriptModuleSupport.h"

namespace ostrel::scripting {

namespace {

[[noreturn]] void invalidHttp(const std::string& message) { raiseModuleError(ErrorFamily::Http, "INVALID", message); }

bool hasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

std::string stringOf(nb::handle object) { return nb::cast<std::string>(object); }

std::string queryParamText(nb::handle value) {
    // Booleans come first because Python's bool is a subclass of int; further down, True would
    // become "True" instead of "true".
    if (PyBool_Check(value.ptr())) return value.ptr() == Py_True ? "true" : "false";
    if (PyUnicode_Check(value.ptr())) return stringOf(value);
    if (PyLong_Check(value.ptr()) || PyFloat_Check(value.ptr())) return stringOf(nb::str(value));
    invalidHttp("params= values must be text, numbers or booleans, not " + typeName(value));
}

// Converts a Python value to JSON by recursion, starting at depth 0 for the outermost value. The
// depth limit also ends a list or dict that contains itself, which would otherwise recurse until
// the stack ran out. Anything but None, booleans, numbers, text, dicts, lists and tuples is
// refused, not turned into text.
nlohmann::json toJsonBody(nb::handle value, int depth) {
    if (depth > 64) invalidHttp("json= is nested more than 64 levels deep");
    PyObject* v = value.ptr();
    if (v == Py_None) return nullptr;
    // Tested before the integer case, which would accept True and send 1.
    if (PyBool_Check(v)) return v == Py_True;
    if (PyLong_Check(v)) {
        int overflow = 0;
        // 9223372036854775807 still fits; one more sets overflow. A result of -1 is also a valid
        // number, so only a pending Python error tells a failure from it.
        const long long n = PyLong_AsLongLongAndOverflow(v, &overflow);
        if (overflow != 0) invalidHttp("an integer in json= does not fit in 64 bits");
        if (n == -1 && PyErr_Occurred()) throw nb::python_error();
        return static_cast<std::int64_t>(n);
    }
    if (PyFloat_Check(v)) {
        const double d = PyFloat_AsDouble(v);
        // JSON has no notation for these, and the library would write null in their place without
        // an error.
        if (!std::isfinite(d)) invalidHttp("json= cannot hold NaN or infinity");
        return d;
    }
    if (PyUnicode_Check(v)) return stringOf(value);
    if (PyDict_Check(v)) {
        // The library's default object sorts its keys, so {"b": 1, "a": 2} is sent with a before
        // b, whatever the order of the dict.
        nlohmann::json object = nlohmann::json::object();
        for (auto [key, item] : nb::borrow<nb::dict>(value)) {
            if (!PyUnicode_Check(key.ptr())) invalidHttp("json= dictionary keys must be text");
            object[stringOf(key)] = toJsonBody(item, depth + 1);
        }
        return object;
    }
    if (PyList_Check(v) || PyTuple_Check(v)) {
        nlohmann::json array = nlohmann::json::array();
        for (nb::handle item : value) array.push_back(toJsonBody(item, depth + 1));
        return array;
    }
    invalidHttp("json= cannot hold a value of type " + typeName(value));
}

// Looks through each request field a script can fill with its own text: URL, body, header names
// and values, and both halves of the Basic credentials. A new field that may carry a placeholder
// must be added here, or the check for verify=False would miss it.
bool carriesSecret(const api::OutboundRequest& request) {
    if (api::containsPlaceholderOpening(request.url) || api::containsPlaceholderOpening(request.body)) return true;
    for (const auto& [name, value] : request.headers)
        if (api::containsPlaceholderOpening(name) || api::containsPlaceholderOpening(value)) return true;
    return request.basicAuth && (api::containsPlaceholderOpening(request.basicAuth->first) ||
                                 api::containsPlaceholderOpening(request.basicAuth->second));
}

nb::object netRequest(const std::string& method, const std::string& url, nb::handle headers, nb::handle params,
                      nb::handle body, nb::handle json, nb::handle timeout, bool verify, nb::handle auth) {
    // Checked before any argument, so a call outside a run gets the CONTEXT error even when its
    // arguments are wrong too. The context is needed again for the WaitScope.
    const ScriptRunContext context = requireScriptRun(ErrorFamily::Http, "ostrel.net");
    const ScriptCaller caller = currentScriptCaller();
    if (caller.kind != 0 && caller.anonymous)
        raiseModuleError(ErrorFamily::Http, "DISABLED",
                         "outbound HTTP is not available to a script run for a client that has not signed in");
    api::OutboundRequest request;
    request.method = method;
    request.verifyTls = verify;
    request.caller = describeCaller();
    std::tie(request.auditUser, request.auditRole) = auditIdentity();

    std::string query;
    if (!params.is_none()) {
        if (!PyDict_Check(params.ptr())) invalidHttp("params= must be a dict");
        for (auto [key, value] : nb::borrow<nb::dict>(params)) {
            if (!PyUnicode_Check(key.ptr())) invalidHttp("params= keys must be text");
            const std::string name = stringOf(key);
            // Appends one name=value pair. A list repeats the name: {"id": [1, 2]} gives
            // id=1&id=2, and an empty list adds nothing.
            auto add = [&](nb::handle item) {
                if (!query.empty()) query += '&';
                query += api::percentEncode(name, true) + "=" + api::percentEncode(queryParamText(item), true);
            };
            if (PyList_Check(value.ptr()) || PyTuple_Check(value.ptr()))
                for (nb::handle item : value) add(item);
            else add(value);
        }
    }
    std::string target = url;
    if (!query.empty()) {
        // The query belongs before the fragment, so the fragment is cut off and put back last:
        // "/items?x=1#top" with a=2 becomes "/items?x=1&a=2#top". A URL without a question mark
        // gets one instead of the ampersand.
        std::string fragment;
        if (const auto hash = target.find('#'); hash != std::string::npos) {
            fragment = target.substr(hash);
            target.resize(hash);
        }
        target += target.find('?') == std::string::npos ? "?" : "&";
        target += query + fragment;
    }
    request.url = target;

    bool contentTypeGiven = false;
    if (!headers.is_none()) {
        if (!PyDict_Check(headers.ptr())) invalidHttp("headers= must be a dict of text to text");
        for (auto [key, value] : nb::borrow<nb::dict>(headers)) {
            if (!PyUnicode_Check(key.ptr()) || !PyUnicode_Check(value.ptr())) invalidHttp("headers= must be a dict of text to text");
            std::string name = stringOf(key), headerValue = stringOf(value);
            // A line break would start a header of the script's own making.
            if (hasLineBreak(name) || hasLineBreak(headerValue)) invalidHttp("headers= names and values must not contain CR or LF");
            // Header names ignore case, so a script's own "content-type" must also stop the
            // default from being added. The name itself is sent as the script wrote it.
            std::string lower = name;
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (lower == "content-type") contentTypeGiven = true;
            request.headers.emplace_back(std::move(name), std::move(headerValue));
        }
    }
    std::string contentType;
    // None counts as not given, so json=None sends no body at all, not a JSON null.
    if (!body.is_none() && !json.is_none()) invalidHttp("pass body= or json=, not both");
    if (!json.is_none()) {
        // Compact output with non-ASCII text left as UTF-8. Invalid UTF-8 would be replaced
        // instead of making the dump throw.
        request.body = toJsonBody(json, 0).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        request.bodyKind = 1;
        contentType = "application/json";
    } else if (!body.is_none()) {
        if (PyUnicode_Check(body.ptr())) {
            request.body = stringOf(body);
            contentType = "text/plain; charset=utf-8";
        } else if (PyBytes_Check(body.ptr()) || PyByteArray_Check(body.ptr())) {
            char* data = nullptr;
            Py_ssize_t size = 0;
            if (PyBytes_Check(body.ptr())) PyBytes_AsStringAndSize(body.ptr(), &data, &size);
            else {
                data = PyByteArray_AsString(body.ptr());
                size = PyByteArray_Size(body.ptr());
            }
            // Copied with its explicit length, so zero bytes inside the data survive, and the
            // request no longer depends on the Python object once the GIL is released.
            request.body.assign(data, static_cast<std::size_t>(size));
            contentType = "application/octet-stream";
        } else {
            invalidHttp("body= must be str or bytes (use json= for a dict or list)");
        }
    }
    // A request without a body has no default type, and a type given in headers= wins over the
    // default.
    if (!contentType.empty() && !contentTypeGiven) request.headers.emplace_back("Content-Type", contentType);
    if (!auth.is_none()) {
        // The type test comes first, so the length is only asked of a list or tuple, and the
        // elements below are only read once there are exactly two.
        const bool pair = (PyList_Check(auth.ptr()) || PyTuple_Check(auth.ptr())) && nb::len(auth) == 2;
        if (!pair || !PyUnicode_Check(auth[0].ptr()) || !PyUnicode_Check(auth[1].ptr()))
            invalidHttp("auth= must be a (user, password) pair of text");
        request.basicAuth = std::make_pair(stringOf(auth[0]), stringOf(auth[1]));
    }
    if (!timeout.is_none()) {
        // A bool would pass as an int and make True mean one second. With no timeout given, the
        // request keeps its default.
        if (PyBool_Check(timeout.ptr()) || !(PyLong_Check(timeout.ptr()) || PyFloat_Check(timeout.ptr())))
            invalidHttp("timeout= must be a number of seconds");
        const double seconds = PyFloat_AsDouble(timeout.ptr());
        // An integer too large for a double fails with -1 and a pending error. The error is
        // cleared because the range test below rejects -1 with a clearer message.
        if (seconds == -1.0 && PyErr_Occurred()) PyErr_Clear();
        // Written as a negated range so that NaN, for which each comparison is false, is refused
        // as well.
        if (!(seconds > 0 && seconds <= 60)) invalidHttp("timeout= must be more than 0 and at most 60 seconds");
        // 2.5 seconds become 2500 ms. A tiny value such as 0.0001 rounds to 0 and is raised to 1,
        // so that a positive timeout never turns into zero.
        request.timeoutMs = std::max<std::int32_t>(1, static_cast<std::int32_t>(std::llround(seconds * 1000)));
    }
    // A secret must never travel over a connection whose peer is not checked.
    if (!verify && carriesSecret(request))
        raiseModuleError(ErrorFamily::Http, "SECRET", "a secret cannot be sent with verify=False");

    auto& state = scriptApiState();
    // Counted before the sender is loaded, so there is no moment at which this call holds the
    // sender without being counted. The shared pointer then keeps the sender alive until the call
    // returns, even if the state is given another one meanwhile.
    InFlight counted(state.outboundInFlight);
    std::shared_ptr<api::OutboundHttp> sender = state.outbound.load();
    if (!sender) raiseModuleError(ErrorFamily::Http, "DISABLED", "outbound HTTP is not running on this gateway");
    // Claimed while the GIL is still held, because a full house raises a Python error. It is
    // declared outside the block below, so the place is given back only after the wait has ended.
    BlockingSlot slot(ErrorFamily::Http);
    api::OutboundResponse response;
    {
        // Nothing in this block may touch a Python object, since the GIL is released. The block
        // ends right after the send, so the GIL is back before the response is turned into Python
        // values; an exception from the send also restores it on the way out.
        WaitScope wait(context);
        response = sender->send(request);
    }
    if (!response.ok) raiseModuleError(ErrorFamily::Http, response.errorCode, response.errorMessage);
    // Folds repeated headers into one entry in the order received: two entries of the same name
    // with values a and b become "a, b". Names are compared exactly, so spellings that differ in
    // case stay separate, and the dict ends up sorted by name.
    std::map<std::string, std::string> merged;
    for (const auto& [name, value] : response.headers) {
        auto [it, inserted] = merged.try_emplace(name, value);
        if (!inserted) it->second += ", " + value;
    }
    nb::dict headerDict;
    for (const auto& [name, value] : merged) headerDict[nb::str(name.c_str(), name.size())] = nb::str(value.c_str(), value.size());
    nb::object responseClass = nb::module_::import_("ostrel").attr("net").attr("HttpResponse");
    // The arguments are positional, so their order has to match the constructor of the Python
    // class.
    return responseClass(response.status, headerDict, nb::bytes(response.body.data(), response.body.size()),
                         response.redirects, response.elapsedMs);
}

// Hands the script a placeholder made from the name, never the value. Whether the secret exists
// can only be checked while a sender is loaded; without one, a well-formed name still gets its
// placeholder, and a later request fails with DISABLED.
std::string netSecret(const std::string& name) {
    // Checked first, so that only a well-formed name is ever put into a placeholder or an error
    // message.
    if (!api::isValidSecretName(name))
        raiseModuleError(ErrorFamily::Http, "INVALID", "a secret name is 1 to 64 letters, digits, '_', '-' or '.'");
    auto& state = scriptApiState();
    InFlight counted(state.outboundInFlight);
    if (std::shared_ptr<api::OutboundHttp> sender = state.outbound.load()) {
        // A local copy, so the lookup works on one policy throughout.
        const api::OutboundPolicy policy = sender->currentPolicy();
        if (!policy.findSecret(name))
            raiseModuleError(ErrorFamily::Http, "SECRET",
                             "secret '" + name + "' is not defined in the Outbound HTTP settings");
    }
    return api::makeSecretPlaceholder(name);
}

}  // namespace

void defineNetFunctions(nb::module_& net) {
    using namespace nb::literals;
    // Everything after the URL is keyword-only, and the None defaults are what netRequest reads as
    // not given. The verb shortcuts below repeat the same list and have to be changed along with
    // it.
    net.def("request", &netRequest, "method"_a, "url"_a, nb::kw_only(), "headers"_a = nb::none(),
            "params"_a = nb::none(), "body"_a = nb::none(), "json"_a = nb::none(), "timeout"_a = nb::none(),
            "verify"_a = true, "auth"_a = nb::none(),
            "Make one HTTP request through the gateway's outbound sender and return a ostrel.net.HttpResponse (any "
            "HTTP status; call .raise_for_status() to raise on 4xx/5xx). method: GET POST PUT PATCH DELETE HEAD. "
            "headers: dict; params: dict added to the query; body: str or bytes, or json: a dict/list sent as JSON; "
            "timeout: seconds (default from the gateway setting, at most 60); verify=False skips TLS certificate "
            "checks; auth=(user, password) sends HTTP Basic credentials (either part may be a ostrel.net.secret). "
            "Raises ostrel.net.HttpError with .code BLOCKED, TIMEOUT, TOO_LARGE, SECRET, TLS, NETWORK, INVALID, "
            "TOO_MANY_REDIRECTS, BUSY, STOPPING or DISABLED. Works in every kind of script; the wait does not count "
            "against the script's time limit.");
    // HEAD has no shortcut here and is reached through request.
    for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
        std::string name = method;
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::string doc = "ostrel.net.request('" + std::string(method) + "', url, ...).";
        // The lambda lives on in the module after the loop has ended, so it captures a string of
        // its own.
        const std::string verb = method;
        net.def(
            name.c_str(),
            [verb](const std::string& url, nb::handle headers, nb::handle params, nb::handle body, nb::handle json,
                   nb::handle timeout, bool verify, nb::handle auth) {
                return netRequest(verb, url, headers, params, body, json, timeout, verify, auth);
            },
            "url"_a, nb::kw_only(), "headers"_a = nb::none(), "params"_a = nb::none(), "body"_a = nb::none(),
            "json"_a = nb::none(), "timeout"_a = nb::none(), "verify"_a = true, "auth"_a = nb::none(),
            doc.c_str());
    }
    net.def("secret", &netSecret, "name"_a,
            "A placeholder for the Outbound HTTP secret `name` (set in Vestrin > Outbound HTTP). Put it in a header, "
            "the body, json= or params=, alone or inside text ('Bearer ' + ostrel.net.secret('erp_token')). The "
            "gateway puts the value in when it sends, only to the hosts the secret allows; the value never reaches "
            "the script.");
}

}  // namespace ostrel::scripting
