#pragma once
// Where the built programs and the source tree are, read at run time from
// test-paths.txt in the build folder, so no object depends on the checkout's path.
#include <string>

namespace ostrel::test {

const std::string& kestorBinary();
const std::string& sourceDir();
// The small OPC UA server that device tests and the OPC UA bench run.
const std::string& opcuaTestServer();
// The designer and the kiosk shell, for the Qt programs' tests.
const std::string& tessanBinary();
const std::string& oculanBinary();

} // namespace ostrel::test
