/*
 * This file contains a small client of VESK.dll, built against the
 * installed SDK: it opens an access for a hidden window of its own, reads a
 * real tag, writes a limit of it and reads the limit back, and shuts down.
 *
 *   vesk-example [TAG]        (default Pump1)
 *
 * Exit code 0 when the limit read back is the value written, 1 when the
 * runtime is not available, 2 when the tag does not resolve or the value
 * does not come back.
 */
#include <stdio.h>
#include <string.h>
#include <vesk.h>

static LRESULT CALLBACK ClientProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

/* Dispatches what is waiting, so the library's hidden window sees its messages. */
static void Pump(void) {
    MSG msg;
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

int main(int argc, char** argv) {
    const char* tag = argc > 1 ? argv[1] : "Pump1";
    char limitName[128];
    WNDCLASSA windowClass;
    HWND window;
    ACCID accid;
    HPT value, limit;
    int code = 0;

    if (strlen(tag) > sizeof limitName - sizeof ".HiLimit") {
        fprintf(stderr, "vesk-example: tag name too long\n");
        return 2;
    }
    memset(&windowClass, 0, sizeof windowClass);
    windowClass.lpfnWndProc = ClientProc;
    windowClass.hInstance = GetModuleHandleA(NULL);
    windowClass.lpszClassName = "VeskExampleClient";
    RegisterClassA(&windowClass);
    window = CreateWindowExA(0, "VeskExampleClient", "vesk example", WS_POPUP, CW_USEDEFAULT,
                             CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, NULL, NULL,
                             windowClass.hInstance, NULL);

    printf("library %s\n", VeskVersion());
    accid = VeskInit(window, 0);
    if (accid == NULL) {
        fprintf(stderr, "vesk-example: runtime not available\n");
        return 1;
    }
    snprintf(limitName, sizeof limitName, "%s.HiLimit", tag);
    value = VeskHandleCreate(accid, tag);
    limit = VeskHandleCreate(accid, limitName);
    if (value == NULL || limit == NULL) {
        fprintf(stderr, "vesk-example: %s does not resolve\n", value == NULL ? tag : limitName);
        code = 2;
    } else {
        float readBack;
        printf("%s = %g (quality 0x%04X)\n", tag, VeskReadA(accid, value),
               VeskGetQuality(accid, value));
        printf("%s was %g\n", limitName, VeskReadA(accid, limit));
        VeskWriteR(accid, limit, 42.5f);
        /* The write returns 1 once sent; whether it arrived is asked apart. */
        if (!VeskLastCommandProcessed(accid)) {
            fprintf(stderr, "vesk-example: the write was not processed\n");
            code = 2;
        }
        readBack = VeskReadR(accid, limit);
        printf("%s is now %g\n", limitName, readBack);
        if (readBack != 42.5f) code = 2;
    }
    Pump();
    VeskShutdown(accid);
    DestroyWindow(window);
    return code;
}
