/*
 * What a binding needs of the library to play the loader: the entry point
 * the loader calls, and the library's per-process state as a block of bytes
 * the binding keeps for each process it plays. The library defines these;
 * the binding knows nothing of what lies in the block.
 *
 * On Windows the loader calls DllMain and gives each process its own copy
 * of the library's data, so the Win32 binding calls none of this. The host
 * binding runs several simulated processes in one: it keeps one zeroed
 * block of ProcessStateBytes() per simulated process and hands the current
 * one to UseProcessState.
 */
#ifndef VESK_PLATFORM_PROCESS_H
#define VESK_PLATFORM_PROCESS_H

#include <stddef.h>

#include "platform/types.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

namespace vesk {
namespace loader {

/* The size of the library's per-process state. */
size_t ProcessStateBytes();

/* Makes `block` (ProcessStateBytes() bytes, zeroed when the process begins,
 * aligned as operator new aligns) the calling process's state until the
 * next call. */
void UseProcessState(void* block);

}  // namespace loader
}  // namespace vesk

#endif
