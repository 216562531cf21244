#include "VTViewerUI/VTViewerContainer.h"

#include "VTViewerUI/FlashcardRenderer.h"
#include "VTViewerUI/ImageRenderer.h"
#include "VTViewerUI/MarkdownViewer.h"
#include "VTViewerUI/MermaidRenderer.h"
#include "VTViewerUI/QuizRenderer.h"

#include <QLabel>
#include <QVBoxLayout>

VTViewerContainer::VTViewerContainer(const ContentType& contentType, QWidget* parent)
    : QWidget(parent), m_contentType(contentType), m_renderer(nullptr) {
    setObjectName(QStringLiteral("VTViewerContainer"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_renderer = makeRenderer();
    layout->addWidget(m_renderer);
}

VTViewerContainer::VTViewerContainer(const nlohmann::json& json, QWidget* parent)
    : VTViewerContainer(ContentType::from(json), parent) {}

QWidget* VTViewerContainer::makeRenderer() {
    switch (m_contentType.kind()) {
    case ContentType::Kind::markdown:
        return new MarkdownViewer(m_contentType.text(), this);
    case ContentType::Kind::image:
        return new ImageRenderer(m_contentType.text(), this);
    case ContentType::Kind::mermaid:
        return new MermaidRenderer(m_contentType.text(), this);
    case ContentType::Kind::flashcards:
        return new FlashcardRenderer(*m_contentType.flashcardSet(), this);
    case ContentType::Kind::quiz:
        return new QuizRenderer(*m_contentType.quizValue(), this);
    case ContentType::Kind::unknown:
        break;
    }
    auto* label = new QLabel(unsupportedText, this);
    label->setObjectName(QStringLiteral("UnsupportedContent"));
    label->setAlignment(Qt::AlignCenter);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    return label;
}
