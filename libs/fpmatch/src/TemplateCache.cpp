/*
 * Holds entries by their content within a byte bound. A hash narrows a lookup to a few candidates,
 * and a full comparison of the bytes settles it. The list keeps the order of use, newest at the
 * front, while the hash index and each held entry's position store iterators into that list.
 * Adding, touching and dropping therefore have to keep list, index and byte count in step. Nothing
 * here locks, so one thread must make these calls.
 */
#include "TemplateCache.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace fpmatch {

std::uint64_t hashBytes(std::span<const std::uint8_t> bytes, std::uint64_t seed) {
    // 64-bit words mixed by multiplication in four independent lanes (a search hashes
    // the whole cache file, and one lane waits on every multiplication), then the lanes
    // and the tail byte by byte.
    constexpr std::uint64_t kMul = 0x9e3779b97f4a7c15ull;
    // The length goes into the start value, so inputs that differ only in length begin from
    // different states.
    const std::uint64_t start = (0x243f6a8885a308d3ull ^ seed) * kMul ^ (bytes.size() * kMul);
    std::uint64_t l0 = start, l1 = start ^ 1, l2 = start ^ 2, l3 = start ^ 3;
    auto mix = [](std::uint64_t lane, const std::uint8_t* p) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        lane = (lane ^ w) * kMul;
        // Multiplication carries bits only upwards; the shift brings high bits back down.
        return lane ^ (lane >> 29);
    };
    std::size_t i = 0;
    // For 77 bytes: two rounds here take 64, the word loop below takes 8, and the last 5 go in
    // singly.
    for (; i + 32 <= bytes.size(); i += 32) {
        const std::uint8_t* p = bytes.data() + i;
        l0 = mix(l0, p);
        l1 = mix(l1, p + 8);
        l2 = mix(l2, p + 16);
        l3 = mix(l3, p + 24);
    }
    std::uint64_t h = start;
    for (std::uint64_t l : {l0, l1, l2, l3}) {
        h = (h ^ l) * kMul;
        h ^= h >> 29;
    }
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, bytes.data() + i, 8);
        h = (h ^ w) * kMul;
        h ^= h >> 29;
    }
    for (; i < bytes.size(); ++i)
        h = (h ^ bytes[i]) * kMul;
    h ^= h >> 32;
    return h;
}

std::size_t Entry::cost() const {
    const fpcore::ScreenSummaryRef s = screenSummary();
    return sizeof(Entry) + 64 + data().size() +
           4 * (s.viewEnds.size() + s.pointEnds.size() + s.points.size() + s.codes.size());
}

Entry makeEntry(std::span<const std::uint8_t> bytes) {
    Entry e;
    e.hash = hashBytes(bytes);
    try {
        const fpcore::Record record = fpcore::readRecord(bytes);
        if (!record.views.empty()) {
            e.summary = fpcore::summarize(record);
            // Set only after summarize has returned. A record without views stays unusable, and an
            // exception other than RecordError passes to the caller.
            e.usable = true;
        }
    } catch (const fpcore::RecordError&) {
        e.usable = false;
    }
    // Bytes that are no template are not copied: nothing is kept of them.
    if (e.usable)
        e.bytes.assign(bytes.begin(), bytes.end());
    return e;
}

EntryPtr TemplateCache::find(std::span<const std::uint8_t> bytes, std::uint64_t hash) {
    auto [first, last] = byHash_.equal_range(hash);
    for (auto it = first; it != last; ++it) {
        const Entry& e = **it->second;
        const std::span<const std::uint8_t> held = e.data();
        // Different bytes can share a hash. The sizes are compared first because std::equal would
        // otherwise read past the end of a shorter entry.
        if (held.size() == bytes.size() && std::equal(bytes.begin(), bytes.end(), held.begin())) {
            touch(it->second);
            return entries_.front();
        }
    }
    return nullptr;
}

EntryPtr TemplateCache::insert(Entry entry) {
    // Taken before the move below empties the entry. No equal entry is looked for here; callers
    // that want no duplicate call find first.
    const std::size_t cost = entry.cost();
    evictFor(cost);
    entries_.push_front(std::make_shared<Entry>(std::move(entry)));
    heldBytes_ += cost;
    byHash_.emplace(entries_.front()->hash, entries_.begin());
    entries_.front()->lastUse = ++clock_;
    entries_.front()->held = true;
    entries_.front()->position = entries_.begin();
    return entries_.front();
}

bool TemplateCache::use(const EntryPtr& entry) {
    // Once an entry is dropped its position dangles, so held is tested before position is used.
    if (entry == nullptr || !entry->held)
        return false;
    touch(entry->position);
    return true;
}

std::vector<const Entry*> TemplateCache::byUse() const {
    std::vector<const Entry*> out;
    out.reserve(entries_.size());
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
        out.push_back(it->get());
    return out;
}

void TemplateCache::touch(List::iterator it) {
    (*it)->lastUse = ++clock_;
    if (it != entries_.begin())
        entries_.splice(entries_.begin(), entries_, it); // iterators stay valid
}

void TemplateCache::evictFor(std::size_t cost) {
    // With a bound of 100 and 90 held, a cost of 30 drops entries from the tail until at most 70
    // remain. A cost above the bound empties the list.
    while (!entries_.empty() && heldBytes_ + cost > maxBytes_)
        drop(std::prev(entries_.end()));
}

bool TemplateCache::remove(std::span<const std::uint8_t> bytes, std::uint64_t hash) {
    auto [first, last] = byHash_.equal_range(hash);
    for (auto it = first; it != last; ++it) {
        const std::span<const std::uint8_t> held = (*it->second)->data();
        if (held.size() == bytes.size() && std::equal(bytes.begin(), bytes.end(), held.begin())) {
            // This erases the index node the loop stands on, so the loop must not go on.
            drop(it->second);
            return true;
        }
    }
    return false;
}

void TemplateCache::drop(List::iterator victim) {
    auto [first, last] = byHash_.equal_range((*victim)->hash);
    for (auto it = first; it != last; ++it)
        if (it->second == victim) {
            // Matched by list position, so other entries with the same hash stay indexed.
            byHash_.erase(it);
            break;
        }
    // Cost is computed afresh, so it must equal what insert added: bytes and summary may not
    // change while held.
    heldBytes_ -= (*victim)->cost();
    (*victim)->held = false; // a search ahead may still hold it
    entries_.erase(victim);
}

} // namespace fpmatch
