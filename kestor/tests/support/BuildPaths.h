#pragma once
// Where the built gateway and the source tree are. Kept out of the compile
// flags of the test files so their objects do not depend on the checkout's path.
#include <string>

namespace ostrel::test {

const std::string& kestorBinary();
const std::string& sourceDir();
// The small OPC UA server that device tests and the OPC UA bench run.
const std::string& opcuaTestServer();

} // namespace ostrel::test
