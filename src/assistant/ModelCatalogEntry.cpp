#include "ModelCatalogEntry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QtGlobal>

#include <cmath>
#include <limits>

namespace quelton {

size_t qHash(const ModelCatalogEntry &e, size_t seed)
{
    return qHashMulti(seed, e.id, e.displayName, e.quantLabel, e.publisher, int(e.task), e.fileSizeBytes,
                      e.contextLength, e.supportsToolCalling, e.recommendedMinRAMGB, e.isRecommendedDefault);
}

namespace {

[[noreturn]] void fail(qsizetype index, const QString &key, const QString &problem)
{
    throw ModelCatalogError(
        QStringLiteral("entry %1, key \"%2\": %3").arg(index).arg(key, problem).toStdString());
}

QJsonValue required(const QJsonObject &object, qsizetype index, const QString &key)
{
    const auto it = object.constFind(key);
    if (it == object.constEnd())
        fail(index, key, QStringLiteral("missing"));
    if (it->isNull())
        fail(index, key, QStringLiteral("null where a value is required"));
    return *it;
}

QString stringValue(const QJsonObject &object, qsizetype index, const QString &key)
{
    const QJsonValue value = required(object, index, key);
    if (!value.isString())
        fail(index, key, QStringLiteral("expected a string"));
    return value.toString();
}

bool boolValue(const QJsonObject &object, qsizetype index, const QString &key)
{
    const QJsonValue value = required(object, index, key);
    if (!value.isBool())
        fail(index, key, QStringLiteral("expected a Boolean"));
    return value.toBool();
}

// A JSON number that is a whole number within [minimum, maximum].
qint64 integerValue(const QJsonObject &object, qsizetype index, const QString &key, double minimum,
                    double maximum)
{
    const QJsonValue value = required(object, index, key);
    if (!value.isDouble())
        fail(index, key, QStringLiteral("expected an integer"));
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::trunc(number) != number)
        fail(index, key, QStringLiteral("expected an integer"));
    if (number < minimum || number > maximum)
        fail(index, key, QStringLiteral("number out of range"));
    return qint64(number);
}

ModelCatalogEntry decodeEntry(const QJsonValue &element, qsizetype index)
{
    if (!element.isObject())
        throw ModelCatalogError(QStringLiteral("entry %1: expected an object").arg(index).toStdString());
    const QJsonObject o = element.toObject();
    constexpr double int32Min = std::numeric_limits<int>::min();
    constexpr double int32Max = std::numeric_limits<int>::max();
    // 2^63 is not representable in a qint64: stay strictly below it.
    constexpr double int64Max = 9223372036854774784.0;
    ModelCatalogEntry e;
    e.id = stringValue(o, index, QStringLiteral("id"));
    e.displayName = stringValue(o, index, QStringLiteral("displayName"));
    e.quantLabel = stringValue(o, index, QStringLiteral("quantLabel"));
    e.publisher = stringValue(o, index, QStringLiteral("publisher"));
    const QString task = stringValue(o, index, QStringLiteral("task"));
    if (task != QLatin1String("chatCompletion"))
        fail(index, QStringLiteral("task"), QStringLiteral("unknown task \"%1\"").arg(task));
    e.task = ModelTask::ChatCompletion;
    e.fileSizeBytes = integerValue(o, index, QStringLiteral("fileSizeBytes"), -int64Max, int64Max);
    e.contextLength = int(integerValue(o, index, QStringLiteral("contextLength"), int32Min, int32Max));
    e.supportsToolCalling = boolValue(o, index, QStringLiteral("supportsToolCalling"));
    e.recommendedMinRAMGB =
        int(integerValue(o, index, QStringLiteral("recommendedMinRAMGB"), int32Min, int32Max));
    e.isRecommendedDefault = boolValue(o, index, QStringLiteral("isRecommendedDefault"));
    return e;
}

} // namespace

QList<ModelCatalogEntry> decodeModelCatalog(const QByteArray &json)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw ModelCatalogError(QStringLiteral("not valid JSON at offset %1: %2")
                                    .arg(parseError.offset)
                                    .arg(parseError.errorString())
                                    .toStdString());
    if (!document.isArray())
        throw ModelCatalogError("expected a JSON array of models");
    const QJsonArray array = document.array();
    QList<ModelCatalogEntry> entries;
    entries.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i)
        entries.append(decodeEntry(array.at(i), i));
    return entries;
}

} // namespace quelton
