// Template entries kept between processes: a POS starts a new process for every
// identification, and summarising ten thousand templates again each time would cost
// more than comparing them. One file in the user's cache folder, rewritten whole.
//
// Nothing in it is trusted: the file must be a regular file of this user, private and
// within the bound; every entry carries a checksum keyed with a secret of this cache
// folder, and the summary it holds must be well formed; an entry that fails is left out (and made
// again from the template when that template is next compared). An entry is used only for the very
// bytes it holds, so a template file that changed or went is never compared through it. And it only
// spares work: a template is matched only by the full comparison of the bytes read
// from its file.
#pragma once

#include "TemplateCache.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fpmatch {

// $XDG_CACHE_HOME/tavolund (or ~/.cache/tavolund); empty when no home folder is known.
// It holds the entries and the key their checksums are made with.
std::string cacheFolder();
std::string cacheFile(const std::string& folder);

// The bound of the folder's files, in bytes: TAVOLUND_FPMATCH_CACHE_BYTES when set, else
// 192 MB (some 20,000 templates).
std::size_t cacheFileLimit();

// Which file a run read, to tell at its end whether someone rewrote it in place.
struct FileState {
    bool known = false;
    std::uint64_t device = 0, inode = 0;
    std::int64_t size = 0, modifiedSeconds = 0, modifiedNanoseconds = 0;
};

// Whether the file read (`read`, from loadEntries) is still at its place but was emptied,
// cut or written to since. A file replaced by a rename, as every save does, is not.
bool changedInPlace(const std::string& folder, const FileState& read);

// The entries kept in `folder`, in the order they were written (least recently used
// first); those that fail their checks are left out. A missing file is no entries and
// no message; a file that cannot be trusted as a whole, or that was cut while being read,
// gives a message in `problem`. The entries hold a private copy of the file: nothing done
// to the file afterwards reaches them. Temporary files of killed saves are removed.
std::vector<Entry> loadEntries(const std::string& folder, std::string* problem);
// The same with the file's bound given (read from the environment by the other), for a
// thread that must not read the environment; `state` receives which file was read.
std::vector<Entry> loadEntries(const std::string& folder, std::size_t limit, std::string* problem,
                               FileState* state);

// Writes `entries` (least recently used first) to `folder` (made 0700 when missing)
// through a private temporary file renamed over the old one, dropping the least
// recently used that do not fit in `limit` bytes; the folder's files stay within `limit`
// while it writes. Saves from several processes take turns. False, with a message in
// `problem`, when it could not.
bool saveEntries(const std::string& folder, const std::vector<const Entry*>& entries,
                 std::size_t limit, std::string* problem);

} // namespace fpmatch
