#pragma once

#include "transcription/SpeakerDiarizer.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace quelton {

namespace ml {
class SpeakerDiarizer;
}

// The offline diarizer of our inference engine (segmentation, speaker
// embeddings, clustering with PLDA when present) behind SpeakerDiarizer. It
// reads the 16 kHz mono 16-bit WAV work files the diarization service makes.
//
// Threads: `process` from any thread; calls are serialised by the models.
class OfflineSpeakerDiarizer final : public SpeakerDiarizer
{
public:
    // The model repositories on the hub: segmentation, speaker embeddings,
    // and the PLDA of the clustering step.
    static QStringList repositoryIDs();
    // Their folders under the models folder, in the same order.
    static QStringList defaultModelFolders();
    // The files fetched from repository `repository` (an index of repositoryIDs()).
    static QStringList filePatterns(int repository);
    // Whether `folder` holds repository `repository`'s files.
    static bool hasFilesOf(int repository, const QString &folder);
    // Whether both networks' files are there (checked again at load; the
    // PLDA is optional).
    static bool hasModelFiles(const QStringList &folders = defaultModelFolders());

    // Throws ml::MlError naming the file and tensor at fault.
    explicit OfflineSpeakerDiarizer(const QStringList &folders = defaultModelFolders(), size_t threads = 0);
    ~OfflineSpeakerDiarizer() override;

    QString name() const override { return QStringLiteral("Pyannote segmentation + WeSpeaker"); }
    QList<DiarizedTurn> process(const QString &wavPath, const DiarizerConfig &config,
                                const CancelToken &cancel) override;

    // The samples of a 16-bit PCM mono 16 kHz WAV file in [-1, 1]. Throws
    // std::runtime_error for any other file.
    static std::vector<float> readSpeechWav(const QString &path);

private:
    std::unique_ptr<ml::SpeakerDiarizer> m_diarizer;
};

} // namespace quelton
