/*
 * This file contains the host replacement of HALSPT, the runtime's tag
 * database support library: a tag table the test fills, connections,
 * the not-OK registration, and a command send that copies every block it
 * is handed and marks it processed, as the runtime does.
 */
#include "platform/halspt.h"

#include <string.h>

#include "catalogue/command_block.h"
#include "platform/host/machine.h"

using namespace vesk::host;

namespace vesk {
namespace host {

// Stands in for the runtime's tag database, with its state in the machine behind M(), so a Reset
// drops it. Tests fill that state through the functions in vesk::host, and the library reaches it
// through the extern "C" entry points. An entry point records its call before it consults a fault
// site or the model, so a call made to fail is still in the log. Reads of an unknown tag or field
// give zero or empty text.
WORD AddTag(const std::string& name, BYTE type) {
    const auto& tags = M().tags;
    // Computed as a DWORD so that 0xFFFF + 1 becomes 0x10000 and is refused below instead of
    // wrapping to 0. Gaps are not filled: with tags 1 and 0x200 the next is 0x201.
    const DWORD next = tags.empty() ? 1 : DWORD{tags.rbegin()->first} + 1;
    return next > 0xFFFF ? 0 : AddTagAt(name, type, static_cast<WORD>(next));
}

WORD AddTagAt(const std::string& name, BYTE type, WORD index) {
    // HalTagLookup answers 0 for an unknown name, so no tag may have that index.
    if (index == 0) return 0;
    Tag t;
    t.name = name;
    t.type = type;
    M().tags[index] = t;
    return index;
}

// The index is not checked against the tag table: the lookup answers it even where no tag exists.
void AliasTag(const std::string& name, WORD index) {
    M().aliases[name] = index;
}

Tag& TagAt(WORD index) {
    return M().tags.at(index);
}

void SetRdbAvailable(bool available) {
    M().available = available;
}
void SetNextConnectionId(DWORD id) {
    M().nextConnection = id;
}
HWND RegisteredNotOkWindow() {
    return M().notOkWindow;
}
void SetInitialNotifyState(DWORD state) {
    M().initialNotifyState = state;
}
void SetRealToInt(std::function<LONG(double)> convert) {
    M().realToInt = std::move(convert);
}
std::vector<SentCommand> SentCommands() {
    return M().sent;
}
void ClearSentCommands() {
    M().sent.clear();
}
void OnCommand(std::function<void(void*)> handler) {
    M().onCommand = std::move(handler);
}

}  // namespace host
}  // namespace vesk

namespace {

Tag* Find(WORD index) {
    // Uses find because operator[] would add an empty tag for an unknown index.
    auto it = M().tags.find(index);
    return it == M().tags.end() ? nullptr : &it->second;
}

TagField* FindField(WORD index, WORD fieldType) {
    Tag* t = Find(index);
    if (t == nullptr) return nullptr;
    auto it = t->fields.find(fieldType);
    return it == t->fields.end() ? nullptr : &it->second;
}

}  // namespace

