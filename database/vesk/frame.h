/*
 * The library frame: the loader's entry point, which host tests call
 * directly to play loading and unloading the library in a process.
 */
#ifndef VESK_DATABASE_FRAME_H
#define VESK_DATABASE_FRAME_H

#include "platform/process.h" /* DllMain */
#include "platform/types.h"

namespace vesk {
constexpr const char kWindowClassName[] = "Vesk";
constexpr const char kNotOkMessageName[] = "rdbNotOkMsg";
constexpr const char kCommandMessageName[] = "rdbCmdMsg";
constexpr UINT kVersionStringId = 1;
}  // namespace vesk

#endif
