/*
 * This file contains the state of ostrel-sim.exe, the runtime simulator,
 * shared by its window (commands from clients, timers) and its console
 * (lines from standard input and from a script).
 */
#ifndef VESK_TESTBED_OSTREL_SIMULATOR_H
#define VESK_TESTBED_OSTREL_SIMULATOR_H

#include <stdio.h>
#include <windows.h>

#include <deque>
#include <string>
#include <vector>

#include "testbed/halspt/sim_shared.h"

namespace vesk {
namespace ostrel {

/* Private message of the simulator's window: the console reader has queued
 * input lines, or seen the end of input. It carries nothing: any process may
 * post it, and all it makes the window do is look at the reader's queue. */
constexpr UINT kConsoleInputMessage = WM_APP + 1;
constexpr UINT_PTR kSleepTimer = 1;
constexpr UINT_PTR kDownTimer = 2;
constexpr UINT_PTR kUpTimer = 3;
constexpr UINT_PTR kGeneratorTimer = 4;
constexpr UINT kGeneratorTickMs = 100;

struct Simulator {
    sim::Shared* shared = nullptr;
    HANDLE mapping = nullptr;
    tagdb::Table* table = nullptr; /* the published tag table */
    HANDLE tableMapping = nullptr;
    HANDLE mutex = nullptr;
    HANDLE readyEvent = nullptr;
    HWND window = nullptr;
    UINT commandMessage = 0;
    UINT notOkMessage = 0;
    UINT pointChangedMessage = 0;
    FILE* log = nullptr;
    FILE* changeTimes = nullptr; /* --change-times: each console set's change, stamped */

    std::vector<tagdb::Generator> generators; /* tags that change by themselves */
    ULONGLONG startTick = 0;

    std::deque<std::string> queue; /* console lines not yet run */
    bool sleeping = false;         /* a sleep holds the queue */
    bool inputEnded = false;
    bool exitOnEof = false;
    bool echoCommands = false; /* off by default: a client that never reads the pipe must not
                                  stall the simulator in the middle of a command */
    bool interactive = false;  /* standard input is a console: show a prompt */
};

extern Simulator g_sim;

/* Writes a line to standard output at once. */
void Say(const std::string& line);

/* Notes in the --change-times file, when there is one, the time now in
 * microseconds since 1970 (UTC) and the tag a console set just changed. */
void NoteChangeTime(WORD tagIndex);

/* The local time as a tag's timestamp. */
tagdb::TagTime Now();

/* Marks the database unavailable and sends the not-OK message to the
 * registered window; `Say`s what it did. */
void GoDown();
void GoUp();

/* Reports a changed tag to the clients that activated it. */
void ReportChange(WORD tagIndex);

/* Runs queued lines until the queue is empty or a sleep holds it; ends the
 * simulator when the input has ended and it was told to. */
void RunQueue();

/* Starts the thread that reads standard input into the queue. */
bool StartConsoleReader();

/* Moves what the console reader has read into the queue, and runs it. */
void TakeConsoleInput();

}  // namespace ostrel
}  // namespace vesk

#endif
