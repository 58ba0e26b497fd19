/*
 * Declares the HTTP routes for map settings, tiles, PMTiles files and offline packs, together with
 * the handlers behind them. drogon matches a request by path and verb, then calls the handler with
 * the request, a reply callback and the path segments captured by the numbered placeholders. The
 * handlers are instance methods that drogon calls, while wire and stopWorkers are static and can
 * be called without a controller object.
 */
#pragma once

#include <functional>
#include <string>

#include <drogon/HttpController.h>

#include "core/TokenClaims.h"
#include "server/ControllerConfig.h"

namespace ostrel::core {
struct KestorServices;
}

namespace ostrel::api {

// The map settings for administrators, the runtime map configuration for the
// HMI, the offline packs and the byte ranges of PMTiles street maps.
class MapController : public drogon::HttpController<MapController> {
public:
    // Each route also lists drogon::Options, so an OPTIONS request is passed to the same handler
    // as the real verb.
    METHOD_LIST_BEGIN
    ADD_METHOD_TO(MapController::getAdminConfig, "/api/config/maps", drogon::Get, drogon::Options);
    ADD_METHOD_TO(MapController::putAdminConfig, "/api/config/maps", drogon::Put, drogon::Options);
    ADD_METHOD_TO(MapController::getRuntimeConfig, "/api/maps/config", drogon::Get, drogon::Options);
    // The placeholders fill the string parameters in order: GET /api/maps/tiles/5/17/10 arrives
    // with z "5", x "17" and y "10", still as unconverted text.
    ADD_METHOD_TO(MapController::getTile, "/api/maps/tiles/{1}/{2}/{3}", drogon::Get, drogon::Options);
    ADD_METHOD_TO(MapController::getPmtiles, "/api/maps/pmtiles/{1}", drogon::Get, drogon::Head, drogon::Options);
    ADD_METHOD_TO(MapController::listPacks, "/api/maps/packs", drogon::Get, drogon::Options);
    // PUT and POST on a pack name both end in putPack.
    ADD_METHOD_TO(MapController::putPack, "/api/maps/packs/{1}", drogon::Put, drogon::Post, drogon::Options);
    ADD_METHOD_TO(MapController::deletePack, "/api/maps/packs/{1}", drogon::Delete, drogon::Options);
    METHOD_LIST_END

    using Callback = std::function<void(const drogon::HttpResponsePtr&)>;

    void getAdminConfig(const drogon::HttpRequestPtr& req, Callback&& callback);
    void putAdminConfig(const drogon::HttpRequestPtr& req, Callback&& callback);
    void getRuntimeConfig(const drogon::HttpRequestPtr& req, Callback&& callback);
    void getTile(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& z, const std::string& x,
                 const std::string& y);
    void getPmtiles(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& name);
    void listPacks(const drogon::HttpRequestPtr& req, Callback&& callback);
    void putPack(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& name);
    void deletePack(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& name);

    static void wire(const core::KestorServices& services, const ControllerConfig& config);
    // Ends the uploads whose body is being taken and joins their threads; answers the tile
    // fetches still on their way.
    static void stopWorkers();

private:
    // Has no entry in the method list, so no route leads here directly; the caller must already
    // hold the claims it passes in.
    static void takeStreamedPack(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& name,
                                 const std::string& offer, const TokenClaims& claims);
};

}  // namespace ostrel::api
