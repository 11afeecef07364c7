// Event sentences looked up in the language's events file, cached for the process, details filled in.
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tlibc_check.h"
#include "tlibc_event_log.h"
#include "tlibc_file_section.h"
#include "tlibc_szhash.h"

namespace {

// Every sentence loaded so far by identifier, and "" for identifiers looked
// for and missing; kept for the life of the process.
TLIB_SZHASH *gEventHash = nullptr;

// Adds the section's sentences to the cache; false when none was read.
bool LoadSection(const char *path, const char *section)
{
    TLIB_SZHASH *read = TLIBCSzHashAlloc(2048);
    if (read == nullptr) return false;
    bool loaded = TLIBCFileGetSection(path, section, &read) > 0;
    for (int i = 0; loaded && i < read->nBucket; ++i) {
        const TLIB_SZHASH_BUCKET &b = read->buckets[i];
        if (b.key != nullptr && TLIBCSzHashSetValue(&gEventHash, b.key, b.value) < 0) loaded = false;
    }
    TLIBCSzHashFree(read);
    return loaded;
}

// The sentence cached or loaded for the key, or null.
const char *LookUp(const char *path, const char *section, const char *key)
{
    if (gEventHash == nullptr) {
        gEventHash = TLIBCSzHashAlloc(2048);
        if (gEventHash == nullptr) {
            syslog(LOG_ERR, "malloc event hash failed");
            return nullptr;
        }
    }
    const char *text = TLIBCSzHashGetValue(gEventHash, key);
    if (text != nullptr) return text;
    if (!LoadSection(path, section)) {
        syslog(LOG_ERR, "section %s not found in %s", section, path);
        return nullptr;
    }
    text = TLIBCSzHashGetValue(gEventHash, key);
    if (text == nullptr) {
        TLIBCSzHashSetValue(&gEventHash, key, "");
        syslog(LOG_ERR, "event %s not found in %s", key, section);
    }
    return text;
}

}  // namespace

char *TERVLogEventTextGet(unsigned int uEventId, const char *szLang, const char *szDetail1, const char *szDetail2,
                          const char *szDetail3, const char *szDetail4)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szLang)) return nullptr;
    char path[128];
    char section[16];
    char key[16];
    int n = snprintf(path, sizeof path, "/usr/terv/tervsdk/texts/%s/events", szLang);
    // A cut path would name another file.
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return nullptr;
    }
    snprintf(section, sizeof section, "%X", uEventId & ~0xFFFFFu);
    snprintf(key, sizeof key, "%X", uEventId);

    const char *sentence = LookUp(path, section, key);
    if (sentence == nullptr || *sentence == '\0') return nullptr;

    const char *details[4] = {szDetail1, szDetail2, szDetail3, szDetail4};
    size_t size = strlen(sentence) + 1;
    for (const char *d : details) size += d != nullptr ? strlen(d) : 0;
    char *out = static_cast<char *>(calloc(size, 1));
    if (out == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    // A detail used more than once may not fit: the text is cut there.
    size_t room = size - 1;
    size_t len = 0;
    for (const char *p = sentence; *p != '\0' && len < room;) {
        const char *detail = nullptr;
        if (p[0] == '@' && p[1] >= '1' && p[1] <= '4') detail = details[p[1] - '1'];
        if (detail != nullptr && *detail != '\0') {
            for (; *detail != '\0' && len < room; ++detail) out[len++] = *detail;
            p += 2;
        } else {
            out[len++] = *p++;
        }
    }
    return out;
}
