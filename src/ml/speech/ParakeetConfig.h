#pragma once

#include "ml/audio/MelSpectrogram.h"

#include <cstddef>
#include <string>
#include <vector>

namespace quelton::ml {

// The shape of a FastConformer-TDT recogniser as its config.json (the training
// configuration as JSON) describes it. Only what inference needs is read.
struct ParakeetConfig
{
    MelSettings mel;
    // Encoder.
    size_t featureCount = 128;
    size_t layerCount = 0;
    size_t modelWidth = 0;
    size_t headCount = 0;
    size_t feedForwardWidth = 0;
    size_t subsamplingFactor = 8;
    size_t subsamplingChannels = 256;
    size_t convKernel = 9;
    size_t maxPositions = 5000;
    bool scaleInput = false;
    // Prediction network and joint.
    size_t vocabSize = 0; // tokens without the blank; blank id = vocabSize
    size_t predictionWidth = 0;
    size_t predictionLayers = 0;
    size_t jointWidth = 0;
    std::vector<int> durations; // frames per duration class
    std::vector<std::string> vocabulary;
    size_t maxSymbolsPerStep = 10;

    static ParakeetConfig fromJson(const std::string &text);

    size_t blankId() const { return vocabSize; }
    size_t headWidth() const { return modelWidth / headCount; }
    size_t subsampledFeatures() const; // feature bins after the striding convolutions
    // Encoder frames for `features` feature frames.
    size_t encodedLength(size_t features) const;
    double frameSeconds() const;
};

} // namespace quelton::ml
