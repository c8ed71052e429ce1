#include "RecordingSettings.h"

#include "core/Preferences.h"
#include "store/DebugLog.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace quelton {

namespace {

const QString kOnDeviceEngine = QStringLiteral("onDevice");

struct DecodeError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

[[noreturn]] void typeMismatch(const QString &key, const char *expected)
{
    throw DecodeError(
        QStringLiteral("The value for \"%1\" is not %2.").arg(key, QLatin1String(expected)).toStdString());
}

// Reads the JSON document field by field, keeping the default for a missing
// key or a null, and throwing for a present value of the wrong type.
class FieldReader
{
public:
    explicit FieldReader(const QJsonObject &object) : m_object(object) {}

    void read(const QString &key, int &field) const
    {
        if (const auto value = present(key)) {
            const qint64 number = integer(key, *value);
            if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
                typeMismatch(key, "a number that fits the field");
            field = static_cast<int>(number);
        }
    }
    void read(const QString &key, qint64 &field) const
    {
        if (const auto value = present(key))
            field = integer(key, *value);
    }
    void read(const QString &key, double &field) const
    {
        if (const auto value = present(key)) {
            if (!value->isDouble())
                typeMismatch(key, "a number");
            field = value->toDouble();
        }
    }
    void read(const QString &key, bool &field) const
    {
        if (const auto value = present(key)) {
            if (!value->isBool())
                typeMismatch(key, "a Bool");
            field = value->toBool();
        }
    }
    void read(const QString &key, std::optional<QString> &field) const
    {
        if (const auto value = present(key)) {
            if (!value->isString())
                typeMismatch(key, "a string");
            field = value->toString();
        }
    }
    template <typename Enum>
    void read(const QString &key, Enum &field, std::optional<Enum> (*fromRaw)(const QString &)) const
    {
        if (const auto value = present(key)) {
            if (!value->isString())
                typeMismatch(key, "a string");
            const auto parsed = fromRaw(value->toString());
            if (!parsed)
                throw DecodeError(QStringLiteral("Cannot initialize %1 from invalid value \"%2\".")
                                      .arg(key, value->toString())
                                      .toStdString());
            field = *parsed;
        }
    }

private:
    std::optional<QJsonValue> present(const QString &key) const
    {
        const QJsonValue value = m_object.value(key);
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        return value;
    }
    static qint64 integer(const QString &key, const QJsonValue &value)
    {
        if (!value.isDouble())
            typeMismatch(key, "a number");
        const QVariant variant = value.toVariant();
        if (variant.typeId() == QMetaType::LongLong)
            return variant.toLongLong();
        const double number = value.toDouble();
        // Whole numbers written as 2.0 are accepted; 2.5 or 1e30 are not.
        if (std::trunc(number) != number || std::abs(number) > 9.0e15)
            typeMismatch(key, "a whole number that fits the field");
        return static_cast<qint64>(number);
    }

    const QJsonObject &m_object;
};

} // namespace

QString rawValue(VideoCodec codec)
{
    return codec == VideoCodec::h264 ? QStringLiteral("h264") : QStringLiteral("hevc");
}

std::optional<VideoCodec> videoCodecFromRawValue(const QString &text)
{
    if (text == QLatin1String("h264"))
        return VideoCodec::h264;
    if (text == QLatin1String("hevc"))
        return VideoCodec::hevc;
    return std::nullopt;
}

QString rawValue(TranscriptionEngine)
{
    return kOnDeviceEngine;
}

QString rawValue(DiarizationEngine)
{
    return kOnDeviceEngine;
}

std::optional<TranscriptionEngine> transcriptionEngineFromRawValue(const QString &text)
{
    return text == kOnDeviceEngine ? std::optional(TranscriptionEngine::onDevice) : std::nullopt;
}

std::optional<DiarizationEngine> diarizationEngineFromRawValue(const QString &text)
{
    return text == kOnDeviceEngine ? std::optional(DiarizationEngine::onDevice) : std::nullopt;
}

QList<TranscriptionEngine> allTranscriptionEngines()
{
    return {TranscriptionEngine::onDevice};
}

QList<DiarizationEngine> allDiarizationEngines()
{
    return {DiarizationEngine::onDevice};
}

