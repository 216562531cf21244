#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QStyledItemDelegate>
#include <QWidget>

class QLabel;
class QStandardItem;
class QLineEdit;
class QPushButton;
class QTimer;
class QToolButton;

// Pieces the AI Provider and Speech Provider panes share: the header with its status indicator,
// the masked key field, the Validate button, the help link and the teal refresh button.
namespace ProviderPaneWidgets {

// A small turning arc, for "Checking..." and "Loading voices...".
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(double scale, QWidget* parent = nullptr);
    QSize sizeHint() const override { return QSize(14, 14); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    double m_scale;
    int m_angle = 0;
    QTimer* m_timer;
};

// A filled round mark: a check (confirmed) or an exclamation mark (failed).
class SymbolMark : public QWidget {
    Q_OBJECT
public:
    enum class Symbol { check, exclamation };
    explicit SymbolMark(QWidget* parent = nullptr);
    void setSymbol(Symbol symbol, const QColor& color);
    QSize sizeHint() const override { return QSize(14, 14); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Symbol m_symbol = Symbol::check;
    QColor m_color;
};

// The status at the trailing edge of a pane's header: nothing, a spinner with "Checking...",
// a red mark with a failure text, or a teal mark with a confirmation.
class StatusIndicator : public QWidget {
    Q_OBJECT
public:
    enum class Kind { none, checking, failure, success };
    explicit StatusIndicator(QWidget* parent = nullptr);
    void showStatus(Kind kind, const QString& text = {});
    Kind kind() const { return m_kind; }
    QString text() const; // what the indicator says; empty for none

private:
    Kind m_kind = Kind::none;
    Spinner* m_spinner;
    SymbolMark* m_mark;
    QLabel* m_label;
};

// A section row: the bold label in its 120-point column, 44 points, then the controls, which take
// the rest of the width; both top-aligned, with `margin` above and below.
QWidget* labelledRow(const QString& label, QWidget* controls, QWidget* parent, int margin = 8);
// "Title ............ status", the title bold at title-3 size.
QWidget* header(const QString& title, StatusIndicator* status, QWidget* parent);
// A masked single-line field for an API key; its accessible value never carries the key.
QLineEdit* keyField(const QString& placeholder, const QString& accessibleName, QWidget* parent);
// "Validate": teal text on a faint teal fill, rounded; drawn at half opacity while disabled.
QPushButton* validateButton(QWidget* parent);
// "How to get your API key": an underlined caption-size link in the secondary colour.
QPushButton* helpLink(QWidget* parent);
// The API-key column: the key field, and under it Validate followed by the help link. The column
// has no parent yet; `labelledRow` adopts it.
struct KeyColumn {
    QWidget* column;
    QLineEdit* field;
    QPushButton* validate;
    QPushButton* help;
};
KeyColumn keyColumn(const QString& placeholder, const QString& accessibleName);
// The "arrow.clockwise" button in teal; half opacity while disabled.
QToolButton* refreshButton(const QString& accessibleName, QWidget* parent);
// Caption-size text in the secondary colour.
QLabel* caption(const QString& text, QWidget* parent);

// Picker rows that show a name followed by small coloured notes ("• Small", "• Female", ...), and
// separator rows that cannot be chosen. The plain text of a row reads the same, for the closed
// picker and for assistive tools.
namespace BadgedRow {
struct Badge {
    QString text;
    QColor color; // invalid: the secondary colour
};
QStandardItem* item(const QString& name, const QList<Badge>& badges);
QStandardItem* separator(const QString& text);
bool isSeparator(const QStandardItem* item);

class Delegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
} // namespace BadgedRow

} // namespace ProviderPaneWidgets
