// The flash-cache library's functions as the callers see them, and one
// looked-up symbol whose handle closes with it.
#pragma once

#include <syslog.h>

#include <cstdint>

#include "terv_flash_cache.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"

namespace terv_storage {

using ConfigGetFn = int (*)(int, FLASHCACHE_CONF **);
using ConfigFreeFn = void (*)(FLASHCACHE_CONF *);
using ConfSearchFn = int (*)(const FLASHCACHE_SELECT *, FLASHCACHE_CONF *, FLASHCACHE_CONF **);
using ConfigSetFn = int (*)(FLASHCACHE_CONF *);
using ConfigDeleteFn = int (*)(const FLASHCACHE_SELECT *);
using LoadFn = int (*)(const char *szSSDDevPath, const char *szDevice, char *szOut, int size);
using CreateFn = int (*)(const FLASHCACHE_CREATE_REQ *, char *szOut, int size);
using UnloadFn = int (*)(const char *szCacheDev);
using DestroyFn = int (*)(const char *szSSDPath);
using DoSysctlsFn = int (*)(int, int, const char *szSSDPath, const char *szDevice);
using StatGetFn = int (*)(const FLASHCACHE_SELECT *, FLASHCACHE_STAT **);
using StatFreeFn = void (*)(FLASHCACHE_STAT **);
using CountByMemSizeFn = int (*)(uint64_t ullBudget, int blockSize, int, int, uint64_t *pullMax);
using CacheSizeGetFn = int (*)(void *, uint64_t *pullUsed);

// Opens the library for one symbol; a missing library or symbol is logged
// with the caller's file and line.
template <typename Fn>
class Symbol {
public:
    Symbol(const char *szName, const char *szFile, int line)
    {
        fn_ = reinterpret_cast<Fn>(TERVSpaceDlSymGet(&handle_.p, TERV_FLASH_CACHE_LIBRARY, szName));
        if (fn_ == nullptr) {
            syslog(LOG_ERR, "%s:%d Failed to dlopen [%s] of [%s]", szFile, line, szName, TERV_FLASH_CACHE_LIBRARY);
        }
    }

    explicit operator bool() const { return fn_ != nullptr; }
    Fn operator*() const { return fn_; }

private:
    tlibc::Slot<void, TERVSpaceDlClose> handle_;
    Fn fn_ = nullptr;
};

}  // namespace terv_storage

#define FLASH_CACHE_SYMBOL(var, Fn, name) terv_storage::Symbol<terv_storage::Fn> var(name, TLIBC_SRC_FILE, __LINE__)

// The error state as the TLIBC_ERR_FMT of failure lines.
