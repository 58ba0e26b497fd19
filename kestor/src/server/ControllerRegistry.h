#pragma once

#include <span>
#include <string>
#include <vector>

#include "server/ControllerConfig.h"

namespace ostrel::core {
struct KestorServices;
}

namespace ostrel::api {

using WireFunction = void (*)(const core::KestorServices&, const ControllerConfig&);

struct ControllerRegistryEntry {
    const char* name;
    WireFunction wire;
};

// The controllers that take their collaborators from the services, in the
// order they are wired.
std::span<const ControllerRegistryEntry> controllerRegistry();

// Calls every entry's wiring function in order; the names of those called.
std::vector<std::string> wireControllers(const core::KestorServices& services, const ControllerConfig& config);

}  // namespace ostrel::api
