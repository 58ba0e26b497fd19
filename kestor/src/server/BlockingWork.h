#pragma once
// A few threads for the handlers' slow work (server restarts, device browse
// waits, log reads), so that the web server's event loops keep serving.

#include <chrono>
#include <functional>
#include <string>

namespace ostrel::api {

// Kinds of work with workers of their own, so one kind cannot hold up another:
// map pack reads (any signed-in viewer's tiles) wait only on each other, and the
// configuration API, security profile, OPC UA server administration, shutdowns and
// favicon uploads wait on no device browse of the general workers.
enum class BlockingLane { General, MapPacks, Configuration };

// Queues the task; false when the caller already has its share in flight, the queue is
// full or stopping (the caller then answers 503 itself). The general lane takes turns
// between callers (`caller`, from userCaller), of which one runs at most half of the
// workers: one user's browses of a silent device, long log reads or git work leave the
// others room. The other lanes serve in the order queued. A task still queued after
// kMaxProjectWait, or at the stop, gets `busy` instead (when given). Neither may throw.
bool runBlocking(std::function<void()> task, BlockingLane lane = BlockingLane::General,
                 std::function<void()> busy = {}, const std::string& caller = {});

// The caller a lane keeps turns and shares for when a user signed in: the user, however
// many sessions they hold, so signing in again gives no second share.
std::string userCaller(const std::string& username);

// Project reads and project writes, each on workers of their own that take
// turns between callers (FairWorkQueue): one caller's backlog of large saves
// holds up another caller's save by one save, and no read at all. Queries (named
// queries, schema and history reads) wait on a database for as long as it takes;
// they have workers of their own, of which one caller runs at most half, so a
// slow database holds up neither sign-ins nor every other caller's queries. The
// signature chain's check, which reads the whole chain, runs there too.
// Project asset reads (an HMI page's images, kiosks behind one address) have
// workers and a per-caller share of their own, wider than a page of images.
// Requests whose answer waits for an audit row's commit (MCP messages and their
// refusals, alarm actions, refused alarm reads, ends of client sessions) have workers
// of their own, of which one caller runs at most half: a stalled audit trail holds up
// no project read, and one caller's waits not every other caller's.
// Sign-ins, token refreshes and sign-outs (many hash rounds, a flushed token file), and
// the other requests that check a password or wait on the identity provider (the first
// administrator, signed writes, single sign-on's steps) have workers of their own, in
// turn by address, of which one address runs at most half: neither a device browse nor
// one address's burst of attempts holds up anyone's sign-in.
enum class ProjectLane { Reads, Writes, Queries, Assets, Audited, SignIns };
// False when the caller already has its share in flight, the lane is full or
// stopping (the caller then answers 503 itself). A task still queued after
// kMaxProjectWait, or at the stop, gets `expired` instead, to answer in good time.
// Neither may throw.
bool runInTurn(ProjectLane lane, const std::string& caller, std::function<void()> task,
               std::function<void()> expired);
// Well inside the web server's idle time-out, which would drop the waiting connection.
inline constexpr std::chrono::seconds kMaxProjectWait{20};

// Ends the workers of every lane: queued tasks get their `expired` or `busy` step (those
// without one are dropped), running ones finish.
void stopBlockingWork();

}  // namespace ostrel::api
