#pragma once

#include "common/ViewStyles.h"

#include <QWidget>

class LogoEntrance;
class QLabel;

// The shared GradientText, broken into centred lines that fit the width it is given.
class WrappedGradientText : public GradientText {
    Q_OBJECT
public:
    WrappedGradientText(const QString& text, const QColor& middleBlue, QWidget* parent = nullptr);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The lines the text takes at a width.
    QStringList lines(int width) const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The first step: the animated logo and two lines of greeting.
class WelcomeStepView : public QWidget {
    Q_OBJECT
public:
    static inline const QString greeting =
        QStringLiteral("Hi, I’m Vantiro (VT). Talk to me and get instant answers right where you are.");
    static inline const QString encouragement =
        QStringLiteral("You're only moments away from turbocharging your knowledge!");
    static constexpr int logoMaximumHeight = 80;

    explicit WelcomeStepView(QWidget* parent = nullptr);

    // The page calls this when it is first shown: the logo plays its entrance.
    void appear();

    LogoEntrance* logo() const { return m_logo; }
    WrappedGradientText* headline() const { return m_headline; }
    QLabel* subline() const { return m_subline; }

private:
    LogoEntrance* m_logo;
    WrappedGradientText* m_headline;
    QLabel* m_subline;
};
