/*
 * Covers where the e-signature key comes from: the environment variable first, then a key file,
 * which is created with a new key if absent. Each test sets or clears the variable through a
 * guard, since the environment is shared by the whole process.
 */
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
    // Unsets rather than restores, so a value present before the test is gone afterwards.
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

    const std::string own(32, 'q');
    // Blanks and line ends around the key are cut off, leaving 32 bytes, the smallest accepted
    // length.
    test::spit(path, "  " + own + "\r\n");
    EXPECT_EQ(security::loadESignatureHmacKey(path), own);
    // The inner space counts, giving 6 bytes.
    test::spit(path, "my key");
    EXPECT_EQ(test::errorOf([&] { security::loadESignatureHmacKey(path); }),
              "[ESignature] the e-signature HMAC key in '" + path + "' is 6 bytes; at least 32 are required. Put at "
              "least that many random bytes there (`openssl rand -hex 32`).");
    test::spit(path, " \n");
    EXPECT_EQ(test::errorOf([&] { security::loadESignatureHmacKey(path); }),
              "[ESignature] HMAC key file is empty: " + path);
}

TEST(ESignatureKey, EnvironmentWinsUnlessEmpty) {
    test::TempDir dir;
    const std::string path = dir / "k.key";
    {
        // Unlike the file's content, this value is used as it stands, with its leading space.
        const std::string fromEnv = " from env " + std::string(32, 'e');
        EnvGuard env(fromEnv.c_str());
        EXPECT_EQ(security::loadESignatureHmacKey(path), fromEnv);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    {
        EnvGuard env("short");
        EXPECT_THROW(security::loadESignatureHmacKey(path), security::WeakKeyError);
    }
    EnvGuard env("");
    // No file existed yet, so the 64 characters are a newly made key.
    EXPECT_EQ(security::loadESignatureHmacKey(path).size(), 64u);
    EXPECT_TRUE(std::filesystem::exists(path));
}
