// Files taken from the update directory. Whoever unpacked the update may have
// put a link (to a file of root's) or a FIFO at one of its names: only a
// regular file there counts, and it is read through a descriptor that did not
// follow a link. The directory itself is root's alone (UpdateDirIsRoots); a
// file in it counts only when it is root's and neither group nor others may
// write it, for anyone else could change it while it is checked and used.
#pragma once

#include <sys/stat.h>

#include <string>

namespace updt {

// Whether the folder at the absolute path `dir`, which is the working folder,
// and every folder above it are root's and closed to writes of others: only
// root can then change what stands in it. A folder above that others may
// write counts when it is sticky, for the entry in it is root's. Logs the
// folder that fails.
bool UpdateDirIsRoots(const char *dir);

// Whether the entry is one of root's that neither group nor others may
// write; logs the one that is not, as taken for missing.
bool IsRootsUpdateEntry(const char *name, const struct stat &st);

// Whether a regular file of root's (as IsRootsUpdateEntry) stands at the
// name itself; a link there, whatever it points to, is not one.
bool IsUpdateFile(const char *name);
inline bool IsUpdateFile(const std::string &name) { return IsUpdateFile(name.c_str()); }

// The same for a folder, opened without following a link, and for every
// entry below it, none of which may be a link; logs the first that is not.
bool IsUpdateFolder(const std::string &name);

// The whole regular file at the name, when it is root's as above. false with
// errno (EPERM for one of another user or that others may write).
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
// false with errno; EINVAL or ELOOP when the source is not a regular file,
// EPERM when it is not root's as above.
bool CopyUpdateFile(const std::string &source, const std::string &target);

}  // namespace updt