std::optional<RecordingSettings> RecordingSettings::fromJson(const QByteArray &json, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        if (error)
            *error =
                parseError.error != QJsonParseError::NoError
                    ? QStringLiteral("The data couldn't be read because it isn't in the correct format (%1).")
                          .arg(parseError.errorString())
                    : QStringLiteral("The data couldn't be read because it isn't a JSON object.");
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    const FieldReader reader(object);
    RecordingSettings s;
    try {
        reader.read(QStringLiteral("frameRate"), s.frameRate);
        reader.read(QStringLiteral("maxResolutionWidth"), s.maxResolutionWidth);
        reader.read(QStringLiteral("maxResolutionHeight"), s.maxResolutionHeight);
        reader.read(QStringLiteral("codec"), s.codec, &videoCodecFromRawValue);
        reader.read(QStringLiteral("bitrate"), s.bitrate);
        reader.read(QStringLiteral("chunkDurationMinutes"), s.chunkDurationMinutes);
        reader.read(QStringLiteral("storageCap"), s.storageCap);
        reader.read(QStringLiteral("targetDisplayID"), s.targetDisplayID);
        reader.read(QStringLiteral("transcribeSystemAudio"), s.transcribeSystemAudio);
        reader.read(QStringLiteral("diarizeSystemAudio"), s.diarizeSystemAudio);
        reader.read(QStringLiteral("diarizationMinSpeakers"), s.diarizationMinSpeakers);
        reader.read(QStringLiteral("diarizationMaxSpeakers"), s.diarizationMaxSpeakers);
        reader.read(QStringLiteral("diarizationThreshold"), s.diarizationThreshold);
        reader.read(QStringLiteral("diarizationLatency"), s.diarizationLatency);
        reader.read(QStringLiteral("transcriptLatency"), s.transcriptLatency);
        reader.read(QStringLiteral("diarizationEngine"), s.diarizationEngine, &diarizationEngineFromRawValue);
        reader.read(QStringLiteral("transcriptionEngine"), s.transcriptionEngine,
                    &transcriptionEngineFromRawValue);
        reader.read(QStringLiteral("dedupeThreshold"), s.dedupeThreshold);
        reader.read(QStringLiteral("forceDedupeThreshold"), s.forceDedupeThreshold);
        reader.read(QStringLiteral("transcriptEchoThreshold"), s.transcriptEchoThreshold);
    } catch (const DecodeError &e) {
        if (error)
            *error = QStringLiteral("The data couldn't be read because it isn't in the correct format. ") +
                     QString::fromStdString(e.what());
        return std::nullopt;
    }
    for (const QString &field : s.resetFieldsOutOfRange())
        printLine(QStringLiteral("⚠️ Setting %1 is out of range, using its default").arg(field));
    return s;
}

QList<QString> RecordingSettings::resetFieldsOutOfRange()
{
    const RecordingSettings defaults;
    QList<QString> changed;
    const auto fix = [&changed](bool outOfRange, auto &field, const auto &fallback, const char *name) {
        if (outOfRange) {
            field = fallback;
            changed.append(QLatin1String(name));
        }
    };
    const auto isFraction = [](double value) { return value >= 0.0 && value <= 1.0; };
    fix(frameRate <= 0, frameRate, defaults.frameRate, "frameRate");
    fix(maxResolutionWidth < 2, maxResolutionWidth, defaults.maxResolutionWidth, "maxResolutionWidth");
    fix(maxResolutionHeight < 2, maxResolutionHeight, defaults.maxResolutionHeight, "maxResolutionHeight");
    fix(bitrate <= 0, bitrate, defaults.bitrate, "bitrate");
    fix(chunkDurationMinutes <= 0, chunkDurationMinutes, defaults.chunkDurationMinutes,
        "chunkDurationMinutes");
    fix(storageCap <= 0, storageCap, defaults.storageCap, "storageCap");
    fix(diarizationMinSpeakers < 1, diarizationMinSpeakers, defaults.diarizationMinSpeakers,
        "diarizationMinSpeakers");
    fix(diarizationMaxSpeakers < 1, diarizationMaxSpeakers, defaults.diarizationMaxSpeakers,
        "diarizationMaxSpeakers");
    if (diarizationMinSpeakers > diarizationMaxSpeakers) {
        // Keep the stored maximum when the default minimum fits under it.
        fix(true, diarizationMinSpeakers, defaults.diarizationMinSpeakers, "diarizationMinSpeakers");
        fix(diarizationMinSpeakers > diarizationMaxSpeakers, diarizationMaxSpeakers,
            defaults.diarizationMaxSpeakers, "diarizationMaxSpeakers");
    }
    fix(!isFraction(diarizationThreshold), diarizationThreshold, defaults.diarizationThreshold,
        "diarizationThreshold");
    fix(!isFraction(dedupeThreshold), dedupeThreshold, defaults.dedupeThreshold, "dedupeThreshold");
    fix(!isFraction(forceDedupeThreshold), forceDedupeThreshold, defaults.forceDedupeThreshold,
        "forceDedupeThreshold");
    fix(!isFraction(transcriptEchoThreshold), transcriptEchoThreshold, defaults.transcriptEchoThreshold,
        "transcriptEchoThreshold");
    return changed;
}

