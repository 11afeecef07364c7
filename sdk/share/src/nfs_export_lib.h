// The loaded export-entry library's parser, shared by the NFS rule readers
// and writers.
#pragma once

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
