// The diarization models and clustering on tiny random-weight models in the
// MLX layouts and a random PLDA in .npz files, against the NumPy float64
// references of make_speech_models.py; the pipeline's own rules on small
// hand-made cases.
#include "MlTestSupport.h"

#include "ml/MlError.h"
#include "ml/io/NpzArchive.h"
#include "ml/speech/SpeakerClustering.h"
#include "ml/speech/SpeakerDiarizer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>

using namespace quelton::ml;
using quelton::ml::test::kModelTolerance;
using quelton::ml::test::normalisedError;
using quelton::ml::test::speechFixtures;

namespace fs = std::filesystem;

namespace {

std::map<std::string, std::vector<float>> reference(const fs::path &folder)
{
    const auto file = SafeTensorsFile::open(folder / "reference.safetensors");
    std::map<std::string, std::vector<float>> values;
    for (const auto &[name, tensor] : file->tensors()) {
        if (tensor.dtype == DType::I32) {
            const auto ints = test::ints(tensor);
            values[name].assign(ints.begin(), ints.end());
        } else {
            values[name] = test::floats(tensor);
        }
    }
    return values;
}

DiarizerFolders tinyFolders(bool withPlda = true)
{
    const auto &root = speechFixtures();
    return {root / "segmentation-tiny", root / "embedding-tiny", withPlda ? root / "plda-tiny" : fs::path()};
}

std::vector<double> toDouble(const std::vector<float> &v)
{
    return {v.begin(), v.end()};
}

double maxDifference(const std::vector<double> &a, const std::vector<float> &b)
{
    if (a.size() != b.size())
        return INFINITY;
    double worst = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::isnan(a[i]))
            return INFINITY;
        worst = std::max(worst, std::abs(a[i] - double(b[i])));
    }
    return worst;
}

std::vector<float> readWav(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), {}};
    const size_t data = bytes.find("data");
    std::vector<float> samples((bytes.size() - data - 8) / 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        int16_t value;
        std::memcpy(&value, bytes.data() + data + 8 + 2 * i, 2);
        samples[i] = float(value) / 32768.0f;
    }
    return samples;
}

} // namespace

TEST(DiarizationTest, segmentationLogProbabilitiesMatchReference)
{
    const auto model = SegmentationModel::loadFolder(speechFixtures() / "segmentation-tiny");
    const auto ref = reference(speechFixtures() / "segmentation-tiny");
    EXPECT_EQ(SegmentationModel::frameCount(SegmentationModel::kChunkSamples), 589u);
    for (size_t threads : {1, 4}) {
        ThreadPool pool(threads);
        const auto logProbabilities = model->forward(pool, ref.at("chunk"));
        ASSERT_EQ(logProbabilities.size(), 589u * 7);
        EXPECT_LE(normalisedError(logProbabilities, ref.at("log_probabilities")), kModelTolerance) << threads;
    }
}

TEST(DiarizationTest, resnetEmbeddingsAndWeightedPoolingMatchReference)
{
    const auto model = SpeakerEmbeddingModel::loadFolder(speechFixtures() / "embedding-tiny");
    const auto ref = reference(speechFixtures() / "embedding-tiny");
    ThreadPool pool(3);
    const auto map = model->features(pool, ref.at("chunk"));
    EXPECT_EQ(map.frequencies, 10u);
    EXPECT_LE(normalisedError(model->pool(map, {}), ref.at("embedding")), kModelTolerance);
    EXPECT_LE(normalisedError(model->pool(map, ref.at("mask")), ref.at("masked_embedding")), kModelTolerance);
    EXPECT_LE(normalisedError(model->embed(pool, ref.at("chunk")), ref.at("embedding")), kModelTolerance);
}

