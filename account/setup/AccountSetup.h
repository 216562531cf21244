#pragma once

#include "Corvale/Request.h"

#include <chrono>
#include <optional>

class HttpClient;

// Hands Corvale::Request the application's HttpClient and the token's places: the keyring through
// SecretStore::shared() and the settings through Defaults::standard(), both looked up at each use.
// Call before Request::shared() is first used; the address defaults to Corrial's default environment.
void setUpAccountClient(HttpClient& client, std::optional<Corrial::Environment> environment = std::nullopt,
                        std::chrono::milliseconds timeout = Corvale::Request::Service::defaultTimeout);
