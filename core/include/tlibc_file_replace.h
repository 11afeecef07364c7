// Whole-file writers for the C++ sources of every subsystem, on the core's
// atomic rewrite: the new content is written to a private file beside the
// target, synced, given the owner and mode of the file it replaces and
// renamed over it. Readers see the old file or the new one; a failure leaves
// the old one and nothing beside it. false with the error code set.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string_view>

namespace tlibc {

// The file's content becomes `text`. A regular file keeps its owner and
// mode; whatever else stands at the path (nothing, a link, a FIFO) is
// neither followed nor opened, and a new file of the process's owner and
// mode 0666 less the umask takes its place.
bool FileReplace(const char *path, std::string_view text);

// The file's content, then `text`. A missing file is made as above; one that
// cannot be opened or read fails (0x0900, 0x0A00).
bool FileAppend(const char *path, std::string_view text);

// `to` becomes a byte copy of `from`, as by FileReplace. `from` must be a
// regular file, not a link (0x0900); a new `to` takes its permission bits.
bool FileCopy(const char *from, const char *to);

// As FileCopy, from a stream the caller opened and checked (read from its
// position to its end); a new `to` gets newMode.
bool FileCopyFrom(FILE *from, mode_t newMode, const char *to);

}  // namespace tlibc
