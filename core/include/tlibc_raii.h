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

struct FileCloser {
    void operator()(FILE *fp) const { fclose(fp); }
};
using File = std::unique_ptr<FILE, FileCloser>;

struct DirCloser {
    void operator()(DIR *dir) const { closedir(dir); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

struct FreeDeleter {
    void operator()(void *p) const { free(p); }
};
// A block from malloc, strdup and the like (T[] for an array).
template <typename T>
using HeapPtr = std::unique_ptr<T, FreeDeleter>;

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

// Lists and hashes may move when they grow: hand the library &owner.p.
struct SzList {
    TLIB_SZLIST *p;
    explicit SzList(TLIB_SZLIST *list) : p(list) {}
    ~SzList() { TLIBCSzListFree(p); }
    SzList(const SzList &) = delete;
    SzList &operator=(const SzList &) = delete;
};

struct SzHash {
    TLIB_SZHASH *p;
    explicit SzHash(TLIB_SZHASH *hash) : p(hash) {}
    ~SzHash() { TLIBCSzHashFree(p); }
    SzHash(const SzHash &) = delete;
    SzHash &operator=(const SzHash &) = delete;
};

struct SectionFile {
    TLIB_SECTION_FILE *p;
    explicit SectionFile(TLIB_SECTION_FILE *file) : p(file) {}
    ~SectionFile() { TLIBCSectionFileFree(p); }
    SectionFile(const SectionFile &) = delete;
    SectionFile &operator=(const SectionFile &) = delete;
};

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
