/*
 * This file contains the fuzz target of VeskReadM: any buffer length, any
 * message text the runtime may hold (of any length, with any bytes), any
 * value type in the handle, with or without a field, and the three refused
 * cases. The buffer is allocated at exactly the length given, so a write
 * outside it is caught; its whole content must be the chosen text cut to
 * length - 1 characters and zero bytes after it. A length below 1 or a
 * null buffer must leave the caller's memory alone.
 */
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_machine.h"
#include "platform/qfheap.h"

using namespace vesk;
using vesk::fuzz::Machine;

namespace {

constexpr int kMaxBuffer = 8192;
constexpr WORD kNameField = 26; /* a message field of every tag */

enum Refusal { kNone, kNullAccid, kNullHpt, kNotOk };

HPT MakeHandle(ACCID a, WORD tagIndex, WORD fieldType, WORD valueType) {
    auto* p = static_cast<VeskPoint*>(QfHeapAlloc(
        a->hHeap, kRecordAllocFlags, static_cast<DWORD>(kPointHeaderSize), kSourceName, __LINE__));
    VESK_FUZZ_CHECK(p != nullptr);
    p->next = p->prev = nullptr;
    p->accid = a;
    p->tagIndex = tagIndex;
    p->fieldType = fieldType;
    p->valueType = valueType;
    return p;
}

std::string Expected(Refusal refusal, WORD valueType, const std::string& message) {
    switch (refusal) {
        case kNullAccid:
            return "VeskReadM NULL accID";
        case kNullHpt:
            return "VeskReadM NULL hPt";
        case kNotOk:
            return "VeskReadM Ostrel not running";
        case kNone:
            break;
    }
    switch (valueType) {
        case 1:
            return "VeskReadM called for discrete";
        case 2:
            return "VeskReadM called for integer";
        case 3:
            return "VeskReadM called for real";
        case 4:
            return message.substr(0, message.find('\0'));
        default:
            return "VeskReadM called for unknown";
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Machine& m = fuzz::Setup();
    fuzz::ClearLogs();
    if (size < 7) return 0;
    const Refusal refusal = static_cast<Refusal>(data[0] & 3);
    const bool nullBuffer = (data[0] & 4) != 0;
    const WORD valueType = data[1];
    const WORD fieldType = data[2] & 1 ? kNameField : 0;
    int32_t length;
    memcpy(&length, data + 3, sizeof length);
    const std::string message(reinterpret_cast<const char*>(data + 7), size - 7);

    host::Tag& tag = host::TagAt(m.messageTag);
    tag.message = message;
    tag.fields[kNameField].text = message;

    ACCID a = m.accid;
    HPT h = MakeHandle(a, m.messageTag, fieldType, valueType);
    if (refusal == kNotOk) a->ok = 0;

    ACCID passAccid = refusal == kNullAccid ? nullptr : a;
    HPT passHpt = refusal == kNullHpt ? nullptr : h;

    if (nullBuffer) {
        VESK_FUZZ_CHECK(VeskReadM(passAccid, passHpt, nullptr, length) == nullptr);
    } else if (length < 1) {
        char guard[16];
        memset(guard, 0x5A, sizeof guard);
        VESK_FUZZ_CHECK(VeskReadM(passAccid, passHpt, guard, length) == guard);
        for (char c : guard) VESK_FUZZ_CHECK(c == 0x5A);
    } else {
        if (length > kMaxBuffer) length = 1 + length % kMaxBuffer;
        std::vector<char> buffer(static_cast<size_t>(length), '\x5A');
        VESK_FUZZ_CHECK(VeskReadM(passAccid, passHpt, buffer.data(), length) == buffer.data());
        std::string text = Expected(refusal, valueType, message);
        if (text.size() > static_cast<size_t>(length - 1)) text.resize(length - 1);
        VESK_FUZZ_CHECK(memcmp(buffer.data(), text.data(), text.size()) == 0);
        for (size_t i = text.size(); i < buffer.size(); ++i) VESK_FUZZ_CHECK(buffer[i] == 0);
    }
    /* A read reports nothing and sends nothing. */
    VESK_FUZZ_CHECK(host::Reports().empty());
    VESK_FUZZ_CHECK(host::CallsStartingWith("HalSendCommand").empty());

    a->ok = 1;
    QfHeapFree(a->hHeap, h, kSourceName, __LINE__);
    return 0;
}
