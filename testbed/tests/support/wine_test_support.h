/*
 * This file gathers what the Wine tests and timing programs share: child
 * processes (process.h), the simulator and the testbed's instance names
 * (simulator.h), temporary files, lines of output and a window that keeps
 * its messages (util.h), and the hidden window a client hands the library
 * (window.h).
 */
#ifndef VESK_TESTBED_TESTS_SUPPORT_WINE_TEST_SUPPORT_H
#define VESK_TESTBED_TESTS_SUPPORT_WINE_TEST_SUPPORT_H

#include "testbed/tests/support/process.h"
#include "testbed/tests/support/simulator.h"
#include "testbed/tests/support/util.h"
#include "testbed/tests/support/window.h"

#endif
