/*
 * This file contains the guard of the machine-wide ACCID list. Opens,
 * shutdowns and the relay's walk change or read the list, its count, the
 * command heap and the records' links with plain loads and stores, from any
 * process; each holds the one machine-wide lock (sys::LockAccidList) from
 * its first look at the list to its last change, so none of them ever sees
 * another half done.
 *
 * Why this cannot deadlock. It is the only lock the library takes, so there
 * is no order of locks to get wrong (the Win32 binding keeps its table of
 * watched processes under a lock of its own, which is taken last and held
 * only while it answers); a holder takes it again only on its own
 * thread, which the lock allows. No holder ever waits for another thread:
 * while it holds the lock it makes only calls that return on their own
 * (the heap library, HALSPT's availability, attach, detach and not-OK
 * registration, creating and destroying its own thread's window, posting,
 * asking whether a process still runs, which an open and a shutdown ask
 * before they take the lock for their work), never sends a message to another
 * thread and never runs a message loop.
 *
 * Why no process can stall the others. Anyone who may wait on the lock may
 * also hold it, so a foreign process can. No one waits for it longer than
 * kAccidListWaitMs: an open that cannot get it fails, a shutdown finishes
 * what belongs to its own thread and leaves the rest to the next holder
 * (accesses.cpp), and the relay waits a few milliseconds at a time and
 * tries again from its window's timer (relay.cpp), so the window that the
 * runtime talks to keeps answering. A holder that dies gives the lock up to the next waiter,
 * which first puts right whatever the dead holder left half done.
 */
#ifndef VESK_DATABASE_LIST_LOCK_H
#define VESK_DATABASE_LIST_LOCK_H

#include "platform/system.h"

namespace vesk {

/* The longest any open or shutdown waits for the lock; the public header
 * gives it as VESK_LOCK_WAIT_MS. */
constexpr DWORD kAccidListWaitMs = 5000;

class AccidListGuard {
public:
    explicit AccidListGuard(DWORD waitMs = kAccidListWaitMs)
        : result_(sys::LockAccidList(waitMs)) {}
    ~AccidListGuard() {
        if (held()) sys::UnlockAccidList();
    }
    AccidListGuard(const AccidListGuard&) = delete;
    AccidListGuard& operator=(const AccidListGuard&) = delete;

    bool held() const { return result_ == sys::LockResult::kTaken; }
    sys::LockResult result() const { return result_; }

private:
    sys::LockResult result_;
};

}  // namespace vesk

#endif
