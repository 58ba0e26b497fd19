#pragma once
// The member types a stored project must keep: reads of the project and the
// gateway's start take these members with their types, so a project stored with
// another type would make every later read, or the next start, fail.

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace ostrel::config {

// Empty when a script record can be stored, else what is wrong with it: a "name" or
// "body" that is there but not a string fails the gateway's next start, and a body
// that is not UTF-8 fails every dump of the document.
std::string projectScriptRecordProblem(const nlohmann::json& record);

// Empty when the members that reads of the project and the gateway's start take with their
// types have them ("requireAuth" a boolean; "inheritsFrom" and the project scripts' "name"
// and "body" strings; its providers' texts and "enabled", and their tags' texts and flags;
// "stylesheet" a UTF-8 text), else the refusal.
std::string checkStoredMemberTypes(const nlohmann::json& project);

}  // namespace ostrel::config
