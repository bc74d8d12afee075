/*
 * This file contains the smaller helpers of the Wine tests: temporary
 * files, finding lines in output, the heap library's report, and a window that keeps the messages
 * it is sent. The processes and the simulator are in process.h and simulator.h.
 */
#ifndef VESK_TESTBED_TESTS_SUPPORT_UTIL_H
#define VESK_TESTBED_TESTS_SUPPORT_UTIL_H

#include <windows.h>

#include <string>
#include <vector>

#include "testbed/qfheap/qfheap_report.h"

namespace testbed {

/* Writes `text` to a new file in the temporary directory; returns its path. */
std::string WriteTempFile(const std::string& stem, const std::string& text);

/* The whole of a file, or empty; a file another process still writes
 * can be read. */
std::string ReadWholeFile(const std::string& path);

/* True when `text` contains `part`. */
bool Contains(const std::string& text, const std::string& part);

/* The first of `lines` that contains `part`, or empty. */
std::string LineWith(const std::vector<std::string>& lines, const std::string& part);

/* The testbed heap library's counters, and its listing of the blocks
 * still allocated, from the QFHEAP.dll loaded into this process (zero
 * counters and "(no listing)" when none is loaded). */
QfHeapStats HeapStats();
std::string LiveListing();

/* A hidden window of this thread that keeps the messages it is sent. */
class MessageWindow {
public:
    MessageWindow();
    ~MessageWindow();
    HWND hwnd() const { return hwnd_; }

    struct Received {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };

    /* Dispatches what is queued for this thread now and returns the
     * messages of number `message` that arrived, oldest first. */
    std::vector<Received> Take(UINT message);

private:
    HWND hwnd_;
};

}  // namespace testbed

#endif
