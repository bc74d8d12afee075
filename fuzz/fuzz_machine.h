/*
 * This file contains the machine the fuzz targets run against: the host
 * replacements with the logger present, the library loaded, one client
 * window, an ACCID and tags of every value type, set up once per fuzzing
 * process. Between inputs only the logs are cleared, so one input cannot
 * grow memory for the next.
 *
 * The per-process state is moved into a block of its own, allocated at its
 * exact size, so that AddressSanitizer sees a write past the end of the
 * text area that handle creation and the writes use.
 */
#ifndef VESK_FUZZ_FUZZ_MACHINE_H
#define VESK_FUZZ_FUZZ_MACHINE_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "database/vesk/access.h"
#include "database/vesk/point.h"
#include "database/vesk/state.h"
#include "platform/host/host.h"
#include "vesk.h"

namespace vesk {
namespace fuzz {

/* A finding the sanitizers cannot see by themselves: print it and abort,
 * which libFuzzer records as a crash with the input that caused it. */
#define VESK_FUZZ_CHECK(cond)                                                        \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            abort();                                                                 \
        }                                                                            \
    } while (0)

struct Machine {
    HWND client = nullptr;
    ACCID accid = nullptr;
    WORD discreteTag = 0, integerTag = 0, realTag = 0, messageTag = 0, groupTag = 0;
};

/* Tag type codes as the runtime reports them. */
constexpr BYTE kDiscreteType = 1, kIntegerType = 2, kRealType = 3, kMessageType = 4,
               kAlarmGroupType = 7;

inline Machine& Setup(LONG extraBytes = 0) {
    static Machine m;
    static bool done = false;
    if (done) return m;
    done = true;
    host::Reset();
    host::SetLogger(host::LoggerLibrary::kPresent);
    host::LoadLibraryIntoProcess();

    static ProcessState* exact = new ProcessState(*g_process);
    g_process = exact;

    m.discreteTag = host::AddTag("Valve", kDiscreteType);
    m.integerTag = host::AddTag("Count", kIntegerType);
    m.realTag = host::AddTag("Pump1", kRealType);
    m.messageTag = host::AddTag("Banner", kMessageType);
    m.groupTag = host::AddTag("Area", kAlarmGroupType);
    /* Remote references resolve through the runtime; two of them exist. */
    host::AliasTag("PLC1:N7.5", m.realTag);
    host::AliasTag("_RIO:B3/1", m.discreteTag);

    m.client = host::NewClientWindow();
    m.accid = VeskInit(m.client, extraBytes);
    VESK_FUZZ_CHECK(m.accid != nullptr);
    return m;
}

/* Forgets what the last input left in the logs. */
inline void ClearLogs() {
    host::ClearCalls();
    host::ClearReports();
    host::ClearPosts();
}

}  // namespace fuzz
}  // namespace vesk

#endif
