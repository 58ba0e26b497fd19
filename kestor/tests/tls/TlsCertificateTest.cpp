#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "support/AnswerInChild.h"
#include "support/Process.h"
#include "tls/TlsCertificate.h"

using namespace ostrel::tls;
using ostrel::test::readWholeFile;
using ostrel::test::TempDir;

namespace {

struct CertInfo {
    std::string subject;
    std::string sans;
    bool expired = false;
};

CertInfo inspect(const std::string& path) {
    CertInfo info;
    BIO* bio = BIO_new_file(path.c_str(), "rb");
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!cert) return info;
    char buf[256];
    X509_NAME_oneline(X509_get_subject_name(cert), buf, sizeof buf);
    info.subject = buf;
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* n = sk_GENERAL_NAME_value(names, i);
        if (n->type == GEN_DNS) {
            info.sans += "DNS:" + std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(n->d.dNSName))) + ",";
        } else if (n->type == GEN_IPADD) {
            info.sans += "IP" + std::to_string(ASN1_STRING_length(n->d.iPAddress)) + ",";
        }
    }
    GENERAL_NAMES_free(names);
    info.expired = X509_cmp_current_time(X509_get0_notAfter(cert)) <= 0;
    X509_free(cert);
    return info;
}

// Re-signs the certificate with a validity that ended yesterday.
void expire(const std::string& certPath, const std::string& keyPath) {
    BIO* bio = BIO_new_file(certPath.c_str(), "rb");
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    bio = BIO_new_file(keyPath.c_str(), "rb");
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    X509_gmtime_adj(X509_getm_notBefore(cert), -2 * 86400);
    X509_gmtime_adj(X509_getm_notAfter(cert), -86400);
    X509_sign(cert, key, EVP_sha256());
    bio = BIO_new_file(certPath.c_str(), "wb");
    PEM_write_bio_X509(bio, cert);
    BIO_free(bio);
    X509_free(cert);
    EVP_PKEY_free(key);
}

}  // namespace

TEST(TlsCertificate, GeneratedPairHasSubjectSansAndOwnerOnlyKey) {
    TempDir dir;
    const std::string cert = dir / "certs/kestor.crt", key = dir / "certs/kestor.key";
    ASSERT_TRUE(ensureSelfSignedCertificate(cert, key));
    const auto info = inspect(cert);
    EXPECT_EQ(info.subject, "/CN=Ostrel Kestor");
    EXPECT_TRUE(info.sans.starts_with("DNS:localhost,IP4,IP16,")) << info.sans;
    struct stat st{};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(readWholeFile(key).find("-----BEGIN PRIVATE KEY-----"), std::string::npos);

    const auto fp = certificateFingerprint(cert);
    ASSERT_TRUE(fp);
    EXPECT_TRUE(std::regex_match(*fp, std::regex("([0-9A-F]{2}:){31}[0-9A-F]{2}"))) << *fp;
    EXPECT_FALSE(certificateFingerprint(key));
    EXPECT_FALSE(certificateFingerprint(dir / "missing.crt"));
    // No temporary files are left beside the pair.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "certs"), {}), 2);
}

TEST(TlsCertificate, KeepsOnlyAMatchingUnexpiredPair) {
    TempDir dir;
    const std::string cert = dir / "kestor.crt", key = dir / "kestor.key";
    ASSERT_TRUE(generateSelfSignedCertificate(cert, key));
    const auto original = *certificateFingerprint(cert);

    EXPECT_TRUE(ensureSelfSignedCertificate(cert, key));
    EXPECT_EQ(*certificateFingerprint(cert), original);  // kept

    // A key of another pair: both replaced, and both old files kept aside.
    ASSERT_TRUE(generateSelfSignedCertificate(dir / "other.crt", dir / "other.key"));
    std::filesystem::copy_file(dir / "other.key", key, std::filesystem::copy_options::overwrite_existing);
    const std::string otherKey = readWholeFile(key);
    EXPECT_TRUE(ensureSelfSignedCertificate(cert, key));
    EXPECT_NE(*certificateFingerprint(cert), original);
    const auto second = *certificateFingerprint(cert);
    std::vector<std::string> keptCerts, keptKeys;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = e.path().filename().string();
        if (name.starts_with("kestor.crt.replaced-")) keptCerts.push_back(e.path().string());
        if (name.starts_with("kestor.key.replaced-")) keptKeys.push_back(e.path().string());
    }
    ASSERT_EQ(keptCerts.size(), 1u);
    ASSERT_EQ(keptKeys.size(), 1u);
    EXPECT_EQ(*certificateFingerprint(keptCerts[0]), original);
    EXPECT_EQ(readWholeFile(keptKeys[0]), otherKey);

    // Expired: replaced.
    expire(cert, key);
    ASSERT_TRUE(inspect(cert).expired);
    EXPECT_TRUE(ensureSelfSignedCertificate(cert, key));
    EXPECT_FALSE(inspect(cert).expired);
    EXPECT_NE(*certificateFingerprint(cert), second);

    // Key deleted: a new pair.
    std::filesystem::remove(key);
    const auto third = *certificateFingerprint(cert);
    EXPECT_TRUE(ensureSelfSignedCertificate(cert, key));
    EXPECT_TRUE(std::filesystem::exists(key));
    EXPECT_NE(*certificateFingerprint(cert), third);
}

