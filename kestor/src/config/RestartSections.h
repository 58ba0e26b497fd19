#pragma once
// The parts of the gateway's configuration that the running gateway takes up only at its start,
// named as the replies of the changes that bring them name them ("providers", "kestor.port").

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace ostrel::config {

// Those that differ between the two documents, in a fixed order; none when either is no object.
// The project tree's providers ("projects.providers") are asked of projectsWithChangedProviders.
std::vector<std::string> restartSectionsBetween(const nlohmann::json& before, const nlohmann::json& after);

// "historian" without the two members applied live; null when nothing else is left.
nlohmann::json historianRestartView(const nlohmann::json& document);
nlohmann::json kestorSection(const nlohmann::json& document);

}  // namespace ostrel::config
