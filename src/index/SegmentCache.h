#pragma once

#include "store/SemanticSegmentRecords.h"

#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace quelton {

// The in-memory search cache: one entry per `semantic_segments` row, in the
// order rows were loaded and then appended. Entries live in immutable blocks,
// so a search takes a snapshot in constant time and scans it on a worker
// while the cache goes on changing; removals rebuild the blocks.
//
// Threads: the owner's thread (the GUI thread) changes it and takes
// snapshots; a snapshot may be read on any thread.
class SegmentCache
{
public:
    using Block = std::vector<CachedSemanticSegment>;
    using Snapshot = std::vector<std::shared_ptr<const Block>>;

    void replaceAll(std::vector<CachedSemanticSegment> entries);
    void append(std::vector<CachedSemanticSegment> entries);
    // Removes the matching entries, keeping the order of the others.
    void removeIf(const std::function<bool(const CachedSemanticSegment &)> &matches);
    void removeRecordings(const QSet<QString> &recordingIDs);
    void removeSourceType(const QString &sourceType);
    void clear();

    Snapshot snapshot() const { return m_blocks; }
    size_t size() const { return m_size; }
    // Every entry, in order (tests, small caches).
    std::vector<CachedSemanticSegment> entries() const;

private:
    Snapshot m_blocks;
    size_t m_size = 0;
};

} // namespace quelton
