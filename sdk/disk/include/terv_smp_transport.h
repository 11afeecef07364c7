// The way SMP requests reach a SAS expander. The system's own transport opens
// an initiator through the SAS adapter's control device; a test installs a
// model of the expanders in its place.
#pragma once

#include <cstdint>
#include <memory>

namespace tervdisk::smp {

struct Reply {
    int actLen = -1;       // response bytes read, -1 when not known
    int transportErr = 0;  // 0 when the transport did not fail
};

// An open initiator for one expander; closed when destroyed.
class Initiator {
public:
    virtual ~Initiator() = default;
    // 0 when the request went out and the answer (up to respMax bytes) is in
    // resp; otherwise the transport's error result.
    virtual int Send(const unsigned char *req, int reqLen, unsigned char *resp, int respMax, Reply &reply) = 0;
};

class Transport {
public:
    virtual ~Transport() = default;
    // Null when no initiator can be opened for the address.
    virtual std::unique_ptr<Initiator> Open(const char *device, const char *iface, uint64_t sasAddress) = 0;
};

// The transport in use, and its replacement (null: the system's own again).
// Returns the one it replaces.
Transport &CurrentTransport();
Transport *SetTransport(Transport *transport);

}  // namespace tervdisk::smp
