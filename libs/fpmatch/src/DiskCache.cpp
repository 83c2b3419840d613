#include "DiskCache.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <new>
#include <pwd.h>
#include <span>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fpmatch {

namespace {

// File layout, native byte order (the header says which):
//   header: magic (8), format (4), summary format (4), byte-order mark (4), 0 (4),
//           entry count (8)
//   entry:  payload size (4), 0 (4), checksum of the payload (8), payload
//   payload: template size, template bytes padded to 4, view count, consolidated view,
//           view ends, point ends, point count, points, code count, codes (all 32-bit
//           words)
constexpr char kMagic[8] = {'T', 'V', 'L', 'D', 'F', 'P', 'M', 'C'};
constexpr std::uint32_t kFormat = 3; // 2: checksums hashed in four lanes; 3: consolidated view
constexpr std::uint32_t kByteOrder = 0x01020304;
constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kEntryHeaderSize = 16;
// No template is near this; a larger size in a file is damage.
constexpr std::uint32_t kMaxPayload = 1u << 24;

// The checksum of an entry is keyed with this installation's secret: an entry made
// elsewhere (another account's or machine's cache copied in, another program) fails it
// like a damaged one.
struct Key {
    std::uint64_t seed = 0, mask = 0;
};

std::uint64_t checksum(const Key& key, const std::uint8_t* p, std::size_t n) {
    return hashBytes({p, n}, key.seed) ^ key.mask;
}

constexpr const char* kEntriesName = "fpmatch-templates";
constexpr const char* kKeyName = "fpmatch-key";
constexpr std::size_t kKeySize = 16;
// A save takes well under a second even for the largest file.
constexpr int kSaveLockWaitMs = 2000;

std::size_t padded(std::size_t n) {
    return (n + 3) & ~std::size_t{3};
}

std::size_t payloadSize(const Entry& e) {
    const fpcore::ScreenSummaryRef s = e.screenSummary();
    return 4 + padded(e.data().size()) + 8 + 8 * s.viewEnds.size() + 4 + 4 * s.points.size() + 4 +
           4 * s.codes.size();
}

void putWord(std::vector<std::uint8_t>& out, std::uint32_t w) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&w);
    out.insert(out.end(), p, p + 4);
}

void putWords(std::vector<std::uint8_t>& out, std::span<const std::uint32_t> words) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(words.data());
    out.insert(out.end(), p, p + 4 * words.size());
}

// Reads a payload in place, never past its end. Payloads start on a 4-byte boundary of
// the file's copy and keep their words aligned (template bytes are padded).
class Reader {
public:
    Reader(const std::uint8_t* p, std::size_t n) : p_(p), end_(p + n) {}
    bool word(std::uint32_t& w) {
        if (end_ - p_ < 4)
            return false;
        std::memcpy(&w, p_, 4);
        p_ += 4;
        return true;
    }
    bool words(std::span<const std::uint32_t>& out, std::uint32_t count) {
        if (static_cast<std::size_t>(end_ - p_) / 4 < count)
            return false;
        out = {reinterpret_cast<const std::uint32_t*>(p_), count};
        p_ += 4 * std::size_t{count};
        return true;
    }
    bool bytes(std::span<const std::uint8_t>& out, std::uint32_t count) {
        if (static_cast<std::size_t>(end_ - p_) < padded(count))
            return false;
        out = {p_, count};
        p_ += padded(count);
        return true;
    }
    bool atEnd() const { return p_ == end_; }

private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
};

std::optional<Entry> parseEntry(const std::uint8_t* p, std::size_t n,
                                const std::shared_ptr<const void>& storage) {
    Reader in(p, n);
    Entry e;
    fpcore::ScreenSummaryRef& s = e.storedSummary;
    std::uint32_t size = 0, views = 0, points = 0, codes = 0;
    if (!in.word(size) || size == 0 || !in.bytes(e.storedBytes, size) || !in.word(views) ||
        !in.word(s.consolidated) || !in.words(s.viewEnds, views) || !in.words(s.pointEnds, views) ||
        !in.word(points) || !in.words(s.points, points) || !in.word(codes) ||
        !in.words(s.codes, codes) || !in.atEnd() || views == 0 || !fpcore::wellFormed(s))
        return std::nullopt;
    e.storage = storage;
    e.hash = hashBytes(e.storedBytes);
    e.usable = true;
    return e;
}

