#include "settings/SettingsWidgets.h"

#include <QHBoxLayout>
#include <QLabel>

namespace SettingsWidgets {

QLabel* sectionLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 1.25);
    font.setBold(true);
    label->setFont(font);
    label->setFixedWidth(120);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

QLabel* footnote(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.9);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setFixedWidth(120);
    return label;
}

QBoxLayout* row(QWidget* left, QWidget* right) {
    auto* layout = new QHBoxLayout;
    layout->setSpacing(44);
    layout->addWidget(left, 0, Qt::AlignTop);
    layout->addWidget(right, 0, Qt::AlignTop | Qt::AlignLeft);
    layout->addStretch(1);
    return layout;
}

} // namespace SettingsWidgets
