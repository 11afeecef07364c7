#include "terv_smp_transport.h"

#include <scsi/smp_lib.h>

#include <cstring>

namespace tervdisk::smp {
namespace {

class LibInitiator : public Initiator {
public:
    ~LibInitiator() override
    {
        if (opened_) smp_initiator_close(&tobj_);
    }
    bool Open(const char *device, const char *iface, uint64_t sasAddress)
    {
        opened_ = smp_initiator_open(device, 0, iface, sasAddress, &tobj_, 0) == 0;
        return opened_;
    }

    int Send(const unsigned char *req, int reqLen, unsigned char *resp, int respMax, Reply &reply) override
    {
        smp_req_resp rr;
        memset(&rr, 0, sizeof rr);
        rr.request_len = reqLen;
        rr.request = const_cast<unsigned char *>(req);
        rr.max_response_len = respMax;
        rr.response = resp;
        int res = smp_send_req(&tobj_, &rr, 0);
        reply.actLen = rr.act_response_len;
        reply.transportErr = rr.transport_err;
        return res;
    }

private:
    smp_target_obj tobj_{};
    bool opened_ = false;
};

class LibTransport : public Transport {
public:
    std::unique_ptr<Initiator> Open(const char *device, const char *iface, uint64_t sasAddress) override
    {
        auto initiator = std::make_unique<LibInitiator>();
        if (!initiator->Open(device, iface, sasAddress)) return nullptr;
        return initiator;
    }
};

LibTransport gLibTransport;
Transport *gTransport = &gLibTransport;

}  // namespace

Transport &CurrentTransport()
{
    return *gTransport;
}

Transport *SetTransport(Transport *transport)
{
    Transport *old = gTransport;
    gTransport = transport != nullptr ? transport : &gLibTransport;
    return old;
}

}  // namespace tervdisk::smp
