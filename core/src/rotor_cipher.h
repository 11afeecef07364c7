// The byte scrambler behind the string scrambler and the database value
// encoding: a rotor, a reflector and the rotor's inverse, stepped by two
// counters. The same call scrambles and unscrambles.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tlibc_detail {

constexpr size_t kRotorSeedBytes = 13;

struct RotorTables {
    uint8_t rotor[256];
    uint8_t reflector[256];
    uint8_t inverse[256];
};

// Fills `seed` with the first `take` characters of crypt(key, salt) (the
// rest zero); false when crypt gives no usable result.
bool RotorSeedFromCrypt(const char *key, const char *salt, size_t take, uint8_t (&seed)[kRotorSeedBytes]);

// Generates the three tables from all 13 seed bytes.
void RotorTablesBuild(const uint8_t (&seed)[kRotorSeedBytes], RotorTables &t);

// Transforms n bytes from `in` to `out` (which may be the same buffer),
// counters starting at 0.
void RotorTransform(const RotorTables &t, const uint8_t *in, size_t n, uint8_t *out);

}  // namespace tlibc_detail
