// The platform's export-entry library "/lib/libexportent.so": the parser of
// NFS exports files, loaded at run time. Its entry record and flags.
#pragma once

#include <sys/types.h>

#define TERV_EXPORTENT_LIB "/lib/libexportent.so"

// Flags of an entry.
enum : int {
    TERV_EXP_READ_ONLY = 0x0001,
    TERV_EXP_INSECURE_PORT = 0x0002,
    TERV_EXP_ROOT_SQUASH = 0x0004,
    TERV_EXP_ALL_SQUASH = 0x0008,
    TERV_EXP_ASYNC = 0x0010,
    TERV_EXP_NOHIDE = 0x0200,
    TERV_EXP_NO_SUBTREE_CHECK = 0x0400,
    TERV_EXP_INSECURE_LOCKS = 0x0800,
    TERV_EXP_FSID = 0x2000,
    TERV_EXP_CROSSMNT = 0x4000,
    TERV_EXP_NOACL = 0x8000,
};

// Security flavours.
enum : int {
    TERV_EXP_SEC_SYS = 1,
    TERV_EXP_SEC_KRB5 = 390003,
    TERV_EXP_SEC_KRB5I = 390004,
    TERV_EXP_SEC_KRB5P = 390005,
};

// File-system location methods.
enum : int { TERV_EXP_FSLOC_NONE = 0, TERV_EXP_FSLOC_REFER = 1, TERV_EXP_FSLOC_REPLICA = 2 };

enum { TERV_EXP_HOST_MAX = 1024, TERV_EXP_PATH_MAX = 4096, TERV_EXP_SEC_MAX = 8 };

struct TERV_EXPORT_SEC {
    int flavour;  // 0 ends the list
    int flags;
};

struct TERV_EXPORT_ENTRY {
    char host[TERV_EXP_HOST_MAX];
    char path[TERV_EXP_PATH_MAX];
    int flags;
    uid_t anonUid;
    gid_t anonGid;
    int *squashUids;       // ranges: low and high id of each
    int nSquashUids;
    int *squashGids;
    int nSquashGids;
    int fsid;
    char *mountPoint;      // null: none; "" alone: "mountpoint" without a path
    int fslocMethod;
    char *fslocData;
    char *uuid;            // null: none
    TERV_EXPORT_SEC sec[TERV_EXP_SEC_MAX + 1];
};

// setexportent(file, mode), getexportent(from kernel, from exports) giving
// the next entry (the library's own storage, valid until the next call) or
// null at the end, endexportent().
using TERV_SETEXPORTENT_FN = void (*)(const char *szFile, const char *szMode);
using TERV_GETEXPORTENT_FN = TERV_EXPORT_ENTRY *(*)(int fromKernel, int fromExports);
using TERV_ENDEXPORTENT_FN = void (*)();
