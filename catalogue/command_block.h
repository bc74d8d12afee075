/*
 * The RDB command block's layout, which the library, the host binding and
 * the testbed's simulator must agree on byte for byte: 160 bytes shared with
 * the runtime process, one per ACCID, reused for every command and never
 * cleared. A command writes only the bytes its opcode owns; every other byte
 * keeps what an earlier command left there. Multi-byte fields are
 * little-endian. The runtime marks `processed` nonzero once it has handled
 * the block.
 */
#ifndef VESK_CATALOGUE_COMMAND_BLOCK_H
#define VESK_CATALOGUE_COMMAND_BLOCK_H

#include <stddef.h>
#include <stdint.h>

#include "vesk.h" /* VESK_DEFAULT_VIEW, the view a plain write sends */

namespace vesk {

enum RdbOpcode : uint8_t {
    kRdbSetInteger = 1,
    kRdbSetReal = 2,
    kRdbSetDiscrete = 3,
    kRdbSetMessage = 4,
    kRdbSetFieldDiscrete = 5,
    kRdbSetFieldInteger = 6,
    kRdbSetFieldReal = 7,
    kRdbSetFieldMessage = 8,
    kRdbAckRemote = 0x11,
    kRdbAlmBufAddEntry = 0x12,
};

constexpr int kRdbMessageMax = 131;  /* characters of a message command */
constexpr int kRdbAckTextSize = 132; /* the acknowledgement's fixed text field */
constexpr uint16_t kDefaultViewId = VESK_DEFAULT_VIEW;

#pragma pack(push, 1)
struct RdbCommand {
    uint8_t opcode;         /* 0 */
    uint8_t reserved1;      /* 1 */
    uint16_t tagIndex;      /* 2 */
    uint16_t viewId;        /* 4 */
    uint16_t fieldType;     /* 6: opcodes 5 to 8; 0 for 1 to 4 and 17; untouched by 18 */
    uint8_t processed;      /* 8 */
    uint8_t reserved9[7];   /* 9 */
    uint8_t value[140];     /* 16: double, byte, text or the two alarm words */
    uint8_t reserved156[4]; /* 156 */
};
#pragma pack(pop)

constexpr size_t kRdbValueOffset = 16;
constexpr size_t kRdbEntryExtraOffset = 152; /* second word of an alarm-buffer entry */

static_assert(sizeof(RdbCommand) == 160, "the command block is 160 bytes");
static_assert(offsetof(RdbCommand, opcode) == 0, "opcode at 0");
static_assert(offsetof(RdbCommand, tagIndex) == 2, "tagIndex at 2");
static_assert(offsetof(RdbCommand, viewId) == 4, "viewId at 4");
static_assert(offsetof(RdbCommand, fieldType) == 6, "fieldType at 6");
static_assert(offsetof(RdbCommand, processed) == 8, "processed at 8");
static_assert(offsetof(RdbCommand, value) == kRdbValueOffset, "value area at 16");
static_assert(offsetof(RdbCommand, reserved156) == 156, "reserved tail at 156");

}  // namespace vesk

#endif
