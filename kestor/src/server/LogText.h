#pragma once

#include "core/LogText.h"

namespace ostrel::api {

using core::sanitizedForLog;

}  // namespace ostrel::api
