/*
 * This file contains the testbed HALSPT.dll: the tag database support
 * library over the state ostrel-sim.exe publishes.
 *
 * Reads take a consistent copy of the tag from the published table and send
 * no message to the simulator. Connections, activations and notification
 * states live in the published state too, changed under its mutex, so the
 * simulator can report changes to the clients that asked for them. A
 * command is handed over by sending the block's address (which means the
 * same in the simulator, as the block lies in the QFHEAP arena) to the
 * simulator's window, with a bound on the wait so a client never hangs.
 *
 * Until a simulator has published its state, and after the one that did has
 * gone, every entry point answers as if the database were unavailable.
 */
#include "platform/halspt.h"

#include <string.h>

#include "testbed/halspt/sim_shared.h"

using vesk::sim::Activation;
using vesk::sim::Connection;
using vesk::sim::SharedLock;
namespace tagdb = vesk::tagdb;

namespace {

constexpr UINT kSendTimeoutMs = 2000;
constexpr DWORD kActivateAndSend = 41; /* the code that also reports the point at once */

CRITICAL_SECTION g_openLock;
vesk::sim::Shared* g_shared;
HANDLE g_mapping;
HANDLE g_mutex;
UINT g_pointChangedMessage;

/* The published state, opened the first time a simulator is found, or
 * null. Once open the view is kept: a simulator that starts again reuses
 * the same mapping, since this process holds it open. */
vesk::sim::Shared* Published() {
    vesk::sim::Shared* shared = g_shared;
    if (!shared) {
        EnterCriticalSection(&g_openLock);
        if (!g_shared) {
            char name[128];
            vesk::sim::ObjectName(name, sizeof name, vesk::sim::kMappingName);
            HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
            void* view = mapping ? MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0,
                                                 sizeof(vesk::sim::Shared))
                                 : nullptr;
            vesk::sim::ObjectName(name, sizeof name, vesk::sim::kMutexName);
            HANDLE mutex = view ? CreateMutexA(nullptr, FALSE, name) : nullptr;
            if (view && mutex) {
                g_mapping = mapping;
                g_mutex = mutex;
                g_pointChangedMessage = RegisterWindowMessageA(vesk::sim::kPointChangedMessage);
                g_shared = static_cast<vesk::sim::Shared*>(view);
            } else {
                if (view) UnmapViewOfFile(view);
                if (mapping) CloseHandle(mapping);
            }
        }
        shared = g_shared;
        LeaveCriticalSection(&g_openLock);
    }
    if (!shared) return nullptr;
    /* A simulator laying out the state again clears magic meanwhile. */
    if (__atomic_load_n(&shared->magic, __ATOMIC_ACQUIRE) != vesk::sim::kSharedMagic ||
        shared->layout != vesk::sim::kSharedLayout) {
        return nullptr;
    }
    return shared;
}

HWND WindowOf(DWORD value) {
    return static_cast<HWND>(ULongToHandle(value));
}

bool SimulatorUp(const vesk::sim::Shared& shared) {
    return shared.available && shared.commandWindow && IsWindow(WindowOf(shared.commandWindow));
}

/* Copies the value of a point (`fieldType` 0 for the tag itself). */
bool ReadPointValue(WORD tagIndex, WORD fieldType, tagdb::Value* value) {
    memset(value, 0, sizeof *value);
    vesk::sim::Shared* shared = Published();
    static thread_local tagdb::Tag tag; /* 2 KiB or so: kept off the caller's stack */
    if (!shared || !tagdb::ReadTag(shared->table, tagIndex, &tag)) return false;
    return tagdb::ReadPoint(tag, fieldType, value);
}

const char* CopyText(const tagdb::Value& value) {
    /* The caller copies the text at once; each thread has its own buffer. */
    static thread_local char text[tagdb::kTextSize];
    memcpy(text, value.text, sizeof text);
    text[sizeof text - 1] = '\0';
    return text;
}

void Deactivate(DWORD connId, WORD tagIndex, void* hpt) {
    vesk::sim::Shared* shared = Published();
    if (!shared) return;
    SharedLock lock(g_mutex);
    Connection* c = vesk::sim::FindConnection(*shared, connId);
    if (!c) return;
    DWORD hptValue = HandleToULong(hpt);
    DWORD count = c->activationCount < static_cast<DWORD>(vesk::sim::kMaxActivations)
                      ? c->activationCount
                      : vesk::sim::kMaxActivations;
    for (DWORD i = 0; i < count; ++i) {
        if (c->activations[i].tagIndex == tagIndex && c->activations[i].hpt == hptValue) {
            c->activations[i] = c->activations[count - 1];
            c->activationCount = count - 1;
            return;
        }
    }
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) InitializeCriticalSection(&g_openLock);
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
        if (g_shared) UnmapViewOfFile(g_shared);
        if (g_mapping) CloseHandle(g_mapping);
        if (g_mutex) CloseHandle(g_mutex);
        g_shared = nullptr;
        DeleteCriticalSection(&g_openLock);
    }
    return TRUE;
}

