#pragma once

#include <QString>

#include <stdexcept>

namespace quelton {

// Failures of ModelService with their readable descriptions.
class ModelServiceRuntimeError : public std::runtime_error
{
public:
    enum class Kind
    {
        None = 0,
        NotLoaded,       // "Model is not loaded into memory. Call loadModel(_:) first."
        IncompleteModel, // the folder lacks config, tokenizer or a weight file
        FileSystem,      // a folder could not be made or removed
        NoModelFiles,    // a download found nothing that makes a model
    };

    ModelServiceRuntimeError(Kind kind, const QString &description)
        : std::runtime_error(description.toStdString()), m_kind(kind), m_description(description)
    {}

    static ModelServiceRuntimeError notLoaded()
    {
        return {Kind::NotLoaded,
                QStringLiteral("Model is not loaded into memory. Call loadModel(_:) first.")};
    }

    Kind kind() const { return m_kind; }
    QString description() const { return m_description; }

private:
    Kind m_kind;
    QString m_description;
};

} // namespace quelton
