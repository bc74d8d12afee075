/*
 * The library frame: the loader's entry point, which host tests call
 * directly to play loading and unloading the library in a process.
 */
#ifndef VESK_DATABASE_FRAME_H
#define VESK_DATABASE_FRAME_H

#include "platform/types.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

namespace vesk {
constexpr const char kWindowClassName[] = "Vesk";
constexpr const char kNotOkMessageName[] = "rdbNotOkMsg";
constexpr const char kCommandMessageName[] = "rdbCmdMsg";
constexpr UINT kVersionStringId = 1;
}  // namespace vesk

#endif
