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
// 0x0900, a failed read 0x0A00) and its paths counted, then walked twice;
// each walk must give entries for that many paths and the two the same
// entries (else 0x0A00). fn sees the entries of the first.
template <class Fn>
bool ForEachEntryOfWholeFile(const char *szFile, bool *pExists, Fn &&fn);

// The paths of an exports file: its lines that start one (neither blank nor
// a comment; a line that a backslash continues is one with the next), lines
// in a row that start with the same word counting once.
size_t ExportPathCount(const std::string &text);
// Reads the file to its end and counts its paths; the error state as above.
bool FileReadThrough(const char *szFile, bool *pExists, size_t *pPaths);
// The runs of one path in a walk, as the writers group them.
class PathRuns {
public:
    void Add(const char *path);
    size_t Count() const { return count_; }

private:
    std::string last_;
    size_t count_ = 0;
};
// false (logged, 0x0A00) unless the walk gave as many paths as the file holds.
bool WalkWhole(const char *szFile, size_t paths, const PathRuns &walk);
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
    size_t paths = 0;
    if (!FileReadThrough(szFile, pExists, &paths)) return false;
    if (!*pExists) return true;
    std::vector<std::string> first;
    std::vector<std::string> second;
    PathRuns firstRuns;
    PathRuns secondRuns;
    if (!ForEachEntry(szFile, [&](const TERV_EXPORT_ENTRY &e) {
            first.push_back(EntryPrint(e));
            firstRuns.Add(e.path);
            return fn(e);
        })) {
        return false;
    }
    if (!WalkWhole(szFile, paths, firstRuns)) return false;
    if (!ForEachEntry(szFile, [&](const TERV_EXPORT_ENTRY &e) {
            second.push_back(EntryPrint(e));
            secondRuns.Add(e.path);
            return true;
        })) {
        return false;
    }
    return WalkWhole(szFile, paths, secondRuns) && SameWalks(first, second);
}
