#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace Corrial {

// Where a route's paths are resolved: a base address such as "https://api.example.com/v1".
struct Environment {
    QString baseURL;

    friend bool operator==(const Environment&, const Environment&) = default;

    // Why requests cannot go to this address, or nothing when they can. A bearer token travels in
    // the headers, so only https will do, with a loopback host as the one exception.
    std::optional<QString> problem() const;
    // The address of a path under the base; only meaningful when problem() is empty.
    QUrl url(const QString& path) const;
};

struct Default {
    // The product's back end, fixed when the program is built (empty: there is none).
    static Environment environment();
};

} // namespace Corrial
