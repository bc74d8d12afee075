/*
 * This file contains the simulated machine of the host build: its
 * processes, the library's state pointers, fault injection and the call log.
 */
#include "platform/host/machine.h"

#include <stdio.h>
#include <string.h>

#include <cmath>
#include <mutex>

#include "platform/process.h"

namespace vesk {

// Keeps the one Machine that the host replacements share, and g_shared points at the shared
// section inside it. Reset rebuilds the machine in place and makes a first process current;
// SwitchTo then changes the current process together with the library's per-process state.
// Replacements call Record, which logs a call or kills the current process at a chosen one, and
// ShouldFail, which counts down to the failures a test has armed.
SharedSection* g_shared = nullptr;

namespace host {

Machine& M() {
    // Built on first use, so it is ready for autoReset below, which runs before main, whatever the
    // order of static initialisation.
    static Machine machine;
    return machine;
}

namespace {

LONG RoundHalfAwayAndSaturate(double v) {
    if (std::isnan(v)) return 0;
    double r = std::round(v);
    // The limits are tested before the cast, because converting an out-of-range double is
    // undefined. 2.5 gives 3, -2.5 gives -3 and 3e9 gives 2147483647.
    if (r >= 2147483647.0) return 2147483647;
    if (r <= -2147483648.0) return static_cast<LONG>(-2147483647 - 1);
    return static_cast<LONG>(r);
}

struct AutoReset {
    AutoReset() { Reset(); }
} autoReset;

}  // namespace

void Reset() {
    Machine& m = M();
    for (auto& [handle, heap] : m.heaps) ReleaseHeapMemory(heap);
    // Rebuilding in the same storage keeps M() valid, but a Process* or Tag& obtained before the
    // reset dangles.
    m.~Machine();
    new (&m) Machine();
    m.realToInt = RoundHalfAwayAndSaturate;
    g_shared = &m.shared;
    SwitchTo(NewProcess());
}

Process* NewProcess() {
    Machine& m = M();
    auto p = std::make_unique<Process>();
    p->libraryState.assign(loader::ProcessStateBytes(), 0);
    p->pid = m.nextPid++;
    p->start = m.nextStart++;
    p->alive = true;
    m.processes.push_back(std::move(p));
    return m.processes.back().get();
}

Process* ReuseProcessId(const Process* ended) {
    Process* p = NewProcess();
    // The start value stays new, so pid and start together still tell the two processes apart.
    p->pid = ended->pid;
    return p;
}

void KillProcess(Process* p) {
    Machine& m = M();
    p->alive = false;
    for (auto& [handle, window] : m.windows) {
        if (window.owner == p->pid) window.alive = false;
    }
    // Runs after the windows are marked dead, since a timer is dropped when its window is dead or
    // gone.
    for (auto it = m.timers.begin(); it != m.timers.end();) {
        auto w = m.windows.find(it->first);
        it = w == m.windows.end() || !w->second.alive ? m.timers.erase(it) : std::next(it);
    }
}

void DieAtCall(int n) {
    // Turned into an absolute count: after 10 recorded calls, 1 gives 11, which the next Record
    // reaches. 0 never matches, as Record increments first.
    M().dieAt = n > 0 ? M().recorded + n : 0;
}

int RecordedCalls() {
    return M().recorded;
}

void SwitchTo(Process* p) {
    M().current = p;
    loader::UseProcessState(p->libraryState.data());
}

Process* CurrentProcess() {
    return M().current;
}

HINSTANCE LibraryInstance() {
    return reinterpret_cast<HINSTANCE>(uintptr_t{0x400000});
}

void LoadLibraryIntoProcess() {
    DllMain(LibraryInstance(), DLL_PROCESS_ATTACH, nullptr);
}

const char* FaultName(Fault f) {
    static const char* const names[] = {"class registration",
                                        "class unregistration",
                                        "message registration",
                                        "window creation",
                                        "post",
                                        "window station",
                                        "desktop",
                                        "time conversion",
                                        "heap library start",
                                        "heap creation",
                                        "allocation",
                                        "runtime-available query",
                                        "attach",
                                        "not-OK registration",
                                        "tag lookup",
                                        "activation",
                                        "command processing"};
    // Checks only the number of names; their order must be kept in step with Fault by hand.
    static_assert(sizeof names / sizeof names[0] == static_cast<int>(Fault::kCount), "names");
    return names[static_cast<int>(f)];
}

void FailNth(Fault site, int n, bool everyAfter) {
    FaultSite& s = M().faults[static_cast<int>(site)];
    s.countdown = n;
    s.everyAfter = everyAfter;
    s.failing = false;
}

void FailWith(Fault site, DWORD error) {
    M().faults[static_cast<int>(site)].error = error;
}

void StopFailing(Fault site) {
    FaultSite& s = M().faults[static_cast<int>(site)];
    // The error number set by FailWith outlives the disarming; ClearFaults drops it too.
    DWORD error = s.error;
    s = FaultSite{};
    s.error = error;
}

void FailNthCall(int n) {
    M().globalCountdown = n;
}

int InjectableCalls() {
    return M().injectable;
}

void ClearFaults() {
    Machine& m = M();
    for (auto& s : m.faults) s = FaultSite{};
    m.globalCountdown = 0;
    m.injectable = 0;
}

bool ShouldFail(Fault site) {
    Machine& m = M();
    ++m.injectable;
    bool fail = false;
    if (m.globalCountdown > 0 && --m.globalCountdown == 0) {
        fail = true;
    }
    FaultSite& s = m.faults[static_cast<int>(site)];
    if (s.failing) {
        // After FailNth(site, 2, true) the first call takes the countdown from 2 to 1 and passes,
        // the second reaches 0 and sets failing, and later ones fail through the branch above.
        fail = true;
    } else if (s.countdown > 0 && --s.countdown == 0) {
        fail = true;
        s.failing = s.everyAfter;
    }
    return fail;
}

std::ostream& operator<<(std::ostream& os, const Call& c) {
    os << c.name << "(";
    for (size_t i = 0; i < c.args.size(); ++i) {
        os << (i ? ", " : "") << "0x" << std::hex << c.args[i] << std::dec;
    }
    return os << ")";
}

const std::vector<Call>& Calls() {
    return M().calls;
}
void ClearCalls() {
    M().calls.clear();
}

std::vector<Call> CallsStartingWith(const std::string& prefix) {
    std::vector<Call> out;
    for (const Call& c : M().calls) {
        // Matches the literal start of the name, so "Hal" leaves out RDBRegisterNotOK; an empty
        // prefix matches every call.
        if (c.name.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
    }
    return out;
}

std::vector<std::string> CallNames(const std::string& prefix) {
    std::vector<std::string> out;
    for (const Call& c : CallsStartingWith(prefix)) out.push_back(c.name);
    return out;
}

namespace {
// Recursive, so a thread that already holds a Guard can take another without deadlock.
std::recursive_mutex g_machineLock;
}

// The mode is remembered, so the destructor unlocks exactly when this constructor locked, even if
// SetThreaded is called in between.
Guard::Guard() : held_(M().threaded) {
    if (held_) g_machineLock.lock();
}

Guard::~Guard() {
    if (held_) g_machineLock.unlock();
}

void SetThreaded(bool on) {
    M().threaded = on;
}

void Record(const std::string& name, std::vector<uint64_t> args) {
    Machine& m = M();
    if (m.threaded) return;
    if (++m.recorded == m.dieAt) {
        // Disarmed before the throw, so the process the test goes on with is not killed too. The
        // fatal call is counted but not logged.
        m.dieAt = 0;
        KillProcess(m.current);
        throw ProcessDied{};
    }
    m.calls.push_back(Call{name, std::move(args)});
}

}  // namespace host
}  // namespace vesk
