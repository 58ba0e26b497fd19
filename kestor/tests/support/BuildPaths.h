#pragma once
// Where the built gateway and the source tree are. Kept out of the compile
// flags of the test files so their objects do not depend on the checkout's path.
#include <string>

namespace ostrel::test {

const std::string& kestorBinary();
const std::string& sourceDir();

} // namespace ostrel::test
