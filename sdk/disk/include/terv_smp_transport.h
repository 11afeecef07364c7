// The way SMP requests reach a SAS expander. The system's own transport opens
// an initiator through the SAS adapter's control device; a test installs a
// model of the expanders in its place.
#pragma once

#include <cstdint>

namespace terv_disk::smp {

struct Reply {
    int actLen = -1;       // response bytes read, -1 when not known
    int transportErr = 0;  // 0 when the transport did not fail
};

// An open initiator for one expander, known only to the transport that
// opened it.
struct Initiator;

struct Transport {
    // Null when no initiator can be opened for the address.
    Initiator *(*open)(const char *device, const char *iface, uint64_t sasAddress);
    // 0 when the request went out and the answer (up to respMax bytes) is in
    // resp; otherwise the transport's error result.
    int (*send)(Initiator *initiator, const unsigned char *req, int reqLen, unsigned char *resp, int respMax,
                Reply *reply);
    // Closes what open gave.
    void (*close)(Initiator *initiator);
};

// The transport in use, and its replacement (null: the system's own again),
// which the caller keeps alive while installed. Returns the one it replaces
// (null when it was the system's own).
const Transport &CurrentTransport();
const Transport *SetTransport(const Transport *transport);

}  // namespace terv_disk::smp
