/*
 * This file contains the storage of the machine-wide SharedSection on
 * Windows: the data section ".qfdata", which the linker marks shared so
 * that Windows maps the same bytes into every process that loads VESK.dll.
 * The per-process state is the library's own ordinary data.
 */
#include "catalogue/shared_section.h"

#include "platform/system.h"

namespace vesk {
namespace {

/* The "shared" attribute makes the linker set IMAGE_SCN_MEM_SHARED on the
 * section. The object is explicitly initialised so that it lands in
 * .qfdata's initialised data (all zeros when the first process loads). */
__attribute__((section(".qfdata"), shared)) SharedSection g_sharedStorage = {};

}  // namespace

/* This pointer is per process (ordinary .data): each process's loader
 * relocates it to where the DLL lies in that process. */
SharedSection* g_shared = &g_sharedStorage;

}  // namespace vesk
