/*
 * This file contains the state that ostrel-sim.exe publishes and the
 * testbed HALSPT.dll reads: one named file mapping holding the database's
 * state, the connections of the clients with their activations, and the
 * tag table. Windows handles are kept as 32-bit values, which they are in
 * every i686 process.
 *
 * The simulator creates the mapping and lays it out, setting `magic` last;
 * HALSPT opens it by name and reads the tag table without a lock. The
 * connections are changed only under the named mutex, by HALSPT (attach,
 * activation, notification state) and by the simulator (change reports).
 */
#ifndef VESK_TESTBED_HALSPT_SIM_SHARED_H
#define VESK_TESTBED_HALSPT_SIM_SHARED_H

#include <windows.h>

#include "testbed/tagdb/tagdb.h"

namespace vesk {
namespace sim {

constexpr DWORD kSharedMagic = 0x4D495356u; /* "VSIM" */
constexpr DWORD kSharedLayout = 1;
constexpr int kMaxConnections = 64;
constexpr int kMaxActivations = 256;
constexpr DWORD kNotifyOn = 1; /* a new connection's notification state */

/* Names of the shared objects; the instance suffix is appended. */
constexpr const char* kMappingName = "vesk.sim.shared";
constexpr const char* kMutexName = "vesk.sim.lock";
constexpr const char* kReadyEventName = "vesk.sim.ready";

/* Registered window messages. */
constexpr const char* kCommandMessage = "rdbCmdMsg";
constexpr const char* kNotOkMessage = "rdbNotOkMsg";
constexpr const char* kPointChangedMessage = "vesk.sim.pointChanged";

struct Activation {
    WORD tagIndex;
    BYTE code;    /* the notification code the client gave: 40, 41 */
    BYTE pending; /* a change came while the connection's state was 0 */
    DWORD hpt;    /* the client's handle, kept to tell its activations apart */
};

struct Connection {
    DWORD id; /* 0: free slot */
    DWORD clientWindow;
    DWORD processId;
    DWORD notifyState; /* 0 holds change reports back */
    DWORD activationCount;
    Activation activations[kMaxActivations];
};

struct Shared {
    DWORD magic;
    DWORD layout;
    DWORD simProcessId;
    DWORD available;     /* nonzero while the database is up */
    DWORD commandWindow; /* the simulator's window, 0 once it has quit */
    DWORD notOkWindow;   /* registered with RDBRegisterNotOK, 0 for none */
    DWORD generation;    /* makes connection ids of a reused slot differ */
    DWORD commandsHandled;
    DWORD remoteTagDeletes;
    DWORD lastRemoteTagDelete;
    DWORD reserved[6];
    Connection connections[kMaxConnections];
    tagdb::Table table;
};

/* "." and the value of VESK_TESTBED_INSTANCE, or empty. */
const char* InstanceSuffix();

/* `base` followed by the instance suffix, in `buffer`. */
void ObjectName(char* buffer, size_t size, const char* base);

/* The connection with id `id`, or null. */
Connection* FindConnection(Shared& shared, DWORD id);

/* Reports a change of the tag at `tagIndex` to every connection that
 * activated it: posts `message` with wParam = the tag index and lParam = the
 * connection id to the connection's client window, or, while the
 * connection's notification state is 0, marks the activation pending. One
 * report per connection, however many of its handles name the tag. The
 * caller holds the mutex. */
void ReportChange(Shared& shared, WORD tagIndex, UINT message);

/* Reports the tag at `tagIndex` to one connection as ReportChange does. */
void ReportChangeTo(Connection& connection, WORD tagIndex, UINT message);

/* Posts the reports held back on `connection` and clears them. */
void ReleasePending(Connection& connection, UINT message);

/* Holds the named mutex for a scope; an abandoned mutex counts as held. */
class SharedLock {
public:
    explicit SharedLock(HANDLE mutex);
    ~SharedLock();
    SharedLock(const SharedLock&) = delete;
    SharedLock& operator=(const SharedLock&) = delete;
    bool held() const { return held_; }

private:
    HANDLE mutex_;
    bool held_;
};

}  // namespace sim
}  // namespace vesk

#endif
