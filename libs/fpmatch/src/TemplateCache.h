// Stored templates as the comparison library keeps them between comparisons: the bytes
// (the key, compared in full before an entry is used) and the first-stage summary. The
// few views a capture compares in full are prepared for that comparison and dropped:
// kept, their edges would take some 30 times the bytes of the record.
#pragma once

#include <fpcore/fpcore.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <list>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

namespace fpmatch {

// A fast hash to find an entry; equality of the bytes decides. `seed` keys it.
std::uint64_t hashBytes(std::span<const std::uint8_t> bytes, std::uint64_t seed = 0);

struct Entry;
using EntryPtr = std::shared_ptr<Entry>;

// The bytes and the summary never change once made (a comparison running ahead of the
// search on another thread reads them); the rest is the bookkeeping of the thread that
// owns the cache.
struct Entry {
    // Held here when the entry was made in this process...
    std::vector<std::uint8_t> bytes;
    fpcore::ScreenSummary summary;
    // ...or, read from the cache file, in the copy of it that `storage` keeps alive:
    // ten thousand entries copied out of the file would cost more than reading it.
    std::shared_ptr<const void> storage;
    std::span<const std::uint8_t> storedBytes;
    fpcore::ScreenSummaryRef storedSummary;

    std::span<const std::uint8_t> data() const {
        return storage ? storedBytes : std::span<const std::uint8_t>(bytes);
    }
    fpcore::ScreenSummaryRef screenSummary() const {
        return storage ? storedSummary : fpcore::ScreenSummaryRef(summary);
    }

    std::uint64_t hash = 0;
    bool usable = false;            // the bytes decode to a record with views
    std::uint64_t lastUse = 0;      // order of use, 0 = never
    std::int64_t filePosition = -1; // place in the cache file it was read from
    std::int64_t plannedAt = -1;    // place in the order a search is expected to take
    std::uint64_t metIn = 0;        // the last capture that met it
    // Where the cache holds it, while it does.
    bool held = false;
    std::list<EntryPtr>::iterator position{};

    // What the entry holds, for the bound.
    std::size_t cost() const;
};

// Built from the template's bytes: decoded strictly and summarised, or marked unusable
// (and then without a copy of the bytes).
Entry makeEntry(std::span<const std::uint8_t> bytes);

// Entries by their bytes, bounded in bytes: the least recently used go first. Held
// through shared pointers, so an entry dropped while a comparison on another thread
// still reads it lives until that comparison is done.
class TemplateCache {
public:
    explicit TemplateCache(std::size_t maxBytes) : maxBytes_(maxBytes) {}

    // The entry holding exactly these bytes, or nullptr. Marks it used.
    EntryPtr find(std::span<const std::uint8_t> bytes, std::uint64_t hash);
    // Takes `entry` (not held yet) and marks it used.
    EntryPtr insert(Entry entry);
    // Marks `entry` used, when the cache holds it; false when it does not (any more).
    bool use(const EntryPtr& entry);
    // Lets go of the entry holding exactly these bytes, if any: its template is gone.
    bool remove(std::span<const std::uint8_t> bytes, std::uint64_t hash);
    // Lets go of every entry `gone` says is gone; how many went.
    template <class Gone> std::size_t removeIf(Gone gone) {
        std::size_t n = 0;
        for (auto it = entries_.begin(); it != entries_.end();) {
            auto next = std::next(it);
            if (gone(static_cast<const Entry&>(**it))) {
                drop(it);
                ++n;
            }
            it = next;
        }
        return n;
    }

    std::size_t heldBytes() const { return heldBytes_; }
    std::size_t size() const { return entries_.size(); }
    // Every entry, least recently used first.
    std::vector<const Entry*> byUse() const;

private:
    using List = std::list<EntryPtr>; // most recently used first
    void touch(List::iterator it);
    void evictFor(std::size_t cost);
    void drop(List::iterator it);

    std::size_t maxBytes_;
    std::size_t heldBytes_ = 0;
    std::uint64_t clock_ = 0;
    List entries_;
    std::unordered_multimap<std::uint64_t, List::iterator> byHash_;
};

} // namespace fpmatch
