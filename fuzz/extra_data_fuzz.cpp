/*
 * This file contains the fuzz target of the per-handle extra data: a handle
 * made by VeskHandleCreate on an ACCID with an arbitrary small extra-byte
 * count (negative ones included), then a run of stores and fetches at
 * arbitrary offsets, through the handle's own ACCID or through another one
 * whose count is any 32-bit value, or with a null handle. A model of the
 * area predicts every result, every report and every byte of the area;
 * AddressSanitizer catches anything that reaches past the block.
 */
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_machine.h"

using namespace vesk;
using vesk::fuzz::Machine;

namespace {

constexpr size_t kOpBytes = 9;
constexpr int kMaxOps = 64;

enum Op { kSetLong, kGetLong, kSetInt, kGetInt };
const char* const kOpNames[] = {"VeskSetExtraLong", "VeskGetExtraLong", "VeskSetExtraInt",
                                "VeskGetExtraInt"};

bool Fits(int32_t offset, int32_t count) {
    return offset >= 0 && static_cast<int64_t>(offset) + 4 <= count;
}

int32_t Load(const std::vector<uint8_t>& area, int32_t offset) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | area[static_cast<size_t>(offset) + i];
    return static_cast<int32_t>(v);
}

void Store(std::vector<uint8_t>& area, int32_t offset, int32_t value) {
    uint32_t v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        area[static_cast<size_t>(offset) + i] = static_cast<uint8_t>(v >> (8 * i));
}

int32_t Run(Op op, ACCID a, HPT h, int32_t offset, int32_t value) {
    switch (op) {
        case kSetLong:
            return VeskSetExtraLong(a, h, offset, value);
        case kGetLong:
            return VeskGetExtraLong(a, h, offset);
        case kSetInt:
            return VeskSetExtraInt(a, h, offset, value);
        case kGetInt:
            return VeskGetExtraInt(a, h, offset);
    }
    return 0;
}

ACCID Other(HWND client) {
    static ACCID other = VeskInit(client, 0);
    VESK_FUZZ_CHECK(other != nullptr);
    return other;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Machine& m = fuzz::Setup();
    fuzz::ClearLogs();
    if (size < 5) return 0;
    ACCID own = m.accid;
    ACCID other = Other(m.client);
    own->extraBytes = static_cast<int8_t>(data[0]);
    int32_t otherCount;
    memcpy(&otherCount, data + 1, sizeof otherCount);
    other->extraBytes = otherCount;
    data += 5;
    size -= 5;

    HPT h = VeskHandleCreate(own, "Pump1");
    VESK_FUZZ_CHECK(h != nullptr);
    uint8_t* area = reinterpret_cast<uint8_t*>(h) + kPointHeaderSize;
    const size_t areaSize = own->extraBytes > 0 ? static_cast<size_t>(own->extraBytes) : 0;
    std::vector<uint8_t> model(area, area + areaSize);

    for (int n = 0; n < kMaxOps && size >= kOpBytes; ++n, data += kOpBytes, size -= kOpBytes) {
        const Op op = static_cast<Op>(data[0] & 3);
        const bool viaOther = (data[0] & 4) != 0;
        const bool nullAccid = (data[0] & 8) != 0;
        const bool nullHpt = (data[0] & 16) != 0;
        int32_t offset, value;
        memcpy(&offset, data + 1, 4);
        memcpy(&value, data + 5, 4);
        ACCID given = viaOther ? other : own;

        host::ClearReports();
        const int32_t result =
            Run(op, nullAccid ? nullptr : given, nullHpt ? nullptr : h, offset, value);
        const std::vector<std::string> reports = host::ReportTexts();

        if (nullAccid || nullHpt) {
            VESK_FUZZ_CHECK(result == 0 && reports.empty());
        } else {
            const bool inGiven = Fits(offset, given->extraBytes);
            const bool inOwn = Fits(offset, own->extraBytes);
            /* Through its own ACCID exactly the area is reachable; through
             * another, never more than the area and never more than that
             * ACCID's count. */
            const bool mayAccept = inGiven && inOwn;
            const bool mustAccept = mayAccept && !viaOther;
            const bool accepted = reports.empty();
            VESK_FUZZ_CHECK(accepted || reports.size() == 1);
            VESK_FUZZ_CHECK(!accepted || mayAccept);
            VESK_FUZZ_CHECK(accepted || !mustAccept);
            if (accepted) {
                VESK_FUZZ_CHECK(result == Load(model, offset));
                if (op == kSetLong || op == kSetInt) Store(model, offset, value);
            } else {
                const std::string expected = std::string(kOpNames[op]) + "( " +
                                             std::to_string(offset) + " ) limit " +
                                             std::to_string(given->extraBytes);
                VESK_FUZZ_CHECK(reports[0] == expected);
                VESK_FUZZ_CHECK(result == 0);
            }
        }
        VESK_FUZZ_CHECK(areaSize == 0 || memcmp(model.data(), area, areaSize) == 0);
    }

    VESK_FUZZ_CHECK(VeskHandleDelete(own, h) == 1);
    return 0;
}
