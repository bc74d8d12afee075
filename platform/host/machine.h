/*
 * The state of the simulated machine behind the host replacements; shared
 * by the files of platform/host only.
 */
#ifndef VESK_PLATFORM_HOST_MACHINE_H
#define VESK_PLATFORM_HOST_MACHINE_H

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/host/host.h"

namespace vesk {
namespace host {

struct Window {
    DWORD owner = 0;
    std::string cls;
    std::string title;
    WNDPROC proc = nullptr;
    bool alive = true;
    bool marked = false; /* sys::SetWindowMark */
};

/* Kept in a hash set: a real heap frees and allocates in constant time,
 * and so must the model, or scale figures measure the model. */
/* A heap keeps its blocks in chunks of its own, as the real heap library
 * keeps them in its arena: blocks taken one after another lie side by side,
 * and destroying the heap gives back the chunks with every block in them.
 * Each block has a header naming its heap and its state; a freed block
 * goes on its size's free list for reuse. */
struct Heap {
    std::vector<char*> chunks; /* chunk memory, kHeapChunkSize each */
    char* cursor = nullptr;    /* next free byte of the newest chunk */
    char* end = nullptr;
    std::vector<void*> freeLists;    /* by size class, each a list through the blocks */
    std::unordered_set<char*> large; /* blocks too big for a chunk, malloc'd one by one */
    int live = 0;
};

struct FaultSite {
    int countdown = 0; /* the call at which it fails; 0 = none */
    bool everyAfter = false;
    bool failing = false;
    DWORD error = 8;
};

/* Held by a replacement while it runs, in threaded mode only. */
class Guard {
public:
    Guard();
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    bool held_;
};

struct Machine {
    bool threaded = false;
    bool accidListLock = true;
    sys::LockResult lockResult = sys::LockResult::kTaken;
    DWORD lastLockWait = 0;

    std::vector<std::unique_ptr<Process>> processes;
    Process* current = nullptr;
    DWORD nextPid = 1;
    DWORD nextStart = 1;
    ProcessQuestions processQuestions{};

    SharedSection shared{};

    std::vector<Call> calls;
    int recorded = 0; /* calls recorded, also while the log is cleared */
    int dieAt = 0;    /* the recorded call at which the current process dies */
    FaultSite faults[static_cast<int>(Fault::kCount)];
    int globalCountdown = 0;
    int injectable = 0;

    std::map<HWND, Window> windows;
    uintptr_t nextWindow = 0x10000;
    std::deque<Posted> posted;
    std::map<DWORD, std::map<std::string, WNDPROC>> classes; /* by process */
    std::map<std::string, UINT> messages;
    UINT nextMessage = 0xC000;
    HWND focus = nullptr;
    std::set<std::pair<HWND, WPARAM>> timers;

    std::map<std::string, std::string> registry; /* key + "\\" + name */
    LoggerLibrary logger = LoggerLibrary::kAbsent;
    std::vector<std::string> loads;
    std::vector<LoggedReport> reports;
    std::deque<int> answers;
    std::vector<Box> boxes;
    bool onInteractiveStation = false;
    bool onInteractiveDesktop = false;
    int debugBreaks = 0;
    LONG bias = 0;

    int heapStarts = 0;
    std::map<HANDLE, Heap> heaps;
    uintptr_t nextHeap = 0x7000;

    std::map<WORD, Tag> tags; /* by index, 1 to 0xFFFF */
    std::map<std::string, WORD> aliases;
    bool available = true;
    DWORD nextConnection = 0x100;
    HWND notOkWindow = nullptr;
    std::map<DWORD, DWORD> notifyState;
    DWORD initialNotifyState = 1;
    std::function<LONG(double)> realToInt;
    std::vector<SentCommand> sent;
    std::function<void(void*)> onCommand;
};

Machine& M();

/* Gives back every chunk and large block of a heap. */
void ReleaseHeapMemory(Heap& heap);

}  // namespace host
}  // namespace vesk

#endif
