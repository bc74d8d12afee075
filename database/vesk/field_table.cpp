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

/* Name, id, value type, class mask. Rows that share an id agree in value
 * type and mask, so either row of a pair may answer for the id. */
constexpr FieldTypeInfo FieldTypeTable[kFieldTypeCount] = {
    {"Disabled", 3, 1, 0x000F},
    {"Enabled", 4, 1, 0x000F},
    {"Value", 5, 0, 0x002F},
    {"Alarm", 6, 1, 0x000B},
    {"HiHiStatus", 7, 1, 0x0002},
    {"HiStatus", 8, 1, 0x0002},
    {"Normal", 9, 1, 0x000B},
    {"LoStatus", 10, 1, 0x0002},
    {"LoLoStatus", 11, 1, 0x0002},
    {"MinorDevStatus", 12, 1, 0x0002},
    {"MajorDevStatus", 13, 1, 0x0002},
    {"ROCStatus", 14, 1, 0x0002},
    {"DevTarget", 15, 0, 0x0002},
    {"HiHiLimit", 16, 0, 0x0002},
    {"HiLimit", 17, 0, 0x0002},
    {"LoLimit", 18, 0, 0x0002},
    {"LoLoLimit", 19, 0, 0x0002},
    {"MinorDevPct", 20, 3, 0x0002},
    {"MajorDevPct", 21, 3, 0x0002},
    {"ROCPct", 22, 2, 0x0002},
    {"Ack", 23, 1, 0x000B},
    {"UnAck", 24, 1, 0x000B},
    {"Name", 26, 4, 0xFFFF},
    {"HiHi", 7, 1, 0x0002},
    {"Hi", 8, 1, 0x0002},
    {"Lo", 10, 1, 0x0002},
    {"LoLo", 11, 1, 0x0002},
    {"MinorDev", 12, 1, 0x0002},
    {"MajorDev", 13, 1, 0x0002},
    {"ROC", 14, 1, 0x0002},
    {"TagID", 27, 13, 0x0003},
    {"Pen1", 28, 13, 0x0010},
    {"Pen2", 29, 13, 0x0010},
    {"Pen3", 30, 13, 0x0010},
    {"Pen4", 31, 13, 0x0010},
    {"MinRange", 32, 3, 0x0010},
    {"MaxRange", 33, 3, 0x0010},
    {"UpdateTrend", 75, 1, 0x0010},
    {"ChartStart", 34, 2, 0x0010},
    {"ChartLength", 35, 2, 0x0010},
    {"DisplayMode", 36, 2, 0x0010},
    {"NumberOfChanges", 37, 2, 0x0007},
    {"00", 38, 1, 0x0002},
    {"01", 39, 1, 0x0002},
    {"02", 40, 1, 0x0002},
    {"03", 41, 1, 0x0002},
    {"04", 42, 1, 0x0002},
    {"05", 43, 1, 0x0002},
    {"06", 44, 1, 0x0002},
    {"07", 45, 1, 0x0002},
    {"08", 46, 1, 0x0002},
    {"09", 47, 1, 0x0002},
    {"10", 48, 1, 0x0002},
    {"11", 49, 1, 0x0002},
    {"12", 50, 1, 0x0002},
    {"13", 51, 1, 0x0002},
    {"14", 52, 1, 0x0002},
    {"15", 53, 1, 0x0002},
    {"16", 54, 1, 0x0002},
    {"17", 55, 1, 0x0002},
    {"18", 56, 1, 0x0002},
    {"19", 57, 1, 0x0002},
    {"20", 58, 1, 0x0002},
    {"21", 59, 1, 0x0002},
    {"22", 60, 1, 0x0002},
    {"23", 61, 1, 0x0002},
    {"24", 62, 1, 0x0002},
    {"25", 63, 1, 0x0002},
    {"26", 64, 1, 0x0002},
    {"27", 65, 1, 0x0002},
    {"28", 66, 1, 0x0002},
    {"29", 67, 1, 0x0002},
    {"30", 68, 1, 0x0002},
    {"31", 69, 1, 0x0002},
    {"AlarmEnabled", 70, 1, 0x000B},
    {"AlarmValDeadband", 71, 0, 0x0002},
    {"AlarmDevDeadband", 72, 3, 0x0002},
    {"MinEU", 73, 0, 0x0002},
    {"MaxEU", 74, 0, 0x0002},
    {"SPCStatus", 76, 1, 0x0002},
    {"Comment", 77, 4, 0xFFFF},
    {"ScooterPosRight", 78, 3, 0x0010},
    {"ScooterPosLeft", 79, 3, 0x0010},
    {"ScooterLockRight", 80, 1, 0x0010},
    {"ScooterLockLeft", 81, 1, 0x0010},
    {"ScaleDisplay", 82, 2, 0x0010},
    {"HTApplicationDir", 83, 4, 0x0010},
    {"HTDataDir", 84, 4, 0x0010},
    {"DisplayCurrent", 85, 1, 0x0010},
    {"UpdateFrequency", 86, 2, 0x0010},
    {"UpdateInProgress", 87, 1, 0x0010},
    {"UpdateCount", 88, 2, 0x0010},
    {"Pen5", 89, 13, 0x0010},
    {"Pen6", 90, 13, 0x0010},
    {"Pen7", 91, 13, 0x0010},
    {"Pen8", 92, 13, 0x0010},
    {"Reference", 93, 4, 0x0007},
    {"ReferenceComplete", 115, 1, 0x0007},
    {"RawValue", 116, 0, 0x0003},
    {"Quality", 117, 2, 0x0007},
    {"QualityStatus", 118, 2, 0x0007},
    {"QualitySubstatus", 119, 2, 0x0007},
    {"QualityLimit", 120, 2, 0x0007},
    {"QualityStatusString", 121, 4, 0x0007},
    {"QualitySubstatusString", 122, 4, 0x0007},
    {"QualityLimitString", 123, 4, 0x0007},
    {"TimeDate", 124, 2, 0x0007},
    {"TimeDay", 125, 2, 0x0007},
    {"TimeHour", 126, 2, 0x0007},
    {"TimeMinute", 127, 2, 0x0007},
    {"TimeMonth", 128, 2, 0x0007},
    {"TimeMsec", 129, 2, 0x0007},
    {"TimeSecond", 130, 2, 0x0007},
    {"TimeTime", 131, 2, 0x0007},
    {"TimeYear", 132, 2, 0x0007},
    {"TimeDateTime", 133, 3, 0x0007},
    {"TimeDateString", 134, 4, 0x0007},
    {"TimeTimeString", 135, 4, 0x0007},
    {"AlarmFlags", 136, 2, 0x0002},
    {"EngUnits", 137, 4, 0x0002},
    {"OnMsg", 138, 4, 0x0001},
    {"OffMsg", 139, 4, 0x0001},
    {"MinRaw", 140, 0, 0x0002},
    {"MaxRaw", 141, 0, 0x0002},
    {"HiHiSet", 142, 1, 0x0002},
    {"HiSet", 143, 1, 0x0002},
    {"LoSet", 144, 1, 0x0002},
    {"LoLoSet", 145, 1, 0x0002},
    {"MinorDevSet", 146, 1, 0x0002},
    {"MajorDevSet", 147, 1, 0x0002},
    {"ROCSet", 148, 1, 0x0002},
    {"AlarmComment", 149, 4, 0xFFFF},
    {"AlarmAckModel", 150, 2, 0x0003},
    {"AlarmDelayTimeLimit", 151, 2, 0x0003},
    {"AlarmDisabled", 152, 1, 0x000B},
    {"AlarmLoLoDisabled", 153, 1, 0x000A},
    {"AlarmLoDisabled", 154, 1, 0x000A},
    {"AlarmHiDisabled", 155, 1, 0x000A},
    {"AlarmHiHiDisabled", 156, 1, 0x000A},
    {"AlarmMinDevDisabled", 157, 1, 0x000A},
    {"AlarmMajDevDisabled", 158, 1, 0x000A},
    {"AlarmRocDisabled", 159, 1, 0x000A},
    {"AlarmLoLoEnabled", 161, 1, 0x000A},
    {"AlarmLoEnabled", 162, 1, 0x000A},
    {"AlarmHiEnabled", 163, 1, 0x000A},
    {"AlarmHiHiEnabled", 164, 1, 0x000A},
    {"AlarmMinDevEnabled", 165, 1, 0x000A},
    {"AlarmMajDevEnabled", 166, 1, 0x000A},
    {"AlarmRocEnabled", 167, 1, 0x000A},
    {"AlarmLoLoInhibitor", 170, 4, 0x000A},
    {"AlarmLoInhibitor", 171, 4, 0x000A},
    {"AlarmHiInhibitor", 172, 4, 0x000A},
    {"AlarmHiHiInhibitor", 173, 4, 0x000A},
    {"AlarmMinDevInhibitor", 174, 4, 0x000A},
    {"AlarmMajDevInhibitor", 175, 4, 0x000A},
    {"AlarmRocInhibitor", 176, 4, 0x000A},
    {"AlarmUserDefNum1", 186, 3, 0x000B},
    {"AlarmUserDefNum2", 187, 3, 0x000B},
    {"AlarmUserDefStr", 188, 4, 0x000B},
    {"AlarmValue", 189, 1, 0x000A},
    {"AlarmRoc", 190, 1, 0x000A},
    {"AlarmDev", 191, 1, 0x000A},
    {"AckValue", 192, 1, 0x000A},
    {"AckRoc", 193, 1, 0x000A},
    {"AckDev", 194, 1, 0x000A},
    {"AlarmUnackCount", 195, 2, 0x000B},
    {"AlarmValueUnackCount", 196, 2, 0x000A},
    {"AlarmDevUnackCount", 197, 2, 0x000A},
    {"AlarmRocUnackCount", 198, 2, 0x000A},
    {"AlarmTotalCount", 25, 2, 0x000B},
    {"AlarmValueCount", 199, 2, 0x000A},
    {"AlarmDevCount", 200, 2, 0x000A},
    {"AlarmRocCount", 201, 2, 0x000A},
    {"AlarmDsc", 202, 1, 0x0009},
    {"AlarmDscDisabled", 203, 1, 0x0009},
    {"AlarmDscEnabled", 204, 1, 0x0009},
    {"AlarmDscInhibitor", 205, 4, 0x0009},
    {"AckDsc", 206, 1, 0x0009},
    {"AlarmDscUnackCount", 209, 2, 0x0009},
    {"AlarmDscCount", 208, 2, 0x0009},
    {"AlarmUserDefNum1Set", 210, 1, 0x000B},
    {"AlarmUserDefNum2Set", 211, 1, 0x000B},
    {"AlarmUserDefStrSet", 212, 1, 0x000B},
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