TEST(DiarizationTest, pldaFeaturesMatchReferenceUpToSignPerDimension)
{
    const auto files = SpeakerDiarizer::findPldaFiles(speechFixtures() / "plda-tiny");
    ASSERT_TRUE(files);
    const auto plda = Plda::load(files->first, files->second);
    const auto ref = reference(speechFixtures() / "plda-tiny");
    const size_t dims = plda.dimension(), in = plda.inputDimension();
    EXPECT_LE(normalisedError(std::vector<float>(plda.phi().begin(), plda.phi().end()), ref.at("phi")), 1e-6);
    const auto &embeddings = ref.at("embeddings");
    const auto &expected = ref.at("features");
    const size_t rows = embeddings.size() / in;
    ASSERT_EQ(expected.size(), rows * dims);
    std::vector<double> features;
    for (size_t r = 0; r < rows; ++r) {
        const auto f = plda.transform(embeddings.data() + r * in);
        features.insert(features.end(), f.begin(), f.end());
    }
    // An eigenvector's sign is the solver's choice; VBx does not depend on it.
    for (size_t d = 0; d < dims; ++d) {
        double agreement = 0;
        for (size_t r = 0; r < rows; ++r)
            agreement += features[r * dims + d] * expected[r * dims + d];
        if (agreement < 0)
            for (size_t r = 0; r < rows; ++r)
                features[r * dims + d] = -features[r * dims + d];
    }
    EXPECT_LT(maxDifference(features, expected), 1e-5);
}

TEST(DiarizationTest, agglomerationAndVbxMatchReference)
{
    const auto ref = reference(speechFixtures() / "plda-tiny");
    const auto &embeddings = ref.at("embeddings");
    const size_t in = 16, rows = embeddings.size() / in;
    std::vector<double> normed(embeddings.size());
    for (size_t r = 0; r < rows; ++r) {
        double norm = 0;
        for (size_t d = 0; d < in; ++d)
            norm += double(embeddings[r * in + d]) * embeddings[r * in + d];
        for (size_t d = 0; d < in; ++d)
            normed[r * in + d] = embeddings[r * in + d] / std::sqrt(norm);
    }
    const auto labels = clustering::agglomerate(normed, rows, in, 0.6);
    const auto &expectedLabels = ref.at("ahc_labels");
    ASSERT_EQ(labels.size(), expectedLabels.size());
    for (size_t r = 0; r < rows; ++r)
        EXPECT_EQ(labels[r], int(expectedLabels[r])) << r;

    const size_t clusters = size_t(*std::max_element(labels.begin(), labels.end())) + 1;
    const auto init = clustering::smoothedOneHot(labels, clusters, 7.0);
    EXPECT_LT(maxDifference(init, ref.at("init")), 1e-7);
    const auto &features = ref.at("features");
    const size_t dims = features.size() / rows;
    const auto result = clustering::vbx(toDouble(features), rows, dims, toDouble(ref.at("phi")),
                                        toDouble(ref.at("init")), clusters, 0.07, 0.8, 20, 1e-4);
    EXPECT_LT(maxDifference(result.responsibilities, ref.at("gamma")), 1e-5);
    EXPECT_LT(maxDifference(result.priors, ref.at("pi")), 1e-6);
    ASSERT_EQ(result.elbo.size(), ref.at("elbo").size());
    EXPECT_LT(maxDifference(result.elbo, ref.at("elbo")), 1e-3);
}