BOOL VESK_STDCALL HalRdbAvailable(void) {
    vesk::sim::Shared* shared = Published();
    return shared && SimulatorUp(*shared) ? TRUE : FALSE;
}

DWORD VESK_STDCALL HalAttach(HWND client) {
    vesk::sim::Shared* shared = Published();
    if (!shared || !SimulatorUp(*shared)) return 0;
    SharedLock lock(g_mutex);
    Connection* slot = nullptr;
    for (Connection& c : shared->connections) {
        if (c.id == 0) {
            slot = &c;
            break;
        }
    }
    if (!slot) {
        /* Take back a slot whose client window is gone: its process ended
         * without detaching. */
        for (Connection& c : shared->connections) {
            if (c.clientWindow && !IsWindow(WindowOf(c.clientWindow))) {
                slot = &c;
                break;
            }
        }
    }
    if (!slot) return 0;
    DWORD index = static_cast<DWORD>(slot - shared->connections);
    DWORD generation = ++shared->generation & 0x00FFFFFFu;
    if (generation == 0) generation = ++shared->generation & 0x00FFFFFFu;
    memset(slot, 0, sizeof *slot);
    slot->id = generation << 8 | (index + 1);
    slot->clientWindow = HandleToULong(client);
    slot->processId = GetCurrentProcessId();
    slot->notifyState = vesk::sim::kNotifyOn;
    return slot->id;
}

void VESK_STDCALL HalDetach(DWORD connId) {
    vesk::sim::Shared* shared = Published();
    if (!shared) return;
    SharedLock lock(g_mutex);
    Connection* c = vesk::sim::FindConnection(*shared, connId);
    if (c) memset(c, 0, sizeof *c);
}

BOOL VESK_STDCALL RDBRegisterNotOK(HWND wnd) {
    vesk::sim::Shared* shared = Published();
    if (!shared) return FALSE;
    SharedLock lock(g_mutex);
    shared->notOkWindow = HandleToULong(wnd);
    return TRUE;
}

DWORD VESK_STDCALL HalTagLookup(const char* name) {
    vesk::sim::Shared* shared = Published();
    if (!shared || !name) return 0;
    /* A bounded copy: the table's names are at most kNameSize - 1 long, so
     * a longer text matches nothing, and a copy ends the caller's text. */
    char bounded[tagdb::kNameSize + 1];
    size_t length = strnlen(name, tagdb::kNameSize);
    if (length >= static_cast<size_t>(tagdb::kNameSize)) return 0;
    memcpy(bounded, name, length);
    bounded[length] = '\0';
    return tagdb::FindTag(shared->table, bounded);
}

DWORD VESK_STDCALL HalTagType(WORD tagIndex) {
    vesk::sim::Shared* shared = Published();
    static thread_local tagdb::Tag tag;
    if (!shared || !tagdb::ReadTag(shared->table, tagIndex, &tag)) return 0;
    return tag.type;
}

/* The testbed's tags are all local, so both deactivations do the same. */
void VESK_STDCALL HalDeactivate(DWORD connId, WORD tagIndex, DWORD, void* hpt) {
    Deactivate(connId, tagIndex, hpt);
}

void VESK_STDCALL HalDeactivateKeepRemote(DWORD connId, WORD tagIndex, DWORD, void* hpt) {
    Deactivate(connId, tagIndex, hpt);
}

void VESK_STDCALL HalRemoteTagDelete(WORD tagIndex) {
    vesk::sim::Shared* shared = Published();
    if (!shared) return;
    SharedLock lock(g_mutex);
    ++shared->remoteTagDeletes;
    shared->lastRemoteTagDelete = tagIndex;
}