// The certs folder sits beside the project file: a pipe put in the place of the certificate
// or the key is kept aside and a new pair made, instead of holding the start for ever.
TEST(TlsCertificate, APipeInThePairsPlaceIsReplaced) {
    for (const bool inKeysPlace : {false, true}) {
        TempDir dir;
        const std::string cert = dir / "kestor.crt", key = dir / "kestor.key";
        ASSERT_TRUE(generateSelfSignedCertificate(cert, key));
        const std::string replaced = inKeysPlace ? key : cert;
        std::filesystem::remove(replaced);
        ostrel::test::putInPlaceOfAFile(ostrel::test::InPlaceOfAFile::Pipe, replaced);
        const std::string answer = ostrel::test::answerInChild([&] {
            const bool made = ensureSelfSignedCertificate(cert, key);
            return std::string(made ? "made" : "refused") +
                   (configuredCertificateProblem(cert, key) ? ", unusable" : ", usable");
        });
        EXPECT_EQ(answer, "made, usable") << replaced;
    }
}

TEST(TlsCertificate, AConfiguredPairIsCheckedButNeverWritten) {
    TempDir dir;
    const std::string cert = dir / "ca.crt", key = dir / "ca.key";
    ASSERT_TRUE(generateSelfSignedCertificate(cert, key));
    EXPECT_FALSE(configuredCertificateProblem(cert, key));

    ASSERT_TRUE(generateSelfSignedCertificate(dir / "other.crt", dir / "other.key"));
    const std::string certText = readWholeFile(cert);
    const std::string otherKey = readWholeFile(dir / "other.key");
    std::filesystem::copy_file(dir / "other.key", key, std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(configuredCertificateProblem(cert, key),
              "the key '" + key + "' does not belong to the certificate '" + cert + "'");
    EXPECT_EQ(configuredCertificateProblem(dir / "missing.crt", key),
              "the certificate '" + (dir / "missing.crt") + "' cannot be read as PEM");
    // The text reaches log lines: a path from the settings cannot start a line of its own.
    EXPECT_EQ(configuredCertificateProblem(cert, dir / "forged\nerror [RestServer] x.key"),
              "the private key '" + (dir / "forged\\nerror [RestServer] x.key") +
                  "' cannot be read as an unencrypted PEM key");
    // Nothing was replaced or added.
    EXPECT_EQ(readWholeFile(cert), certText);
    EXPECT_EQ(readWholeFile(key), otherKey);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 4);
}

TEST(TlsCertificate, RefusesEmptyPathsAndUncreatableFolders) {
    EXPECT_FALSE(ensureSelfSignedCertificate("", "/tmp/k.key"));
    EXPECT_FALSE(ensureSelfSignedCertificate("/tmp/c.crt", ""));
    TempDir dir;
    std::ofstream(dir / "file") << "x";
    EXPECT_FALSE(ensureSelfSignedCertificate(dir / "file/certs/kestor.crt", dir / "file/certs/kestor.key"));
}

TEST(TlsCertificate, SubjectAltNamesTakeOnlyPlainHostNames) {
    const std::string base = "DNS:localhost,IP:127.0.0.1,IP:::1";
    const std::pair<const char*, std::string> cases[] = {
        {"", base}, {"localhost", base}, {"plant_gw", base}, {"gw 1", base},
        {"gw-01.plant.local", base + ",DNS:gw-01.plant.local"}, {"GW7", base + ",DNS:GW7"},
    };
    for (const auto& [host, expected] : cases) EXPECT_EQ(subjectAltNamesFor(host), expected) << host;
}
