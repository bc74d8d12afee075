/*
 * This file contains a client of VESK.dll built with the MSVC toolchain's
 * conventions: clang for i686-pc-windows-msvc, linked by lld-link against
 * the SDK's vesk.lib, without a C runtime (no MSVC runtime is available
 * here), so it starts at ClientMain and ends with ExitProcess. It opens an
 * access, writes a limit of a tag of examples/plant.csv, reads it back with
 * the other reads and prints what it got:
 *
 *   msvc-client [POINT]        (default Pump1.HiLimit)
 *
 * Exit code 0 when every step gave what it should, else the number of the
 * first step that did not.
 */
#include <vesk.h>

/* The compiler refers to this symbol from code that uses floating point;
 * the C runtime would define it. */
int _fltused = 0;

static void Print(const char* text) {
    DWORD length = 0;
    DWORD written = 0;
    while (text[length] != '\0') ++length;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, length, &written, 0);
}

static void PrintNumber(const char* label, unsigned long value) {
    char digits[16];
    int n = 15;
    digits[n] = '\0';
    do {
        digits[--n] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    Print(label);
    Print(digits + n);
    Print("\n");
}

static void Pump(void) {
    MSG msg;
    while (PeekMessageA(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

static int Run(const char* point) {
    HWND window;
    ACCID accid;
    HPT hpt;
    char units[32];
    WORD quality;

    Print("version ");
    Print(VeskVersion());
    Print("\n");
    window = CreateWindowExA(0, "STATIC", "msvc client", WS_POPUP, 0, 0, 1, 1, 0, 0, 0, 0);
    if (window == 0) return 1;
    accid = VeskInit(window, 0);
    if (accid == 0 || !VeskOK(accid)) return 2;
    hpt = VeskHandleCreate(accid, point);
    if (hpt == 0) return 3;
    if (VeskWriteA(accid, hpt, 42.5) != 1) return 4;
    if (VeskReadA(accid, hpt) != 42.5 || VeskReadR(accid, hpt) != 42.5f) return 5;
    PrintNumber("read back ", (unsigned long)VeskReadI(accid, hpt));
    PrintNumber("field type ", VeskGetFieldType(hpt));
    quality = VeskGetQuality(accid, hpt);
    PrintNumber("quality ", quality);
    VeskReadM(accid, VeskHandleCreate(accid, "Pump1.EngUnits"), units, sizeof units);
    Print("units ");
    Print(units);
    Print("\n");
    if (!VeskShutdown(accid)) return 6;
    DestroyWindow(window);
    Pump();
    return 0;
}

void ClientMain(void) {
    int status = Run("Pump1.HiLimit");
    PrintNumber("status ", (unsigned long)status);
    ExitProcess((UINT)status);
}
