#include "onboarding/WelcomeStepView.h"

#include "onboarding/LogoEntrance.h"
#include "shell/VTColors.h"

#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QVBoxLayout>

namespace {
// GradientText's face: bold 58 with 1.5 points between lines.
QFont headlineFont() {
    QFont font;
    font.setPixelSize(58);
    font.setBold(true);
    return font;
}
constexpr double lineSpacing = 1.5;
} // namespace

WrappedGradientText::WrappedGradientText(const QString& text, const QColor& middleBlue, QWidget* parent)
    : GradientText(text, middleBlue, parent), m_middleBlue(middleBlue) {
    setAccessibleName(text);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QStringList WrappedGradientText::lines(int width) const {
    const QFontMetricsF metrics(headlineFont());
    QStringList result;
    QString line;
    for (const QString& word : text().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString candidate = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
        if (!line.isEmpty() && metrics.horizontalAdvance(candidate) > width) {
            result.append(line);
            line = word;
        } else {
            line = candidate;
        }
    }
    if (!line.isEmpty())
        result.append(line);
    return result;
}

int WrappedGradientText::heightForWidth(int width) const {
    const QFontMetricsF metrics(headlineFont());
    const qsizetype count = std::max<qsizetype>(lines(width).size(), 1);
    return int(std::ceil(count * metrics.height() + (count - 1) * lineSpacing)) + 2;
}

QSize WrappedGradientText::sizeHint() const {
    return {600, heightForWidth(600)};
}

QSize WrappedGradientText::minimumSizeHint() const {
    return {200, heightForWidth(width() > 0 ? width() : 600)};
}

void WrappedGradientText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFont font = headlineFont();
    const QFontMetricsF metrics(font);
    QPainterPath path;
    double baseline = metrics.ascent();
    for (const QString& line : lines(width())) {
        path.addText((width() - metrics.horizontalAdvance(line)) / 2, baseline, font, line);
        baseline += metrics.height() + lineSpacing;
    }
    const QRectF bounds = path.boundingRect();
    QLinearGradient gradient(bounds.left(), 0, bounds.right(), 0);
    gradient.setColorAt(0.0, VTColors::teal());
    gradient.setColorAt(0.5, m_middleBlue);
    gradient.setColorAt(1.0, VTColors::purple());
    painter.fillPath(path, gradient);
}

WelcomeStepView::WelcomeStepView(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(32);
    layout->addStretch();
    QPixmap logo = vtImage(QStringLiteral("vt-logo"));
    QSize logoSize(logoMaximumHeight, logoMaximumHeight);
    if (!logo.isNull())
        logoSize = logo.size().scaled(QSize(logoMaximumHeight * 4, logoMaximumHeight), Qt::KeepAspectRatio);
    m_logo = new LogoEntrance(logo, logoSize, this);
    m_logo->setAccessibleName(QStringLiteral("Vantiro logo"));
    layout->addWidget(m_logo, 0, Qt::AlignHCenter);
    m_headline = new WrappedGradientText(greeting, QColor::fromRgbF(0.33f, 0.37f, 0.7f, 1.0f), this);
    layout->addWidget(m_headline);
    m_subline = new QLabel(encouragement, this);
    m_subline->setAlignment(Qt::AlignHCenter);
    m_subline->setWordWrap(true);
    m_subline->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 115); font-size: 13px;"));
    layout->addWidget(m_subline);
    layout->addStretch();
}

void WelcomeStepView::appear() {
    m_logo->start();
}
