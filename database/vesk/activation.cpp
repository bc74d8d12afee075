/*
 * This file contains activation and deactivation of point handles with the
 * runtime's tag database, under the connection of the handle's ACCID. The
 * library keeps no activation state; the tag database does.
 */
#include "database/vesk/access.h"
#include "database/vesk/point.h"
#include "platform/halspt.h"
#include "vesk.h"

namespace vesk {
namespace {

/* Notification modes. Quiet activates with code 40 while the connection's
 * notifications are held off, so the activation itself is not reported. */
constexpr int kModeQuiet = 0;
constexpr int kModeNotify = 0x28;
constexpr int kModeSendNotify = 0x29;

constexpr DWORD kCodeNotify = 0x28;
constexpr DWORD kCodeSendNotify = 0x29;

int ActivateHandle(AccessRecord* accid, PointRecord* hpt, int mode) {
    if (accid == nullptr || !accid->ok || hpt == nullptr) {
        return 0;
    }
    DWORD previousState = 0;
    if (mode == kModeQuiet) {
        previousState = HalExchangeNotifyState(accid->connId, 0);
    }
    /* Activating an active point is allowed: it is withdrawn first. */
    HalDeactivate(accid->connId, hpt->tagIndex, 0, hpt);
    DWORD code = mode == kModeSendNotify ? kCodeSendNotify : kCodeNotify;
    BOOL activated = HalActivate(accid->connId, hpt->tagIndex, 0, hpt, code);
    if (mode == kModeQuiet) {
        HalExchangeNotifyState(accid->connId, previousState);
    }
    return activated ? 1 : 0;
}

/* A handle that cannot be activated is deleted again, so the list is as
 * it was before the call. */
PointRecord* CreateAndActivate(AccessRecord* accid, const char* name, int mode) {
    if (accid == nullptr || !accid->ok) {
        return nullptr;
    }
    PointRecord* hpt = VeskHandleCreate(accid, name);
    if (hpt == nullptr) {
        return nullptr;
    }
    if (ActivateHandle(accid, hpt, mode)) {
        return hpt;
    }
    VeskHandleDelete(accid, hpt);
    return nullptr;
}

int Deactivate(AccessRecord* accid, PointRecord* hpt, bool keepRemote) {
    if (accid == nullptr || !accid->ok || hpt == nullptr) {
        return 0;
    }
    if (keepRemote) {
        HalDeactivateKeepRemote(accid->connId, hpt->tagIndex, 0, hpt);
    } else {
        HalDeactivate(accid->connId, hpt->tagIndex, 0, hpt);
    }
    return 1;
}

}  // namespace
}  // namespace vesk

using namespace vesk;

extern "C" int WINAPI VeskHandleActivate(ACCID accid, HPT hpt) {
    return ActivateHandle(accid, hpt, kModeQuiet);
}

extern "C" int WINAPI VeskHandleActivateAndNotify(ACCID accid, HPT hpt) {
    return ActivateHandle(accid, hpt, kModeNotify);
}

extern "C" int WINAPI VeskHandleActivateAndSndNotify(ACCID accid, HPT hpt) {
    return ActivateHandle(accid, hpt, kModeSendNotify);
}

extern "C" HPT WINAPI VeskActivate(ACCID accid, const char* pointName) {
    return CreateAndActivate(accid, pointName, kModeQuiet);
}

extern "C" HPT WINAPI VeskActivateAndNotify(ACCID accid, const char* pointName) {
    return CreateAndActivate(accid, pointName, kModeNotify);
}

extern "C" HPT WINAPI VeskActivateAndSendNotify(ACCID accid, const char* pointName) {
    return CreateAndActivate(accid, pointName, kModeSendNotify);
}

extern "C" int WINAPI VeskHandleDeactivate(ACCID accid, HPT hpt) {
    return Deactivate(accid, hpt, false);
}

extern "C" int WINAPI VeskDeactivate(ACCID accid, HPT hpt) {
    return VeskHandleDeactivate(accid, hpt);
}

extern "C" int WINAPI VeskHandleDeactivateNoRTagDelete(ACCID accid, HPT hpt) {
    return Deactivate(accid, hpt, true);
}
