/*
 * Two factories that hand a fresh PostgreSQL or MariaDB backend to the caller as its sole owner,
 * behind the interface both share.
 */
#include "historian/ServerBackends.h"

#include "historian/MariaDbBackend.h"
#include "historian/PostgreSqlBackend.h"

namespace ostrel::historian {

std::unique_ptr<IHistorianBackend> makePostgreSqlBackend(const ServerConnectionSettings& settings) {
    return std::make_unique<PostgreSqlBackend>(settings);
}

std::unique_ptr<IHistorianBackend> makeMariaDbBackend(const ServerConnectionSettings& settings) {
    return std::make_unique<MariaDbBackend>(settings);
}

}  // namespace ostrel::historian
