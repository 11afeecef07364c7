// Names nobody can guess beside a fixed one, for entries the system makes in
// folders other users may write: "<prefix><sep>" and six letters or digits.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tlibc {

// The characters after the separator, as mkstemp and mkdtemp make them.
constexpr size_t kRandomChars = 6;

// "<prefix><sep>XXXXXX" with letters and digits from the kernel's random
// source (the clock's where it has none yet).
std::string RandomName(std::string_view prefix, char sep = '.');

// Whether `name` is one RandomName(prefix, sep) may have made.
bool IsRandomName(std::string_view name, std::string_view prefix, char sep = '.');

}  // namespace tlibc
