// Writing section files: adding, changing, renaming and removing a section, or one value in it.
#include <cstdio>
#include <string>
#include <string_view>

#include "file_lines.h"
#include "tlibc_check.h"
#include "tlibc_file_key_value.h"
#include "tlibc_file_rewrite.h"
#include "tlibc_file_section.h"
#include "tlibc_file_section_edit.h"
#include "tlibc_str.h"
#include "tlibc_szhash.h"

using tlibc::FileRewrite;
using tlibc::HasLineBreak;
using tlibc_detail::IsCommentLine;
using tlibc_detail::LineAt;
using tlibc_detail::LineLength;

namespace {

// Writes sections to a stream and edits section files by building the whole new text in a
// temporary file that replaces the old one on commit. Adding a section appends it unless its
// header is already there. Changing, renaming and removing all go through one pass, which holds
// the old text in memory, copies the stretches it keeps and writes new sections where the old
// headers stood. Arguments are checked before the file is opened, and a return before the commit
// leaves the old file in place.
constexpr const char *kDefaultFormat = "%s=%s\n";
constexpr int kModifyWrite = 0x1;

// Whether the section can be written as it stands: a format of the accepted
// form, and no name, key or value that would break its lines. 0x0D00.
bool SectionWritable(const char *szSection, const TLIB_SZHASH *pHash, const char *szFormat)
{
    if (!TLIBCFileCheckFormat(szFormat)) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return false;
    }
    // A null section name is allowed and means that no header line is written.
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) == szSection || !HasLineBreak(szSection))) return false;
    return pHash == nullptr || tlibc_detail::HashFitsSectionLines(pHash);
}

}  // namespace

// Writes the header, then one line for each live bucket, in bucket order. The checks run before
// the first write, but a write that fails midway leaves the earlier lines in the stream, so
// callers here hand in the temporary stream and give up the rewrite on -1.
int TLIBCSzHashToFile(FILE *fp, const char *szSection, const TLIB_SZHASH *pHash, const char *szFormat)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != fp)) return -1;
    if (!SectionWritable(szSection, pHash, szFormat)) return -1;
    if (szFormat == nullptr) szFormat = kDefaultFormat;
    if (szSection != nullptr && fprintf(fp, "[%s]\n", szSection) < 0) {
        TLIBC_ERR_SET(TLIBC_ERR_WRITE_FAILED);
        return -1;
    }
    // No hash means the header alone.
    if (pHash == nullptr) return 0;
    for (int i = 0; i < pHash->nBucket; ++i) {
        const TLIB_SZHASH_BUCKET &b = pHash->buckets[i];
        if (b.key == nullptr) continue;
        if (fprintf(fp, szFormat, b.key, b.value) < 0) {
            TLIBC_ERR_SET(TLIBC_ERR_WRITE_FAILED);
            return -1;
        }
    }
    return 0;
}

// Returns 1 when the section was added, 0 when the file already has one of that name, whatever its
// contents, and -1 on failure.
int TLIBCFileAddSection(const char *szFile, const char *szName, const TLIB_SZHASH *pHash, const char *szFormat)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != szFile)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != szName)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != pHash)) return -1;
    // Checked before the file is touched, so a refused section adds nothing.
    if (!SectionWritable(szName, pHash, szFormat)) return -1;
    // Appended through the rewrite: a failure leaves the old file, not a
    // torn section, and a missing file is not made until the end.
    FileRewrite rw(szFile);
    const FileRewrite::OpenResult opened = rw.OpenSource();
    if (opened == FileRewrite::kFailed) return -1;
    // Read whole: the old text is both searched and copied.
    std::string text;
    if (opened == FileRewrite::kOpened) {
        if (!tlibc_detail::ReadRest(rw.Source(), &text, TLIBC_ERR_READ_FAILED)) return -1;
        for (size_t pos = 0; pos < text.size();) {
            std::string_view line = LineAt(text, pos);
            // Found before Begin, so no temporary file has been made and the old file stays as it
            // is.
            if (TLIBCFileMatchSection(line.data(), LineLength(line), szName) == 1) return 0;
            pos += line.size();
        }
    } else {
        rw.AssumeNew();
    }
    const bool endsWithNewline = !text.empty() && text.back() == '\n';
    if (!rw.Begin()) return -1;
    if (!rw.Write(text)) return -1;
    // The header must start a line of its own, so an unterminated last line is ended first. Empty
    // text counts as unterminated too, so a new file starts with a blank line.
    if (!endsWithNewline && !rw.Write("\n")) return -1;
    if (TLIBCSzHashToFile(rw.Out(), szName, pHash, szFormat) < 0) return -1;
    return rw.Commit() ? 1 : -1;
}

