// Sealing and opening the secrets of a backup that holds 1,000 tags, 100
// devices and 50 secrets, beside a bare PBKDF2-HMAC-SHA256 derivation of the
// same 600,000 iterations (what `openssl speed`-style figures measure) in the
// same run: the key derivation should be nearly all of the time.
#include <map>
#include <mutex>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "backup/BackupSecrets.h"
#include "security/ISecretStore.h"

namespace {

using nlohmann::json;
using namespace ostrel;

// Times a key derivation alone and then the sealing and opening of a backup's secrets, all with
// this one passphrase. A Backup is built once per benchmark outside the timed loop and supplies
// the document, the secret store and the account texts. Iterations work on a fresh copy of the
// document, because sealing writes into the one it is given, and that copy is part of the measured
// time. The open benchmark seals once beforehand and then opens the same section again and again.
const std::string kPassphrase = "a passphrase for the bench";

class BenchStore : public security::ISecretStore {
public:
    // The transparent comparator lets get() look up a string_view without building a string. The
    // map also keeps names sorted, so listNames() returns them in a stable order.
    std::map<std::string, std::string, std::less<>> values;
    std::optional<std::string> get(std::string_view name) const override {
        auto it = values.find(name);
        // A missing name gives an empty optional, which differs from a stored empty text.
        return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    void put(std::string_view name, std::string_view value) override { values[std::string(name)] = value; }
    void remove(std::string_view name) override { values.erase(std::string(name)); }
    std::vector<std::string> listNames() const override {
        std::vector<std::string> out;
        for (const auto& [k, v] : values) out.push_back(k);
        return out;
    }
};

struct Backup {
    json document;
    BenchStore store;
    backup::SecretTexts accounts;

    Backup() {
        json tags = json::array();
        // Tag 120 becomes Area2/Tag120 on plc20. With 1,000 tags over 100 devices, each device has
        // ten.
        for (int i = 0; i < 1000; ++i)
            tags.push_back({{"path", "Area" + std::to_string(i / 50) + "/Tag" + std::to_string(i)},
                            {"type", "device"},
                            {"device", "plc" + std::to_string(i % 100)},
                            {"address", "HR" + std::to_string(i) + ":float32"},
                            {"dataType", "double"}});
        json devices = json::array();
        for (int i = 0; i < 100; ++i) {
            json device = {{"name", "plc" + std::to_string(i)}, {"driver", "modbus-tcp"},
                           {"endpoint", "modbus-tcp://10.0.0." + std::to_string(i) + ":502"}};
            // Half reference a stored secret, the others hold one in clear.
            if (i < 49) {
                device["security"] = {{"password", {{"secret", "device-" + std::to_string(i) + "-password"}}}};
                // The name has to equal the reference put into the device above, or the reference
                // would point to nothing in the store.
                store.values["device-" + std::to_string(i) + "-password"] = "pw-" + std::string(24, 'x') + std::to_string(i);
            } else {
                device["security"] = {{"password", "clear-" + std::to_string(i)}};
            }
            devices.push_back(std::move(device));
        }
        // The 50th stored secret, after the 49 of the devices. The open benchmark checks for
        // exactly this count, so a change here or in the loop must be made there too.
        store.values["smtp-password"] = "mail-password-xyz";
        document = {{"kestor", json::object()},
                    {"providers", {{{"name", "Default"}, {"tags", std::move(tags)}}}},
                    {"deviceConnections", std::move(devices)},
                    {"smtp", {{"password", {{"secret", "smtp-password"}}}}}};
        // Account texts are kept apart from the store and handed to the sealing as their own
        // argument, so they do not count among the 50.
        for (int i = 0; i < 5; ++i) accounts.values["user" + std::to_string(i)] = std::string(97, 'a');
    }
};

void BM_BarePbkdf2Sha256_600k(benchmark::State& state) {
    const unsigned char salt[16] = {1, 2, 3};
    // 32 bytes is one SHA-256 output, so the derivation runs its 600,000 iterations once. A longer
    // key would need a second block and double the time.
    unsigned char key[32];
    for (auto _ : state) {
        PKCS5_PBKDF2_HMAC(kPassphrase.data(), static_cast<int>(kPassphrase.size()), salt, sizeof salt, 600000,
                          EVP_sha256(), sizeof key, key);
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_BarePbkdf2Sha256_600k)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_SealBackupSecrets(benchmark::State& state) {
    Backup b;
    for (auto _ : state) {
        json copy = b.document;
        if (backup::buildBackupSecrets(copy, backup::BackupSecretsMode::encrypt, kPassphrase, &b.store, b.accounts) !=
            backup::BackupSecretsStatus::Ok)
            state.SkipWithError("seal failed");
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_SealBackupSecrets)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_OpenBackupSecrets(benchmark::State& state) {
    Backup b;
    json sealed = b.document;
    backup::buildBackupSecrets(sealed, backup::BackupSecretsMode::encrypt, kPassphrase, &b.store, b.accounts);
    // The section is copied out before it is erased from the document, so opening gets the two
    // separately.
    const json section = sealed["secretsEnvelope"];
    sealed.erase("secretsEnvelope");
    for (auto _ : state) {
        json copy = sealed;
        auto opened = backup::openBackupSecrets(copy, section, kPassphrase);
        // Checking the count as well as the status keeps an opening that returns too few secrets
        // from passing as a valid time.
        if (opened.status != backup::BackupSecretsStatus::Ok || opened.secrets.values.size() != 50)
            state.SkipWithError("open failed");
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_OpenBackupSecrets)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
