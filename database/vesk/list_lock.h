/*
 * This file contains the guard of the machine-wide ACCID list. Opens,
 * shutdowns and the relay's walk change or read the list, its count, the
 * command heap and the records' links with plain loads and stores, from any
 * process; each holds the one machine-wide lock (sys::LockAccidList) from
 * its first look at the list to its last change, so none of them ever sees
 * another half done.
 *
 * Why this cannot deadlock. It is the only lock the library takes, so there
 * is no order of locks to get wrong; a holder takes it again only on its own
 * thread (VeskShutdownAllAssociated calls VeskShutdown), which the lock
 * allows. The relay runs on the thread that owns the registered window and
 * waits on nothing but this lock. No holder ever waits for another thread:
 * while it holds the lock it makes only calls that return on their own
 * (the heap library, HALSPT's availability, attach, detach and not-OK
 * registration, creating and destroying its own thread's window, posting),
 * never sends a message to another thread and never runs a message loop.
 * So a thread waiting for the lock, which dispatches nothing meanwhile,
 * waits only for a holder that is certain to finish; and a runtime that
 * sends the not-OK message to the registered window while that window's
 * thread waits for the lock is answered once the holder is done. A holder
 * that dies gives the lock up to the next waiter.
 */
#ifndef VESK_DATABASE_LIST_LOCK_H
#define VESK_DATABASE_LIST_LOCK_H

#include "platform/system.h"

namespace vesk {

class AccidListGuard {
public:
    AccidListGuard() { sys::LockAccidList(); }
    ~AccidListGuard() { sys::UnlockAccidList(); }
    AccidListGuard(const AccidListGuard&) = delete;
    AccidListGuard& operator=(const AccidListGuard&) = delete;
};

}  // namespace vesk

#endif
