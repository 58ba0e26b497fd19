/*
 * Binds the alarm URLs to the member functions of one drogon controller. Each handler gets the
 * request and a callback, and replies by calling that callback instead of returning a value, so it
 * may finish later than the call itself. OPTIONS is registered beside the real method on each
 * route, which sends preflight requests to the same handler. drogon creates the controller object
 * itself, so wire is static and takes the services for the class as a whole, not for one instance.
 */
#pragma once

#include <functional>
#include <string>

#include <drogon/HttpController.h>

#include "server/ControllerConfig.h"

namespace ostrel::core {
struct KestorServices;
}

namespace ostrel::api {

// The live alarms, the journal, the shelved alarms and the shelve log, and
// acknowledge, shelve and unshelve. Signed-in callers need their route's
// capability; anonymous callers see only public tags' alarms.
class AlarmController : public drogon::HttpController<AlarmController> {
public:
    METHOD_LIST_BEGIN
    ADD_METHOD_TO(AlarmController::getActive, "/api/alarms/active", drogon::Get, drogon::Options);
    ADD_METHOD_TO(AlarmController::getJournal, "/api/alarms/journal", drogon::Get, drogon::Options);
    ADD_METHOD_TO(AlarmController::getShelved, "/api/alarms/shelved", drogon::Get, drogon::Options);
    ADD_METHOD_TO(AlarmController::getShelveLog, "/api/alarms/shelve-log", drogon::Get, drogon::Options);
    // The {1} part of the path becomes the handler's id argument: a POST to /api/alarms/42/ack
    // calls ackAlarm with id "42".
    ADD_METHOD_TO(AlarmController::ackAlarm, "/api/alarms/{1}/ack", drogon::Post, drogon::Options);
    ADD_METHOD_TO(AlarmController::shelveAlarm, "/api/alarms/{1}/shelve", drogon::Post, drogon::Options);
    ADD_METHOD_TO(AlarmController::unshelveAlarm, "/api/alarms/{1}/unshelve", drogon::Post, drogon::Options);
    METHOD_LIST_END

    using Callback = std::function<void(const drogon::HttpResponsePtr&)>;

    void getActive(const drogon::HttpRequestPtr& req, Callback&& callback);
    void getJournal(const drogon::HttpRequestPtr& req, Callback&& callback);
    void getShelved(const drogon::HttpRequestPtr& req, Callback&& callback);
    void getShelveLog(const drogon::HttpRequestPtr& req, Callback&& callback);
    void ackAlarm(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& id);
    void shelveAlarm(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& id);
    void unshelveAlarm(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& id);

    static void wire(const core::KestorServices& services, const ControllerConfig& config);
};

}  // namespace ostrel::api
