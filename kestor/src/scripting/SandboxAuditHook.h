#pragma once

namespace ostrel::scripting {

// Adds the process-wide audit hook that refuses host actions of standard- and
// strict-tier threads. Needs the GIL; once per process.
bool installSandboxAuditHook();

}  // namespace ostrel::scripting
