#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QWidget;

// Keeps a field's text within `limit` words (pieces between U+0020 spaces) or characters (graphemes),
// and can show "count/limit" in the field's bottom-right corner. Attaches to a QLineEdit or
// QPlainTextEdit and lives as the field's child; the text present when it attaches is left alone
// until its next change.
class TextLimitModifier : public QObject {
    Q_OBJECT
public:
    static constexpr int counterMargin = 6;

    TextLimitModifier(QLineEdit* field, int limit, bool isWordCount, bool showCounter);
    TextLimitModifier(QPlainTextEdit* editor, int limit, bool isWordCount, bool showCounter);

    int limit() const { return m_limit; }
    bool isWordCount() const { return m_isWordCount; }
    bool showCounter() const { return m_showCounter; }

    void enforceLimit();
    // The counter as shown, e.g. "12/50"; also when it is hidden.
    QString counterText() const;
    QLabel* counter() const { return m_counter; }

    static QStringList words(const QString& text);
    static int characterCount(const QString& text);
    // The text cut to the limit, or the text itself when it is within.
    static QString limited(const QString& text, int limit, bool isWordCount);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TextLimitModifier(QWidget* host, int limit, bool isWordCount, bool showCounter);
    QString currentText() const;
    void writeBack(const QString& text);
    void updateCounter();

    QPointer<QLineEdit> m_line;
    QPointer<QPlainTextEdit> m_plain;
    QWidget* m_host;
    int m_limit;
    bool m_isWordCount;
    bool m_showCounter;
    QLabel* m_counter = nullptr;
};
