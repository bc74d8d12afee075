/*
 * post-messages.exe CLASS: a foreign program that posts to every top-level
 * window of the class CLASS what any program on the desktop may post: the
 * private messages above WM_APP with parameters that look like pointers and
 * handles, the registered messages the tools listen for, WM_TIMER with a
 * procedure address, WM_CLOSE and WM_QUIT. Prints how many windows it found
 * and how many messages it posted; exits 1 when it found no window.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <stdio.h>
#include <string.h>
#include <windows.h>

namespace {

struct Search {
    const char* className;
    HWND found[16];
    int count;
};

BOOL CALLBACK Collect(HWND window, LPARAM context) {
    Search* search = reinterpret_cast<Search*>(context);
    char name[128];
    if (GetClassNameA(window, name, sizeof name) > 0 && strcmp(name, search->className) == 0 &&
        search->count < 16) {
        search->found[search->count++] = window;
    }
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: post-messages CLASS\n");
        return 2;
    }
    Search search = {argv[1], {}, 0};
    EnumWindows(Collect, reinterpret_cast<LPARAM>(&search));
    if (search.count == 0) {
        fprintf(stderr, "post-messages: no window of that class\n");
        return 1;
    }
    const LPARAM kLooksLikeAPointer[] = {0, 1, 0x10, 0x7FFE0000, static_cast<LPARAM>(0xDEADBEEF),
                                         -1};
    const UINT registered[] = {RegisterWindowMessageA("rdbNotOkMsg"),
                               RegisterWindowMessageA("VeskChange"), 0xC000, 0xFFFF};
    int posted = 0;
    for (int w = 0; w < search.count; ++w) {
        HWND window = search.found[w];
        for (UINT m = WM_APP; m < WM_APP + 64; ++m) {
            for (LPARAM p : kLooksLikeAPointer) {
                posted += PostMessageA(window, m, static_cast<WPARAM>(p), p) ? 1 : 0;
            }
        }
        for (UINT m : registered) {
            for (LPARAM p : kLooksLikeAPointer) {
                posted += PostMessageA(window, m, static_cast<WPARAM>(p), p) ? 1 : 0;
            }
        }
        for (LPARAM p : kLooksLikeAPointer) {
            posted += PostMessageA(window, WM_USER + 1, static_cast<WPARAM>(p), p) ? 1 : 0;
            posted += PostMessageA(window, WM_TIMER, 1, p) ? 1 : 0;
            posted += PostMessageA(window, WM_COPYDATA, 0, p) ? 1 : 0;
        }
        posted += PostMessageA(window, WM_CLOSE, 0, 0) ? 1 : 0;
        posted += PostMessageA(window, WM_QUIT, 0, 0) ? 1 : 0;
    }
    printf("windows %d posted %d\n", search.count, posted);
    return 0;
}
