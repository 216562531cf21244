#pragma once

#include "Corrial/JSON.h"
#include "Corrial/Result.h"
#include "Corrial/Router.h"
#include "Corrial/Session.h"

#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace Corrial {

// The service's own failures. Transport errors (the session's) and DecodingError pass by unchanged.
class APIServiceError : public std::exception {
public:
    enum class Kind {
        response,    // the service answered with a status outside 2xx
        environment, // no usable address to send to
    };

    Kind kind() const { return m_kind; }
    // The HTTP status of a `response` error; 0 otherwise.
    int statusCode() const { return m_status; }
    QString message() const { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

protected:
    APIServiceError(Kind kind, int status, QString message);

private:
    Kind m_kind;
    int m_status;
    QString m_message;
    QByteArray m_utf8;
};

namespace detail {
QString responseMessage(int status);
// Builds the request of a route, or gives the reason its environment cannot be used.
SessionRequest makeRequest(const QUrl& url, HTTPMethod method, const std::optional<Parameters>& parameters,
                           const std::optional<Headers>& headers, std::chrono::milliseconds timeout);
} // namespace detail

template <typename T>
concept Decodable = requires(const JSON::Value& value) {
    { T::fromJSON(value) } -> std::convertible_to<T>;
};

// Sends routes of one kind through a session and reads the replies into records.
template <Router Route> class APIService {
public:
    class Error : public APIServiceError {
    public:
        static Error response(int status) { return Error(Kind::response, status, detail::responseMessage(status)); }
        static Error environment(QString problem) { return Error(Kind::environment, 0, std::move(problem)); }

    private:
        Error(Kind kind, int status, QString message) : APIServiceError(kind, status, std::move(message)) {}
    };

    static constexpr std::chrono::milliseconds defaultTimeout{std::chrono::seconds(60)};

    // `environment`, when given, stands in for every route's own (a test or a build aims elsewhere).
    explicit APIService(std::shared_ptr<Session> session, std::optional<Environment> environment = std::nullopt,
                        std::chrono::milliseconds timeout = defaultTimeout)
        : m_session(std::move(session)), m_environment(std::move(environment)), m_timeout(timeout) {}

    template <Decodable T> QCoro::Task<T> request(Route route) const {
        // Read before the route is moved: the order of the arguments' evaluation is unspecified.
        Environment environment = m_environment.value_or(route.environment());
        return send<T>(m_session, std::move(environment), std::move(route), m_timeout);
    }

    template <Decodable T> void request(Route route, std::function<void(Result<T>)> completion) const {
        deliver<T>(request<T>(std::move(route)), std::move(completion));
    }

private:
    // Static, with everything it needs as arguments: the frame must not refer to the service,
    // which may be gone before the reply comes.
    template <typename T>
    static QCoro::Task<T> send(std::shared_ptr<Session> session, Environment environment, Route route,
                               std::chrono::milliseconds timeout) {
        if (const std::optional<QString> problem = environment.problem())
            throw Error::environment(*problem);
        if (!session)
            throw Error::environment(QStringLiteral("No connection is set up for this service."));
        SessionRequest request = detail::makeRequest(environment.url(route.path()), route.method(), route.parameters(),
                                                     route.headers(), timeout);
        const SessionResponse response = co_await session->send(std::move(request));
        if (response.status < 200 || response.status > 299)
            throw Error::response(response.status);
        co_return T::fromJSON(JSON::parse(response.body));
    }

    std::shared_ptr<Session> m_session;
    std::optional<Environment> m_environment;
    std::chrono::milliseconds m_timeout;
};

} // namespace Corrial