// A folder of this user that nobody else may write to; `create` makes it (0700).
bool privateFolder(const std::string& path, bool create, std::string* problem) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT || !create) {
            *problem = path + ": " + std::strerror(errno);
            return false;
        }
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            *problem = "cannot create " + path + ": " + std::strerror(errno);
            return false;
        }
        if (::lstat(path.c_str(), &st) != 0) {
            *problem = path + ": " + std::strerror(errno);
            return false;
        }
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
        *problem = path + " is not a folder of this user closed to others";
        return false;
    }
    return true;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Opens a file only when it is a regular file of this user that nobody else may read
// or write, and not larger than `limit`; -1 otherwise (errno ENOENT when it is missing,
// `problem` set when it is there but not fit).
int openPrivate(const std::string& path, std::uint64_t limit, std::string* problem) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno != ENOENT)
            *problem = path + ": " + std::strerror(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0) {
        *problem = path + " is not a private file of this user; not used";
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    if (static_cast<std::uint64_t>(st.st_size) > limit) {
        *problem = path + " is larger than its bound; not used";
        ::close(fd);
        errno = EFBIG;
        return -1;
    }
    return fd;
}

constexpr const char* kTempPrefix = ".fpmatch-";
constexpr std::size_t kTempRandom = 6; // mkstemp's XXXXXX

// Only the names writeAtomically makes: the prefix and six letters or digits.
bool isTemporaryName(const char* name) {
    const std::size_t prefix = std::strlen(kTempPrefix);
    if (std::strncmp(name, kTempPrefix, prefix) != 0 || std::strlen(name) != prefix + kTempRandom)
        return false;
    for (const char* p = name + prefix; *p; ++p)
        if (!(*p >= 'a' && *p <= 'z') && !(*p >= 'A' && *p <= 'Z') && !(*p >= '0' && *p <= '9'))
            return false;
    return true;
}

// The lock every save holds from its temporary file's creation to its rename. A
// temporary file found while holding it belongs to a save that was killed.
class FolderLock {
public:
    // Waits up to `waitMs` (0: only tries).
    FolderLock(const std::string& folder, int waitMs) {
        fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd_ < 0)
            return;
        constexpr int kPollMs = 10;
        for (int waited = 0;; waited += kPollMs) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
                held_ = true;
                return;
            }
            if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= waitMs)
                return;
            ::usleep(kPollMs * 1000);
        }
    }
    ~FolderLock() {
        if (fd_ >= 0)
            ::close(fd_); // releases the lock
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool held() const { return held_; }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

// Removes the temporary files of killed saves: regular files of this user with the
// names writeAtomically makes, nothing else. The caller holds the folder lock.
void removeTemporaries(const FolderLock& lock) {
    const int fd = ::dup(lock.fd());
    if (fd < 0)
        return;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    while (const dirent* d = ::readdir(dir)) {
        struct stat st {};
        if (isTemporaryName(d->d_name) &&
            ::fstatat(lock.fd(), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == ::geteuid())
            ::unlinkat(lock.fd(), d->d_name, 0);
    }
    ::closedir(dir);
}

// At the start of a run, unless a save is going on.
void removeAbandonedTemporaries(const std::string& folder) {
    std::string ignored;
    if (!privateFolder(folder, false, &ignored))
        return;
    const FolderLock lock(folder, 0);
    if (lock.held())
        removeTemporaries(lock);
}

std::size_t sizeOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return static_cast<std::size_t>(st.st_size);
}

// Memory for a copy of the file. In huge pages where the system has them: ten thousand
// templates are some 80 MB, and faulting that in 4 KB pages would cost several times
// the reading itself.
std::shared_ptr<std::uint8_t> privateMemory(std::size_t size) {
    constexpr std::size_t kHugePage = std::size_t{2} << 20;
    const std::size_t mapped = (std::max<std::size_t>(size, 1) + kHugePage - 1) & ~(kHugePage - 1);
    void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    ::madvise(p, mapped, MADV_HUGEPAGE); // a hint; without it, plain pages
    return {static_cast<std::uint8_t*>(p), [mapped](std::uint8_t* q) { ::munmap(q, mapped); }};
}

FileState stateOf(const struct stat& st) {
    FileState s;
    s.known = true;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = st.st_size;
    s.modifiedSeconds = st.st_mtim.tv_sec;
    s.modifiedNanoseconds = st.st_mtim.tv_nsec;
    return s;
}

std::optional<Key> readKey(const std::string& folder, std::string* problem) {
    const int fd = openPrivate(folder + "/" + kKeyName, kKeySize, problem);
    if (fd < 0)
        return std::nullopt;
    std::uint8_t bytes[kKeySize];
    const ssize_t n = ::read(fd, bytes, kKeySize);
    ::close(fd);
    if (n != static_cast<ssize_t>(kKeySize))
        return std::nullopt;
    Key key;
    std::memcpy(&key.seed, bytes, 8);
    std::memcpy(&key.mask, bytes + 8, 8);
    return key;
}

// Writes `size` bytes to `path` through a private temporary file renamed over it.
bool writeAtomically(const std::string& folder, const std::string& path,
                     const std::function<bool(std::FILE*)>& write, std::string* problem) {
    std::string temp = folder + "/" + kTempPrefix + std::string(kTempRandom, 'X');
    const int fd = ::mkstemp(temp.data()); // mode 0600
    if (fd < 0) {
        *problem = "cannot write in " + folder + ": " + std::strerror(errno);
        return false;
    }
    // The file holds every template's summary, tens of megabytes for a large store: in
    // large writes, not the stream's 4 KB ones (thousands of system calls at exit). The
    // buffer outlives the stream, which is closed before it.
    constexpr std::size_t kBuffer = std::size_t{1} << 20;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kBuffer]);
    std::unique_ptr<std::FILE, FileCloser> out(::fdopen(fd, "wb"));
    if (!out) {
        *problem = "cannot write in " + folder + ": " + std::strerror(errno);
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    }
    if (buffer)
        std::setvbuf(out.get(), buffer.get(), _IOFBF, kBuffer);
    bool ok = write(out.get()) && std::fflush(out.get()) == 0;
    int err = errno;
    out.reset();
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        *problem = "cannot write " + path + ": " + std::strerror(err);
        ::unlink(temp.c_str());
    }
    return ok;
}

