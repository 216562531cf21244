/*
 * Lays out the welcome page: logo, wrapped gradient headline and subline. WrappedGradientText
 * breaks its text with lines(), which both the height calculation and the painting use, so the
 * reserved height fits the lines drawn. The logo's entrance waits until appear() is called.
 */
#include "onboarding/WelcomeStepView.h"

#include "common/VTColors.h"
#include "onboarding/LogoEntrance.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

#include <cmath>

WrappedGradientText::WrappedGradientText(const QString& text, const QColor& middleBlue, QWidget* parent)
    : GradientText(text, middleBlue, parent) {
    setAccessibleName(text);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Without this flag, layouts would not ask heightForWidth(), and a headline that wraps in a
    // narrow window would not get the extra height.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Greedy wrapping: a word joins the line while the result fits. With words 60, 30 and 50 wide,
// spaces of 5 and a width of 100, the first two share a line (95) and the third starts a new one.
// A single word wider than the width gets its own line and is not split. Repeated spaces collapse,
// and empty text gives no lines.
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
    // Empty text still reserves the height of one line.
    const qsizetype count = std::max<qsizetype>(lines(width).size(), 1);
    return int(std::ceil(linesHeight(count))) + 2;
}

QSize WrappedGradientText::sizeHint() const {
    return {600, heightForWidth(600)};
}

QSize WrappedGradientText::minimumSizeHint() const {
    // Uses the current width, so the minimum height follows the wrapping; a width of 0 falls back
    // to 600.
    return {200, heightForWidth(width() > 0 ? width() : 600)};
}

void WrappedGradientText::paintEvent(QPaintEvent*) {
    paintLines(lines(width()), true);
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
