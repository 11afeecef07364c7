// The rotor scrambler's tables built from a crypt seed, and the transform that scrambles both ways.
#include "rotor_cipher.h"

#include <crypt.h>

#include <cstring>

namespace tlibc_detail {

namespace {
// Stored values depend on these: changing one makes every scrambled value
// written so far unreadable.
constexpr uint32_t kStart = 0x2F6B1D37u;
constexpr uint32_t kFoldPrime = 0x01000193u;
constexpr uint32_t kMultiplier = 1103515245u;
constexpr uint32_t kModulus = 65521u;
}  // namespace

bool RotorSeedFromCrypt(const char *key, const char *salt, size_t take, uint8_t (&seed)[kRotorSeedBytes])
{
    memset(seed, 0, sizeof(seed));
    if (take > kRotorSeedBytes) return false;
    // crypt_r keeps other users of crypt's static result undisturbed.
    struct crypt_data data;
    memset(&data, 0, sizeof(data));
    const char *hash = crypt_r(key, salt, &data);
    // libxcrypt reports failure with a result beginning with "*".
    if (hash == nullptr || hash[0] == '*' || strlen(hash) < take) return false;
    memcpy(seed, hash, take);
    return true;
}

void RotorTablesBuild(const uint8_t (&seed)[kRotorSeedBytes], RotorTables &t)
{
    memset(&t, 0, sizeof(t));
    uint32_t n = kStart;
    for (size_t k = 0; k < kRotorSeedBytes; ++k) n = (n ^ seed[k]) * kFoldPrime + static_cast<uint32_t>(k);

    for (int pos = 0; pos < 256; ++pos) t.rotor[pos] = static_cast<uint8_t>(pos);
    bool paired[256] = {};
    size_t s = 0;
    for (int pos = 255; pos >= 0; --pos) {
        n = n * kMultiplier + seed[s];
        s = (s + 1) % kRotorSeedBytes;

        const int swapWith = static_cast<int>((n % kModulus) % static_cast<uint32_t>(pos + 1));
        const uint8_t tmp = t.rotor[pos];
        t.rotor[pos] = t.rotor[swapWith];
        t.rotor[swapWith] = tmp;

        // Every position above is paired already, so an unpaired position
        // always has an unpaired partner below it.
        if (pos > 0 && !paired[pos]) {
            int partner = static_cast<int>(((n >> 16) & 0xFF) % static_cast<uint32_t>(pos));
            while (paired[partner]) partner = (partner + 1) % pos;
            t.reflector[pos] = static_cast<uint8_t>(partner);
            t.reflector[partner] = static_cast<uint8_t>(pos);
            paired[pos] = paired[partner] = true;
        }
    }
    for (int x = 0; x < 256; ++x) t.inverse[t.rotor[x]] = static_cast<uint8_t>(x);
}

void RotorTransform(const RotorTables &t, const uint8_t *in, size_t n, uint8_t *out)
{
    uint8_t i = 0;
    uint8_t j = 0;
    for (size_t k = 0; k < n; ++k) {
        const uint8_t x = t.rotor[static_cast<uint8_t>(in[k] + j)];
        const uint8_t y = t.reflector[static_cast<uint8_t>(x + i)];
        out[k] = static_cast<uint8_t>(t.inverse[static_cast<uint8_t>(y - i)] - j);
        if (++j == 0) ++i;
    }
}

}  // namespace tlibc_detail