std::optional<Key> makeKey(const std::string& folder, std::string* problem) {
    std::uint8_t bytes[kKeySize];
    if (::getrandom(bytes, kKeySize, 0) != static_cast<ssize_t>(kKeySize)) {
        *problem = std::string("no random numbers for a key: ") + std::strerror(errno);
        return std::nullopt;
    }
    const bool written = writeAtomically(
        folder, folder + "/" + kKeyName,
        [&](std::FILE* f) { return std::fwrite(bytes, 1, kKeySize, f) == kKeySize; }, problem);
    if (!written)
        return std::nullopt;
    Key key;
    std::memcpy(&key.seed, bytes, 8);
    std::memcpy(&key.mask, bytes + 8, 8);
    return key;
}

} // namespace

bool changedInPlace(const std::string& folder, const FileState& read) {
    struct stat st {};
    if (!read.known || ::lstat(cacheFile(folder).c_str(), &st) != 0)
        return false;
    const FileState now = stateOf(st);
    return now.device == read.device && now.inode == read.inode &&
           (now.size != read.size || now.modifiedSeconds != read.modifiedSeconds ||
            now.modifiedNanoseconds != read.modifiedNanoseconds);
}

std::string cacheFolder() {
    std::string base;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/')
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        base = std::string(home) + "/.cache";
    else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
        base = std::string(pw->pw_dir) + "/.cache";
    else
        return {};
    return base + "/tavolund";
}

std::string cacheFile(const std::string& folder) {
    return folder + "/" + kEntriesName;
}

std::size_t cacheFileLimit() {
    if (const char* v = std::getenv("TAVOLUND_FPMATCH_CACHE_BYTES"); v && *v) {
        char* end = nullptr;
        const unsigned long long n = std::strtoull(v, &end, 10);
        if (end && *end == '\0')
            return static_cast<std::size_t>(n);
    }
    return std::size_t{192} << 20;
}

std::vector<Entry> loadEntries(const std::string& folder, std::string* problem) {
    return loadEntries(folder, cacheFileLimit(), problem, nullptr);
}

