/*
 * A fixture for host tests of the library: a fresh machine with the logger
 * present, the library loaded into process 1, a client window and helpers
 * to open an ACCID, add tags and make handle records directly.
 */
#ifndef VESK_TESTS_HOST_FIXTURE_H
#define VESK_TESTS_HOST_FIXTURE_H

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "database/vesk/access.h"
#include "database/vesk/point.h"
#include "database/vesk/state.h"
#include "platform/host/host.h"
#include "platform/qfheap.h"
#include "vesk.h"

namespace vesk {
namespace testing {

/* The machine's ACCID list from the head, checking the back links on the
 * way. */
inline std::vector<ACCID> AccidList() {
    std::vector<ACCID> out;
    ACCID prev = nullptr;
    for (ACCID a = g_shared->accidList; a != nullptr; a = a->next) {
        EXPECT_EQ(a->prev, prev) << "back link of record " << out.size();
        out.push_back(a);
        prev = a;
        if (out.size() > 100) {
            ADD_FAILURE() << "list does not end";
            break;
        }
    }
    return out;
}

/* The library's per-process state of a simulated process, which the host
 * binding keeps as bytes. */
inline ProcessState& StateOf(host::Process* p) {
    return reinterpret_cast<ProcessStorage*>(p->libraryState.data())->state;
}

class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        host::Reset();
        host::SetLogger(host::LoggerLibrary::kPresent);
        host::LoadLibraryIntoProcess();
        client = host::NewClientWindow();
    }

    /* Opens an ACCID on the client window and clears the log of what the
     * open did, so a test sees only its own calls. */
    ACCID Open(LONG extraBytes = 0) {
        ACCID a = VeskInit(client, extraBytes);
        EXPECT_NE(a, nullptr);
        host::ClearCalls();
        host::ClearReports();
        return a;
    }

    /* A handle record made without the name parser, linked at the head of
     * the ACCID's list as creation links it. */
    static HPT MakePoint(ACCID a, WORD tagIndex, WORD fieldType, WORD valueType) {
        auto* p = static_cast<VeskPoint*>(QfHeapAlloc(
            a->hHeap, kRecordAllocFlags,
            static_cast<DWORD>(kPointHeaderSize + (a->extraBytes > 0 ? a->extraBytes : 0)),
            kSourceName, __LINE__));
        p->next = a->hptList;
        p->prev = nullptr;
        if (a->hptList != nullptr) a->hptList->prev = p;
        a->hptList = p;
        p->accid = a;
        p->tagIndex = tagIndex;
        p->fieldType = fieldType;
        p->valueType = valueType;
        return p;
    }

    HWND client = nullptr;
};

/* The three ways an operation that needs the runtime is refused: a null
 * ACCID, a null HPT, an ACCID whose OK flag was cleared. */
struct Refusal {
    const char* description;
    bool nullAccid;
    bool nullHpt;
    bool clearOk;
};
inline void PrintTo(const Refusal& c, std::ostream* os) {
    *os << c.description;
}

inline const Refusal kRefusals[] = {
    {"NullAccid", true, false, false},
    {"NullHpt", false, true, false},
    {"OkCleared", false, false, true},
};

}  // namespace testing
}  // namespace vesk

#endif
