#include "TranscriptDedupe.h"

#include "transcription/TranscriptText.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <vector>

namespace quelton::TranscriptDedupe {

namespace {

bool isWordCharacter(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

QStringList graphemes(const QString &text)
{
    QStringList clusters;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        clusters.append(text.mid(start, end - start));
        start = end;
    }
    return clusters;
}

qsizetype characterCount(const QString &text)
{
    return graphemes(text).size();
}

int bucketOf(double startOffset, double w)
{
    return static_cast<int>(std::floor(startOffset / w));
}

} // namespace

QStringList tokenizeForDedupe(const QString &text)
{
    const QString lower = text.toLower();
    QString spaced;
    spaced.reserve(lower.size());
    for (const char32_t c : lower.toUcs4()) {
        if (c == U' ' || isWordCharacter(c))
            spaced.append(QString::fromUcs4(&c, 1));
        else
            spaced.append(QLatin1Char(' '));
    }
    return spaced.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

Buckets bucketTokensByWindow(const QList<Transcript> &rows, double bucketSeconds)
{
    const double w = std::max(bucketSeconds, 0.1);
    Buckets buckets;
    for (const Transcript &row : rows) {
        const QString cleaned = TranscriptText::cleanTranscriptText(row.text);
        if (cleaned.isEmpty())
            continue;
        const QStringList words = tokenizeForDedupe(cleaned);
        if (words.isEmpty())
            continue;
        buckets[bucketOf(row.startOffset, w)].append(words);
    }
    return buckets;
}

WordCounts wordCounts(const QStringList &words)
{
    WordCounts counts;
    for (const QString &word : words)
        ++counts[word];
    return counts;
}

int multisetUnionSize(const WordCounts &a, const WordCounts &b)
{
    int size = 0;
    for (auto it = a.cbegin(); it != a.cend(); ++it)
        size += std::max(it.value(), b.value(it.key(), 0));
    for (auto it = b.cbegin(); it != b.cend(); ++it) {
        if (!a.contains(it.key()))
            size += it.value();
    }
    return size;
}

int levenshteinDistance(const QString &a, const QString &b)
{
    const QStringList x = graphemes(a);
    const QStringList y = graphemes(b);
    if (x.isEmpty())
        return int(y.size());
    if (y.isEmpty())
        return int(x.size());
    std::vector<int> previous(y.size() + 1);
    std::vector<int> current(y.size() + 1);
    for (qsizetype j = 0; j <= y.size(); ++j)
        previous[j] = int(j);
    for (qsizetype i = 1; i <= x.size(); ++i) {
        current[0] = int(i);
        for (qsizetype j = 1; j <= y.size(); ++j) {
            const int substitution = previous[j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
        }
        std::swap(previous, current);
    }
    return previous[y.size()];
}

namespace {

bool nearMatch(const QString &x, const QString &y)
{
    if (x == y)
        return true;
    const qsizetype lengthX = characterCount(x);
    if (lengthX < 4 || characterCount(y) < 4)
        return false;
    const int allowed = lengthX > 6 ? 2 : 1;
    return levenshteinDistance(x, y) <= allowed;
}

} // namespace

int countFuzzyMatches(const WordCounts &a, const WordCounts &b)
{
    WordCounts remaining = b;
    int matches = 0;
    for (auto it = a.cbegin(); it != a.cend(); ++it) {
        const QString &word = it.key();
        const int count = it.value();
        auto exact = remaining.find(word);
        if (exact != remaining.end()) {
            const int taken = std::min(count, exact.value());
            matches += taken;
            exact.value() -= taken;
            continue;
        }
        for (auto candidate = remaining.begin(); candidate != remaining.end(); ++candidate) {
            if (candidate.value() >= 1 && nearMatch(word, candidate.key())) {
                ++matches;
                --candidate.value();
                break;
            }
        }
    }
    return matches;
}

double bucketSimilarity(const QStringList &newWords, const QStringList &referenceWords)
{
    const QString ja = newWords.join(QString());
    const QString jb = referenceWords.join(QString());
    if (ja.isEmpty() || jb.isEmpty())
        return 0;
    if (ja == jb)
        return 1;
    const WordCounts a = wordCounts(newWords);
    const WordCounts b = wordCounts(referenceWords);
    const int m = countFuzzyMatches(a, b);
    const int u = multisetUnionSize(a, b);
    const double r1 =
        double(m) / double(std::max<qsizetype>(std::min(newWords.size(), referenceWords.size()), 1));
    const double r2 = u == 0 ? 0.0 : double(m) / double(u);
    double s = std::max(r1, r2);
    if (ja.contains(jb) || jb.contains(ja)) {
        const double la = double(characterCount(ja));
        const double lb = double(characterCount(jb));
        const double q = std::min(la, lb) / std::max({la, lb, 1.0});
        if (q > 0.8)
            s = std::max(s, q);
    }
    return s;
}

QSet<int> duplicateBuckets(const QList<Transcript> &rows, const QList<Transcript> &reference,
                           double bucketSeconds)
{
    const Buckets referenceBuckets = bucketTokensByWindow(reference, bucketSeconds);
    const Buckets newBuckets = bucketTokensByWindow(rows, bucketSeconds);
    QSet<int> duplicates;
    for (auto it = newBuckets.cbegin(); it != newBuckets.cend(); ++it) {
        double best = 0;
        for (int k = it.key() - 2; k <= it.key() + 2; ++k) {
            const auto ref = referenceBuckets.constFind(k);
            if (ref != referenceBuckets.cend())
                best = std::max(best, bucketSimilarity(it.value(), ref.value()));
        }
        if (best >= kDuplicateThreshold)
            duplicates.insert(it.key());
    }
    return duplicates;
}

QList<Transcript> dropDuplicates(const QList<Transcript> &rows, const QList<Transcript> &reference,
                                 std::optional<double> bucketSeconds)
{
    if (reference.isEmpty())
        return rows;
    const double w = bucketSeconds.value_or(kDefaultBucketSeconds);
    const QSet<int> duplicates = duplicateBuckets(rows, reference, w);
    if (duplicates.isEmpty())
        return rows;
    QList<Transcript> kept;
    for (const Transcript &row : rows) {
        if (!duplicates.contains(bucketOf(row.startOffset, std::max(w, 0.1))))
            kept.append(row);
    }
    return kept;
}

} // namespace quelton::TranscriptDedupe
