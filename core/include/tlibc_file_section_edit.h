// A rewrite of a section file that changes several sections at once.
#pragma once

#include <vector>

#include "tlibc_file_section.h"

namespace tlibc {

// One section of a rewrite of several: every section of the name loses its
// header and body (comment lines of the body stay) and, with a hash, the
// hash is written in its place under newName (or the old name). With
// keepOtherKeys only the body lines that hold a pair of a key the hash sets
// go; every other line stays as it stands.
struct SectionEdit {
    const char *section;
    const TLIB_SZHASH *hash = nullptr;
    const char *newName = nullptr;
    bool keepOtherKeys = false;
};

// Several sections changed as TLIBCFileModifySection changes one, then the
// `added` sections appended as TLIBCFileAddSection appends one, all in one
// rewrite of the file: a cut leaves the old file or the new one. An added
// name the file already holds makes it write nothing and give 0. 1, or -1
// (a missing file fails with 0x0900).
int FileEditSections(const char *file, const std::vector<SectionEdit> &edits, const std::vector<SectionEdit> &added,
                     const char *format);

}  // namespace tlibc
