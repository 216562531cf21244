#pragma once

#include <QColor>
#include <QPalette>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QComboBox;

// Button styles: applied to any button, whose label stays its own.
struct VTPrimaryButton {
    static void apply(QAbstractButton& button);
};
struct VTMutedButton {
    static void apply(QAbstractButton& button);
};

// The dark colour scheme of a whole window: its palette is set on the window itself, so it holds
// whatever palette the desktop's theme gives the application.
struct DarkScheme {
    static QColor background();      // window and sidebar
    static QColor fieldBackground(); // lists, fields, combo boxes
    static QColor text();
    static QColor secondaryText();
    // The system red and green of the dark scheme, readable on its background.
    static QColor red();
    static QColor green();
    static QPalette palette();
    // A combo box in these colours under every style (the palette does not reach it under all).
    static void styleCombo(QComboBox& combo);
    static void apply(QWidget& window);
};

// Names a combo box by its label for assistive tools (Qt on Linux would give it its current value as
// name); the value stays readable as the combo box's value.
void nameComboByLabel(QComboBox& combo, const QString& label);

// A filled teal button that runs its action on click.
class TealButton : public QPushButton {
    Q_OBJECT
public:
    TealButton(const QString& title, std::function<void()> action, bool maxWidth, QWidget* parent = nullptr);
    bool maxWidth() const { return m_maxWidth; }

private:
    std::function<void()> m_action;
    bool m_maxWidth;
};

// For a line edit or text editor: large light text on the under-page background, 12-point inset.
struct InputFieldStyle {
    static void apply(QWidget& field);
};

// A divider line at half opacity with 4 points above and below.
class VTDivider : public QWidget {
    Q_OBJECT
public:
    explicit VTDivider(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A headline filled with a gradient from "vt-teal" through `middleBlue` to "vt-purple".
class GradientText : public QWidget {
    Q_OBJECT
public:
    // The headline's face: bold 58 pixels, with 1.5 points between lines.
    static QFont headlineFont();
    static constexpr double lineSpacing = 1.5;
    // The height of that many lines in the headline's face.
    static double linesHeight(qsizetype count);

    GradientText(const QString& text, const QColor& middleBlue, QWidget* parent = nullptr);
    QString text() const { return m_text; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    // Paints the lines from the top, each at the left edge, or centred with the gradient spanning
    // only the text.
    void paintLines(const QStringList& lines, bool centred);

private:
    QString m_text;
    QColor m_middleBlue;
};
