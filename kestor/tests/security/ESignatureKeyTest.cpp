#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "security/ESignatureKey.h"
#include "support/TestFiles.h"

using namespace ostrel;

namespace {

struct EnvGuard {
    explicit EnvGuard(const char* value) {
        if (value) setenv("OSTREL_ESIGNATURE_HMAC_KEY", value, 1);
        else unsetenv("OSTREL_ESIGNATURE_HMAC_KEY");
    }
    ~EnvGuard() { unsetenv("OSTREL_ESIGNATURE_HMAC_KEY"); }
};

}  // namespace

TEST(ESignatureKey, FirstStartMakesAnOwnerOnlyKeyFileThenReadsIt) {
    EnvGuard env(nullptr);
    test::TempDir dir;
    const std::string path = dir / "new/folder/ostrel_esignature_secret.key";
    const std::string key = security::loadESignatureHmacKey(path);
    EXPECT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{64}")));
    EXPECT_EQ(test::slurp(path), key);
    EXPECT_EQ(test::modeOf(path), 0600u);
    EXPECT_EQ(security::loadESignatureHmacKey(path), key);

    test::spit(path, "  my key\r\n");
    EXPECT_EQ(security::loadESignatureHmacKey(path), "my key");
    test::spit(path, " \n");
    EXPECT_EQ(test::errorOf([&] { security::loadESignatureHmacKey(path); }),
              "[ESignature] HMAC key file is empty: " + path);
}

TEST(ESignatureKey, EnvironmentWinsUnlessEmpty) {
    test::TempDir dir;
    const std::string path = dir / "k.key";
    {
        EnvGuard env(" from env ");
        EXPECT_EQ(security::loadESignatureHmacKey(path), " from env ");
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    EnvGuard env("");
    EXPECT_EQ(security::loadESignatureHmacKey(path).size(), 64u);
    EXPECT_TRUE(std::filesystem::exists(path));
}
