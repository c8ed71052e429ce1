#pragma once

#include "core/CancelToken.h"
#include "transcription/DiarizationSegment.h"
#include "transcription/SpeakerDiarizer.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace quelton {

// Tells who spoke when in one audio chunk. The diarization models are loaded
// once per process (`prepareModels`); each chunk is converted to a 16 kHz
// mono 16-bit WAV work file in "Quelt/diarization", handed to the diarizer
// and the work file is deleted afterwards.
//
// Where the models come from is the model loader's business: the default
// one loads complete model folders from "Quelt/models" and otherwise starts
// their download in the background, so `prepareModels` never waits on the
// network; models that arrive later are loaded then (`modelsReady`).
//
// Threads: the GUI thread. Loading, conversion and diarization run on worker
// threads; the service waits for them without blocking.
class SpeakerDiarizationService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isModelReady READ isModelReady NOTIFY modelsReady)
public:
    // Runs on a worker thread; returns the loaded models, or nullptr when
    // none are installed yet (a download may have been started), or throws
    // std::runtime_error when loading failed.
    using ModelLoader = std::function<std::shared_ptr<SpeakerDiarizer>()>;

    explicit SpeakerDiarizationService(QObject *parent = nullptr);
    ~SpeakerDiarizationService() override;

    // Runs on the GUI thread, in the background: fetches missing model files
    // and answers whether the loader may try again.
    using ModelFetcher = std::function<QCoro::Task<bool>(CancelToken cancel)>;

    // Replace the model loader and fetcher (before the first `prepareModels`).
    void setModelLoader(ModelLoader loader);
    void setModelFetcher(ModelFetcher fetcher);
    // The default loader: the offline diarizer of the models folder, or
    // nullptr when its files are not all there.
    static std::shared_ptr<SpeakerDiarizer> loadInstalledModels();
    // The default fetcher: downloads the missing model repositories from the
    // model hub into the models folder.
    static QCoro::Task<bool> downloadMissingModels(CancelToken cancel);

    // Runs the one model load of the process, or waits for it; never throws.
    // A failed load is logged and not tried again.
    QCoro::Task<> prepareModels();
    // Models that arrive after the first preparation (a finished download).
    void adoptModels(std::shared_ptr<SpeakerDiarizer> models);
    // The background download started by the preparation, if any; finishes
    // when it has ended (and its models were loaded, if it brought them).
    std::optional<QFuture<void>> backgroundFetch() const { return m_fetching; }

    bool isModelReady() const { return m_diarizerModels != nullptr; }
    std::shared_ptr<SpeakerDiarizer> diarizerModels() const { return m_diarizerModels; }

    // Converts and diarizes one file; the turns in the diarizer's order with
    // speakers "SPEAKER_<id>", or absent when conversion or diarization
    // failed. Never throws.
    QCoro::Task<std::optional<QList<DiarizationSegment>>> diarize(std::shared_ptr<SpeakerDiarizer> diarizer,
                                                                  DiarizerConfig config, QString audioPath);

    // The work file name for a chunk: its name without the last extension
    // followed by "_diarize.wav".
    static QString workFileName(const QString &audioPath);
    // Converts any audio file the media layer reads to the WAV work file in
    // `workFolder` and returns its path; a ".wav" file (any letter case) is
    // returned as it is. Throws MediaError (also on a read error part way).
    // Blocking: worker threads only.
    static QString convertToDiarizationWAV(const QString &audioPath, const QString &workFolder);

signals:
    void modelsReady();

private:
    QCoro::Task<> fetchThenLoad();

    ModelLoader m_loader;
    ModelFetcher m_fetcher;
    std::shared_ptr<SpeakerDiarizer> m_diarizerModels;
    std::optional<QFuture<void>> m_preparation;
    std::optional<QFuture<void>> m_fetching;
    CancelToken m_cancel; // set on destruction: running work stops early
};

} // namespace quelton
