/*
 * This file contains a point's timestamp and quality. Both belong to the
 * point's tag: a handle of a field gives its tag's. HALSPT gives the time
 * as local calendar time; the caller gets it as a UTC file time, converted
 * with the zone offset in effect at the call.
 */
// clang-format off: the public header, first (word_results.h)
#include "database/vesk/word_results.h"
// clang-format on

#include "database/vesk/access.h"
#include "database/vesk/point.h"
#include "platform/halspt.h"
#include "platform/system.h"

using namespace vesk;

/* The caller's time is cleared before anything else, so every result of 0
 * comes with a time of 0. A null `time` has nowhere to go and gives 0. */
extern "C" BOOL WINAPI VeskGetTime(ACCID accid, HPT hpt, FILETIME* time) {
    if (time == nullptr) {
        return FALSE;
    }
    time->dwLowDateTime = 0;
    time->dwHighDateTime = 0;
    if (!Usable(accid, hpt)) {
        return FALSE;
    }
    SYSTEMTIME stamp{};
    HalReadTime(hpt->tagIndex, &stamp);
    if (stamp.wYear == 0) {
        return FALSE; /* the point has no time */
    }
    FILETIME local{};
    FILETIME utc{};
    if (!sys::SystemTimeToFileTime(&stamp, &local) || !sys::LocalFileTimeToFileTime(&local, &utc)) {
        return FALSE;
    }
    *time = utc;
    return TRUE;
}

/* A 16-bit result, zero-extended (word_results.h). */
extern "C" DWORD WINAPI VeskGetQuality(ACCID accid, HPT hpt) {
    if (!Usable(accid, hpt)) {
        return 0;
    }
    return HalReadQuality(hpt->tagIndex) & 0xFFFF;
}
