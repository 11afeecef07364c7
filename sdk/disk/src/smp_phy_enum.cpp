// The phys of a SAS expander, listed over SMP with DISCOVER LIST.
#include <scsi/smp_lib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "terv_enclosure.h"
#include "terv_smp_transport.h"
#include "tlibc_check.h"

namespace {

// Sends one DISCOVER LIST request to the expander at a SAS address and turns the descriptors of
// the answer into a linked list of phys. The enumerator empties the caller's list, tries to create
// the adapter node, has the request sent and judged, and then walks the response as far as its
// usable length allows. The list is heap memory that the caller owns and gives back through the
// freeing function at the end.
constexpr const char *kAdapterNode = "/dev/mpt2ctl";
constexpr int kResponseMax = 1024;
constexpr int kDescriptorsAt = 48;
constexpr int kDescriptorSize = 24;
constexpr int kPhyVacant = 0x10;
constexpr int kPhyNotExist = 0x16;

int Failed()
{
    TLIBC_ERR_SET(TLIBC_ERR_IO);
    return -1;
}

// Sends DISCOVER LIST from phy 0 and judges the answer; its usable length in
// bytes, or -1 after the reason was written to standard error.
int DiscoverList(uint64_t sasAddress, unsigned char *resp)
{
    const terv_disk::smp::Transport &transport = terv_disk::smp::CurrentTransport();
    terv_disk::smp::Initiator *initiator = transport.open(kAdapterNode, "mpt", sasAddress);
    if (initiator == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    // The 6 is the request length in 4-byte words: a 4-byte header, 6 * 4 = 24 bytes of content
    // and the 4 CRC bytes, which it leaves out, make up the 32.
    unsigned char req[32] = {SMP_FRAME_TYPE_REQ, SMP_FN_DISCOVER_LIST, 0xFE, 6};
    req[8] = 0;   // starting phy
    // The full answer must fit the response buffer: 48 + 40 * 24 = 1008 bytes, below kResponseMax.
    req[9] = 40;  // most descriptors
    req[10] = 0;  // all phys
    req[11] = 1;  // short descriptors
    terv_disk::smp::Reply reply;
    int res = transport.send(initiator, req, sizeof req, resp, kResponseMax, &reply);
    // Closed before the result is judged, so that the error returns below have nothing to release.
    transport.close(initiator);

    if (res != 0) {
        fprintf(stderr, "smp_send_req failed, res=%d\n", res);
        fprintf(stderr, "    try adding '-v' option for more debug\n");
        return Failed();
    }
    if (reply.transportErr != 0) {
        fprintf(stderr, "smp_send_req transport_error=%d\n", reply.transportErr);
        return Failed();
    }
    // A negative actLen means that the transport does not know the length, so this check and the
    // clamp below pass it over.
    if (reply.actLen >= 0 && reply.actLen < 4) {
        fprintf(stderr, "response too short, len=%d\n", reply.actLen);
        return Failed();
    }
    // The length counts 4-byte words after the header: 18 gives 4 + 18 * 4 = 76 bytes, room for
    // one descriptor (48 + 24 = 72).
    int len = resp[3];
    if (len == 0 && resp[2] == 0) {
        len = smp_get_func_def_resp_len(resp[1]);
        if (len < 0) len = 0;
    }
    len = 4 + len * 4;
    if (reply.actLen >= 0 && len > reply.actLen) len = reply.actLen;
    if (len > kResponseMax) len = kResponseMax;
    if (resp[0] != SMP_FRAME_TYPE_RESP) {
        fprintf(stderr, "expected SMP frame response type, got=0x%x\n", resp[0]);
        return Failed();
    }
    if (resp[1] != req[1]) {
        fprintf(stderr, "Expected function code=0x%x, got=0x%x\n", req[1], resp[1]);
        return Failed();
    }
    if (resp[2] != 0) {
        if (resp[2] != kPhyVacant) {
            char text[256];
            fprintf(stderr, "Discover list result: %s\n", smp_get_func_res_str(resp[2], sizeof text, text));
        }
        return Failed();
    }
    return len;
}

}  // namespace

int TERVSMPExpanderPhyEnum(uint64_t sasAddress, SMP_PHY_INFO **ppList)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != ppList) || !TLIBC_ARG_CHECK(0 != sasAddress)) return -1;
    *ppList = nullptr;
    mknod(kAdapterNode, S_IFCHR | 0644, makedev(10, 221));
    unsigned char resp[kResponseMax] = {};
    int len = DiscoverList(sasAddress, resp);
    if (len < 0) return -1;

    SMP_PHY_INFO **tail = ppList;
    // The count in the header is the expander's word: walk only what was read.
    for (int i = 0; i < resp[9] && kDescriptorsAt + (i + 1) * kDescriptorSize <= len; ++i) {
        // With len at 100 the walk takes the descriptors ending at 72 and 96 and stops before the
        // one that would end at 120.
        const unsigned char *d = resp + kDescriptorsAt + i * kDescriptorSize;
        if (d[1] == kPhyVacant || d[1] == kPhyNotExist || d[6] == 0x80) continue;
        auto *phy = static_cast<SMP_PHY_INFO *>(calloc(1, sizeof(SMP_PHY_INFO)));
        if (phy == nullptr) {
            TERVSMPPhyListFree(*ppList);
            *ppList = nullptr;
            TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
            return -1;
        }
        // The index is the descriptor's place in the response, so skipped descriptors leave gaps:
        // with the second one vacant the list runs 0, 2, 3.
        phy->phyIdx = i;
        phy->deviceType = (d[2] >> 4) & 0x7;
        phy->attachedPhy = d[10];
        for (int b = 12; b < 20; ++b) phy->sasAddress = phy->sasAddress << 8 | d[b];
        *tail = phy;
        // The tail is the pointer to fill next, which keeps descriptor order; calloc has already
        // ended the list with a null next.
        tail = &phy->next;
    }
    return 0;
}

int TERVSMPPhyListFree(SMP_PHY_INFO *pList)
{
    // An enumeration that finds no phy succeeds with a null list, and freeing that list gives -1.
    if (pList == nullptr) return -1;
    while (pList != nullptr) {
        SMP_PHY_INFO *next = pList->next;
        free(pList);
        pList = next;
    }
    return 0;
}
