/*
 * This file contains point handle creation and deletion: the grammar of a
 * point name (remote reference, tag, tag.field), its resolution against the
 * runtime's database, and the handle list of each ACCID, newest first.
 */
#include <stdint.h>
#include <string.h>

#include "database/vesk/access.h"
#include "database/vesk/field_table.h"
#include "database/vesk/point.h"
#include "database/vesk/state.h"
#include "platform/halspt.h"
#include "platform/qfheap.h"
#include "platform/system.h"
#include "vesk.h"

namespace vesk {
namespace {

/* Besides letters and digits, the characters a remote reference may start with. */
bool IsRemoteLeadSymbol(char c) {
    switch (c) {
        case '!':
        case '#':
        case '$':
        case '%':
        case '&':
        case '-':
        case '@':
        case '\\':
        case '_':
            return true;
        default:
            return false;
    }
}

/* A remote reference names a point of another node ("PLC1:N7.5"); the
 * runtime resolves the whole name, dots included. */
bool IsRemoteReference(const char* name) {
    if (strchr(name, ':') == nullptr) return false;
    return sys::IsCharAlphaNumeric(name[0]) || IsRemoteLeadSymbol(name[0]);
}

/* Size of a handle with the ACCID's extra area; 0 when it cannot be
 * expressed to the heap library. A negative count carries no area. */
DWORD PointBlockSize(LONG extraBytes) {
    uint64_t extra = extraBytes > 0 ? static_cast<uint64_t>(extraBytes) : 0;
    uint64_t size = kPointHeaderSize + extra;
    return size > UINT32_MAX ? 0 : static_cast<DWORD>(size);
}

void Unlink(AccessRecord* a, PointRecord* p) {
    if (p->prev != nullptr) {
        p->prev->next = p->next;
    } else {
        a->hptList = p->next;
    }
    if (p->next != nullptr) {
        p->next->prev = p->prev;
    }
}

}  // namespace
}  // namespace vesk

using namespace vesk;

extern "C" HPT WINAPI VeskHandleCreate(ACCID accid, const char* pointName) {
    if (accid == nullptr || !accid->ok || pointName == nullptr) {
        return nullptr;
    }
    /* The name is cut in place, so it must fit the text area whole. */
    size_t length = strnlen(pointName, kScratchTextSize);
    if (length >= static_cast<size_t>(kScratchTextSize)) {
        return nullptr;
    }
    char* text = g_process->scratchText;
    memcpy(text, pointName, length + 1);

    WORD fieldType = 0;
    if (!IsRemoteReference(text)) {
        char* dot = strchr(text, '.');
        if (dot != nullptr) {
            fieldType = FieldTypeFromName(dot + 1);
            if (fieldType == 0) {
                return nullptr;
            }
            *dot = '\0';
        }
    }

    WORD tagIndex = static_cast<WORD>(HalTagLookup(text) & 0xFFFF);
    if (tagIndex == 0) {
        return nullptr;
    }
    if (fieldType != 0 && !FieldAppliesToTag(tagIndex, fieldType)) {
        return nullptr;
    }

    DWORD size = PointBlockSize(accid->extraBytes);
    if (size == 0) {
        return nullptr;
    }
    auto* p = static_cast<PointRecord*>(
        QfHeapAlloc(accid->hHeap, kRecordAllocFlags, size, kSourceName, __LINE__));
    if (p == nullptr) {
        return nullptr;
    }

    if (accid->hptList != nullptr) {
        accid->hptList->prev = p;
    }
    p->next = accid->hptList;
    accid->hptList = p;
    p->prev = nullptr;

    p->tagIndex = tagIndex;
    p->accid = accid;
    p->fieldType = fieldType;
    p->valueType = fieldType != 0 ? FieldValueType(tagIndex, fieldType) : TagTypeOf(tagIndex);
    return p;
}

extern "C" int WINAPI VeskHandleDelete(ACCID accid, HPT hpt) {
    if (accid == nullptr || hpt == nullptr) {
        return 0;
    }
    Unlink(accid, hpt);
    QfHeapFree(accid->hHeap, hpt, kSourceName, __LINE__);
    return 1;
}

extern "C" int WINAPI VeskDelete(ACCID accid, HPT hpt) {
    return VeskHandleDelete(accid, hpt);
}

extern "C" int WINAPI VeskHandleAndRTagDelete(ACCID accid, HPT hpt) {
    if (accid == nullptr || hpt == nullptr) {
        return 0;
    }
    Unlink(accid, hpt);
    /* The runtime decides whether the tag is a remote one it may drop. */
    if (hpt->tagIndex != 0) {
        HalRemoteTagDelete(hpt->tagIndex);
    }
    QfHeapFree(accid->hHeap, hpt, kSourceName, __LINE__);
    return 1;
}
