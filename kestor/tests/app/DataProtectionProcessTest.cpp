// What the real gateway does with its data directory, its secrets and the
// certificates an operator gave it.
#include "support/BuildPaths.h"
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "support/Http.h"
#include "support/Process.h"
#include "support/TestFiles.h"

using namespace ostrel::test;
namespace fs = std::filesystem;

namespace {

// Path of the built gateway program. Each start in these tests puts it first in the argument list.
const std::string kProtectionBin = ostrel::test::kestorBinary();
// Shared by the direct start and by runProtectionToEnd, so all gateways here run under the same
// overrides.
const std::map<std::string, std::string> kProtectionEnv = {{"OSTREL_LOG_PATH", ""},
                                                      {"OSTREL_PROJECT", ""},
                                                      {"OSTREL_DATA_DIR", ""},
                                                      {"OSTREL_JWT_SECRET", ""},
                                                      {"OSTREL_ESIGNATURE_HMAC_KEY", ""}};

// For starts that should fail: no signal is sent, so the gateway has to end by itself within the
// 30 seconds. The log receives standard output followed by standard error, so a message is found
// whichever stream it went to, but the order between the two streams is lost.
int runProtectionToEnd(const TempDir& dir, std::string& log) {
    Process p({kProtectionBin, "--data-dir", dir.path()}, kProtectionEnv);
    const int code = p.wait(std::chrono::seconds(30));
    log = p.out() + p.err();
    return code;
}

// Writes a self-signed certificate and its unencrypted key. ASSERT_EQ needs a function that
// returns void, and its failure leaves only this helper, not the test that called it.
void makePair(const std::string& cert, const std::string& key) {
    const auto r = runProcess({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                               "-out", cert, "-days", "2", "-subj", "/CN=plant-ca-signed"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

}  // namespace

TEST(DataProtectionProcess, TheDataDirectoryAndEverythingWrittenInItAreTheOwnersAlone) {
    TempDir dir;
    const std::string data = dir / "data";
    // The directory exists beforehand with mode 755, so the 0700 found at the end must be the
    // gateway's own doing.
    fs::create_directories(data);
    ::chmod(data.c_str(), 0755);
    writeProjectFile(data + "/ostrel_project.json", freeTcpPort(), 0, R"("tlsDisable": true)");
    // A secrets file of an earlier run that others could read.
    spit(data + "/ostrel_secrets.json", R"({"jwtSecret":")" + std::string(64, 'a') + R"("})");
    ::chmod((data + "/ostrel_secrets.json").c_str(), 0644);

    // The secret above has 64 characters, past the minimum of 32, so the start succeeds and only
    // the file's mode is at issue.
    Process p({kProtectionBin, "--data-dir", data}, kProtectionEnv);
    // Stopping only after the gate opens means the modes below are those left by a complete start
    // and stop.
    ASSERT_TRUE(p.waitForOutput("gate OPEN")) << p.out() << p.err();
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0);
    EXPECT_NE(p.out().find("ostrel_secrets.json' was readable by other users (mode 644); restricted it to its owner."),
              std::string::npos)
        << p.out();

    EXPECT_EQ(modeOf(data), 0700u);
    // Counts directories too, since the iterator yields both. The minimum below keeps the loop
    // from passing on a nearly empty tree.
    int files = 0;
    for (const auto& e : fs::recursive_directory_iterator(data)) {
        SCOPED_TRACE(e.path().string());
        // The mask keeps the group and other bits: 0644 would leave 044 and fail, while 0600 and
        // 0700 both leave 0.
        EXPECT_EQ(modeOf(e.path()) & 077, 0u);
        ++files;
    }
    // The audit and chain databases, the log, the secrets, the project file...
    EXPECT_GE(files, 6);
    EXPECT_TRUE(fs::exists(data + "/ostrel_audit.db"));
    EXPECT_TRUE(fs::exists(data + "/logs/ostrel_kestor.log"));
}

// Each weak secret gets its own directory, so the refusal of one cannot hide the other.
TEST(DataProtectionProcess, WeakSecretsStopTheStartNamingTheFileAndTheMinimum) {
    {
        TempDir dir;
        writeProjectFile(dir / "ostrel_project.json", freeTcpPort(), 0, R"("tlsDisable": true)");
        spit(dir / "ostrel_secrets.json", R"({"jwtSecret":"k"})");
        std::string log;
        EXPECT_EQ(runProtectionToEnd(dir, log), 1);
        EXPECT_NE(log.find("the JWT signing secret in '" + (dir / "ostrel_secrets.json") + "' is too short"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("at least 32"), std::string::npos);
    }
    {
        TempDir dir;
        writeProjectFile(dir / "ostrel_project.json", freeTcpPort(), 0, R"("tlsDisable": true)");
        // Five bytes, the length that the message must report.
        spit(dir / "ostrel_esignature_secret.key", "short");
        std::string log;
        EXPECT_EQ(runProtectionToEnd(dir, log), 1);
        EXPECT_NE(log.find("the e-signature HMAC key in '" + (dir / "ostrel_esignature_secret.key") +
                           "' is 5 bytes; at least 32 are required"),
                  std::string::npos)
            << log;
    }
}

TEST(DataProtectionProcess, AConfiguredCertificateIsNeverReplaced) {
    TempDir dir;
    const std::string cert = dir / "plant.crt", key = dir / "plant.key";
    makePair(cert, key);
    makePair(dir / "other.crt", dir / "other.key");
    // Now the certificate comes from the first openssl run and the key from the second: each is
    // well formed, but they do not match.
    fs::copy_file(dir / "other.key", key, fs::copy_options::overwrite_existing);
    // Read after the swap, so the later comparison is with the mismatched pair that the gateway
    // was given.
    const std::string certBefore = slurp(cert), keyBefore = slurp(key);
    writeProjectFile(dir / "ostrel_project.json", freeTcpPort(), freeTcpPort(),
                     R"("tlsCertPath": ")" + cert + R"(", "tlsKeyPath": ")" + key + R"(")");
    std::string log;
    EXPECT_EQ(runProtectionToEnd(dir, log), 1);
    EXPECT_NE(log.find("The TLS certificate configured in kestor.tlsCertPath/tlsKeyPath cannot be used: the key '" + key +
                       "' does not belong to the certificate '" + cert + "'"),
              std::string::npos)
        << log;
    EXPECT_EQ(slurp(cert), certBefore);
    EXPECT_EQ(slurp(key), keyBefore);
    // The refused start must not leave a certificate at this path either.
    EXPECT_FALSE(fs::exists(dir / "certs/kestor.crt"));
}
