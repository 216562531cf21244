#pragma once

#include <QCheckBox>
#include <QString>

class QBoxLayout;
class QLabel;
class QWidget;

// Shared pieces of the panes: the bold section label in its 120-point column and a row that
// puts it 44 points left of the controls.
namespace SettingsWidgets {
QLabel* sectionLabel(const QString& text, QWidget* parent = nullptr);
QLabel* footnote(const QString& text, QWidget* parent = nullptr);
// A top-aligned row: the left column, 44 points, the right column.
QBoxLayout* row(QWidget* left, QWidget* right);

// A check box drawn in the window's own colours whatever the style: the box's edge in the
// secondary grey (a style's edge vanishes on the dark window), teal with a dark tick when on, and
// a teal ring round the whole control while it has the focus.
class SwitchBox : public QCheckBox {
public:
    explicit SwitchBox(const QString& text = {}, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    static constexpr int box = 18;
    static constexpr int ring = 3; // room for the focus ring outside the box
    static constexpr int gap = 8;
};
} // namespace SettingsWidgets
