// An owner of a record or list that a storage call hands out through an out
// pointer: freed with its own free function on every way out.
#pragma once

namespace terv_storage {

template <typename T, void (*Free)(T *)>
struct Owner {
    T *p = nullptr;
    Owner() = default;
    ~Owner() { Free(p); }
    Owner(const Owner &) = delete;
    Owner &operator=(const Owner &) = delete;
    T *Release()
    {
        T *q = p;
        p = nullptr;
        return q;
    }
};

}  // namespace terv_storage
