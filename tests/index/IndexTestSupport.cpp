#include "IndexTestSupport.h"

#include "support/TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <stdexcept>

namespace quelton::test {

TinyEncoder writeTinyEncoder(const QString &folder, const QStringList &texts)
{
    const QString reference = scratchDir() + QStringLiteral("/reference.json");
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("/usr/bin/python3"),
                  {sourceDir() + QStringLiteral("/tests/index/make_index_model.py"), folder, reference});
    process.write(QJsonDocument(QJsonArray::fromStringList(texts)).toJson());
    process.closeWriteChannel();
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        throw std::runtime_error("make_index_model.py failed");
    QFile file(reference);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("no reference written");
    TinyEncoder encoder{folder, {}};
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        std::vector<double> values;
        for (const QJsonValue &value : it.value().toArray())
            values.push_back(value.toDouble());
        encoder.reference.insert(it.key(), values);
    }
    return encoder;
}

RecordingSegment makeRecording(const QDateTime &start, double seconds, const QString &mediaType,
                               const QString &filePath)
{
    RecordingSegment r =
        makeRecording(start, start.addMSecs(qint64(seconds * 1000)), mediaType, 1000, filePath);
    if (mediaType != QLatin1String("audio")) {
        r.width = 640;
        r.height = 360;
        r.frameRate = 2;
        r.codec = QStringLiteral("h264");
    }
    return r;
}

Transcript makeTranscript(const QString &recordingID, double start, double end, const QString &text)
{
    return Transcript{std::nullopt, recordingID, start, end, text, std::nullopt, {}};
}

} // namespace quelton::test
