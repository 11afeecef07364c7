// Splitting a text at separators into a string list, keeping or skipping empty fields.
#include <cstdlib>
#include <cstring>

#include "tlibc_check.h"
#include "tlibc_raii.h"
#include "tlibc_str.h"
#include "tlibc_szlist.h"

namespace {
using HeapText = tlibc::HeapPtr<char>;

// Gives the splitters a private copy, since they cut fields by writing terminators into the text
// and the caller's is const.
HeapText Duplicate(const char *text)
{
    HeapText copy(strdup(text));
    if (!copy) TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
    return copy;
}

// Pushes every token the splitter gives from a copy of the text.
template <typename Next>
int SplitInto(const char *text, const char *separators, TLIB_SZLIST **ppList, Next next)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != text)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != separators)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != ppList)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != *ppList)) return -1;
    HeapText copy = Duplicate(text);
    if (!copy) return -1;
    char *cursor = copy.get();
    int count = 0;
    for (char *token; (token = next(&cursor, separators)) != nullptr; ++count) {
        // A failed push ends the split with -1; fields pushed before it are not taken back.
        if (TLIBCSzListPush(ppList, token) < 0) return -1;
    }
    return count;
}
}  // namespace

int TLIBCStrSep(const char *text, const char *separators, TLIB_SZLIST **ppList)
{
    // strsep keeps empty fields: "a,,b" split at ',' gives 3, and an empty text gives one empty
    // field.
    return SplitInto(text, separators, ppList, [](char **c, const char *s) { return strsep(c, s); });
}

int TLIBCStrTok(const char *text, const char *separators, TLIB_SZLIST **ppList)
{
    // Runs of separators count as one here: ",a,,b" gives 2 fields and an empty text gives 0.
    return SplitInto(text, separators, ppList, TLIBCStrSepNonEmpty);
}

int TLIBCStrSepPair(const char *line, TLIB_SZLIST **ppList)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != line)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != ppList)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != *ppList)) return -1;
    HeapText copy = Duplicate(line);
    if (!copy) return -1;
    char *key = copy.get();
    // The first '=' divides the line, so "a=b=c" gives "a" and "b=c".
    char *eq = strchr(key, '=');
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != eq)) return -1;
    *eq = '\0';
    char *value = eq + 1;
    // Trims in place and refuses a key with nothing left. The value may end up empty, so its trim
    // result is not tested.
    if (!TLIBC_ARG_CHECK_QUIET(0 < TLIBCStrTrimSpace(key, nullptr))) return -1;
    TLIBCStrTrimSpace(value, nullptr);
    if (TLIBCSzListPush(ppList, key) < 0 || TLIBCSzListPush(ppList, value) < 0) return -1;
    return 0;
}
