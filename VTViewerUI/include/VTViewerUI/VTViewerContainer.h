#pragma once

#include "VTViewerCore/ContentType.h"

#include <QWidget>

// The root view of every viewer window: the renderer for the window's content, filling the window.
class VTViewerContainer : public QWidget {
    Q_OBJECT
public:
    static inline const QString unsupportedText = QStringLiteral("Unsupported content type. Please try again.");

    explicit VTViewerContainer(const ContentType& contentType, QWidget* parent = nullptr);
    explicit VTViewerContainer(const nlohmann::json& json, QWidget* parent = nullptr);

    const ContentType& contentType() const { return m_contentType; }
    QWidget* renderer() const { return m_renderer; }

private:
    QWidget* makeRenderer();

    ContentType m_contentType;
    QWidget* m_renderer;
};
