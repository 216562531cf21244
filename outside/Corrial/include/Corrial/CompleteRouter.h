/*
 * Holds the parts of one request as plain values and hands them out through the accessors the
 * Router concept asks for, so APIService can send it without a dedicated route type.
 */
#pragma once

#include "Corrial/Router.h"

#include <QString>

#include <map>
#include <optional>
#include <utility>

namespace Corrial {

// A route given in full by its fields rather than by a kind of request.
class CompleteRouter {
public:
    using HeaderMap = std::map<QString, QString>;

    CompleteRouter(Environment environment, QString path, HTTPMethod method,
                   std::optional<Parameters> parameters = std::nullopt, std::optional<HeaderMap> headers = std::nullopt)
        : m_environment(std::move(environment)), m_path(std::move(path)), m_method(method),
          m_parameters(std::move(parameters)), m_headers(std::move(headers)) {}

    Environment environment() const { return m_environment; }
    QString path() const { return m_path; }
    HTTPMethod method() const { return m_method; }
    std::optional<Parameters> parameters() const { return m_parameters; }
    // In the map's key order.
    std::optional<Headers> headers() const {
        // An absent map stays absent and an empty one gives an empty list; makeRequest adds no
        // header in either case.
        if (!m_headers)
            return std::nullopt;
        Headers list;
        for (const auto& [name, value] : *m_headers)
            list.append({name, value});
        return list;
    }

private:
    Environment m_environment;
    QString m_path;
    HTTPMethod m_method;
    std::optional<Parameters> m_parameters;
    std::optional<HeaderMap> m_headers;
};

// Stops the build here, rather than at some use of APIService, when an accessor no longer fits the
// concept.
static_assert(Router<CompleteRouter>);

} // namespace Corrial
