/*
 * Finds the application support folder and the resource files, with overrides that stand in for
 * the defaults until they are reset. The override state sits in one function-local struct behind
 * one mutex, which each accessor locks for itself.
 */
#include "platform/AppPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <mutex>

namespace {
struct Overrides {
    std::mutex mutex;
    // Kept apart from supportBase because an override with nullopt is valid: it means there is no
    // support folder, not that the default applies.
    bool supportOverridden = false;
    std::optional<QString> supportBase;
    QString resourcesRoot;
};

Overrides& overrides() {
    static Overrides o;
    return o;
}
} // namespace

std::optional<QString> AppPaths::applicationSupportBase() {
    {
        auto& o = overrides();
        std::lock_guard lock(o.mutex);
        if (o.supportOverridden)
            return o.supportBase;
    }
    // GenericDataLocation is ~/.local/share; AppDataLocation would add the application name twice.
    const QStringList locations = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    if (locations.isEmpty() || locations.first().isEmpty())
        return std::nullopt;
    return locations.first();
}

QString AppPaths::resourcesRoot() {
    auto& o = overrides();
    std::lock_guard lock(o.mutex);
    // An empty root counts as no override and falls back to Qt's built-in resource tree.
    return o.resourcesRoot.isEmpty() ? QStringLiteral(":/resources") : o.resourcesRoot;
}

std::optional<QString> AppPaths::resource(const QString& baseName, const QString& extension) {
    const QString name = extension.isEmpty() ? baseName : baseName + QLatin1Char('.') + extension;
    // resourcesRoot() locks and unlocks by itself, so the mutex must not be held here.
    const QString path = QDir(resourcesRoot()).filePath(name);
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    return path;
}

void AppPaths::overrideApplicationSupportBase(std::optional<QString> base) {
    auto& o = overrides();
    std::lock_guard lock(o.mutex);
    o.supportOverridden = true;
    o.supportBase = std::move(base);
}

void AppPaths::overrideResourcesRoot(const QString& root) {
    auto& o = overrides();
    std::lock_guard lock(o.mutex);
    o.resourcesRoot = root;
}

void AppPaths::resetOverrides() {
    auto& o = overrides();
    std::lock_guard lock(o.mutex);
    o.supportOverridden = false;
    o.supportBase.reset();
    o.resourcesRoot.clear();
}
