/*
 * Builds two static text pages in their constructors and does nothing afterwards: one centres
 * three instruction lines, the other lists the texts its caller passes in, each above a thin
 * divider. Labels and dividers are children of their page, so Qt deletes them with it.
 */
#include "onboarding/LaunchSetupView.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

const QStringList GetStartedView::onboardingTexts = {
    QStringLiteral("Ask me anything, anywhere."),
    QStringLiteral("Create and edit text across all editing apps."),
    QStringLiteral("Engage with your text/image selections and ask away."),
    QStringLiteral("Take screenshots and let me assist."),
    QStringLiteral("Select a webpage URL in your browser and inquire."),
    QStringLiteral("Open documents and start asking."),
};

namespace {
// The vertical margin lies inside the label and adds to the layout's spacing. Between the first
// and second lines of the launch page that makes 16 + 16 + 40 = 72 pixels.
QLabel* line(const QString& text, const QString& style, int verticalMargin, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    label->setStyleSheet(style);
    label->setContentsMargins(0, verticalMargin, 0, verticalMargin);
    return label;
}
} // namespace

LaunchSetupView::LaunchSetupView(QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(64, 64, 64, 64);
    outer->setSpacing(32);
    auto* inner = new QVBoxLayout;
    inner->setSpacing(16);
    const QString title2 = QStringLiteral("font-size: 22px; color: white;");
    inner->addWidget(line(pressLine, title2, 16, this));
    inner->addWidget(line(askLine, QStringLiteral("font-size: 34px; font-style: italic; color: white;"), 40, this));
    inner->addWidget(line(releaseLine, title2, 16, this));
    // Equal stretches above and below keep the block vertically centred at any window height.
    outer->addStretch();
    outer->addLayout(inner);
    outer->addStretch();
}

GetStartedView::GetStartedView(QStringList texts, QWidget* parent) : QWidget(parent), m_texts(std::move(texts)) {
    auto* column = new QVBoxLayout(this);
    column->setSpacing(20);
    column->addStretch();
    // Loops over m_texts because the parameter was moved from in the initialiser list. An empty
    // list leaves just the two stretches.
    for (const QString& text : m_texts) {
        auto* label = new QLabel(text, this);
        label->setObjectName(text); // identified by its own value
        label->setWordWrap(true);
        label->setStyleSheet(QStringLiteral("font-size: 22px; color: white;"));
        column->addWidget(label);
        auto* divider = new QFrame(this);
        divider->setFrameShape(QFrame::HLine);
        divider->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 60);"));
        column->addWidget(divider);
    }
    column->addStretch();
}
