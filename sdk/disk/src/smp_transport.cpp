// The route of SMP requests: the system's initiator through the SAS adapter, or a model.
#include "terv_smp_transport.h"

#include <scsi/smp_lib.h>

#include <cstring>
#include <utility>

namespace terv_disk::smp {
namespace {

// What an initiator of the system's own transport is.
struct LibInitiator {
    smp_target_obj tobj{};
};

Initiator *LibOpen(const char *device, const char *iface, uint64_t sasAddress)
{
    auto *initiator = new LibInitiator;
    if (smp_initiator_open(device, 0, iface, sasAddress, &initiator->tobj, 0) != 0) {
        delete initiator;
        return nullptr;
    }
    // Callers hold the object as an opaque handle; LibSend and LibClose cast it back, so they must
    // be given handles that came from here.
    return reinterpret_cast<Initiator *>(initiator);
}

int LibSend(Initiator *initiator, const unsigned char *req, int reqLen, unsigned char *resp, int respMax, Reply *reply)
{
    smp_req_resp rr;
    memset(&rr, 0, sizeof rr);
    rr.request_len = reqLen;
    rr.request = const_cast<unsigned char *>(req);
    rr.max_response_len = respMax;
    rr.response = resp;
    int res = smp_send_req(&reinterpret_cast<LibInitiator *>(initiator)->tobj, &rr, 0);
    // The reply is filled in even when the send failed; the caller has to look at the returned
    // result first.
    reply->actLen = rr.act_response_len;
    reply->transportErr = rr.transport_err;
    return res;
}

void LibClose(Initiator *initiator)
{
    auto *lib = reinterpret_cast<LibInitiator *>(initiator);
    smp_initiator_close(&lib->tobj);
    delete lib;
}

const Transport kLib = {LibOpen, LibSend, LibClose};
const Transport *gTransport = nullptr;

}  // namespace

const Transport &CurrentTransport()
{
    // Looked up anew at each call, so a caller should keep one reference from open to close, or a
    // handle could reach another transport's functions.
    return gTransport != nullptr ? *gTransport : kLib;
}

const Transport *SetTransport(const Transport *transport)
{
    // Returns the previous transport so that it can be put back; null selects the system's own.
    // The pointer is kept, so the object must outlive its use.
    return std::exchange(gTransport, transport);
}

}  // namespace terv_disk::smp
