/*
 * Turns text from a client into a Json::Value through three gates: the raw bytes must be UTF-8,
 * the parse must succeed within the depth limit, and the decoded strings must be UTF-8 again. The
 * caller's value is filled only after the last gate, and a failure comes back as an error code
 * that clientJsonErrorText turns into a sentence.
 */
#include "websocket/ClientJson.h"

#include <memory>

#include <json/json.h>

#include "platform/Utf8.h"

namespace ostrel::api {

namespace {

// Checks object keys as well as values, since both can hold decoded escapes; the first bad string
// ends the walk. Numbers, booleans and null pass.
bool stringsAreUtf8(const Json::Value& value) {
    if (value.isString()) {
        const char* begin = nullptr;
        const char* end = nullptr;
        return !value.getString(&begin, &end) || platform::isValidUtf8(std::string_view(begin, end - begin));
    }
    if (value.isObject()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!platform::isValidUtf8(it.name()) || !stringsAreUtf8(*it)) return false;
        }
    } else if (value.isArray()) {
        for (const auto& item : value)
            if (!stringsAreUtf8(item)) return false;
    }
    return true;
}

}  // namespace

ClientJsonError parseClientJson(std::string_view text, Json::Value& out) {
    out = Json::Value();
    if (!platform::isValidUtf8(text)) return ClientJsonError::NotUtf8;
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["stackLimit"] = static_cast<Json::UInt>(kMaxClientJsonDepth);
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    Json::Value parsed;
    // jsoncpp reports too much nesting by throwing rather than by returning false, so its own
    // exception type means TooDeep here.
    try {
        if (!reader->parse(text.data(), text.data() + text.size(), &parsed, &errors)) return ClientJsonError::NotJson;
    } catch (const Json::Exception&) {
        return ClientJsonError::TooDeep;
    } catch (const std::exception&) {
        return ClientJsonError::NotJson;
    }
    // Nesting is bounded, so this walk is too.
    if (!stringsAreUtf8(parsed)) return ClientJsonError::NotUtf8;
    out = std::move(parsed);
    return ClientJsonError::None;
}

std::string clientJsonErrorText(ClientJsonError error) {
    switch (error) {
    case ClientJsonError::TooDeep: return "JSON nested too deeply";
    case ClientJsonError::NotUtf8: return "Invalid UTF-8";
    case ClientJsonError::NotJson:
    case ClientJsonError::None: break;
    }
    return "Invalid JSON";
}

}  // namespace ostrel::api
