// An object whose native attributes are read or written: opened once, never
// through a link, and every call after goes through its descriptor, so that
// a name swapped meanwhile leads nowhere else. The public attribute calls
// open one per call; the copies hold one for all the attributes of an object.
#pragma once

#include <sys/stat.h>

#include <string>

#include "tlibc_szlist.h"
#include "tlibc_raii.h"

namespace terv_share {

class XattrObject {
public:
    // `writing`: its attributes or fork will be written, so a regular file
    // with a second name (which may be another's, linked in) is refused.
    XattrObject(const char *path, bool writing);
    // An object the caller holds (its descriptor is duplicated).
    XattrObject(int fd, const char *shown);

    bool ok() const { return fd_.get() >= 0; }
    int fd() const { return fd_.get(); }
    const struct stat &st() const { return st_; }
    const char *path() const { return path_.c_str(); }
    // errno of a failed open.
    int err() const { return err_; }
    // Missing, or refused (logged): a link's attributes and fork are
    // never those of what it leads to.
    bool missing() const;

private:
    struct stat st_ {};
    tlibc::Fd fd_;
    int err_ = 0;
    std::string path_;
};

// TERVEAXattrEnum, TERVEAXattrGet and TERVEAXattrSet of an opened object.
int XattrEnum(const XattrObject &obj, TLIB_SZLIST **ppList);
int XattrGet(const XattrObject &obj, const char *name, void *value, int size);
int XattrSet(const XattrObject &obj, const char *name, const void *value, int size, int flags);

}  // namespace terv_share
