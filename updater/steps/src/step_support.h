// Small helpers shared by the migration steps' sources.
#pragma once

#include "tlibc_err.h"
#include "tlibc_szhash.h"
#include "tlibc_szlist.h"

namespace updt_steps {

// The error state as the "[0x%04X %s:%d]" of a log line takes it.
#define UPDT_STEP_ERR_ARGS TLIBCErrGet(), TLIBCErrGetFile(), TLIBCErrGetLine()

// A string hash that may move when it grows: pass &hash.p to the library.
struct SzHash {
    TLIB_SZHASH *p;
    explicit SzHash(int size) : p(TLIBCSzHashAlloc(size)) {}
    ~SzHash() { TLIBCSzHashFree(p); }
    SzHash(const SzHash &) = delete;
    SzHash &operator=(const SzHash &) = delete;
};

struct SzList {
    TLIB_SZLIST *p;
    explicit SzList(int size) : p(TLIBCSzListAlloc(size)) {}
    ~SzList() { TLIBCSzListFree(p); }
    SzList(const SzList &) = delete;
    SzList &operator=(const SzList &) = delete;
};

}  // namespace updt_steps
