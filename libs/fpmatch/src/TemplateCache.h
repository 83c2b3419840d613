// Stored templates as the comparison library keeps them between comparisons: the bytes
// (the key, compared in full before an entry is used), the first-stage summary, and
// the prepared form once a view has needed the full comparison.
#pragma once

#include <fpcore/fpcore.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

namespace fpmatch {

// A fast hash to find an entry; equality of the bytes decides.
std::uint64_t hashBytes(std::span<const std::uint8_t> bytes);

struct Entry {
    std::vector<std::uint8_t> bytes;
    std::uint64_t hash = 0;
    bool usable = false; // the bytes decode to a record with views
    fpcore::ScreenSummary summary;
    std::shared_ptr<const fpcore::PreparedRecord> prepared; // built when first needed
    std::uint64_t lastUse = 0;                              // order of use, 0 = never
    std::int64_t filePosition = -1; // place in the cache file it was read from

    // What the entry holds, for the bound. The prepared form (edges to every minutia's
    // neighbours, per view) takes some 30 times the bytes of the record; counted at 40.
    std::size_t cost() const;
    std::size_t preparedCost() const { return 40 * bytes.size(); }
};

// Built from the template's bytes: decoded strictly and summarised, or marked unusable.
Entry makeEntry(std::span<const std::uint8_t> bytes);

// Entries by their bytes, bounded in bytes: the least recently used go first.
class TemplateCache {
public:
    explicit TemplateCache(std::size_t maxBytes) : maxBytes_(maxBytes) {}

    // The entry holding exactly these bytes, or nullptr. Marks it used.
    Entry* find(std::span<const std::uint8_t> bytes, std::uint64_t hash);
    // Takes `entry` (not held yet); returns where it lives now.
    Entry* insert(Entry entry);
    // Keeps `prepared` with the entry when the bound allows; it is used either way.
    void keepPrepared(Entry& entry, std::shared_ptr<const fpcore::PreparedRecord> prepared);

    std::size_t heldBytes() const { return heldBytes_; }
    std::size_t size() const { return entries_.size(); }
    // Every entry, least recently used first.
    std::vector<const Entry*> byUse() const;

private:
    using List = std::list<Entry>; // most recently used first
    void touch(List::iterator it);
    void evictFor(std::size_t cost, const Entry* keep);

    std::size_t maxBytes_;
    std::size_t heldBytes_ = 0;
    std::uint64_t clock_ = 0;
    List entries_;
    std::unordered_multimap<std::uint64_t, List::iterator> byHash_;
};

} // namespace fpmatch