namespace {

// Of an edited section's body, comment lines stay; with keepOtherKeys also
// every line that holds no pair of a key the hash sets, byte for byte.
bool KeptInEditedSection(const tlibc::SectionEdit &e, std::string_view line, std::string *key)
{
    // With a hash that sets only "a" and keepOtherKeys on, the old "a=1" goes, since the new pair
    // is already written below the header, while "b=2" and lines without a pair stay. Without
    // keepOtherKeys, or with no hash, only comment lines stay.
    if (IsCommentLine(line)) return true;
    if (!e.keepOtherKeys || e.hash == nullptr) return false;
    return !tlibc_detail::PairKey(line, key) || TLIBCSzHashGetValue(e.hash, key->c_str()) == nullptr;
}

// FileEditSections, telling also whether an edited section was found.
int EditSections(const char *file, const std::vector<tlibc::SectionEdit> &edits,
                 const std::vector<tlibc::SectionEdit> &added, const char *format, bool *found)
{
    using tlibc::SectionEdit;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != file)) return -1;
    for (const SectionEdit &e : edits) {
        if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != e.section)) return -1;
        // The name checked is the one that will be written. An edit without a hash removes its
        // section and writes nothing, so it needs no check.
        if (e.hash != nullptr && !SectionWritable(e.newName != nullptr ? e.newName : e.section, e.hash, format)) {
            return -1;
        }
    }
    for (const SectionEdit &e : added) {
        if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != e.section)) return -1;
        if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != e.hash)) return -1;
        if (!SectionWritable(e.section, e.hash, format)) return -1;
    }

    FileRewrite rw(file);
    const FileRewrite::OpenResult opened = rw.OpenSource();
    if (opened == FileRewrite::kFailed) return -1;
    // Unlike adding a section, an edit needs an existing file, even when there are only sections
    // to add.
    if (opened == FileRewrite::kMissing) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    std::string text;
    if (!tlibc_detail::ReadRest(rw.Source(), &text, TLIBC_ERR_READ_FAILED)) return -1;
    for (size_t pos = 0; pos < text.size();) {
        std::string_view line = LineAt(text, pos);
        for (const SectionEdit &e : added) {
            // One added section that already exists calls off the whole call, edits included,
            // before anything is written.
            if (TLIBCFileMatchSection(line.data(), LineLength(line), e.section) == 1) return 0;
        }
        pos += line.size();
    }
    if (!rw.Begin()) return -1;
    // The edit whose section the current line belongs to, or null outside the edited sections.
    // Each header line sets it anew.
    const SectionEdit *inside = nullptr;
    std::string key;
    // The lines kept go out in runs, one write for each stretch between
    // the lines dropped or replaced.
    size_t run = 0;
    std::string_view all(text);
    bool endsLine = true;  // what was written so far ends with a line break
    // Writes the pending text from run up to end. An empty run leaves endsLine alone, since
    // nothing new was written.
    auto writeRun = [&](size_t end) {
        if (end > run) endsLine = all[end - 1] == '\n';
        return rw.Write(all.substr(run, end - run));
    };
    // Take "[a]\nx=1\n[b]\n" with a new hash for "a". The header at 0 writes an empty run, moves
    // run to 4 and puts out the new section. "x=1" is dropped, which moves run to 8. "[b]" is
    // kept, and the last writeRun copies 8 to 12.
    for (size_t pos = 0; pos < text.size();) {
        std::string_view line = LineAt(text, pos);
        const size_t next = pos + line.size();
        bool kept = true;
        if (TLIBCFileLineIsSection(line.data(), LineLength(line))) {
            inside = nullptr;
            for (const SectionEdit &e : edits) {
                // The first edit that matches wins. An edit is not used up, so if the file repeats
                // a section name, each of those sections is edited.
                if (TLIBCFileMatchSection(line.data(), LineLength(line), e.section) == 1) {
                    inside = &e;
                    break;
                }
            }
            if (inside != nullptr) {
                *found = true;
                // The text before the header has to go out first, or the new section would land
                // ahead of it. Moving run past the old header then leaves that line out.
                if (!writeRun(pos)) return -1;
                run = next;
                const char *name = inside->newName != nullptr ? inside->newName : inside->section;
                if (inside->hash != nullptr) {
                    // The new pairs come directly below the header, so the body lines that are
                    // kept follow them.
                    if (TLIBCSzHashToFile(rw.Out(), name, inside->hash, format) < 0) return -1;
                    endsLine = true;
                }
                kept = false;
            }
        } else if (inside != nullptr && !KeptInEditedSection(*inside, line, &key)) {
            kept = false;
        }
        // For a header handled above, run already equals next and lies beyond pos. Calling
        // writeRun(pos) then would make end - run wrap around and copy all the rest of the text.
        if (!kept && run != next) {
            if (!writeRun(pos)) return -1;
            run = next;
        }
        pos = next;
    }
    if (!writeRun(text.size())) return -1;
    // Needed only when a header follows; otherwise an unterminated last line stays unterminated.
    if (!added.empty() && !endsLine && !rw.Write("\n")) return -1;
    for (const SectionEdit &e : added) {
        if (TLIBCSzHashToFile(rw.Out(), e.section, e.hash, format) < 0) return -1;
    }
    return rw.Commit() ? 1 : -1;
}

}  // namespace

