#pragma once

#include <QString>

#include <stdexcept>

namespace quelton {

// The one error type of the backend client. `description()` is the readable
// text shown to the user ("Login failed: <description>") and printed in
// logs; it never contains a token, key or authorization code.
class BackendError : public std::runtime_error
{
public:
    enum class Kind
    {
        None = 0,
        Configuration, // the build's backend address or key is unusable
        Network,       // no answer, time-out, TLS failure
        Service,       // the service answered with an error
        Decode,        // the answer was not what the protocol promises
        NoSession,     // no stored session (or it could not be renewed)
        Cancelled,     // the sign-in was cancelled or replaced
        TimedOut,      // the browser never came back to the app
        Keychain,      // the keychain refused or did not answer
    };

    BackendError(Kind kind, const QString &description, int httpStatus = 0, QString serviceCode = {})
        : std::runtime_error(description.toStdString()), m_kind(kind), m_description(description),
          m_httpStatus(httpStatus), m_serviceCode(std::move(serviceCode))
    {}

    Kind kind() const { return m_kind; }
    QString description() const { return m_description; }
    // For Service errors: the HTTP status, and the "error" (or "error_code") the
    // service put in its JSON answer ("invalid_grant"); empty when the answer
    // was not the service's JSON (a proxy's or captive portal's page).
    int httpStatus() const { return m_httpStatus; }
    QString serviceCode() const { return m_serviceCode; }

private:
    Kind m_kind;
    QString m_description;
    int m_httpStatus = 0;
    QString m_serviceCode;
};

} // namespace quelton
