#include "index/SegmentCache.h"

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
    size_t size = 0;
    for (const auto &block : m_blocks) {
        Block remaining;
        for (const CachedSemanticSegment &entry : *block) {
            if (!matches(entry))
                remaining.push_back(entry);
        }
        if (remaining.size() == block->size()) {
            kept.push_back(block);
        } else if (!remaining.empty()) {
            kept.push_back(std::make_shared<const Block>(std::move(remaining)));
        }
    }
    for (const auto &block : kept)
        size += block->size();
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
