// The System V semaphores that root's programs share at fixed keys (the boot
// device's claim, the storage locks, the expansion units' GPIO). Any local
// user may make a set at such a key first, or change one that others may
// write: a set of another user's would let that user hold or free root's
// lock at will.
#pragma once

#include <sys/types.h>

namespace tlibc {

// Where SystemSemGet failed.
enum class SemGetFailure {
    kCreate,  // making the set
    kInit,    // giving a new set its first value
    kOpen,    // opening, checking or replacing a set that was there
};

// The id of the one-member set at the key, made with mode 0600 and the value
// 1 when there is none. A set counts only when its owner and its creator are
// root (or the caller) and no one else may use it: any other is removed,
// logged, and made anew. A set that others could change was no lock while
// they could (one may have taken it for good or given it away, and who last
// touched it tells nothing of who holds it), so it goes too: at once when its
// value shows the claim free, else once it does or claimSeconds (the longest
// a holder keeps the claim; 0: no wait) have passed, as a process of an older
// build that made such sets may hold it. Against a user
// who keeps making sets at the key this goes on for about two seconds
// (tlibc::RaceDeadline), then fails (EAGAIN) rather than use his. A set that
// counts is never removed for its value. The maker gives a new set its value
// before anyone may wait on it, and a set found before that is waited for (at
// most two seconds; one never made ready in that time was left by a maker
// that died, and is made anew). -1 with errno, and *failedAt when given.
int SystemSemGet(key_t key, SemGetFailure *failedAt = nullptr, int claimSeconds = 0);

// Takes the set's one unit with undo, waiting at most timeoutSeconds (a
// negative value: without a limit); a signal does not end the wait early.
// 0, or -1 with errno (EAGAIN once the time is out).
int SystemSemTake(int id, int timeoutSeconds);

}  // namespace tlibc
