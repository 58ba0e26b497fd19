// Answers GET /api/maps/tiles/z/x/y from one MBTiles pack through one open
// read-only SQLite connection, and nothing else: no sign-in, settings or cache.
#include <cstdlib>
#include <mutex>

#include <SQLiteCpp/SQLiteCpp.h>
#include <drogon/drogon.h>

// Expects the port and then the path of the pack; with fewer arguments it exits with 2 before
// opening anything.
int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const int port = std::atoi(argv[1]);
    // Static storage lets the handler use these objects without capturing them. The connection is
    // declared before the statement that depends on it.
    static SQLite::Database db(argv[2], SQLite::OPEN_READONLY);
    static SQLite::Statement query(db,
                                   "SELECT tile_data FROM tiles WHERE zoom_level = ? AND tile_column = ? AND tile_row = ?");
    static std::mutex lock;
    using Callback = std::function<void(const drogon::HttpResponsePtr&)>;
    drogon::app()
        .setThreadNum(4)
        .setLogLevel(trantor::Logger::kWarn)
        .registerHandler(
            "/api/maps/tiles/{1}/{2}/{3}",
            [](const drogon::HttpRequestPtr&, Callback&& cb, int z, int x, int y) {
                std::string bytes;
                {
                    // The handler runs on four threads over one statement, so the lock spans the
                    // reset, the binding, the step and the copy. The blob pointer is valid just
                    // until the statement is stepped or reset again.
                    std::lock_guard l(lock);
                    query.reset();
                    query.bind(1, z);
                    query.bind(2, x);
                    // MBTiles counts rows from the south and the URL from the north: z = 3, y = 1
                    // becomes 8 - 1 - 1 = 6.
                    query.bind(3, (1 << z) - 1 - y);
                    if (query.executeStep()) {
                        const auto column = query.getColumn(0);
                        bytes.assign(static_cast<const char*>(column.getBlob()), column.getBytes());
                    }
                }
                auto resp = drogon::HttpResponse::newHttpResponse();
                // A tile that is absent and one stored with no bytes both end as 404.
                if (bytes.empty()) {
                    resp->setStatusCode(drogon::k404NotFound);
                } else {
                    resp->setContentTypeString("image/png");
                    resp->setBody(std::move(bytes));
                }
                cb(resp);
            },
            {drogon::Get})
        .addListener("127.0.0.1", static_cast<uint16_t>(port))
        .run();
}
