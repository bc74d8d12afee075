/*
 * This file contains what HALSPT.dll and ostrel-sim.exe both do with the
 * published state: naming its objects, finding connections, and reporting
 * changed tags to the clients that activated them.
 */
#include "testbed/halspt/sim_shared.h"

#include <stdio.h>
#include <string.h>

namespace vesk {
namespace sim {

// Builds the names under which processes find the shared objects, and keeps the lists of
// connections and activations that lie in shared memory. Links are pool positions instead of
// pointers, so they hold at whatever address a process maps the state. AddActivation puts a record
// on its tag's list and its connection's list, RemoveActivation takes it off both, and the report
// functions walk these lists and post window messages. None of the list functions takes the mutex
// itself, so the caller holds a SharedLock around them. The instance suffix is read from the
// environment once and then kept for the life of the process.
const char* InstanceSuffix() {
    static char suffix[80];
    static bool done;
    if (!done) {
        char value[64];
        DWORD n = GetEnvironmentVariableA("VESK_TESTBED_INSTANCE", value, sizeof value);
        if (n > 0 && n < sizeof value) snprintf(suffix, sizeof suffix, ".%s", value);
        done = true;
    }
    return suffix;
}

void ObjectName(char* buffer, size_t size, const char* base) {
    snprintf(buffer, size, "%s%s", base, InstanceSuffix());
}

void TableMappingName(char* buffer, size_t size, DWORD serial) {
    snprintf(buffer, size, "%s.%lu%s", kTableMappingName, static_cast<unsigned long>(serial),
             InstanceSuffix());
}

// Takes the slot from the low bits and then compares the whole id, so an id from an earlier use of
// the slot finds nothing. With 11 slot bits, id 0x1803 has low bits 3, which is slot 2, and
// generation 3. Low bits of 0 wrap to a huge slot number, which the range test refuses.
Connection* FindConnection(Shared& shared, DWORD id) {
    if (id == 0) return nullptr;
    DWORD slot = (id & kSlotMask) - 1;
    if (slot >= static_cast<DWORD>(kMaxConnections)) return nullptr;
    Connection& connection = shared.connections[slot];
    return connection.id == id ? &connection : nullptr;
}

namespace {

/* The record at a position + 1 of the pool, or null for 0 or a position
 * past it. */
Activation* At(Shared& shared, DWORD position) {
    if (position == 0 || position > kActivationPool) return nullptr;
    return &shared.activations[position - 1];
}

DWORD PositionOf(const Shared& shared, const Activation& activation) {
    return static_cast<DWORD>(&activation - shared.activations) + 1;
}

// Tag indexes start at 1 and the array has kMaxTags + 1 entries, so the index is used unshifted.
// There is no range test here: the caller must pass at most kMaxTags.
DWORD* TagHead(Shared& shared, WORD tagIndex) {
    return &shared.tagActivations[tagIndex];
}

/* Posts the report, or holds it back on `activation` while the
 * connection's notification state is 0. */
void Report(Connection& connection, Activation& activation, UINT message) {
    if (connection.notifyState == 0) {
        activation.pending = 1;
    } else if (connection.clientWindow) {
        /* A window that is gone makes the post fail; nothing to undo. */
        PostMessageA(static_cast<HWND>(ULongToHandle(connection.clientWindow)), message,
                     activation.tagIndex, static_cast<LPARAM>(connection.id));
    }
}

}  // namespace

Activation* FindActivation(Shared& shared, const Connection& connection, WORD tagIndex, DWORD hpt) {
    DWORD slot = static_cast<DWORD>(&connection - shared.connections);
    /* The tag's list is short: one record per handle that activated it. */
    DWORD steps = 0;
    // The step limit ends the walk even if damaged links form a ring, since a sound list cannot be
    // longer than the pool.
    for (Activation* a = At(shared, *TagHead(shared, tagIndex)); a && steps < kActivationPool;
         a = At(shared, a->nextOfTag), ++steps) {
        if (a->slot == slot && a->hpt == hpt) return a;
    }
    return nullptr;
}

Activation* AddActivation(Shared& shared, Connection& connection, WORD tagIndex, DWORD hpt) {
    if (tagIndex == 0 || connection.activationCount >= kMaxActivations) return nullptr;
    // Given-back records are used first. Only when the free list is empty does the pool's unused
    // end grow by one, so activationsUsed never falls when records are removed.
    DWORD position = shared.freeActivation;
    Activation* a = At(shared, position);
    if (a) {
        shared.freeActivation = a->nextOfTag;
    } else if (shared.activationsUsed < kActivationPool) {
        position = ++shared.activationsUsed;
        a = At(shared, position);
    } else {
        return nullptr;
    }
    // A reused record still holds its free-list link in nextOfTag. That link was read above,
    // before this clears it, and the zeros also make the new record the head of both lists.
    memset(a, 0, sizeof *a);
    a->tagIndex = tagIndex;
    a->hpt = hpt;
    a->slot = static_cast<WORD>(&connection - shared.connections);
    DWORD* head = TagHead(shared, tagIndex);
    a->nextOfTag = *head;
    if (Activation* next = At(shared, *head)) next->prevOfTag = position;
    *head = position;
    a->nextOfConnection = connection.firstActivation;
    if (Activation* next = At(shared, connection.firstActivation))
        next->prevOfConnection = position;
    connection.firstActivation = position;
    ++connection.activationCount;
    ++shared.activationsLive;
    return a;
}

void RemoveActivation(Shared& shared, Activation& a) {
    DWORD position = PositionOf(shared, a);
    // A free record has tag index 0, so removing a record twice does nothing instead of putting it
    // on the free list twice.
    if (a.tagIndex == 0) return;
    Connection& connection = shared.connections[a.slot % kMaxConnections];
    if (Activation* prev = At(shared, a.prevOfTag)) {
        prev->nextOfTag = a.nextOfTag;
    } else {
        *TagHead(shared, a.tagIndex) = a.nextOfTag;
    }
    if (Activation* next = At(shared, a.nextOfTag)) next->prevOfTag = a.prevOfTag;
    if (Activation* prev = At(shared, a.prevOfConnection)) {
        prev->nextOfConnection = a.nextOfConnection;
    } else {
        connection.firstActivation = a.nextOfConnection;
    }
    if (Activation* next = At(shared, a.nextOfConnection))
        next->prevOfConnection = a.prevOfConnection;
    if (connection.activationCount) --connection.activationCount;
    if (shared.activationsLive) --shared.activationsLive;
    // Clearing comes after both lists are mended, because the mending reads the record's own
    // links. It also sets the tag index to 0, which marks the record free.
    memset(&a, 0, sizeof a);
    a.nextOfTag = shared.freeActivation;
    shared.freeActivation = position;
}

void ClearConnection(Shared& shared, Connection& connection) {
    DWORD steps = 0;
    while (Activation* a = At(shared, connection.firstActivation)) {
        RemoveActivation(shared, *a);
        if (++steps > kActivationPool) break;
    }
    // This sets the id to 0 and so frees the slot. It must follow the loop, which needs
    // firstActivation to find the records.
    memset(&connection, 0, sizeof connection);
}

void ReportChange(Shared& shared, WORD tagIndex, UINT message) {
    DWORD serial = ++shared.reportSerial;
    // Serial 0 is skipped when the counter wraps, because a cleared connection has reportSerial 0
    // and would look as if it had already been given this report.
    if (serial == 0) serial = ++shared.reportSerial;
    DWORD steps = 0;
    for (Activation* a = At(shared, *TagHead(shared, tagIndex)); a && steps < kActivationPool;
         a = At(shared, a->nextOfTag), ++steps) {
        Connection& connection = shared.connections[a->slot % kMaxConnections];
        // If one connection has three handles on the tag, the first record met stores the serial
        // and the other two are passed over. A held-back report therefore marks just that first
        // record.
        if (connection.id == 0 || connection.reportSerial == serial) continue;
        connection.reportSerial = serial;
        Report(connection, *a, message);
    }
}

void ReportChangeTo(Shared& shared, Connection& connection, WORD tagIndex, UINT message) {
    DWORD slot = static_cast<DWORD>(&connection - shared.connections);
    DWORD steps = 0;
    for (Activation* a = At(shared, *TagHead(shared, tagIndex)); a && steps < kActivationPool;
         a = At(shared, a->nextOfTag), ++steps) {
        if (a->slot != slot) continue;
        Report(connection, *a, message);
        return;
    }
}

// Leaves notifyState as it is and posts whatever its value. Clearing the marks of the whole tag
// before going on keeps a later record of the same tag in this walk from posting again.
void ReleasePending(Shared& shared, Connection& connection, UINT message) {
    DWORD slot = static_cast<DWORD>(&connection - shared.connections);
    DWORD steps = 0;
    for (Activation* a = At(shared, connection.firstActivation); a && steps < kActivationPool;
         a = At(shared, a->nextOfConnection), ++steps) {
        if (!a->pending) continue;
        /* One report per tag: clear every pending mark of the same tag. */
        DWORD inner = 0;
        for (Activation* b = At(shared, *TagHead(shared, a->tagIndex));
             b && inner < kActivationPool; b = At(shared, b->nextOfTag), ++inner) {
            if (b->slot == slot) b->pending = 0;
        }
        if (connection.clientWindow) {
            PostMessageA(static_cast<HWND>(ULongToHandle(connection.clientWindow)), message,
                         a->tagIndex, static_cast<LPARAM>(connection.id));
        }
    }
}

SharedLock::SharedLock(HANDLE mutex) : mutex_(mutex), held_(false) {
    if (!mutex_) return;
    DWORD r = WaitForSingleObject(mutex_, INFINITE);
    // An abandoned wait also gives this thread ownership, so it must be released like a normal
    // one. The release has to come from the thread that waited.
    held_ = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
}

SharedLock::~SharedLock() {
    if (held_) ReleaseMutex(mutex_);
}

}  // namespace sim
}  // namespace vesk
