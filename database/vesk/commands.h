/*
 * This file contains the fill-and-send operations on an ACCID's RDB command
 * block, one per opcode, and the check of the runtime's processed mark.
 *
 * Each operation writes only the bytes its opcode owns (the rest of the
 * block keeps what earlier commands left), clears `processed`, hands the
 * block to the runtime with the "rdbCmdMsg" number and returns 1 when the
 * runtime marked it processed, else reports and returns 0. The callers have
 * checked that the ACCID is not null and is OK; nothing is checked here.
 *
 * A double comes as its bits and goes into the block as they are: passed as
 * a double it could be copied through the x87 unit, which quiets a
 * signalling NaN (database/vesk/reals.h).
 */
#ifndef VESK_DATABASE_COMMANDS_H
#define VESK_DATABASE_COMMANDS_H

#include "catalogue/command_block.h"
#include "database/vesk/access.h"
#include "database/vesk/reals.h"
#include "platform/types.h"

namespace vesk {

/* Opcodes 1 to 4: the tag itself; the fieldType word is set to 0. */
int RdbSetInteger(AccessRecord* accid, WORD tagIndex, WORD viewId, RealBits value);
int RdbSetReal(AccessRecord* accid, WORD tagIndex, WORD viewId, RealBits value);
int RdbSetDiscrete(AccessRecord* accid, WORD tagIndex, WORD viewId, BYTE value);
/* A null text is sent as an empty one; more than 131 characters are cut
 * to 131 with a report. */
int RdbSetMessage(AccessRecord* accid, WORD tagIndex, WORD viewId, const char* text);

/* Opcodes 5 to 8: a field of the tag. */
int RdbSetFieldDiscrete(AccessRecord* accid, WORD tagIndex, WORD viewId, WORD fieldType,
                        BYTE value);
int RdbSetFieldInteger(AccessRecord* accid, WORD tagIndex, WORD viewId, WORD fieldType,
                       RealBits value);
int RdbSetFieldReal(AccessRecord* accid, WORD tagIndex, WORD viewId, WORD fieldType,
                    RealBits value);
int RdbSetFieldMessage(AccessRecord* accid, WORD tagIndex, WORD viewId, WORD fieldType,
                       const char* text);

/* Opcode 17: the text in a fixed 132-byte field, zero-padded, cut at 132
 * characters without a report (and then unterminated). */
int RdbAckRemote(AccessRecord* accid, WORD tagIndex, WORD viewId, const char* text);

/* Opcode 18: the two words at offsets 16 and 152; the fieldType word is left
 * as the previous command on the block left it. */
int RdbAlmBufAddEntry(AccessRecord* accid, WORD tagIndex, WORD viewId, DWORD entryValue,
                      DWORD entryExtra);

/* 1 when the block's `processed` byte is nonzero; otherwise reports the
 * opcode as not processed and returns 0. */
int RdbCommandCheck(const RdbCommand* block);

/* Called by a write that refused before anything was sent: clears the
 * block's processed mark, so that VeskLastCommandProcessed answers 0 for
 * this write and not the previous command's mark. A null ACCID has no
 * block and is passed over. */
void RdbCommandRefused(AccessRecord* accid);

}  // namespace vesk

#endif
