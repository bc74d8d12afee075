/*
 * This file contains the alarm-buffer entries and remote acknowledgements,
 * plain and View. Any point will do: only its tag travels with the command.
 * In the View forms the view number comes third, right after the handle.
 */
#include "catalogue/command_block.h"
#include "database/vesk/access.h"
#include "database/vesk/commands.h"
#include "database/vesk/point.h"
#include "vesk.h"

using namespace vesk;

extern "C" int WINAPI VeskViewAlmBufAddEntry(ACCID accid, HPT hpt, int viewId, DWORD entryValue,
                                             DWORD entryExtra) {
    if (!Usable(accid, hpt)) {
        RdbCommandRefused(accid);
        return 0;
    }
    RdbAlmBufAddEntry(accid, hpt->tagIndex, static_cast<WORD>(viewId), entryValue, entryExtra);
    return 1;
}

extern "C" int WINAPI VeskAlmBufAddEntry(ACCID accid, HPT hpt, DWORD entryValue, DWORD entryExtra) {
    return VeskViewAlmBufAddEntry(accid, hpt, kDefaultViewId, entryValue, entryExtra);
}

/* The last word is part of the calling convention clients use and has no
 * meaning here. */
extern "C" int WINAPI VeskViewAckRemote(ACCID accid, HPT hpt, int viewId, const char* text,
                                        DWORD /*unused*/) {
    if (!Usable(accid, hpt)) {
        RdbCommandRefused(accid);
        return 0;
    }
    RdbAckRemote(accid, hpt->tagIndex, static_cast<WORD>(viewId), text);
    return 1;
}

extern "C" int WINAPI VeskAckRemote(ACCID accid, HPT hpt, const char* text, DWORD unused) {
    return VeskViewAckRemote(accid, hpt, kDefaultViewId, text, unused);
}
