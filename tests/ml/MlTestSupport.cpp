#include "MlTestSupport.h"

#include "support/TestSupport.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace quelton::ml::test {

double normalisedError(std::span<const float> actual, std::span<const float> expected)
{
    if (actual.size() != expected.size())
        return INFINITY;
    double difference = 0, reference = 0;
    for (size_t i = 0; i < actual.size(); ++i) {
        if (std::isnan(actual[i]) || std::isnan(expected[i]))
            return INFINITY;
        difference += (double(actual[i]) - expected[i]) * (double(actual[i]) - expected[i]);
        reference += double(expected[i]) * expected[i];
    }
    return std::sqrt(difference) / std::max(std::sqrt(reference), 1e-30);
}

const std::filesystem::path &fixtureModels()
{
    static const std::filesystem::path folder = [] {
        const std::filesystem::path out =
            std::filesystem::path(quelton::test::scratchDir().toStdString()) / "models";
        const std::string command = std::string(QUELTON_PYTHON3) + " " + QUELTON_ML_TEST_DIR +
                                    "/make_models.py '" + out.string() + "'";
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("make_models.py failed: " + command);
        return out;
    }();
    return folder;
}

const std::filesystem::path &speechFixtures()
{
    static const std::filesystem::path folder = [] {
        const std::filesystem::path out =
            std::filesystem::path(quelton::test::scratchDir().toStdString()) / "speech-models";
        const std::string command = std::string(QUELTON_PYTHON3) + " " + QUELTON_ML_TEST_DIR +
                                    "/make_speech_models.py '" + out.string() + "'";
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("make_speech_models.py failed: " + command);
        return out;
    }();
    return folder;
}

std::vector<float> floats(const TensorInfo &tensor)
{
    std::vector<float> values(size_t(tensor.elementCount()));
    std::memcpy(values.data(), tensor.bytes.data(), values.size() * 4);
    return values;
}

std::vector<int32_t> ints(const TensorInfo &tensor)
{
    std::vector<int32_t> values(size_t(tensor.elementCount()));
    std::memcpy(values.data(), tensor.bytes.data(), values.size() * 4);
    return values;
}

} // namespace quelton::ml::test