std::optional<QByteArray> RecordingSettings::toJson() const
{
    for (double value : {diarizationThreshold, diarizationLatency, transcriptLatency, dedupeThreshold,
                         forceDedupeThreshold, transcriptEchoThreshold}) {
        if (!std::isfinite(value))
            return std::nullopt;
    }
    // QJsonObject sorts its keys; the document is written by hand so the keys
    // keep the table's order.
    QList<std::pair<QString, QJsonValue>> fields{
        {QStringLiteral("frameRate"), frameRate},
        {QStringLiteral("maxResolutionWidth"), maxResolutionWidth},
        {QStringLiteral("maxResolutionHeight"), maxResolutionHeight},
        {QStringLiteral("codec"), rawValue(codec)},
        {QStringLiteral("bitrate"), bitrate},
        {QStringLiteral("chunkDurationMinutes"), chunkDurationMinutes},
        {QStringLiteral("storageCap"), storageCap},
    };
    if (targetDisplayID)
        fields.append({QStringLiteral("targetDisplayID"), *targetDisplayID});
    fields.append({
        {QStringLiteral("transcribeSystemAudio"), transcribeSystemAudio},
        {QStringLiteral("diarizeSystemAudio"), diarizeSystemAudio},
        {QStringLiteral("diarizationMinSpeakers"), diarizationMinSpeakers},
        {QStringLiteral("diarizationMaxSpeakers"), diarizationMaxSpeakers},
        {QStringLiteral("diarizationThreshold"), diarizationThreshold},
        {QStringLiteral("diarizationLatency"), diarizationLatency},
        {QStringLiteral("transcriptLatency"), transcriptLatency},
        {QStringLiteral("diarizationEngine"), rawValue(diarizationEngine)},
        {QStringLiteral("transcriptionEngine"), rawValue(transcriptionEngine)},
        {QStringLiteral("dedupeThreshold"), dedupeThreshold},
        {QStringLiteral("forceDedupeThreshold"), forceDedupeThreshold},
        {QStringLiteral("transcriptEchoThreshold"), transcriptEchoThreshold},
    });
    QByteArray json = "{";
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            json += ',';
        // One-entry objects serialise key and value with QJson's own escaping.
        QByteArray entry =
            QJsonDocument(QJsonObject{{fields[i].first, fields[i].second}}).toJson(QJsonDocument::Compact);
        json += entry.mid(1, entry.size() - 2);
    }
    json += '}';
    return json;
}

RecordingSettings RecordingSettings::load()
{
    const QVariant stored = Preferences::instance().value(preferenceKey);
    if (!stored.isValid()) {
        printLine(QStringLiteral("📂 No saved settings found, using defaults"));
        return {};
    }
    QString error;
    const auto decoded = fromJson(stored.toByteArray(), &error);
    if (!decoded) {
        printLine(QStringLiteral("❌ Failed to decode settings: ") + error +
                  QStringLiteral(". Using defaults."));
        return {};
    }
    printLine(QStringLiteral("✅ Settings loaded from UserDefaults"));
    return *decoded;
}

void RecordingSettings::save() const
{
    const auto json = toJson();
    if (!json)
        return;
    Preferences::instance().setValue(preferenceKey, *json);
    printLine(QStringLiteral("💾 Settings saved"));
}

} // namespace quelton
