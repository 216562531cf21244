#pragma once

#include <QString>

#include <exception>

// The message text of an error as the user hears or reads it: the component's own message for
// the error types of this application and the platform, what() for anything else.
QString errorMessage(const std::exception& error);
QString errorMessage(std::exception_ptr error);
