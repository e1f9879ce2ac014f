// Whether a file that decides what code runs (the class store, a module it names, a server
// program it names) may be used: it, its folder and every folder above up to the root must
// be owned by root or the calling user and be writable by nobody else. The file's own
// folder is refused when others may write it, sticky or not: in a sticky folder others still
// create files (a journal beside a store, say) that look trusted by name. A folder further
// up may be sticky (as /tmp is): others cannot rename or remove what it holds of ours, while
// one they may write without the sticky bit lets them swap a whole folder below.
#pragma once

#include <string>

namespace quarn::platform {

enum class FileTrust {
  Trusted,
  Missing,           // the file does not exist
  OwnedByOthers,     // the file or a folder above it belongs to another user
  WritableByOthers,  // the file or a folder above it may be written by its group or by others
  Failed,            // the file or a folder cannot be examined, or the path names another file
};

// Checks the file at path (following symbolic links) and the folders above it, both as
// the path names them and as the links lead. *where (when given) names the file or folder
// that was refused.
FileTrust CheckFileTrust(const std::string& path, std::string* where = nullptr);
// Checks an open file (fd, opened from path) as CheckFileTrust does, and that path still
// names that very file: what runs or is read is the file that was checked.
FileTrust CheckOpenFileTrust(int fd, const std::string& path);
// Checks the file only (for files beside one whose folder was checked).
FileTrust CheckFileOnlyTrust(const std::string& path);
// "refused: writable by others", "refused: owned by another user", ...; empty when trusted.
std::string FileTrustText(FileTrust trust);
// What is wrong with the file or folder refused, to follow its name: "may be written by
// other users", "belongs to another user", ...; empty when trusted.
std::string FileTrustFault(FileTrust trust);

}  // namespace quarn::platform
