/*
 * This file contains qfheap-report.exe: it lists what the shared QFHEAP
 * arena still holds (heaps and blocks, with the file and line each was
 * taken at). With --expect-empty it exits 1 when any heap or block is left
 * or a call was refused, so a script can check that a run gave everything
 * back. The arena exists only while some process has it mapped; run this
 * while the processes in question are still alive.
 */
#include "testbed/qfheap/qfheap_report.h"

#include <stdio.h>
#include <string.h>

#include <vector>

int main(int argc, char** argv) {
    bool expectEmpty = false;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--expect-empty") == 0) {
            expectEmpty = true;
        } else {
            fprintf(stderr, "usage: qfheap-report [--expect-empty]\n");
            return 2;
        }
    }
    QfHeapStats stats;
    QfHeapGetStats(&stats);
    if (!stats.mapped) {
        fprintf(stderr, "qfheap-report: the arena is not mapped: %s\n", stats.mapError);
        return 2;
    }
    std::vector<char> listing(1u << 20);
    QfHeapReportLive(listing.data(), static_cast<DWORD>(listing.size()));
    fputs(listing.data(), stdout);
    printf("free %lu bytes, largest block to be had %lu bytes\n", stats.bytesFree,
           stats.largestFree);
    if (expectEmpty && (stats.heapCount || stats.blockCount || stats.badCalls)) return 1;
    return 0;
}