BOOL VESK_STDCALL HalActivate(DWORD connId, WORD tagIndex, DWORD, void* hpt, DWORD code) {
    vesk::sim::Shared* shared = Published();
    if (!shared || !SimulatorUp(*shared) || !tagdb::TagAt(shared->table, tagIndex)) return FALSE;
    SharedLock lock(g_mutex);
    Connection* c = vesk::sim::FindConnection(*shared, connId);
    if (!c) return FALSE;
    DWORD hptValue = HandleToULong(hpt);
    DWORD count = c->activationCount < static_cast<DWORD>(vesk::sim::kMaxActivations)
                      ? c->activationCount
                      : vesk::sim::kMaxActivations;
    Activation* a = nullptr;
    for (DWORD i = 0; i < count; ++i) {
        if (c->activations[i].tagIndex == tagIndex && c->activations[i].hpt == hptValue) {
            a = &c->activations[i];
        }
    }
    if (!a) {
        if (count >= static_cast<DWORD>(vesk::sim::kMaxActivations)) return FALSE;
        a = &c->activations[count];
        c->activationCount = count + 1;
        memset(a, 0, sizeof *a);
        a->tagIndex = tagIndex;
        a->hpt = hptValue;
    }
    a->code = static_cast<BYTE>(code);
    if (code == kActivateAndSend) vesk::sim::ReportChangeTo(*c, tagIndex, g_pointChangedMessage);
    return TRUE;
}

DWORD VESK_STDCALL HalExchangeNotifyState(DWORD connId, DWORD newState) {
    vesk::sim::Shared* shared = Published();
    if (!shared) return 0;
    SharedLock lock(g_mutex);
    Connection* c = vesk::sim::FindConnection(*shared, connId);
    if (!c) return 0;
    DWORD previous = c->notifyState;
    c->notifyState = newState;
    if (newState != 0 && previous == 0) vesk::sim::ReleasePending(*c, g_pointChangedMessage);
    return previous;
}

DWORD VESK_STDCALL HalReadDiscrete(WORD tagIndex) {
    tagdb::Value value;
    ReadPointValue(tagIndex, 0, &value);
    return value.discrete;
}

DWORD VESK_STDCALL HalReadFieldDiscrete(WORD tagIndex, WORD fieldType) {
    tagdb::Value value;
    ReadPointValue(tagIndex, fieldType, &value);
    return value.discrete;
}

double VESK_STDCALL HalReadAnalog(WORD tagIndex) {
    tagdb::Value value;
    ReadPointValue(tagIndex, 0, &value);
    return value.analog;
}

BOOL VESK_STDCALL HalReadFieldAnalog(WORD tagIndex, WORD fieldType, double* result) {
    tagdb::Value value;
    bool found = ReadPointValue(tagIndex, fieldType, &value);
    if (result) *result = value.analog;
    return found && result ? TRUE : FALSE;
}

const char* VESK_STDCALL HalReadMessage(WORD tagIndex) {
    tagdb::Value value;
    ReadPointValue(tagIndex, 0, &value);
    return CopyText(value);
}

const char* VESK_STDCALL HalReadFieldMessage(WORD tagIndex, WORD fieldType) {
    tagdb::Value value;
    ReadPointValue(tagIndex, fieldType, &value);
    return CopyText(value);
}

LONG VESK_STDCALL HalRealToInt(double value) {
    return tagdb::RealToInt(value);
}

void VESK_STDCALL HalReadTime(WORD tagIndex, SYSTEMTIME* time) {
    static_assert(sizeof(SYSTEMTIME) == sizeof(tagdb::TagTime), "the same eight words");
    if (!time) return;
    memset(time, 0, sizeof *time);
    vesk::sim::Shared* shared = Published();
    static thread_local tagdb::Tag tag;
    if (shared && tagdb::ReadTag(shared->table, tagIndex, &tag))
        memcpy(time, &tag.time, sizeof *time);
}

DWORD VESK_STDCALL HalReadQuality(WORD tagIndex) {
    vesk::sim::Shared* shared = Published();
    static thread_local tagdb::Tag tag;
    if (!shared || !tagdb::ReadTag(shared->table, tagIndex, &tag)) return 0;
    return tag.quality;
}

DWORD VESK_STDCALL HalSendCommand(DWORD msgId, void* block, DWORD) {
    vesk::sim::Shared* shared = Published();
    if (!shared || !block) return 0;
    /* No IsWindow check first: for another process's window it costs a
     * server round trip, and the send to a window that is gone fails at once. */
    HWND window = WindowOf(shared->commandWindow);
    if (!window) return 0;
    /* The simulator answers while it is down too, refusing the command, so
     * that its log shows the attempt. */
    DWORD_PTR result = 0;
    LRESULT sent = SendMessageTimeoutA(window, msgId, reinterpret_cast<WPARAM>(block),
                                       static_cast<LPARAM>(GetCurrentProcessId()), SMTO_NORMAL,
                                       kSendTimeoutMs, &result);
    return sent ? static_cast<DWORD>(result) : 0;
}

}  // extern "C"
