// The loaded export-entry library's parser, shared by the NFS rule readers
// and writers.
#pragma once

#include <string>
#include <vector>

#include "terv_exportent.h"

namespace terv_share {

struct ExportLib {
    TERV_SETEXPORTENT_FN set = nullptr;
    TERV_GETEXPORTENT_FN get = nullptr;
    TERV_ENDEXPORTENT_FN end = nullptr;
};
// Valid between TERVNFSDlOpen and TERVNFSDlClose.
const ExportLib &Lib();

// Loads the library and walks the file's entries, unloading it after.
// fn(entry) returns false to fail the walk. false when the library cannot
// be loaded or fn failed.
template <class Fn>
bool ForEachEntry(const char *szFile, Fn &&fn);

// For a writer, which must not take a read error for the end of the file
// (the library cannot tell them apart): the file is first read through
// without the library (not there: *pExists false and no walk; a failed open
// 0x0900, a failed read 0x0A00), then walked twice, and the two walks must
// give the same entries (else 0x0A00). fn sees the entries of the first.
template <class Fn>
bool ForEachEntryOfWholeFile(const char *szFile, bool *pExists, Fn &&fn);

// Reads the file to its end; the error state as above.
bool FileReadThrough(const char *szFile, bool *pExists);
// What tells two entries apart in the file.
std::string EntryPrint(const TERV_EXPORT_ENTRY &e);
bool SameWalks(const std::vector<std::string> &first, const std::vector<std::string> &second);

}  // namespace terv_share

int TERVNFSDlOpen();
void TERVNFSDlClose();

template <class Fn>
bool terv_share::ForEachEntry(const char *szFile, Fn &&fn)
{
    if (TERVNFSDlOpen() != 0) return false;
    Lib().set(szFile, "r");
    bool ok = true;
    for (TERV_EXPORT_ENTRY *e; ok && (e = Lib().get(0, 1)) != nullptr;) ok = fn(*e);
    Lib().end();
    TERVNFSDlClose();
    return ok;
}

template <class Fn>
bool terv_share::ForEachEntryOfWholeFile(const char *szFile, bool *pExists, Fn &&fn)
{
    if (!FileReadThrough(szFile, pExists)) return false;
    if (!*pExists) return true;
    std::vector<std::string> first;
    std::vector<std::string> second;
    if (!ForEachEntry(szFile, [&](const TERV_EXPORT_ENTRY &e) {
            first.push_back(EntryPrint(e));
            return fn(e);
        })) {
        return false;
    }
    if (!ForEachEntry(szFile, [&](const TERV_EXPORT_ENTRY &e) {
            second.push_back(EntryPrint(e));
            return true;
        })) {
        return false;
    }
    return SameWalks(first, second);
}
