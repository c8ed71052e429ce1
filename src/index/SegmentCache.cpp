#include "index/SegmentCache.h"

#include <algorithm>

namespace quelton {

namespace {

// Appends make a block each; past this many the blocks are merged into one
// so a scan does not walk a long list of tiny blocks.
constexpr size_t kMaxBlocks = 256;

} // namespace

void SegmentCache::replaceAll(std::vector<CachedSemanticSegment> entries)
{
    m_blocks.clear();
    m_size = 0;
    append(std::move(entries));
}

void SegmentCache::append(std::vector<CachedSemanticSegment> entries)
{
    if (entries.empty())
        return;
    m_size += entries.size();
    m_blocks.push_back(std::make_shared<const Block>(std::move(entries)));
    if (m_blocks.size() > kMaxBlocks)
        replaceAll(this->entries());
}

void SegmentCache::removeIf(const std::function<bool(const CachedSemanticSegment &)> &matches)
{
    Snapshot kept;
    kept.reserve(m_blocks.size());
    size_t size = 0;
    for (const auto &block : m_blocks) {
        // Most removals touch a block or two: others are kept as they are,
        // without copying their entries.
        const auto first = std::find_if(block->begin(), block->end(), matches);
        if (first == block->end()) {
            kept.push_back(block);
            size += block->size();
            continue;
        }
        Block remaining(block->begin(), first);
        for (auto it = first + 1; it != block->end(); ++it) {
            if (!matches(*it))
                remaining.push_back(*it);
        }
        if (!remaining.empty()) {
            size += remaining.size();
            kept.push_back(std::make_shared<const Block>(std::move(remaining)));
        }
    }
    m_blocks = std::move(kept);
    m_size = size;
}

void SegmentCache::removeRecordings(const QSet<QString> &recordingIDs)
{
    if (recordingIDs.isEmpty())
        return;
    removeIf([&](const CachedSemanticSegment &entry) { return recordingIDs.contains(entry.recordingID); });
}

void SegmentCache::removeSourceType(const QString &sourceType)
{
    removeIf([&](const CachedSemanticSegment &entry) { return entry.sourceType == sourceType; });
}

void SegmentCache::clear()
{
    m_blocks.clear();
    m_size = 0;
}

std::vector<CachedSemanticSegment> SegmentCache::entries() const
{
    std::vector<CachedSemanticSegment> all;
    all.reserve(m_size);
    for (const auto &block : m_blocks)
        all.insert(all.end(), block->begin(), block->end());
    return all;
}

} // namespace quelton