namespace tlibc {

// Returns 1 when the file was rewritten, 0 when an added section already exists and -1 on failure.
// An edit that matched no section is not reported.
int FileEditSections(const char *file, const std::vector<SectionEdit> &edits, const std::vector<SectionEdit> &added,
                     const char *format)
{
    bool found = false;
    return EditSections(file, edits, added, format, &found);
}

}  // namespace tlibc

// With the write bit in mode the section gets the new pairs and, if given, the new name. Without
// it the section is removed, and pHash and szNewName have no effect. Returns 1 when done, 0 with a
// code set when there is no such section, -1 on failure.
int TLIBCFileModifySection(const char *szFile, const char *szSection, const char *szNewName,
                           const TLIB_SZHASH *pHash, int mode, const char *szFormat)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != szFile)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != szSection)) return -1;
    const bool write = (mode & kModifyWrite) != 0;
    // Written with no hash: the header alone.
    tlibc::SzHash none(write && pHash == nullptr ? TLIBCSzHashAlloc(16) : nullptr);
    if (write && pHash == nullptr && none.p == nullptr) return -1;
    // A null hash in an edit means removal, so writing without pairs needs an empty table instead.
    // It lives until the return, as the edit only points to it.
    tlibc::SectionEdit edit{szSection, write ? (pHash != nullptr ? pHash : none.p) : nullptr, szNewName};
    bool found = false;
    if (EditSections(szFile, {edit}, {}, szFormat, &found) < 0) return -1;
    if (!found) {
        TLIBC_ERR_SET(TLIBC_ERR_KEY_NOT_FOUND);
        return 0;
    }
    return 1;
}

int TLIBCFileSetSection(const char *szFile, const char *szSection, const char *szNewName, const TLIB_SZHASH *pHash,
                        const char *szFormat)
{
    // Refused here because the call below would take a null hash as a wish for a bare header.
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != pHash)) return -1;
    return TLIBCFileModifySection(szFile, szSection, szNewName, pHash, kModifyWrite, szFormat);
}

// Takes out the header and the body, but the body's comment lines stay in the file.
int TLIBCFileRemoveSection(const char *szFile, const char *szSection)
{
    return TLIBCFileModifySection(szFile, szSection, nullptr, nullptr, 0, nullptr);
}

// Only the keys in the hash change. Other pairs, comments and lines without a pair stay, whereas
// TLIBCFileSetSection replaces all but the comments.
int tlibc::FileSetSectionKeys(const char *szFile, const char *szSection, const char *szNewName,
                              const TLIB_SZHASH *pHash, const char *szFormat)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != szFile)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != szSection)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != pHash)) return -1;
    bool found = false;
    if (EditSections(szFile, {{szSection, pHash, szNewName, true}}, {}, szFormat, &found) < 0) return -1;
    if (!found) {
        TLIBC_ERR_SET(TLIBC_ERR_KEY_NOT_FOUND);
        return 0;
    }
    return 1;
}

// Loads the section, sets the one value and writes the whole section back, so its pairs come out
// in bucket order. A key not there yet is added, but the section must already hold at least one
// pair.
int TLIBCFileSetSectionValue(const char *szFile, const char *szSection, const char *szKey, const char *szValue,
                             const char *szFormat)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szFile)) return -1;
    if (!TLIBC_ARG_CHECK(((void *)0) != szSection)) return -1;
    if (!TLIBC_ARG_CHECK(((void *)0) != szKey)) return -1;
    if (!TLIBC_ARG_CHECK(((void *)0) != szValue)) return -1;
    if (!TLIBC_ARG_CHECK(NULL != szFormat)) return -1;
    TLIB_SZHASH *pHash = TLIBCSzHashAlloc(1024);
    if (pHash == nullptr) return -1;
    int r = -1;
    int n = TLIBCFileGetSection(szFile, szSection, &pHash);
    if (n == 0) TLIBC_ERR_SET(TLIBC_ERR_SECTION_NOT_FOUND);
    // Only a result of 1 is success: 0 would mean the section was no longer found when the file
    // was read again.
    if (n > 0 && TLIBCSzHashSetValue(&pHash, szKey, szValue) >= 0 &&
        TLIBCFileSetSection(szFile, szSection, nullptr, pHash, szFormat) == 1) {
        r = 0;
    }
    TLIBCSzHashFree(pHash);
    return r;
}
