// The per-host semaphore that other programs of the platform share to drive the same units.
#include <sys/sem.h>
#include <syslog.h>

#include <cerrno>

#include "terv_ebox.h"
#include "tlibc_err.h"
#include "tlibc_sys_sem.h"

namespace {

// Guards a host's units against other programs with a System V semaphore: Wait and Signal both
// take one shared step, which looks up the semaphore id on first use and keeps it in the handle.
constexpr key_t kSemKeyBase = 0x10953726;

int SemStep(EBOX_HANDLE *h, short step)
{
    if (h == nullptr) return 0;
    if (h->semId < 0 && !TERVEBox3xxxSemGet(h, &h->semId)) {
        syslog(LOG_ERR, "%s:%d TERVEBox3xxxSemGet fail\n", TLIBC_SRC_FILE, __LINE__);
        return 0;
    }
    // SEM_UNDO has the kernel reverse the step when the process exits, so a holder that dies does
    // not block the others.
    struct sembuf op = {0, step, SEM_UNDO};
    while (semop(h->semId, &op, 1) != 0) {
        if (errno == EINTR) continue;
        syslog(LOG_ERR, "%s:%d semop fail semid %d errno %d\n", TLIBC_SRC_FILE, __LINE__, h->semId, errno);
        return 0;
    }
    return 1;
}

}  // namespace

int TERVEBox3xxxSemGet(EBOX_HANDLE *h, int *pSemId)
{
    if (h == nullptr || pSemId == nullptr) return 0;
    const int id = tlibc::SystemSemGet(kSemKeyBase + h->hostNo);
    if (id < 0) return 0;
    *pSemId = id;
    return 1;
}

int TERVEBox3xxxWait(EBOX_HANDLE *h)
{
    return SemStep(h, -1);
}

int TERVEBox3xxxSignal(EBOX_HANDLE *h)
{
    return SemStep(h, 1);
}