extern "C" {

BOOL VESK_STDCALL HalRdbAvailable(void) {
    Guard guard;
    Record("HalRdbAvailable");
    if (ShouldFail(Fault::kRdbAvailable)) return FALSE;
    return M().available ? TRUE : FALSE;
}

DWORD VESK_STDCALL HalAttach(HWND client) {
    Guard guard;
    Record("HalAttach", {Arg(client)});
    // A failed attach uses up no id: with the next id at 5, one failure and two successes give 0,
    // 5 and 6.
    if (ShouldFail(Fault::kAttach)) return 0;
    return M().nextConnection++;
}

void VESK_STDCALL HalDetach(DWORD connId) {
    Guard guard;
    Record("HalDetach", {connId});
}

BOOL VESK_STDCALL RDBRegisterNotOK(HWND wnd) {
    Guard guard;
    Record("RDBRegisterNotOK", {Arg(wnd)});
    if (ShouldFail(Fault::kRegisterNotOk)) return FALSE;
    M().notOkWindow = wnd;
    return TRUE;
}

DWORD VESK_STDCALL HalTagLookup(const char* name) {
    Guard guard;
    // The tag name becomes part of the call's name because logged arguments are integers only.
    Record("HalTagLookup " + std::string(name));
    if (ShouldFail(Fault::kTagLookup)) return 0;
    auto alias = M().aliases.find(name);
    if (alias != M().aliases.end()) return alias->second;
    for (const auto& [index, tag] : M().tags) {
        if (tag.name == name) return index;
    }
    return 0;
}

DWORD VESK_STDCALL HalTagType(WORD tagIndex) {
    Guard guard;
    Record("HalTagType", {tagIndex});
    Tag* t = Find(tagIndex);
    return t ? t->type : 0;
}

void VESK_STDCALL HalDeactivate(DWORD connId, WORD tagIndex, DWORD zero, void* hpt) {
    Record("HalDeactivate", {connId, tagIndex, zero, Arg(hpt)});
}

void VESK_STDCALL HalDeactivateKeepRemote(DWORD connId, WORD tagIndex, DWORD zero, void* hpt) {
    Record("HalDeactivateKeepRemote", {connId, tagIndex, zero, Arg(hpt)});
}

void VESK_STDCALL HalRemoteTagDelete(WORD tagIndex) {
    Record("HalRemoteTagDelete", {tagIndex});
}

BOOL VESK_STDCALL HalActivate(DWORD connId, WORD tagIndex, DWORD zero, void* hpt, DWORD code) {
    Record("HalActivate", {connId, tagIndex, zero, Arg(hpt), code});
    if (ShouldFail(Fault::kActivate)) return FALSE;
    return TRUE;
}

DWORD VESK_STDCALL HalExchangeNotifyState(DWORD connId, DWORD newState) {
    Record("HalExchangeNotifyState", {connId, newState});
    auto it = M().notifyState.find(connId);
    // With an initial state of 2, a connection's first exchange to 0 returns 2 and its next, to 1,
    // returns 0.
    DWORD previous = it == M().notifyState.end() ? M().initialNotifyState : it->second;
    M().notifyState[connId] = newState;
    return previous;
}

DWORD VESK_STDCALL HalReadDiscrete(WORD tagIndex) {
    Record("HalReadDiscrete", {tagIndex});
    Tag* t = Find(tagIndex);
    return t ? t->discrete : 0;
}

DWORD VESK_STDCALL HalReadFieldDiscrete(WORD tagIndex, WORD fieldType) {
    Record("HalReadFieldDiscrete", {tagIndex, fieldType});
    TagField* f = FindField(tagIndex, fieldType);
    return f ? f->discrete : 0;
}

double VESK_STDCALL HalReadAnalog(WORD tagIndex) {
    Record("HalReadAnalog", {tagIndex});
    Tag* t = Find(tagIndex);
    return t ? t->analog : 0.0;
}

BOOL VESK_STDCALL HalReadFieldAnalog(WORD tagIndex, WORD fieldType, double* value) {
    Record("HalReadFieldAnalog", {tagIndex, fieldType});
    TagField* f = FindField(tagIndex, fieldType);
    *value = f ? f->analog : 0.0;
    // Tells a field that holds 0.0 from a missing one; the value written is 0.0 for both.
    return f != nullptr;
}

const char* VESK_STDCALL HalReadMessage(WORD tagIndex) {
    Record("HalReadMessage", {tagIndex});
    Tag* t = Find(tagIndex);
    // Points into the tag's own string, so it goes stale once a test changes the message or
    // replaces the tag.
    return t ? t->message.c_str() : "";
}

const char* VESK_STDCALL HalReadFieldMessage(WORD tagIndex, WORD fieldType) {
    Record("HalReadFieldMessage", {tagIndex, fieldType});
    TagField* f = FindField(tagIndex, fieldType);
    return f ? f->text.c_str() : "";
}

LONG VESK_STDCALL HalRealToInt(double value) {
    uint64_t bits;
    // Logs the exact bit pattern, since converting to an integer would lose the fraction: 1.0 is
    // logged as 0x3ff0000000000000.
    memcpy(&bits, &value, sizeof bits);
    Record("HalRealToInt", {bits});
    return M().realToInt(value);
}

void VESK_STDCALL HalReadTime(WORD tagIndex, SYSTEMTIME* time) {
    Record("HalReadTime", {tagIndex});
    Tag* t = Find(tagIndex);
    *time = t ? t->time : SYSTEMTIME{};
}

DWORD VESK_STDCALL HalReadQuality(WORD tagIndex) {
    Record("HalReadQuality", {tagIndex});
    Tag* t = Find(tagIndex);
    return t ? t->quality : 0;
}

DWORD VESK_STDCALL HalSendCommand(DWORD msgId, void* block, DWORD zero) {
    Record("HalSendCommand", {msgId, Arg(block), zero});
    SentCommand sent{msgId, block, {}};
    // Copied before the handler runs and the block is marked, so the record shows it as sent. The
    // block must have 160 readable bytes.
    memcpy(sent.bytes, block, sizeof sent.bytes);
    M().sent.push_back(sent);
    if (M().onCommand) M().onCommand(block);
    if (!ShouldFail(Fault::kCommandProcess)) {
        static_cast<vesk::RdbCommand*>(block)->processed = 1;
    }
    // Stays 1 when kCommandProcess leaves the block unmarked; only the processed field shows that
    // failure.
    return 1;
}

}  // extern "C"
