#pragma once
// The sanitiser lives with the platform layer so that every area can use it.
#include "platform/LogText.h"
