/*
 * This file contains the field table and its lookups.
 *
 * The table is constant data. Two indexes over it are built by the compiler:
 * an open-addressing hash of the lower-cased names, so a lookup by name costs
 * one pass over the text and, almost always, one probe of three word
 * compares; and a map from id to the first row bearing it, so the lookup by
 * id gives the answer a scan in table order would give.
 */
#include "database/vesk/field_table.h"

#include <stdint.h>

#include "database/vesk/state.h"
#include "diagnostics/debug.h"
#include "platform/halspt.h"

namespace vesk {

/* The catalogue holds exactly the rows the table is sized for. */
constexpr int kCatalogueRows = 0
#define VESK_FIELD(name, id, valueType, mask) +1
#include "catalogue/fields.inc"
#undef VESK_FIELD
    ;
static_assert(kCatalogueRows == kFieldTypeCount, "catalogue/fields.inc and kFieldTypeCount differ");

constexpr FieldTypeInfo FieldTypeTable[kFieldTypeCount] = {
#define VESK_FIELD(name, id, valueType, mask) {name, id, valueType, mask},
#include "catalogue/fields.inc"
#undef VESK_FIELD
};

namespace {

constexpr char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

/* A name lower-cased and packed into three zero-padded 64-bit words, so
 * that a candidate row is confirmed by three compares. No name holds a NUL,
 * so equal words mean equal texts, lengths included. */
constexpr int kKeyWords = 3;
constexpr int kLongestName = 8 * kKeyWords - 1;

struct Key {
    uint64_t word[kKeyWords];
};

/* Lower-cases the ASCII capitals of eight bytes at once and leaves every
 * other byte, the upper half included, as it is. Per byte: the high bit of
 * `atLeastA` is set from 'A' up, that of `pastZ` from '[' up; neither sum
 * carries into the next byte. */
constexpr uint64_t LowerAsciiWord(uint64_t w) {
    constexpr uint64_t kHigh = 0x8080808080808080u;
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
    uint64_t t = w & kLow7;
    uint64_t atLeastA = t + 0x3F3F3F3F3F3F3F3Fu;
    uint64_t pastZ = t + 0x2525252525252525u;
    uint64_t capital = atLeastA & ~pastZ & ~w & kHigh;
    return w | (capital >> 2);
}

constexpr bool LowersLikeOneByteAtATime() {
    for (int b = 0; b < 256; ++b) {
        uint64_t eight = 0x0101010101010101u * static_cast<uint64_t>(b);
        uint64_t lowered =
            0x0101010101010101u * static_cast<unsigned char>(LowerAscii(static_cast<char>(b)));
        if (LowerAsciiWord(eight) != lowered) return false;
    }
    return true;
}
static_assert(LowersLikeOneByteAtATime(), "word and byte lowering agree on every byte");

constexpr int kSlotBits = 10;
constexpr int kSlotCount = 1 << kSlotBits; /* under a fifth full: short probe runs */
constexpr uint32_t kSlotMask = kSlotCount - 1;
static_assert(kFieldTypeCount < 255, "slots hold a row number in one byte");

constexpr uint32_t SlotOf(const Key& k) {
    uint64_t h = k.word[0] * 0x9E3779B97F4A7C15u + k.word[1] * 0xC2B2AE3D27D4EB4Fu +
                 k.word[2] * 0x165667B19E3779F9u;
    return static_cast<uint32_t>(h >> (64 - kSlotBits));
}

struct NameIndex {
    BYTE slot[kSlotCount];    /* row + 1, or 0 for an empty slot */
    Key key[kFieldTypeCount]; /* every row's name as a key */
    int longestName;
    int longestProbe;
};

constexpr NameIndex BuildNameIndex() {
    NameIndex index{};
    for (int row = 0; row < kFieldTypeCount; ++row) {
        const char* name = FieldTypeTable[row].name;
        Key& k = index.key[row];
        int n = 0;
        for (; name[n] != '\0'; ++n) {
            k.word[n / 8] |= static_cast<uint64_t>(static_cast<unsigned char>(LowerAscii(name[n])))
                             << (8 * (n % 8));
        }
        if (n > index.longestName) index.longestName = n;
        int probe = 1;
        uint32_t i = SlotOf(k);
        while (index.slot[i] != 0) {
            i = (i + 1) & kSlotMask;
            ++probe;
        }
        index.slot[i] = static_cast<BYTE>(row + 1);
        if (probe > index.longestProbe) index.longestProbe = probe;
    }
    return index;
}

constexpr NameIndex kNameIndex = BuildNameIndex();
static_assert(kNameIndex.longestName <= kLongestName, "every name fits a key");
static_assert(kNameIndex.longestProbe <= 4, "the name hash keeps probe runs short");

struct IdIndex {
    BYTE row[kFieldTypeIdLimit]; /* first row + 1 bearing the id, or 0 */
};

constexpr IdIndex BuildIdIndex() {
    IdIndex index{};
    for (int row = 0; row < kFieldTypeCount; ++row) {
        WORD id = FieldTypeTable[row].fieldType;
        if (index.row[id] == 0) index.row[id] = static_cast<BYTE>(row + 1);
    }
    return index;
}

constexpr IdIndex kIdIndex = BuildIdIndex();

}  // namespace

BYTE TagClassBit(BYTE tagType) {
    switch (tagType) {
        case 1:
            return 0x01;
        case 2:
            return 0x02;
        case 3:
            return 0x02; /* reals share the class of integers */
        case 4:
            return 0x04;
        case 7:
            return 0x08;
        case 12:
            return 0x10;
        case 13:
            return 0x20;
        default:
            return 0;
    }
}

WORD FieldTypeFromName(const char* text) {
    if (text == nullptr) return 0;
    /* One pass that never reads past the terminating NUL, packing the
     * characters straight into the key's words. */
    Key k{};
    const unsigned char* c = reinterpret_cast<const unsigned char*>(text);
    for (int word = 0;; ++word) {
        if (word == kKeyWords) return 0; /* longer than every name */
        uint64_t w = 0;
        int b = 0;
        for (; b < 8 && c[b] != '\0'; ++b) w |= static_cast<uint64_t>(c[b]) << (8 * b);
        k.word[word] = LowerAsciiWord(w);
        if (b < 8) break;
        c += 8;
    }
    for (uint32_t i = SlotOf(k); kNameIndex.slot[i] != 0; i = (i + 1) & kSlotMask) {
        const Key& row = kNameIndex.key[kNameIndex.slot[i] - 1];
        if (row.word[0] == k.word[0] && row.word[1] == k.word[1] && row.word[2] == k.word[2]) {
            return FieldTypeTable[kNameIndex.slot[i] - 1].fieldType;
        }
    }
    return 0;
}

const FieldTypeInfo* FieldTypeInfoFromType(WORD fieldType) {
    if (fieldType < kFieldTypeIdLimit && kIdIndex.row[fieldType] != 0) {
        return &FieldTypeTable[kIdIndex.row[fieldType] - 1];
    }
    DebugFatal("Unknown fieldType: %d", static_cast<int>(fieldType));
    return nullptr;
}

BYTE TagTypeOf(WORD tagIndex) {
    return static_cast<BYTE>(HalTagType(tagIndex) & 0xFF);
}

BYTE TagClassBitOf(WORD tagIndex) {
    BYTE bit = TagClassBit(TagTypeOf(tagIndex));
    if (bit == 0) {
        DebugAssert(kSourceName, kNoClassBitAssertLine);
    }
    return bit;
}

int FieldAppliesToTag(WORD tagIndex, WORD fieldType) {
    const FieldTypeInfo* row = FieldTypeInfoFromType(fieldType);
    if (row == nullptr) return 0;
    return (row->tagClassMask & 0xFFFFu & TagClassBitOf(tagIndex)) != 0 ? 1 : 0;
}

BYTE FieldValueType(WORD tagIndex, WORD fieldType) {
    const FieldTypeInfo* row = FieldTypeInfoFromType(fieldType);
    if (row == nullptr) return 0;
    if (row->valueType != 0) return row->valueType;
    return TagTypeOf(tagIndex);
}

}  // namespace vesk