TEST(DiarizationTest, agglomerationThresholdIsAEuclideanDistance)
{
    // Unit vectors at 0°, 30° and 90°: chords 0.518, 0.866 and 1.414; the
    // merged pair's centroid lies 1.197 from the third.
    auto at = [](double degrees) {
        const double r = degrees * M_PI / 180;
        return std::vector<double>{std::cos(r), std::sin(r)};
    };
    std::vector<double> points;
    for (double degrees : {0.0, 30.0, 90.0})
        for (double v : at(degrees))
            points.push_back(v);
    EXPECT_EQ(clustering::agglomerate(points, 3, 2, 0.5), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(clustering::agglomerate(points, 3, 2, 0.6), (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(clustering::agglomerate(points, 3, 2, 1.19), (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(clustering::agglomerate(points, 3, 2, 1.2), (std::vector<int>{0, 0, 0}));
    EXPECT_TRUE(clustering::agglomerate({}, 0, 2, 0.6).empty());
}

TEST(DiarizationTest, kmeansAndDistinctAssignment)
{
    const std::vector<double> points = {0, 0, 0.1, 0, 0, 0.1, 5, 5, 5.1, 5, 5, 5.2};
    const auto centres = clustering::kmeans(points, 6, 2, 2, 42);
    ASSERT_EQ(centres.size(), 4u);
    std::set<int> sides{int(std::lround(centres[0])), int(std::lround(centres[2]))};
    EXPECT_EQ(sides, (std::set<int>{0, 5}));
    EXPECT_EQ(clustering::kmeans(points, 6, 2, 9, 42).size(), 12u) << "at most one centre per point";

    struct Case
    {
        const char *name;
        std::vector<double> scores;
        size_t rows, columns;
        std::vector<bool> active;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"greedy would give both the same cluster", {1.9, 1.8, 1.85, 1.0}, 2, 2, {true, true}, {1, 0}},
        {"more speakers than clusters", {1.0, 1.9, 1.5}, 3, 1, {true, true, true}, {-1, 0, -1}},
        {"an inactive speaker takes nothing", {1.9, 1.0, 1.8, 1.2}, 2, 2, {false, true}, {-1, 0}},
        {"three speakers, three clusters", {1, 2, 3, 3, 1, 2, 2, 3, 1}, 3, 3, {true, true, true}, {2, 0, 1}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(clustering::assignDistinct(c.scores, c.rows, c.columns, c.active), c.expected) << c.name;
}

TEST(DiarizationTest, windowsCoverTheAudioWithAPaddedLastOne)
{
    EXPECT_EQ(SpeakerDiarizer::windowStarts(1000), (std::vector<size_t>{0}));
    EXPECT_EQ(SpeakerDiarizer::windowStarts(160000), (std::vector<size_t>{0}));
    EXPECT_EQ(SpeakerDiarizer::windowStarts(176000), (std::vector<size_t>{0, 16000}));
    EXPECT_EQ(SpeakerDiarizer::windowStarts(176001), (std::vector<size_t>{0, 16000, 32000}));
}

TEST(DiarizationTest, reconstructionKeepsTheCountedSpeakersPerFrame)
{
    // Two windows a second apart (59 frames); window 0: speaker a in frames
    // [0, 300), b in [250, 589); window 1: a in [0, 241), c in [200, 589).
    SpeakerDiarizer::Segmentation s;
    s.chunkStarts = {0, 16000};
    s.frames = 589;
    s.active.assign(2 * 589 * 3, 0);
    auto set = [&](size_t chunk, size_t speaker, size_t from, size_t to) {
        for (size_t f = from; f < to; ++f)
            s.active[(chunk * 589 + f) * 3 + speaker] = 1;
    };
    set(0, 0, 0, 300);
    set(0, 1, 250, 589);
    set(1, 0, 0, 241);
    set(1, 2, 200, 589);
    // Window 0's a and window 1's a are one voice (cluster 1); b and c another (0).
    const auto turns = SpeakerDiarizer::reconstruct(s, {1, 0, -1, 1, -1, 0}, 2, 11.0);
    ASSERT_EQ(turns.size(), 2u);
    EXPECT_EQ(turns[0].speaker, 0) << "speakers are numbered by first turn";
    EXPECT_NEAR(turns[0].start, 991 / 32000.0, 1e-9);
    EXPECT_NEAR(turns[0].end, (300 * 270 + 495.5) / 16000, 1e-9);
    EXPECT_EQ(turns[1].speaker, 1);
    EXPECT_NEAR(turns[1].start, (250 * 270 + 495.5) / 16000, 1e-9);
    EXPECT_NEAR(turns[1].end, (647 * 270 + 495.5) / 16000, 1e-9) << "runs to the last frame";

    EXPECT_TRUE(SpeakerDiarizer::reconstruct(s, {-1, -1, -1, -1, -1, -1}, 1, 11.0).empty());
    const auto clipped = SpeakerDiarizer::reconstruct(s, {1, 0, -1, 1, -1, 0}, 2, 5.0);
    for (const auto &turn : clipped)
        EXPECT_LE(turn.end, 5.0);
}

TEST(DiarizationTest, pipelineRunsOnTwoVoicesWithinTheSpeakerBounds)
{
    // About 12 s of synthetic voices taking turns.
    const fs::path folder = fs::path(quelton::test::scratchDir().toStdString());
    std::vector<float> audio;
    const char *voices[] = {"slt", "rms", "slt", "awb"};
    for (size_t i = 0; i < 4; ++i) {
        const auto path = folder / ("voice" + std::to_string(i) + ".wav");
        const std::string command = std::string("flite -voice ") + voices[i] +
                                    " -t 'The quick brown fox jumps over the dog.' -o '" + path.string() +
                                    "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        auto clip = readWav(path);
        if (std::string(voices[i]) != "slt") {
            // The 8 kHz voices, stretched to 16 kHz by repeating samples.
            std::vector<float> doubled;
            for (float v : clip)
                doubled.insert(doubled.end(), {v, v});
            clip.swap(doubled);
        }
        audio.insert(audio.end(), clip.begin(), clip.end());
        audio.insert(audio.end(), 8000, 0.0f);
    }
    const double duration = double(audio.size()) / 16000;
    ASSERT_GT(duration, 10.0);

    auto diarizer = SpeakerDiarizer::load(tinyFolders(), 2);
    EXPECT_TRUE(diarizer->usesPlda());
    struct Case
    {
        size_t minSpeakers, maxSpeakers;
    };
    for (const Case c : {Case{2, 5}, Case{1, 1}, Case{3, 3}, Case{1, 8}}) {
        SCOPED_TRACE(std::to_string(c.minSpeakers) + ".." + std::to_string(c.maxSpeakers));
        const auto turns = diarizer->diarize(audio, {c.minSpeakers, c.maxSpeakers, 0.6});
        ASSERT_FALSE(turns.empty());
        std::set<int> speakers;
        for (size_t i = 0; i < turns.size(); ++i) {
            EXPECT_GE(turns[i].start, 0.0);
            EXPECT_LT(turns[i].start, turns[i].end);
            EXPECT_LE(turns[i].end, duration);
            if (i > 0) {
                EXPECT_LE(turns[i - 1].start, turns[i].start);
            }
            speakers.insert(turns[i].speaker);
        }
        EXPECT_LE(speakers.size(), c.maxSpeakers);
        EXPECT_EQ(*speakers.begin(), 0);
        EXPECT_EQ(size_t(*speakers.rbegin()), speakers.size() - 1) << "speaker numbers have no gaps";
    }

    // Without the PLDA the agglomerative clustering alone decides.
    auto plain = SpeakerDiarizer::load(tinyFolders(false), 2);
    EXPECT_FALSE(plain->usesPlda());
    EXPECT_FALSE(plain->diarize(audio).empty());
    EXPECT_TRUE(plain->diarize({}).empty());
    EXPECT_THROW(plain->diarize(audio, {}, [] { return true; }), MlError);
    // A clip shorter than one window is padded.
    EXPECT_NO_THROW(plain->diarize(std::span(audio).first(3 * 16000)));
}

TEST(DiarizationTest, npyHeadersAreCheckedBeforeUse)
{
    auto npy = [](const std::string &header, size_t dataBytes) {
        std::string text = header;
        text.resize(((text.size() + 11) / 64 + 1) * 64 - 10, ' ');
        text.back() = '\n';
        std::string bytes = "\x93NUMPY\x01";
        bytes += '\0';
        bytes += char(text.size() & 0xff);
        bytes += char(text.size() >> 8);
        return bytes + text + std::string(dataBytes, '\0');
    };
    const std::string good = "{'descr': '<f8', 'fortran_order': False, 'shape': (2, 3), }";
    const auto array = NpzArchive::parseNpy(npy(good, 48), "x.npy");
    EXPECT_EQ(array.shape, (std::vector<int64_t>{2, 3}));
    EXPECT_EQ(array.values.size(), 6u);
    EXPECT_EQ(NpzArchive::parseNpy(npy("{'descr': '<f4', 'fortran_order': False, 'shape': (), }", 4), "s.npy")
                  .values.size(),
              1u);
    struct Case
    {
        const char *name;
        std::string bytes;
        const char *expected;
    };
    const Case cases[] = {
        {"short data", npy(good, 40), "needs 48"},
        {"long data", npy(good, 56), "needs 48"},
        {"big-endian", npy("{'descr': '>f8', 'fortran_order': False, 'shape': (2, 3), }", 48), "dtype"},
        {"objects", npy("{'descr': '|O', 'fortran_order': False, 'shape': (2,), }", 16), "dtype"},
        {"Fortran order", npy("{'descr': '<f8', 'fortran_order': True, 'shape': (2, 3), }", 48), "Fortran"},
        {"no shape", npy("{'descr': '<f8', 'fortran_order': False, }", 8), "shape"},
        {"huge shape",
         npy("{'descr': '<f8', 'fortran_order': False, 'shape': (4000000000, 4000000000), }", 8),
         "too large"},
        {"not npy", std::string("PK\x03\x04 hello"), "not a .npy"},
        {"truncated header", npy(good, 48).substr(0, 20), "truncated"},
    };
    for (const auto &c : cases) {
        try {
            NpzArchive::parseNpy(c.bytes, "x.npy");
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const MlError &error) {
            EXPECT_NE(std::string(error.what()).find(c.expected), std::string::npos)
                << c.name << ": " << error.what();
            EXPECT_NE(std::string(error.what()).find("x.npy"), std::string::npos) << c.name;
        }
    }
}

TEST(DiarizationTest, damagedFilesAreRejectedNamingFileAndArray)
{
    const auto files = SpeakerDiarizer::findPldaFiles(speechFixtures() / "plda-tiny");
    ASSERT_TRUE(files);
    const fs::path scratch = fs::path(quelton::test::scratchDir().toStdString()) / "plda-damaged";
    fs::create_directories(scratch);
    std::ifstream in(files->second, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    struct Case
    {
        const char *name;
        std::string bytes;
    };
    std::string flipped = bytes;
    flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x5a); // breaks a member's checksum
    const Case cases[] = {
        {"truncated", bytes.substr(0, bytes.size() / 2)},
        {"garbage", std::string(300, 'z')},
        {"flipped byte", flipped},
        {"empty", std::string()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = scratch / "plda.npz";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        try {
            Plda::load(files->first, path);
            ADD_FAILURE() << "accepted";
        } catch (const MlError &error) {
            EXPECT_NE(std::string(error.what()).find("plda.npz"), std::string::npos) << error.what();
        }
    }
    // A transform whose arrays do not fit the PLDA.
    try {
        Plda::load(files->second, files->second);
        ADD_FAILURE() << "accepted";
    } catch (const MlError &error) {
        EXPECT_NE(std::string(error.what()).find("'lda'"), std::string::npos) << error.what();
    }

    // A network folder without one of its tensors.
    const fs::path broken = fs::path(quelton::test::scratchDir().toStdString()) / "embedding-broken";
    fs::remove_all(broken);
    fs::create_directories(broken);
    fs::copy_file(speechFixtures() / "embedding-tiny" / "config.json", broken / "config.json");
    std::ifstream modelIn(speechFixtures() / "embedding-tiny" / "model.safetensors", std::ios::binary);
    std::string model{std::istreambuf_iterator<char>(modelIn), {}};
    const size_t at = model.find("layer3.0.shortcut.weight");
    ASSERT_NE(at, std::string::npos);
    model[at + 9] = 'X'; // "layer3.0.Xhortcut.weight"
    std::ofstream(broken / "model.safetensors", std::ios::binary) << model;
    std::string reason;
    EXPECT_FALSE(SpeakerDiarizer::isCompleteModelFolders({tinyFolders().segmentation, broken, {}}, &reason));
    EXPECT_NE(reason.find("layer3.0.shortcut"), std::string::npos) << reason;
    EXPECT_NE(reason.find("model.safetensors"), std::string::npos) << reason;
    EXPECT_TRUE(SpeakerDiarizer::isCompleteModelFolders(tinyFolders()));

    // Every file of the download is needed, also the configuration.
    fs::copy_file(speechFixtures() / "embedding-tiny" / "model.safetensors", broken / "model.safetensors",
                  fs::copy_options::overwrite_existing);
    EXPECT_TRUE(SpeakerDiarizer::isCompleteModelFolders({tinyFolders().segmentation, broken, {}}));
    fs::remove(broken / "config.json");
    EXPECT_FALSE(SpeakerDiarizer::isCompleteModelFolders({tinyFolders().segmentation, broken, {}}, &reason));
    EXPECT_NE(reason.find("config.json"), std::string::npos) << reason;
}
