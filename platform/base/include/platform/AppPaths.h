#pragma once

#include <QString>

#include <optional>

// Where the application keeps its files and finds its shipped resources.
namespace AppPaths {

// The user's Application Support location (the XDG data folder), or none when the platform has none.
// The application's own folder is this plus "Vantiro".
std::optional<QString> applicationSupportBase();

// The folder holding the shipped resources (compiled-in Qt resources by default).
QString resourcesRoot();

// The path of a shipped resource of that base name and extension, or none when it does not exist.
std::optional<QString> resource(const QString& baseName, const QString& extension);

// Test hooks: a replacement Application Support base (an empty optional means "none reported"),
// and a replacement resource folder. Calling reset restores the real locations.
void overrideApplicationSupportBase(std::optional<QString> base);
void overrideResourcesRoot(const QString& root);
void resetOverrides();

} // namespace AppPaths
