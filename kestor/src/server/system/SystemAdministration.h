#pragma once
// The system controller's administration routes keep their collaborators apart
// from the health and status routes.

#include "server/ControllerConfig.h"

namespace ostrel::core {
struct KestorServices;
}

namespace ostrel::api {

void wireAdministration(const core::KestorServices& services, const ControllerConfig& config);

}  // namespace ostrel::api
