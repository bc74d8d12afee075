/*
 * This file contains the fuzz target of the texts that go into an ACCID's
 * 160-byte command block: message writes (to a tag and to a field) and
 * remote acknowledgements, plain and with a view number, with texts of any
 * length and content, and null. Before each call the block is filled with
 * a pattern; the copy the runtime was handed must hold exactly the bytes
 * the opcode owns and the pattern everywhere else, the block is the host
 * heap's exact 160 bytes so AddressSanitizer sees a write past it, and the
 * truncation report comes exactly when a message is cut.
 */
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "catalogue/command_block.h"
#include "fuzz/fuzz_machine.h"

using namespace vesk;
using vesk::fuzz::Machine;

namespace {

constexpr size_t kMaxText = 4096;
const char kTruncated[] =
    "Attempt to set string value having more than 131 characters.  String truncated.";

enum Op { kWriteM, kViewWriteM, kAckRemote, kViewAckRemote };

int Run(Op op, ACCID a, HPT h, const char* text, int viewId) {
    switch (op) {
        case kWriteM:
            return VeskWriteM(a, h, text);
        case kViewWriteM:
            return VeskViewWriteM(a, h, text, viewId);
        case kAckRemote:
            return VeskAckRemote(a, h, text, 0);
        case kViewAckRemote:
            return VeskViewAckRemote(a, h, viewId, text, 0);
    }
    return 0;
}

void Put16(uint8_t* b, size_t at, WORD v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Machine& m = fuzz::Setup();
    fuzz::ClearLogs();
    host::ClearSentCommands(); /* the host keeps a copy of every block sent */
    if (size < 6) return 0;
    static HPT tag = VeskHandleCreate(m.accid, "Banner");
    static HPT field = VeskHandleCreate(m.accid, "Pump1.Name");
    VESK_FUZZ_CHECK(tag != nullptr && field != nullptr);

    const Op op = static_cast<Op>(data[0] & 3);
    HPT h = data[0] & 4 ? field : tag;
    const bool nullText = (data[0] & 8) != 0;
    const uint8_t fill = data[1];
    int32_t viewArg;
    memcpy(&viewArg, data + 2, sizeof viewArg);
    data += 6;
    size -= 6;
    if (size > kMaxText) size = kMaxText;
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    const size_t length = nullText ? 0 : strlen(text.data());

    const bool view = op == kViewWriteM || op == kViewAckRemote;
    const WORD viewId = view ? static_cast<WORD>(viewArg) : kDefaultViewId;
    const bool ack = op == kAckRemote || op == kViewAckRemote;

    uint8_t* block = static_cast<uint8_t*>(m.accid->rdbCmd);
    for (size_t i = 0; i < sizeof(RdbCommand); ++i) block[i] = static_cast<uint8_t>(fill + i);
    uint8_t expected[sizeof(RdbCommand)];
    memcpy(expected, block, sizeof expected);

    VESK_FUZZ_CHECK(Run(op, m.accid, h, nullText ? nullptr : text.data(), viewArg) == 1);

    const WORD fieldType = ack ? 0 : h->fieldType;
    expected[0] = ack ? kRdbAckRemote : (fieldType ? kRdbSetFieldMessage : kRdbSetMessage);
    Put16(expected, 2, h->tagIndex);
    Put16(expected, 4, viewId);
    Put16(expected, 6, fieldType);
    expected[8] = 0;
    if (ack) {
        const size_t n = length < kRdbAckTextSize ? length : kRdbAckTextSize;
        memcpy(expected + kRdbValueOffset, text.data(), n);
        memset(expected + kRdbValueOffset + n, 0, kRdbAckTextSize - n);
    } else {
        const size_t n = length < kRdbMessageMax ? length : kRdbMessageMax;
        memcpy(expected + kRdbValueOffset, text.data(), n);
        expected[kRdbValueOffset + n] = 0;
    }

    const std::vector<host::SentCommand> sent = host::SentCommands();
    VESK_FUZZ_CHECK(sent.size() == 1);
    VESK_FUZZ_CHECK(sent[0].block == block);
    for (size_t i = 0; i < sizeof expected; ++i) {
        if (sent[0].bytes[i] != expected[i]) {
            fprintf(stderr, "block byte %zu is %u, expected %u\n", i, sent[0].bytes[i],
                    expected[i]);
            abort();
        }
    }
    expected[8] = block[8];
    VESK_FUZZ_CHECK(block[8] != 0);
    VESK_FUZZ_CHECK(memcmp(block, expected, sizeof expected) == 0);

    const std::vector<std::string> reports = host::ReportTexts();
    if (!ack && length > static_cast<size_t>(kRdbMessageMax)) {
        VESK_FUZZ_CHECK(reports.size() == 1 && reports[0] == kTruncated);
    } else {
        VESK_FUZZ_CHECK(reports.empty());
    }
    return 0;
}
