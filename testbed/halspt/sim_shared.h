/*
 * This file contains the state that ostrel-sim.exe publishes and the
 * testbed HALSPT.dll reads: one named file mapping holding the database's
 * state and the connections of the clients with their activations, and a
 * second one, named by a serial number in the first, holding the tag table
 * sized to the tag file. Windows handles are kept as 32-bit values, which
 * they are in every i686 process.
 *
 * The simulator creates the mappings and lays them out, setting `magic`
 * last; HALSPT opens them by name and reads the tag table without a lock.
 * The connections and activations are changed only under the named mutex,
 * by HALSPT (attach, activation, notification state) and by the simulator
 * (change reports).
 *
 * Activations are records of one pool, each on two lists: the list of its
 * connection and the list of its tag. So a change report visits only the
 * activations of the changed tag, however many connections and activations
 * there are.
 */
#ifndef VESK_TESTBED_HALSPT_SIM_SHARED_H
#define VESK_TESTBED_HALSPT_SIM_SHARED_H

#include <windows.h>

#include "testbed/tagdb/tagdb.h"

namespace vesk {
namespace sim {

constexpr DWORD kSharedMagic = 0x4D495356u; /* "VSIM" */
constexpr DWORD kSharedLayout = 2;
constexpr int kMaxConnections = 1024;
/* A connection id is the slot + 1 in its low kSlotBits bits and a
 * generation above them, so ids of a reused slot differ. */
constexpr int kSlotBits = 11;
constexpr DWORD kSlotMask = (1u << kSlotBits) - 1;
constexpr DWORD kMaxActivations = tagdb::kMaxTags; /* per connection: every tag once */
constexpr DWORD kActivationPool = 262144;          /* every connection together */
constexpr DWORD kNotifyOn = 1;                     /* a new connection's notification state */

static_assert(kMaxConnections < (1 << kSlotBits), "every slot + 1 fits in the id's slot bits");

/* Names of the shared objects; the instance suffix is appended. */
constexpr const char* kMappingName = "vesk.sim.shared";
constexpr const char* kTableMappingName = "vesk.sim.table"; /* then "." and the table serial */
constexpr const char* kMutexName = "vesk.sim.lock";
constexpr const char* kReadyEventName = "vesk.sim.ready";

/* Registered window messages. */
constexpr const char* kCommandMessage = "rdbCmdMsg";
constexpr const char* kNotOkMessage = "rdbNotOkMsg";
constexpr const char* kPointChangedMessage = "vesk.sim.pointChanged";

/* Positions in the activation pool are kept + 1, so 0 means none. */
struct Activation {
    WORD tagIndex; /* 0: a free record */
    BYTE code;     /* the notification code the client gave: 40, 41 */
    BYTE pending;  /* a change came while the connection's state was 0 */
    DWORD hpt;     /* the client's handle, kept to tell its activations apart */
    WORD slot;     /* the connection's slot */
    WORD reserved;
    DWORD nextOfTag; /* also the next free record */
    DWORD prevOfTag;
    DWORD nextOfConnection;
    DWORD prevOfConnection;
};

struct Connection {
    DWORD id; /* 0: free slot */
    DWORD clientWindow;
    DWORD processId;
    DWORD notifyState; /* 0 holds change reports back */
    DWORD activationCount;
    DWORD firstActivation;
    DWORD reportSerial; /* the last change report it was given */
    DWORD reserved;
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
    DWORD tableSerial;     /* the tag table lies in kTableMappingName.serial */
    DWORD tableBytes;      /* and is this large */
    DWORD freeActivation;  /* the first free record of the pool */
    DWORD activationsUsed; /* records ever taken from the pool's unused end */
    DWORD activationsLive;
    DWORD reportSerial;
    Connection connections[kMaxConnections];
    DWORD tagActivations[tagdb::kMaxTags + 1]; /* the first activation of each tag */
    Activation activations[kActivationPool];
};

/* "." and the value of VESK_TESTBED_INSTANCE, or empty. */
const char* InstanceSuffix();

/* `base` followed by the instance suffix, in `buffer`. */
void ObjectName(char* buffer, size_t size, const char* base);

/* The name of the mapping that holds the table of serial `serial`. */
void TableMappingName(char* buffer, size_t size, DWORD serial);

/* The connection with id `id`, or null. */
Connection* FindConnection(Shared& shared, DWORD id);

/* The rest of these are called with the mutex held. */

/* The activation of `tagIndex` and `hpt` on `connection`, or null. */
Activation* FindActivation(Shared& shared, const Connection& connection, WORD tagIndex, DWORD hpt);

/* A new activation of `tagIndex` and `hpt` on `connection`, or null when
 * the connection has kMaxActivations or the pool is used up. */
Activation* AddActivation(Shared& shared, Connection& connection, WORD tagIndex, DWORD hpt);

/* Takes an activation off its lists and gives it back to the pool. */
void RemoveActivation(Shared& shared, Activation& activation);

/* Gives back every activation of `connection` and frees its slot. */
void ClearConnection(Shared& shared, Connection& connection);

/* Reports a change of the tag at `tagIndex` to every connection that
 * activated it: posts `message` with wParam = the tag index and lParam = the
 * connection id to the connection's client window, or, while the
 * connection's notification state is 0, marks the activation pending. One
 * report per connection, however many of its handles name the tag. */
void ReportChange(Shared& shared, WORD tagIndex, UINT message);

/* Reports the tag at `tagIndex` to one connection as ReportChange does. */
void ReportChangeTo(Shared& shared, Connection& connection, WORD tagIndex, UINT message);

/* Posts the reports held back on `connection` and clears them. */
void ReleasePending(Shared& shared, Connection& connection, UINT message);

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