std::vector<Entry> loadEntries(const std::string& folder, std::size_t limit, std::string* problem,
                               FileState* state) {
    std::vector<Entry> entries;
    removeAbandonedTemporaries(folder);
    const std::optional<Key> key = readKey(folder, problem);
    if (!key)
        return entries; // without the key no entry can be checked; all are made again
    const std::string file = cacheFile(folder);
    const int fd = openPrivate(file, limit + kHeaderSize, problem);
    if (fd < 0)
        return entries;
    // Read into memory of our own, not mapped: the entries refer into it, and a mapped
    // file that someone empties or rewrites in place (an operator, a restore tool) would
    // end the program with SIGBUS or change under a comparison. The copy costs some 10 ms
    // more than a mapping at ten thousand templates, on the thread that reads the file
    // while the dialog waits for a finger.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        *problem = file + ": " + std::strerror(errno);
        ::close(fd);
        return entries;
    }
    if (state)
        *state = stateOf(st);
    const auto statedSize = static_cast<std::size_t>(st.st_size);
    const std::shared_ptr<std::uint8_t> copy = privateMemory(statedSize);
    if (!copy) {
        ::close(fd);
        *problem = file + ": no memory to read it";
        return entries;
    }
    std::size_t fileSize = 0;
    while (fileSize < statedSize) {
        const ssize_t n = ::read(fd, copy.get() + fileSize, statedSize - fileSize);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        fileSize += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (fileSize < kHeaderSize) {
        *problem = file + " is cut short; made again";
        if (state)
            state->known = false;
        return entries;
    }
    if (fileSize < statedSize) { // what was read stands on its own checksums
        *problem = file + " was cut short while being read; made again";
        if (state)
            state->known = false; // said once, here
    }
    const std::shared_ptr<const void> storage(copy, copy.get());
    const std::uint8_t* base = copy.get();
    const std::uint8_t* header = base;
    std::uint32_t format = 0, summaryFormat = 0, order = 0;
    std::uint64_t count = 0;
    std::memcpy(&format, header + 8, 4);
    std::memcpy(&summaryFormat, header + 12, 4);
    std::memcpy(&order, header + 16, 4);
    std::memcpy(&count, header + 24, 8);
    if (std::memcmp(header, kMagic, 8) != 0 || order != kByteOrder) {
        *problem = file + " is not a template cache of this program; made again";
        return entries;
    }
    if (format != kFormat || summaryFormat != fpcore::screenFormat())
        return entries; // written by another version: made again quietly
    // Where the entries lie, from their headers; then their checks, on two threads when
    // there are many (checksums over the whole file are most of the reading).
    struct Slot {
        const std::uint8_t* payload;
        std::uint32_t size;
        std::uint64_t sum;
    };
    std::vector<Slot> slots;
    slots.reserve(static_cast<std::size_t>(
        std::min<std::uint64_t>(count, (fileSize - kHeaderSize) / kEntryHeaderSize)));
    std::size_t at = kHeaderSize;
    for (std::uint64_t k = 0; k < count; ++k) {
        if (fileSize - at < kEntryHeaderSize)
            break; // cut short: what came before stands on its own checksums
        Slot slot{nullptr, 0, 0};
        std::memcpy(&slot.size, base + at, 4);
        std::memcpy(&slot.sum, base + at + 8, 8);
        at += kEntryHeaderSize;
        if (slot.size > kMaxPayload || slot.size % 4 != 0 || fileSize - at < slot.size)
            break; // the sizes are damaged, nothing after can be found again
        slot.payload = base + at;
        at += slot.size;
        slots.push_back(slot);
    }
    // A damaged entry is left out.
    auto check = [&](std::size_t first, std::size_t last) {
        std::vector<Entry> out;
        out.reserve(last - first);
        for (std::size_t k = first; k < last; ++k) {
            const Slot& slot = slots[k];
            if (checksum(*key, slot.payload, slot.size) != slot.sum)
                continue;
            if (std::optional<Entry> e = parseEntry(slot.payload, slot.size, storage))
                out.push_back(std::move(*e));
        }
        return out;
    };
    constexpr std::size_t kSplitAbove = 256;
    const std::size_t half = slots.size() > kSplitAbove ? slots.size() / 2 : slots.size();
    std::future<std::vector<Entry>> later;
    if (half < slots.size()) {
        try {
            later = std::async(std::launch::async, check, half, slots.size());
        } catch (const std::exception&) {
            // No thread: all of them here.
        }
    }
    entries = check(0, later.valid() ? half : slots.size());
    if (later.valid()) {
        std::vector<Entry> rest = later.get();
        entries.reserve(entries.size() + rest.size());
        std::move(rest.begin(), rest.end(), std::back_inserter(entries));
    }
    for (std::size_t k = 0; k < entries.size(); ++k)
        entries[k].filePosition = static_cast<std::int64_t>(k);
    return entries;
}

