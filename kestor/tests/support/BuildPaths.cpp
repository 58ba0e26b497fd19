#include "support/BuildPaths.h"

namespace ostrel::test {

const std::string& kestorBinary()
{
    static const std::string path = OSTREL_KESTOR_BIN;
    return path;
}

const std::string& sourceDir()
{
    static const std::string path = OSTREL_SOURCE_DIR;
    return path;
}

const std::string& opcuaTestServer()
{
    static const std::string path = OSTREL_OPCUA_TEST_SERVER;
    return path;
}

} // namespace ostrel::test
