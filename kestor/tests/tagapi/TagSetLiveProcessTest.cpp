// Subscribers over the real gateway's /ws/tags while the tag and configuration routes
// take tags away, rename, move, make or retype them, or a device goes with its comms tags:
// none of these raises a tag change, yet a subscriber of a gone tag must hear it is Bad with
// no value, and one of a new or retyped tag its metadata and value.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/FreePort.h"
#include "support/SignedInGateway.h"
#include "support/WsWatch.h"

namespace ostrel::test {
namespace {

using nlohmann::json;

// The path has no provider prefix here, since the enclosing provider entry gives it: "Plant/Del"
// under DEFAULT is the tag "[DEFAULT]Plant/Del" in the table below.
json memoryTag(const std::string& path, double value) {
    return {{"path", path}, {"type", "memory"}, {"dataType", "double"}, {"initialValue", value}};
}

// A tag expected after a change, by its full path with the provider in brackets, and the value its
// first update must then carry.
struct Made {
    std::string path;
    double value;
};

// One row of the table: a request and what its subscribers must hear of it. A null body is sent as
// no body at all. The rows run in order against one gateway, so a row sees what the earlier ones
// left.
struct Writer {
    const char* name;
    const char* method;
    const char* route;
    json body;
    // These must have a value before the first row runs, because the test waits for an update from
    // each of them at the start.
    std::vector<std::string> gone;
    // These must not exist before the first row runs: the test subscribes to them early and
    // asserts that no update has come yet.
    std::vector<Made> made;
    // Tags that stay but whose metadata the change renews.
    std::vector<Made> edited = {};
    // Tags that stay as they are.
    std::vector<std::string> kept = {};
};

// Subscribes to the changing paths of all rows at once, then sends each row's request and looks
// only at frames that came after it. Gone tags must turn Bad, made tags must send metadata and
// then their value, and edited tags must send both anew.
TEST(TagSetLiveProcess, EveryWriterOfTheTagSetTellsTheSubscribers) {
    // Each tag has its own starting value, so a value names the tag it came from: Plant/Old holds
    // 2, and only a rename that carries the value along makes Plant/New report 2.
    SignedInGateway gw(json{
        {"providers",
         json::array({{{"name", "DEFAULT"},
                       {"type", "internal"},
                       {"tags", json::array({memoryTag("Plant/Del", 1), memoryTag("Plant/Old", 2),
                                             memoryTag("Area/A", 3), memoryTag("Area/Sub/B", 4),
                                             memoryTag("Move/X", 5), memoryTag("Move/Y/Z", 6),
                                             memoryTag("Cfg/Gone", 7), memoryTag("Cfg/Kind", 10),
                                             memoryTag("Dir", 11), memoryTag("Dir/Kept", 12),
                                             memoryTag("Cfg/From", 14)})}},
                      // An empty provider that holds a UDT instance.
                      {{"name", "LINE"}, {"type", "internal"}, {"tags", json::array()}}})},
        {"udtDefinitions",
         json::array({{{"name", "Motor"}, {"members", json::array({{{"name", "Speed"}, {"type", "double"}, {"default", 13}}})}}})},
        {"udtInstances", json::array({{{"path", "[LINE]M1"}, {"udtType", "Motor"}}})},
        // A device at a port where nothing listens still has its comms tags.
        {"deviceConnections", json::array({{{"name", "plc"}, {"driver", "modbus-tcp"},
                                            {"endpoint", "127.0.0.1:" + std::to_string(freeTcpPort())},
                                            {"pollRateMs", 1000}, {"timeoutMs", 500}}})}});
    // No path is gone, made or edited in two rows, which keeps the rows apart and lets a path
    // serve as the id of its subscription. The provider delete names "line" for LINE and must also
    // take the instance's member tag, though that provider's own tag list is empty.
    const std::vector<Writer> writers = {
        {"tag delete", "DELETE", "/api/tags/%5BDEFAULT%5DPlant/Del", nullptr, {"[DEFAULT]Plant/Del"}, {}},
        {"tag rename", "POST", "/api/tags/rename",
         {{"oldPath", "[DEFAULT]Plant/Old"}, {"newPath", "[DEFAULT]Plant/New"}}, {"[DEFAULT]Plant/Old"},
         {{"[DEFAULT]Plant/New", 2}}},
        {"folder delete", "DELETE", "/api/tags/%5BDEFAULT%5DArea", nullptr,
         {"[DEFAULT]Area/A", "[DEFAULT]Area/Sub/B"}, {}},
        {"folder move", "POST", "/api/tags/rename", {{"oldPath", "[DEFAULT]Move"}, {"newPath", "[DEFAULT]Moved"}},
         {"[DEFAULT]Move/X", "[DEFAULT]Move/Y/Z"}, {{"[DEFAULT]Moved/X", 5}, {"[DEFAULT]Moved/Y/Z", 6}}},
        {"tag create", "POST", "/api/tags",
         {{"provider", "DEFAULT"}, {"path", "Made/Rest"}, {"dataType", "Double"}, {"initialValue", 8}}, {},
         {{"[DEFAULT]Made/Rest", 8}}},
        {"definition delete", "DELETE", "/api/config/tags/%5BDEFAULT%5DCfg/Gone", nullptr, {"[DEFAULT]Cfg/Gone"}, {}},
        {"definition delete of a tag that is a folder too", "DELETE", "/api/config/tags/%5BDEFAULT%5DDir", nullptr,
         {"[DEFAULT]Dir"}, {}, {}, {"[DEFAULT]Dir/Kept"}},
        {"provider delete", "DELETE", "/api/config/providers/line", nullptr, {"[LINE]M1/Speed"}, {}},
        {"definition create", "POST", "/api/config/tags", {{"path", "[DEFAULT]Made/Cfg"}, {"dataType", "double"}}, {},
         {{"[DEFAULT]Made/Cfg", 0}}},
        {"import", "POST", "/api/config/tags/import",
         {{"provider", "DEFAULT"},
          {"tags", json::array({{{"path", "Made/Imported"}, {"dataType", "double"}, {"initialValue", 9}}})}},
         {},
         {{"[DEFAULT]Made/Imported", 9}}},
        {"definition move", "PATCH", "/api/config/tags/%5BDEFAULT%5DCfg/From", {{"path", "Cfg/To"}},
         {"[DEFAULT]Cfg/From"}, {{"[DEFAULT]Cfg/To", 14}}},
        {"definition retype", "PATCH", "/api/config/tags/%5BDEFAULT%5DCfg/Kind", {{"dataType", "int"}}, {}, {},
         {{"[DEFAULT]Cfg/Kind", 10}}},
        {"device delete", "DELETE", "/api/config/devices/plc", nullptr,
         {"[SYSTEM]Devices/plc/Connected", "[SYSTEM]Devices/plc/State"}, {}},
    };

    // One subscription per path, named by the path; the new paths do not exist yet.
    json messages = json::array();
    // Kept paths are not subscribed; they are read over REST after their row's change.
    std::vector<std::string> paths;
    for (const auto& w : writers) {
        for (const auto& p : w.gone) paths.push_back(p);
        for (const auto& m : w.made) paths.push_back(m.path);
        for (const auto& e : w.edited) paths.push_back(e.path);
    }
    for (const auto& p : paths) messages.push_back(wsSubscribe(p, p));
    WsWatch watch(gw.port, gw.token, messages);
    // Each tag that will go has a value (the device's comms tags come with its first status);
    // the new paths are answered too, with no value.
    ASSERT_TRUE(eventually([&] {
        // Waiting for the first answers matters: one that arrived late would land after the marks
        // taken in the loop below and pass for an effect of the change.
        for (const auto& w : writers) {
            for (const auto& p : w.gone)
                if (watch.updatesFrom(p, 0).empty()) return false;
            for (const auto& e : w.edited)
                if (watch.updatesFrom(e.path, 0).empty()) return false;
            // Any frame will do here, as a path without a tag is answered but gets no value.
            for (const auto& m : w.made)
                if (watch.framesFor(m.path).empty()) return false;
        }
        return true;
    })) << watch.client->out() << watch.client->err();
    // With no update so far, the first update seen later on such a path can only come from a tag
    // made in the meantime.
    for (const auto& w : writers)
        for (const auto& m : w.made) ASSERT_TRUE(watch.updatesFrom(m.path, 0).empty()) << m.path << " is no tag yet";

    // The first tagUpdate after a tagMeta, both from the n-th frame of a subscription on.
    const auto metaThenUpdate = [&](const std::string& id, std::size_t n) -> std::optional<json> {
        // An update ahead of the metadata is passed over, as it may still describe the tag before
        // the change. With n = 2 and frames 2 to 4 being tagUpdate, tagMeta, tagUpdate, frame 4 is
        // returned; if no update follows the metadata, the result is empty.
        const auto frames = watch.framesFor(id);
        bool meta = false;
        for (std::size_t i = n; i < frames.size(); ++i) {
            if (frames[i]["type"] == "tagMeta") meta = true;
            else if (meta && frames[i]["type"] == "tagUpdate") return frames[i];
        }
        return std::nullopt;
    };
    for (const auto& w : writers) {
        SCOPED_TRACE(w.name);
        // The marks are frame counts taken before the request goes out, so they are also the index
        // of the first new frame: with 3 frames so far, frame 3 is the first that can belong to
        // this change.
        std::vector<std::size_t> goneFrom, madeFrom, editedFrom;
        for (const auto& p : w.gone) goneFrom.push_back(watch.framesFor(p).size());
        for (const auto& m : w.made) madeFrom.push_back(watch.framesFor(m.path).size());
        for (const auto& e : w.edited) editedFrom.push_back(watch.framesFor(e.path).size());
        // Dumping a null body would send the text "null", so an empty string is sent in its place.
        const auto r = gw.send(w.method, w.route, w.body.is_null() ? std::string() : w.body.dump());
        // A refused request ends the whole test, while silence towards the subscribers, below,
        // fails only its own row.
        ASSERT_EQ(r.status, 200) << r.body;
        // The frames travel on another connection than the HTTP answer and may arrive after it, so
        // the conditions are polled together until they all hold.
        const bool heard = eventually([&] {
            for (std::size_t i = 0; i < w.gone.size(); ++i)
                if (!watch.updated(w.gone[i], goneFrom[i], wsGone)) return false;
            for (std::size_t i = 0; i < w.made.size(); ++i)
                if (watch.updatesFrom(w.made[i].path, madeFrom[i]).empty()) return false;
            for (std::size_t i = 0; i < w.edited.size(); ++i)
                if (!metaThenUpdate(w.edited[i].path, editedFrom[i])) return false;
            return true;
        });
        // Going on to the checks below would call front() or back() on an empty list, so the row
        // ends here and the next one still runs.
        if (!heard) {
            ADD_FAILURE() << "the subscribers heard nothing: " << watch.client->out();
            continue;
        }
        for (std::size_t i = 0; i < w.gone.size(); ++i)
            EXPECT_EQ(watch.updatesFrom(w.gone[i], goneFrom[i]).back()["path"], w.gone[i]);
        for (std::size_t i = 0; i < w.made.size(); ++i) {
            const auto frames = watch.framesFor(w.made[i].path);
            // The index is in range, because the wait above has seen at least one update from this
            // mark on.
            EXPECT_EQ(frames[madeFrom[i]]["type"], "tagMeta") << w.made[i].path << ": metadata comes first";
            const auto updates = watch.updatesFrom(w.made[i].path, madeFrom[i]);
            EXPECT_EQ(updates.front()["value"], w.made[i].value) << updates.front().dump();
            EXPECT_EQ(updates.front()["quality"], "Good") << updates.front().dump();
        }
        for (std::size_t i = 0; i < w.edited.size(); ++i) {
            // The retyped tag starts as the double 10 and must report 10 as an int too; the JSON
            // comparison goes by number, so 10 equals 10.0.
            const auto update = metaThenUpdate(w.edited[i].path, editedFrom[i]);
            ASSERT_TRUE(update);
            EXPECT_EQ((*update)["value"], w.edited[i].value) << update->dump();
            EXPECT_EQ((*update)["quality"], "Good") << update->dump();
        }
        for (const auto& p : w.kept) {
            // Only the brackets are escaped: in "[DEFAULT]Dir/Kept" the closing one is at 8, so
            // substr(1, 7) gives DEFAULT and substr(9) gives Dir/Kept, and the route ends in
            // "%5BDEFAULT%5DDir/Kept".
            const auto close = p.find(']');
            const auto r = gw.send("GET", "/api/tags/%5B" + p.substr(1, close - 1) + "%5D" + p.substr(close + 1));
            EXPECT_EQ(r.status, 200) << p << " stays: " << r.body;
        }
    }
}

}  // namespace
}  // namespace ostrel::test
