#pragma once

#include <QString>

#include <stdexcept>

namespace VTViewerCore {

// A record that could not be decoded from its serialised form (missing key, wrong type, bad value).
class DecodingError : public std::runtime_error {
public:
    explicit DecodingError(const QString& description)
        : std::runtime_error(description.toStdString()), m_description(description) {}
    const QString& description() const { return m_description; }

private:
    QString m_description;
};

} // namespace VTViewerCore
