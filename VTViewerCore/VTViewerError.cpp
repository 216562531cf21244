/*
 * Builds the error's readable text from its case and detail.
 */
#include "VTViewerCore/VTViewerError.h"

// message() reads m_case and m_detail, so both must stay declared before m_what, since members are
// initialised in declaration order.
VTViewerError::VTViewerError(Case kind, QString detail)
    : m_case(kind), m_detail(std::move(detail)), m_what(message().toUtf8()) {}

QString VTViewerError::message() const {
    switch (m_case) {
    case Case::invalidContent:
        return QStringLiteral("Invalid content: ") + m_detail;
    case Case::renderingFailed:
        return QStringLiteral("Rendering failed: ") + m_detail;
    case Case::exportFailed:
        return QStringLiteral("Export failed: ") + m_detail;
    }
    return m_detail;
}
