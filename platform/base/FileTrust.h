// Whether a file that decides what code runs (the class store, a module it names) may be
// used: it and its folder must be owned by root or the calling user and be writable by
// nobody else. A folder that others may write is refused whether it is sticky or not: in a
// sticky folder others still create files (a journal beside a store, say) that look trusted
// by name.
#pragma once

#include <string>

namespace quarn::platform {

enum class FileTrust {
  Trusted,
  Missing,           // the file does not exist
  OwnedByOthers,     // the file or its folder belongs to another user
  WritableByOthers,  // the file or its folder may be written by its group or by others
  Failed,            // the file or its folder cannot be examined
};

// Checks the file at path (following symbolic links) and the folder that holds it.
FileTrust CheckFileTrust(const std::string& path);
// Checks the file only (for files beside one whose folder was checked).
FileTrust CheckFileOnlyTrust(const std::string& path);
// "refused: writable by others", "refused: owned by another user", ...; empty when trusted.
std::string FileTrustText(FileTrust trust);

}  // namespace quarn::platform
