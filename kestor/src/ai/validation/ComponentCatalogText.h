#pragma once
// The designer's component catalog (shared/catalog/componentCatalog.json),
// built into the gateway so that both know the same types and props.

#include <string_view>

namespace ostrel::ai {

std::string_view componentCatalogText();

}  // namespace ostrel::ai
