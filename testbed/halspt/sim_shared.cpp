/*
 * This file contains what HALSPT.dll and ostrel-sim.exe both do with the
 * published state: naming its objects, finding connections, and reporting
 * changed tags to the clients that activated them.
 */
#include "testbed/halspt/sim_shared.h"

#include <stdio.h>

namespace vesk {
namespace sim {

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

Connection* FindConnection(Shared& shared, DWORD id) {
    if (id == 0) return nullptr;
    DWORD slot = (id & 0xFFu) - 1;
    if (slot >= static_cast<DWORD>(kMaxConnections)) return nullptr;
    Connection& connection = shared.connections[slot];
    return connection.id == id ? &connection : nullptr;
}

void ReportChangeTo(Connection& connection, WORD tagIndex, UINT message) {
    DWORD count = connection.activationCount;
    if (count > static_cast<DWORD>(kMaxActivations)) count = kMaxActivations;
    bool held = connection.notifyState == 0;
    for (DWORD i = 0; i < count; ++i) {
        Activation& a = connection.activations[i];
        if (a.tagIndex != tagIndex) continue;
        if (held) {
            a.pending = 1;
        } else if (connection.clientWindow) {
            /* A window that is gone makes the post fail; nothing to undo. */
            PostMessageA(static_cast<HWND>(ULongToHandle(connection.clientWindow)), message,
                         tagIndex, static_cast<LPARAM>(connection.id));
        }
        return;
    }
}

void ReportChange(Shared& shared, WORD tagIndex, UINT message) {
    for (Connection& connection : shared.connections) {
        if (connection.id != 0) ReportChangeTo(connection, tagIndex, message);
    }
}

void ReleasePending(Connection& connection, UINT message) {
    DWORD count = connection.activationCount;
    if (count > static_cast<DWORD>(kMaxActivations)) count = kMaxActivations;
    for (DWORD i = 0; i < count; ++i) {
        Activation& a = connection.activations[i];
        if (!a.pending) continue;
        /* One report per tag: clear every pending mark of the same tag. */
        for (DWORD j = i; j < count; ++j) {
            if (connection.activations[j].tagIndex == a.tagIndex)
                connection.activations[j].pending = 0;
        }
        if (connection.clientWindow) {
            PostMessageA(static_cast<HWND>(ULongToHandle(connection.clientWindow)), message,
                         a.tagIndex, static_cast<LPARAM>(connection.id));
        }
    }
}

SharedLock::SharedLock(HANDLE mutex) : mutex_(mutex), held_(false) {
    if (!mutex_) return;
    DWORD r = WaitForSingleObject(mutex_, INFINITE);
    held_ = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
}

SharedLock::~SharedLock() {
    if (held_) ReleaseMutex(mutex_);
}

}  // namespace sim
}  // namespace vesk
