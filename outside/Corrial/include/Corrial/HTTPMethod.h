/*
 * Lists the request methods a route can name and turns each into the verb sent over HTTP.
 */
#pragma once

#include <QByteArray>

namespace Corrial {

enum class HTTPMethod { get, post, patch };

inline QByteArray verb(HTTPMethod method) {
    switch (method) {
    case HTTPMethod::get:
        return "GET";
    case HTTPMethod::post:
        return "POST";
    case HTTPMethod::patch:
        return "PATCH";
    }
    return "GET";
}

} // namespace Corrial
