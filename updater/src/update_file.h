// Files taken from the update directory. Whoever unpacked the update may have
// put a link (to a file of root's) or a FIFO at one of its names: only a
// regular file there counts, and it is read through a descriptor that did not
// follow a link.
#pragma once

#include <string>

namespace updt {

// Whether a regular file stands at the name itself; a link there, whatever
// it points to, is not one.
bool IsUpdateFile(const char *name);
inline bool IsUpdateFile(const std::string &name) { return IsUpdateFile(name.c_str()); }

// The whole regular file at the name. false with errno.
bool ReadUpdateFile(const char *name, std::string &text);

// The flasher's module the system carries for its own kernel: the BIOS step
// links the update's "amifldrv_mod64.o" to it.
inline constexpr const char *kSystemBiosModule = "/lib/modules/amifldrv_mod.o";

// What to read for the update's file at `path`: the path itself, or the
// system's module where the BIOS step linked "amifldrv_mod64.o" to it.
std::string UpdateFileSource(const std::string &path);

// Copies the regular file `source` to `target` as "cp -f" would: an existing
// target is overwritten (or removed and made anew when it cannot be opened)
// and keeps its mode, a new one gets the source's mode less the umask.
// false with errno; EINVAL or ELOOP when the source is not a regular file.
bool CopyUpdateFile(const std::string &source, const std::string &target);

}  // namespace updt
