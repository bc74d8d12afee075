/*
 * This file contains relay-client.exe, the first client process of the
 * relay test under Wine (relay_wine_test.cpp runs it). It opens the first
 * ACCID on the machine for a window of its own, so its hidden window is the
 * one registered for the runtime's not-OK message, and dispatches messages
 * until told to finish; the relay therefore runs in this process. Then it
 * says what it saw and shuts its ACCID down.
 *
 *   relay-client.exe <opened-event> <finish-event>
 *
 * Output, one "key=value" line each: open, notOk (the not-OK messages its
 * own window received), ok (VeskOK after the relay), shutdown.
 */
#include <stdio.h>
#include <windows.h>

#include "not_ok_window.h"
#include "vesk.h"

namespace {

void Say(const char* key, long value) {
    printf("%s=%ld\n", key, value);
    fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fputs("usage: relay-client <opened-event> <finish-event>\n", stderr);
        return 2;
    }
    HANDLE opened = CreateEventA(nullptr, TRUE, FALSE, argv[1]);
    HANDLE finish = CreateEventA(nullptr, TRUE, FALSE, argv[2]);
    if (opened == nullptr || finish == nullptr) {
        fputs("relay-client: cannot create the events\n", stderr);
        return 2;
    }

    HWND window = MakeNotOkCountingWindow("VeskRelayClient", "relay client");
    ACCID accid = window ? VeskInit(window, 0) : nullptr;
    Say("open", accid != nullptr);
    SetEvent(opened);
    if (accid == nullptr) return 1;

    /* Dispatch until told to finish. The wait is bounded so that a test
     * that went away never leaves this process behind. */
    const DWORD kGiveUpAfterMs = 180000;
    DWORD start = GetTickCount();
    for (;;) {
        Drain();
        if (WaitForSingleObject(finish, 0) == WAIT_OBJECT_0) break;
        if (GetTickCount() - start > kGiveUpAfterMs) {
            Say("gaveUp", 1);
            break;
        }
        MsgWaitForMultipleObjects(1, &finish, FALSE, 1000, QS_ALLINPUT);
    }
    /* The relay posts to this window from this thread, so anything it
     * posted is queued by now. */
    Drain();

    Say("notOk", g_notOkCount);
    Say("ok", VeskOK(accid));
    Say("shutdown", VeskShutdown(accid));
    DestroyWindow(window);
    return 0;
}
