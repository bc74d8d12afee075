/*
 * This file contains the fuzz target of handle creation: arbitrary bytes,
 * cut at the first zero byte as a client's text would be, become a point
 * name. Whatever the name, creation must either give null and leave the
 * ACCID's list and heap as they were, or give a handle that heads the list,
 * names a tag that exists and is the only block it added; deleting it must
 * give everything back. Names too long for the text area must not reach
 * the tag database at all.
 */
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_machine.h"

using namespace vesk;
using vesk::fuzz::Machine;

namespace {
constexpr size_t kMaxName = 4096;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Machine& m = fuzz::Setup();
    fuzz::ClearLogs();
    if (size > kMaxName) size = kMaxName;

    /* An exact-size copy, so reading one byte past its end is caught. */
    std::vector<char> name(data, data + size);
    name.push_back('\0');
    const size_t length = strlen(name.data());

    ACCID a = m.accid;
    HPT before = a->hptList;
    const int blocksBefore = host::LiveBlocksIn(a->hHeap);

    HPT h = VeskHandleCreate(a, name.data());

    std::vector<host::Call> lookups;
    for (const host::Call& c : host::Calls()) {
        if (c.name.rfind("HalTagLookup", 0) == 0) lookups.push_back(c);
    }
    VESK_FUZZ_CHECK(lookups.size() <= 1);
    if (length >= kScratchTextSize) {
        VESK_FUZZ_CHECK(h == nullptr);
        VESK_FUZZ_CHECK(lookups.empty());
    }
    if (!lookups.empty()) {
        /* The tag database sees the name itself or the part before a ".". */
        std::string looked = lookups[0].name.substr(strlen("HalTagLookup "));
        VESK_FUZZ_CHECK(looked.size() <= length);
        VESK_FUZZ_CHECK(memcmp(looked.data(), name.data(), looked.size()) == 0);
        VESK_FUZZ_CHECK(looked.size() == length || name[looked.size()] == '.');
    }

    if (h == nullptr) {
        VESK_FUZZ_CHECK(a->hptList == before);
        VESK_FUZZ_CHECK(host::LiveBlocksIn(a->hHeap) == blocksBefore);
        return 0;
    }
    VESK_FUZZ_CHECK(!lookups.empty());
    VESK_FUZZ_CHECK(a->hptList == h && h->prev == nullptr && h->next == before);
    VESK_FUZZ_CHECK(h->accid == a && h->tagIndex != 0);
    VESK_FUZZ_CHECK(host::LiveBlocksIn(a->hHeap) == blocksBefore + 1);
    VESK_FUZZ_CHECK(VeskACCIDFromHPT(h) == a);
    VESK_FUZZ_CHECK(VeskGetFieldType(h) == h->fieldType);

    VESK_FUZZ_CHECK(VeskHandleDelete(a, h) == 1);
    VESK_FUZZ_CHECK(a->hptList == before);
    VESK_FUZZ_CHECK(host::LiveBlocksIn(a->hHeap) == blocksBefore);
    return 0;
}
