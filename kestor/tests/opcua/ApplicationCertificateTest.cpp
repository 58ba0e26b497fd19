/*
 * Exercises the creation, reuse and refusal of the client's certificate and key pair on real files
 * in temporary directories. The first test generates a pair, decodes it with OpenSSL to check its
 * contents, then asks again and expects identical bytes. The second shows that two existing files
 * that do not belong together are left alone, whereas a missing half leads to a new pair. The last
 * covers the reading helpers, which return an empty result for input they cannot use.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "opcua/ApplicationCertificate.h"
#include "platform/AtomicFile.h"
#include "support/LogCapture.h"
#include "support/Process.h"

using namespace ostrel::opcua;
using ostrel::test::readWholeFile;

namespace {

constexpr const char* kUri = "urn:ostrel:kestor:opcua-client";

// Owns the decoded certificate for the length of a test. x stays null when the bytes are not DER,
// so callers check it before use.
struct Certificate {
    X509* x = nullptr;
    explicit Certificate(const std::string& der) {
        // d2i_X509 advances the pointer it is given, so it gets a local copy.
        const auto* p = reinterpret_cast<const unsigned char*>(der.data());
        x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    }
    ~Certificate() { X509_free(x); }
};

}  // namespace

TEST(ApplicationCertificate, GeneratesAPairOnceAndReusesItUntouched) {
    ostrel::test::TempDir dir;
    LogCapture log;
    const std::string crt = dir / "nested/opcua-client.crt", key = dir / "nested/opcua-client.key";
    ASSERT_TRUE(ensureApplicationCertificate(crt, key, kUri, "Ostrel Kestor OPC-UA Client"));
    EXPECT_TRUE(ostrel::platform::isOwnerOnly(key));
    const auto der = readWholeFile(crt);
    Certificate cert(der);
    ASSERT_NE(cert.x, nullptr) << "the certificate file is DER";
    EXPECT_EQ(certificateApplicationUri(der), kUri);
    EXPECT_EQ(certificateSubject(der), "/O=Ostrel/CN=Ostrel Kestor OPC-UA Client");
    EXPECT_EQ(BN_is_negative(ASN1_INTEGER_to_BN(X509_get_serialNumber(cert.x), nullptr)), 0);
    int days = 0, seconds = 0;
    ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert.x), X509_get0_notAfter(cert.x)), 1);
    // Five years of 365 days: 5 * 365 = 1825.
    EXPECT_EQ(days, 1825);
    // OpenSSL sets this to 1 only for an extension that is present and marked critical.
    int critical = 0;
    EXPECT_NE(X509_get_ext_d2i(cert.x, NID_key_usage, &critical, nullptr), nullptr);
    EXPECT_EQ(critical, 1);
    const auto fingerprint = derFingerprintSha256(der);
    ASSERT_TRUE(fingerprint);
    EXPECT_EQ(fingerprint->find_first_not_of("0123456789abcdef"), std::string::npos);
    // SHA-256 gives 32 bytes, hence 64 hex digits.
    EXPECT_EQ(fingerprint->size(), 64u);

    const auto keyBefore = readWholeFile(key);
    // A different common name is passed on purpose: an existing pair wins over the arguments.
    ASSERT_TRUE(ensureApplicationCertificate(crt, key, kUri, "x"));
    EXPECT_EQ(readWholeFile(crt), der);
    EXPECT_EQ(readWholeFile(key), keyBefore);
    EXPECT_EQ(log.countContaining("reusing existing application certificate '" + crt + "' / '" + key + "'"), 1);
}

TEST(ApplicationCertificate, APairThatIsNotOneIsRefusedAndLeftAlone) {
    ostrel::test::TempDir dir;
    LogCapture log;
    const std::string a = dir / "a.crt", aKey = dir / "a.key", b = dir / "b.crt", bKey = dir / "b.key";
    ASSERT_TRUE(ensureApplicationCertificate(a, aKey, kUri, "A"));
    ASSERT_TRUE(ensureApplicationCertificate(b, bKey, kUri, "B"));
    const struct {
        std::string cert, key;
    } cases[] = {{a, bKey}, {dir / "garbage.crt", aKey}};
    // The table holds only paths, so the file just has to exist before the loop reads it.
    std::ofstream(dir / "garbage.crt") << "garbage";
    for (const auto& c : cases) {
        const auto certBefore = readWholeFile(c.cert), keyBefore = readWholeFile(c.key);
        EXPECT_FALSE(ensureApplicationCertificate(c.cert, c.key, kUri, "x")) << c.cert;
        // The log spans the whole test, but the message names both paths, so each case counts only
        // its own line.
        EXPECT_EQ(log.countContaining("certificate '" + c.cert + "' and key '" + c.key + "' are not a usable pair"), 1);
        EXPECT_EQ(readWholeFile(c.cert), certBefore);
        EXPECT_EQ(readWholeFile(c.key), keyBefore);
    }
    // One half missing: a new pair replaces both.
    std::filesystem::remove(aKey);
    // Only the key was removed, so this is still the first certificate, which the new pair must
    // overwrite.
    const auto old = readWholeFile(a);
    EXPECT_TRUE(ensureApplicationCertificate(a, aKey, kUri, "A"));
    EXPECT_NE(readWholeFile(a), old);
    EXPECT_FALSE(ensureApplicationCertificate(a, "", kUri, "A"));
}

TEST(ApplicationCertificate, ReadersRefuseWhatTheyCannotRead) {
    ostrel::test::TempDir dir;
    std::ofstream(dir / "empty");
    // An empty file is a successful read of no bytes, distinct from a missing file, which yields
    // no value.
    EXPECT_EQ(tryReadFileBytes(dir / "empty"), std::string());
    EXPECT_FALSE(tryReadFileBytes(""));
    EXPECT_FALSE(tryReadFileBytes(dir / "missing"));
    EXPECT_FALSE(derFingerprintSha256(""));
    EXPECT_FALSE(certificateSubject("not der"));
    EXPECT_FALSE(certificateApplicationUri("not der"));
}
