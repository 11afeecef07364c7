// Pool meta areas as the pool tools write them, for tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "terv_pool_meta.h"

namespace pool_meta_test {

// One 1024-byte text field.
inline std::string Field(const std::string &text)
{
    std::string f(POOL_META_FIELD_SIZE, '\0');
    f.replace(0, text.size(), text);
    return f;
}

inline std::string Be(uint32_t v)
{
    std::string s;
    for (int shift : {24, 16, 8, 0}) s += static_cast<char>(v >> shift);
    return s;
}

using Records = std::vector<std::pair<std::string, std::string>>;

// The header (magic, version, live count) and the key and value fields.
inline std::string AreaBytes(uint32_t count, const Records &records, uint32_t version = 1,
                             const std::string &magic = POOL_META_MAGIC)
{
    std::string s = magic + std::string(64 - magic.size(), '\0') + Be(version) + Be(count);
    for (const auto &[key, value] : records) s += Field(key) + Field(value);
    return s;
}

}  // namespace pool_meta_test
