// Expansion-unit GPIO reads and writes through a handle, under the unit's semaphore when asked.
#include <syslog.h>

#include "ebox_ops.h"
#include "terv_ebox_gpio_io.h"
#include "tlibc_err.h"

// The bare write beneath the chip operations. It takes no lock, because those may send several
// words in a row that must stay under one hold of the semaphore.
int TERVEBoxGpioAttrWrite(EBOX_HANDLE *h, unsigned value)
{
    if (h == nullptr) return 0;
    return terv_disk::ebox_io::GpioWrite(h->gpioPath, value);
}

namespace {

// Runs the access between the handle's Wait and Signal when asked to.
template <typename Access>
int Locked(EBOX_HANDLE *h, int lock, const char *file, Access access)
{
    // Callers that already hold the semaphore pass 0, as it is not recursive. A handle without a
    // Wait slot runs unlocked.
    if (lock && h->ops.Wait != nullptr && !h->ops.Wait(h)) {
        syslog(LOG_ERR, "%s:%d Wait fail", file, __LINE__);
        return 0;
    }
    int rc = access();
    // The access is done by now, so a failed release is logged and the answer stands.
    if (lock && h->ops.Signal != nullptr && !h->ops.Signal(h)) {
        syslog(LOG_ERR, "%s:%d Signal fail", file, __LINE__);
    }
    return rc;
}

}  // namespace

int TERVEBoxGpioInfoGet(unsigned reg, EBOX_HANDLE *h, unsigned *value, int lock)
{
    if (h == nullptr || value == nullptr || reg == 0) return 0;
    return Locked(h, lock, TLIBC_SRC_FILE, [&] {
        // A missing ReadGpio slot counts as a failed read.
        if (h->ops.ReadGpio == nullptr || !h->ops.ReadGpio(h, reg, value)) {
            syslog(LOG_ERR, "%s:%d Read GPIO fail", TLIBC_SRC_FILE, __LINE__);
            return 0;
        }
        return 1;
    });
}

int TERVEBoxGpioInfoSet(EBOX_HANDLE *h, unsigned value, int lock)
{
    if (h == nullptr) return 0;
    return Locked(h, lock, TLIBC_SRC_FILE, [&] {
        // The word is passed on as it is; for the 9705 family it must already hold the register
        // address.
        if (h->ops.WriteGpio == nullptr || !h->ops.WriteGpio(h, value)) {
            syslog(LOG_ERR, "%s:%d Write GPIO fail", TLIBC_SRC_FILE, __LINE__);
            return 0;
        }
        return 1;
    });
}
