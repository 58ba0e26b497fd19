#pragma once

#include <string>

namespace ostrel::scripting {

// One shared Python module of a project, as its "projectScripts" entry names it.
struct ProjectScriptSource {
    std::string name;
    std::string body;
};

}  // namespace ostrel::scripting