bool saveEntries(const std::string& folder, const std::vector<const Entry*>& entries,
                 std::size_t limit, std::string* problem) {
    const std::string parent = folder.substr(0, folder.find_last_of('/'));
    // The cache root may be shared by other programs; only our own folder must be private.
    if (!parent.empty() && ::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) {
        *problem = "cannot create " + parent + ": " + std::strerror(errno);
        return false;
    }
    if (!privateFolder(folder, true, problem))
        return false;
    // One save at a time: the folder then holds at most one temporary file, and any other
    // found under the lock is a killed save's, removed.
    const FolderLock lock(folder, kSaveLockWaitMs);
    if (!lock.held()) {
        *problem = "not written: " + folder + " stayed locked by another save";
        return false;
    }
    removeTemporaries(lock);
    std::string ignored;
    std::optional<Key> key = readKey(folder, &ignored);
    if (!key)
        key = makeKey(folder, problem);
    if (!key)
        return false;

    // The most recently used entries that fit, written least recently used first. The
    // bound is the folder's: the key and, while the new file is written, the old one.
    const std::size_t budget = limit > kKeySize ? limit - kKeySize : 0;
    auto kept = [](const Entry& e) { return e.usable && payloadSize(e) <= kMaxPayload; };
    std::size_t first = entries.size(), total = kHeaderSize;
    while (first > 0) {
        const Entry& e = *entries[first - 1];
        const std::size_t size = kEntryHeaderSize + payloadSize(e);
        if (kept(e)) {
            if (total + size > budget)
                break;
            total += size;
        }
        --first;
    }
    // Old and new together over the bound: the old goes first (a run that reads the
    // folder meanwhile finds no file and makes its entries again).
    const std::string file = cacheFile(folder);
    if (sizeOf(file) + total > budget)
        ::unlink(file.c_str());
    std::uint64_t count = 0;
    for (std::size_t k = first; k < entries.size(); ++k)
        count += kept(*entries[k]);

    auto write = [&](std::FILE* out) {
        std::uint8_t header[kHeaderSize] = {};
        std::memcpy(header, kMagic, 8);
        const std::uint32_t summaryFormat = fpcore::screenFormat();
        std::memcpy(header + 8, &kFormat, 4);
        std::memcpy(header + 12, &summaryFormat, 4);
        std::memcpy(header + 16, &kByteOrder, 4);
        std::memcpy(header + 24, &count, 8);
        if (std::fwrite(header, 1, kHeaderSize, out) != kHeaderSize)
            return false;
        std::vector<std::uint8_t> payload;
        for (std::size_t k = first; k < entries.size(); ++k) {
            const Entry& e = *entries[k];
            if (!kept(e))
                continue;
            const fpcore::ScreenSummaryRef s = e.screenSummary();
            const std::span<const std::uint8_t> bytes = e.data();
            payload.clear();
            putWord(payload, static_cast<std::uint32_t>(bytes.size()));
            payload.insert(payload.end(), bytes.begin(), bytes.end());
            payload.resize(padded(payload.size()), 0);
            putWord(payload, static_cast<std::uint32_t>(s.viewEnds.size()));
            putWord(payload, s.consolidated);
            putWords(payload, s.viewEnds);
            putWords(payload, s.pointEnds);
            putWord(payload, static_cast<std::uint32_t>(s.points.size()));
            putWords(payload, s.points);
            putWord(payload, static_cast<std::uint32_t>(s.codes.size()));
            putWords(payload, s.codes);
            std::uint8_t head[kEntryHeaderSize] = {};
            const auto size = static_cast<std::uint32_t>(payload.size());
            const std::uint64_t sum = checksum(*key, payload.data(), payload.size());
            std::memcpy(head, &size, 4);
            std::memcpy(head + 8, &sum, 8);
            if (std::fwrite(head, 1, kEntryHeaderSize, out) != kEntryHeaderSize ||
                std::fwrite(payload.data(), 1, payload.size(), out) != payload.size())
                return false;
        }
        return true;
    };
    return writeAtomically(folder, file, write, problem);
}

} // namespace fpmatch
