#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The viewer's resource bundle, the folder "VTViewer_VTViewerUI.bundle" that holds the diagram page.
class VTViewerBundle {
public:
    static inline const QString bundleName = QStringLiteral("VTViewer_VTViewerUI.bundle");

    // Found once, on first use, and kept for the run; none when no candidate folder holds it.
    static const std::optional<VTViewerBundle>& module();

    // The application's resource folder, the folder of the viewer's own compiled-in resources, and
    // the application's folder, in this order.
    static QStringList candidateFolders();
    // The bundle in the first candidate folder that exists and holds one.
    static std::optional<VTViewerBundle> find(const QStringList& candidates);

    const QString& path() const { return m_path; }
    // The path of a resource of that name and extension inside the bundle, if it is there.
    std::optional<QString> url(const QString& resource, const QString& extension) const;

private:
    explicit VTViewerBundle(QString path) : m_path(std::move(path)) {}
    QString m_path;
};
