#pragma once
// The server backends, made without their client libraries' headers.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "historian/HistoryRecords.h"

namespace ostrel::historian {

class IHistorianBackend;

// How long a connect and a statement may take before the session is dropped
// (a hung server must cost one connection, not the recorder).
// Rows per multi-row insert, and how long the ledger of stored batches keeps a batch's key.
inline constexpr std::size_t kInsertChunk = 500;
inline constexpr std::int64_t kLedgerKeepSeconds = 7 * 24 * 3600;

struct ServerDeadlines {
    std::chrono::milliseconds connect{10000};
    std::chrono::milliseconds statement{30000};
};

struct ServerConnectionSettings {
    std::string host;
    std::int32_t port = 0;
    std::string database;
    std::string user;
    std::string password;
    TlsMode tls = TlsMode::Prefer;
    std::string tlsCaPath;
};

// Null when the backend is not part of this build.
std::unique_ptr<IHistorianBackend> makePostgreSqlBackend(const ServerConnectionSettings& settings);
std::unique_ptr<IHistorianBackend> makeMariaDbBackend(const ServerConnectionSettings& settings);

}  // namespace ostrel::historian
