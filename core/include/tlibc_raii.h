// Owners for the C++ sources of every subsystem: streams, directories,
// descriptors, heap blocks and the library's lists and hashes are released
// on every way out.
#pragma once

#include <dirent.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "tlibc_file_section.h"
#include "tlibc_szhash.h"
#include "tlibc_szlist.h"

namespace tlibc {

// Calls the free function of a record, list or handle. A unique_ptr holding
// none calls nothing, so a free function never sees null from an owner.
template <auto Free>
struct FreeWith {
    template <typename T>
    void operator()(T *p) const
    {
        Free(p);
    }
};

// The owner of whatever a C call hands out: released with its own free
// function on every way out.
template <typename T, auto Free>
using Owner = std::unique_ptr<T, FreeWith<Free>>;

using File = Owner<FILE, fclose>;
using Dir = Owner<DIR, closedir>;

// A block from malloc, strdup and the like (T[] for an array).
template <typename T>
using HeapPtr = Owner<T, free>;

// Hands an owner to a call that takes a T** (out, or in and out): the call
// sees what the owner holds and writes where it stands; the owner takes the
// result back at the end of the full expression, so test it on the next
// statement: `rc = Get(name, tlibc::Out(rec)); if (rc != 0 || !rec) ...`.
template <typename Ptr>
class OutParam {
public:
    using Raw = typename Ptr::pointer;
    explicit OutParam(Ptr &owner) : owner_(owner), raw_(owner.release()) {}
    ~OutParam() { owner_.reset(raw_); }
    OutParam(const OutParam &) = delete;
    OutParam &operator=(const OutParam &) = delete;
    operator Raw *() { return &raw_; }

private:
    Ptr &owner_;
    Raw raw_;
};

template <typename Ptr>
OutParam<Ptr> Out(Ptr &owner)
{
    return OutParam<Ptr>(owner);
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    void Reset()
    {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    // Gives the descriptor up to the caller, who closes it.
    int Release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// Sets the process's file-creation mask for the scope and puts the old one
// back: what the scope creates gets the modes it asks for, whatever umask
// the caller runs under. The mask is process-wide.
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : old_(umask(mask)) {}
    ~UmaskScope() { umask(old_); }
    UmaskScope(const UmaskScope &) = delete;
    UmaskScope &operator=(const UmaskScope &) = delete;

private:
    mode_t old_;
};

// The owner of a pointer the library writes through: an out-parameter, or a
// list, hash or section file that may move when it grows. Hand the library
// &owner.p. Its free function sees null too, as the library's accept it.
template <typename T, auto Free>
struct Slot {
    T *p;
    explicit Slot(T *q = nullptr) : p(q) {}
    ~Slot() { Free(p); }
    Slot(Slot &&other) noexcept : p(other.Release()) {}
    Slot(const Slot &) = delete;
    Slot &operator=(const Slot &) = delete;
    // Gives it up to the caller, who frees it.
    T *Release()
    {
        T *q = p;
        p = nullptr;
        return q;
    }
};

// The owner of a value whose free function takes its address: a record the
// library fills in place (its parts freed), or a pointer freed through T**.
// Hand the library &owner.v. Its free function sees the empty value too.
template <typename V, auto Free>
struct Held {
    V v;
    explicit Held(V w = V{}) : v(w) {}
    ~Held() { Free(&v); }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
};

using SzList = Slot<TLIB_SZLIST, TLIBCSzListFree>;
using SzHash = Slot<TLIB_SZHASH, TLIBCSzHashFree>;
using SectionFile = Slot<TLIB_SECTION_FILE, TLIBCSectionFileFree>;

// The matches of a pattern, freed on every way out.
struct Glob {
    glob_t g{};
    int rc;
    Glob(const char *pattern, int flags) : rc(glob(pattern, flags, nullptr, &g)) {}
    ~Glob() { globfree(&g); }
    Glob(const Glob &) = delete;
    Glob &operator=(const Glob &) = delete;
    bool ok() const { return rc == 0 || rc == GLOB_NOMATCH; }
    size_t count() const { return rc == 0 ? g.gl_pathc : 0; }
    const char *operator[](size_t i) const { return g.gl_pathv[i]; }
};

}  // namespace tlibc
