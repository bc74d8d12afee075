/*
 * This file contains the fill-and-send operations on an ACCID's RDB command
 * block and the check of the runtime's processed mark. The block is shared
 * with the runtime process and never cleared, so each operation writes the
 * bytes its opcode owns and nothing else.
 */
#include "database/vesk/commands.h"

#include <string.h>

#include "database/vesk/state.h"
#include "diagnostics/debug.h"
#include "platform/halspt.h"
#include "vesk.h"

namespace vesk {
namespace {

static_assert(kRdbEntryExtraOffset + sizeof(DWORD) <= 156, "second alarm word in the value area");
static_assert(kRdbValueOffset + kRdbAckTextSize <= 156, "ack text field in the value area");
static_assert(kRdbValueOffset + kRdbMessageMax + 1 <= 156, "message and its NUL in the value area");

/* Writes the header words every opcode owns. The fieldType word is left to
 * the caller, since the alarm-buffer entry does not own it. */
RdbCommand* Begin(AccessRecord* accid, RdbOpcode opcode, WORD tagIndex, WORD viewId) {
    auto* block = static_cast<RdbCommand*>(accid->rdbCmd);
    block->opcode = opcode;
    block->tagIndex = tagIndex;
    block->viewId = viewId;
    return block;
}

void PutDouble(RdbCommand* block, double value) {
    memcpy(block->value, &value, sizeof value);
}

void PutMessage(RdbCommand* block, const char* text) {
    size_t length = text != nullptr ? strnlen(text, kRdbMessageMax + 1) : 0;
    if (length > static_cast<size_t>(kRdbMessageMax)) {
        DebugError("Attempt to set string value having more than %d characters.  String truncated.",
                   kRdbMessageMax);
        length = kRdbMessageMax;
    }
    if (length != 0) {
        memcpy(block->value, text, length);
    }
    block->value[length] = 0;
}

/* A mark left by an earlier command must never count for this one, so the
 * byte is cleared right before the hand-over. The runtime handles the block
 * while the send is in progress; its result says nothing we rely on. */
int Send(RdbCommand* block) {
    block->processed = 0;
    HalSendCommand(DWORD{g_shared->rdbCmdMsgId}, block, 0);
    return RdbCommandCheck(block);
}

int SetNumber(AccessRecord* accid, RdbOpcode opcode, WORD tagIndex, WORD viewId, WORD fieldType,
              double value) {
    RdbCommand* block = Begin(accid, opcode, tagIndex, viewId);
    block->fieldType = fieldType;
    PutDouble(block, value);
    return Send(block);
}

int SetByte(AccessRecord* accid, RdbOpcode opcode, WORD tagIndex, WORD viewId, WORD fieldType,
            BYTE value) {
    RdbCommand* block = Begin(accid, opcode, tagIndex, viewId);
    block->fieldType = fieldType;
    block->value[0] = value;
    return Send(block);
}

int SetText(AccessRecord* accid, RdbOpcode opcode, WORD tagIndex, WORD viewId, WORD fieldType,
            const char* text) {
    RdbCommand* block = Begin(accid, opcode, tagIndex, viewId);
    block->fieldType = fieldType;
    PutMessage(block, text);
    return Send(block);
}

}  // namespace

int RdbSetInteger(AccessRecord* accid, WORD tagIndex, WORD viewId, double value) {
    return SetNumber(accid, kRdbSetInteger, tagIndex, viewId, 0, value);
}

int RdbSetReal(AccessRecord* accid, WORD tagIndex, WORD viewId, double value) {
    return SetNumber(accid, kRdbSetReal, tagIndex, viewId, 0, value);
}

int RdbSetDiscrete(AccessRecord* accid, WORD tagIndex, WORD viewId, BYTE value) {
    return SetByte(accid, kRdbSetDiscrete, tagIndex, viewId, 0, value);
}

int RdbSetMessage(AccessRecord* accid, WORD tagIndex, WORD viewId, const char* text) {
    return SetText(accid, kRdbSetMessage, tagIndex, viewId, 0, text);
}

int RdbSetFieldDiscrete(AccessRecord* accid, WORD tagIndex, WORD viewId, WORD fieldType,
                        BYTE value) {
    return SetByte(accid, kRdbSetFieldDiscrete, tagIndex, viewId, fieldType, value);
}

int RdbSetFieldInteger(AccessRecord* accid, WORD tagIndex, WORD viewId, WORD fieldType,
                       double value) {
    return SetNumber(accid, kRdbSetFieldInteger, tagIndex, viewId, fieldType, value);
}

int RdbSetFieldReal(AccessRecord* accid, WORD tagIndex, WORD viewId, WORD fieldType, double value) {
    return SetNumber(accid, kRdbSetFieldReal, tagIndex, viewId, fieldType, value);
}

int RdbSetFieldMessage(AccessRecord* accid, WORD tagIndex, WORD viewId, WORD fieldType,
                       const char* text) {
    return SetText(accid, kRdbSetFieldMessage, tagIndex, viewId, fieldType, text);
}

int RdbAckRemote(AccessRecord* accid, WORD tagIndex, WORD viewId, const char* text) {
    RdbCommand* block = Begin(accid, kRdbAckRemote, tagIndex, viewId);
    block->fieldType = 0;
    /* The characters, then zeros to the end of the field; a text that fills
     * the field leaves no terminator, which the runtime expects. */
    size_t i = 0;
    if (text != nullptr) {
        for (; i < static_cast<size_t>(kRdbAckTextSize) && text[i] != '\0'; ++i) {
            block->value[i] = static_cast<uint8_t>(text[i]);
        }
    }
    memset(block->value + i, 0, kRdbAckTextSize - i);
    return Send(block);
}

int RdbAlmBufAddEntry(AccessRecord* accid, WORD tagIndex, WORD viewId, DWORD entryValue,
                      DWORD entryExtra) {
    RdbCommand* block = Begin(accid, kRdbAlmBufAddEntry, tagIndex, viewId);
    memcpy(block->value, &entryValue, sizeof entryValue);
    memcpy(block->value + (kRdbEntryExtraOffset - kRdbValueOffset), &entryExtra, sizeof entryExtra);
    return Send(block);
}

int RdbCommandCheck(const RdbCommand* block) {
    if (block->processed != 0) {
        return 1;
    }
    DebugError("DBG: RDB Command %02X not processed ... Ostrel shutdown? old version of Ostrel?",
               static_cast<unsigned>(block->opcode));
    return 0;
}

void RdbCommandRefused(AccessRecord* accid) {
    if (accid != nullptr) {
        static_cast<RdbCommand*>(accid->rdbCmd)->processed = 0;
    }
}

}  // namespace vesk

/* The block keeps the runtime's mark of the last command until the next one
 * is sent or refused, so the mark is the answer. It does not test the OK
 * flag: a command processed just before the runtime went down was
 * processed. */
extern "C" BOOL WINAPI VeskLastCommandProcessed(ACCID accid) {
    if (accid == nullptr) {
        return 0;
    }
    return static_cast<const vesk::RdbCommand*>(accid->rdbCmd)->processed != 0 ? 1 : 0;
}
