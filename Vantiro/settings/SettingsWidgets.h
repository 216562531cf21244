#pragma once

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
} // namespace SettingsWidgets
