#pragma once

#include <stdexcept>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

namespace ostrel::api::named_query_detail {

class InvalidParameterError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One value per declared parameter of the query record, typed as declared.
std::unordered_map<std::string, nlohmann::json> parseQueryParameters(const nlohmann::json& query,
                                                                     const nlohmann::json& supplied);
nlohmann::json coerceQueryParameter(const std::string& name, const std::string& type, const std::string& defaultText,
                                    const nlohmann::json& value);

}  // namespace ostrel::api::named_query_detail
