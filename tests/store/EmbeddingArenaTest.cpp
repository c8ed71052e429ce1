#include "store/EmbeddingArena.h"
#include "store/IndexQueries.h"
#include "store/SemanticSegmentRecords.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <numeric>

using namespace quelton;

namespace {

std::vector<double> ramp(size_t count, double start)
{
    std::vector<double> values(count);
    std::iota(values.begin(), values.end(), start);
    return values;
}

std::span<const std::byte> bytesOf(const QByteArray &blob)
{
    return std::as_bytes(std::span(blob.constData(), static_cast<size_t>(blob.size())));
}

// Appends `lengths.size()` ramps to an arena told to expect `expected`
// vectors, drops the arena, and checks every vector against its source.
void checkLoad(size_t expected, const std::vector<size_t> &lengths)
{
    std::vector<std::vector<double>> sources;
    std::vector<EmbeddingVector> vectors;
    {
        EmbeddingArena arena(expected);
        for (size_t i = 0; i < lengths.size(); ++i) {
            sources.push_back(ramp(lengths[i], double(i) * 1000.5));
            vectors.push_back(arena.append(bytesOf(IndexQueries::encodeEmbedding(sources.back()))));
        }
    }
    for (size_t i = 0; i < lengths.size(); ++i)
        ASSERT_EQ(vectors[i], sources[i]) << "vector " << i << " of " << lengths.size();
}

} // namespace

TEST(EmbeddingArena, VectorsMatchTheirBlobsWhateverTheEstimate)
{
    struct Case
    {
        const char *name;
        size_t expected;
        std::vector<size_t> lengths;
    };
    const std::vector<Case> cases = {
        {"no estimate", 0, {3, 512, 1, 0, 7}},
        {"exact estimate", 4, {512, 512, 512, 512}},
        {"later vectors longer than the first", 3, {2, 600, 5000}},
        {"more vectors than expected", 2, {16, 16, 16, 16, 16}},
        // Large enough for the helper threads to fault the block in ahead.
        {"large load", 20'000, std::vector<size_t>(20'000, 512)},
        // Far fewer than announced: the spare block tail is given back.
        {"estimate far too high", 200'000, {64, 64, 64}},
        // A vector longer than a whole default block.
        {"oversized vector", 0, {2, size_t(9) << 20, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        checkLoad(c.expected, c.lengths);
    }
}

TEST(EmbeddingArena, ShortAndRaggedBlobsFollowTheStoredLayout)
{
    EmbeddingArena arena(3);
    EXPECT_TRUE(arena.append({}).empty());
    EXPECT_TRUE(arena.append(bytesOf(QByteArray(7, '\1'))).empty());
    const std::vector<double> two{1.5, -2.25};
    const EmbeddingVector ragged =
        arena.append(bytesOf(IndexQueries::encodeEmbedding(two) + QByteArray(5, '\x7f')));
    EXPECT_EQ(ragged, two);
}

TEST(EmbeddingVector, CopiesShareStorageAndCompareByValue)
{
    const EmbeddingVector own{1.0, 2.0, 3.0};
    const EmbeddingVector copy = own;
    EXPECT_EQ(copy.data(), own.data());
    EXPECT_EQ(copy, (std::vector<double>{1.0, 2.0, 3.0}));
    EXPECT_NE(copy, (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(own, EmbeddingVector(std::span<const double>(own.values())));
    EXPECT_TRUE(EmbeddingVector().empty());
    EXPECT_EQ(EmbeddingVector(), std::vector<double>());
    EXPECT_EQ(own.toStdVector(), (std::vector<double>{1.0, 2.0, 3.0}));
    CachedSemanticSegment segment;
    segment.vector = std::vector<double>{4.0, 5.0};
    EXPECT_EQ(segment.vector, (std::vector<double>{4.0, 5.0}));
}
