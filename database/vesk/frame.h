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

/* The timers of the library's hidden windows: the watch that every one
 * runs while it lives, which hands the not-OK registration on when the
 * registered window's process is gone, and the relay's retry, which runs
 * only while a relay waits for the lock (relay.cpp). */
constexpr WPARAM kWatchTimer = 0x5646;
constexpr UINT kWatchMs = 1000;
constexpr WPARAM kRelayRetryTimer = 0x5645;
constexpr UINT kRelayRetryMs = 100;
}  // namespace vesk

#endif
