/*
 * Holds a text field to a maximum number of words or characters and can show a "count/limit" label
 * in its corner. Each text change runs enforceLimit(), which computes the permitted text with
 * limited(), writes it back only if it differs, and then refreshes the label. The same code serves
 * both editor kinds through currentText() and writeBack(), which use whichever of the two pointers
 * is set. The host is the parent of both this object and the label, so they go when it goes.
 */
#include "common/TextLimitModifier.h"

#include "common/TextHelpers.h"
#include "common/ViewStyles.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QTextBoundaryFinder>
#include <QTextCursor>

TextLimitModifier::TextLimitModifier(QWidget* host, int limit, bool isWordCount, bool showCounter)
    : QObject(host), m_host(host), m_limit(limit), m_isWordCount(isWordCount), m_showCounter(showCounter) {
    if (m_showCounter) {
        m_counter = new QLabel(host);
        m_counter->setObjectName(QStringLiteral("textLimitCounter"));
        QFont caption = m_counter->font();
        caption.setPointSizeF(caption.pointSizeF() * 0.85);
        m_counter->setFont(caption);
        // The fields carry style sheets, which would hand the counter a palette of their own.
        m_counter->setStyleSheet(
            QStringLiteral("QLabel { color: %1; background: transparent; }").arg(DarkScheme::secondaryText().name()));
        m_counter->setAttribute(Qt::WA_TransparentForMouseEvents);
        host->installEventFilter(this);
        // A style sheet on the field can change the counter's font after it was first sized.
        m_counter->installEventFilter(this);
    }
}

TextLimitModifier::TextLimitModifier(QLineEdit* field, int limit, bool isWordCount, bool showCounter)
    : TextLimitModifier(static_cast<QWidget*>(field), limit, isWordCount, showCounter) {
    // Set before updateCounter(), which reads the text through it. Text already present is counted
    // here, and the limit is applied from the next change on.
    m_line = field;
    connect(field, &QLineEdit::textChanged, this, &TextLimitModifier::enforceLimit);
    updateCounter();
}

TextLimitModifier::TextLimitModifier(QPlainTextEdit* editor, int limit, bool isWordCount, bool showCounter)
    : TextLimitModifier(static_cast<QWidget*>(editor), limit, isWordCount, showCounter) {
    m_plain = editor;
    connect(editor, &QPlainTextEdit::textChanged, this, &TextLimitModifier::enforceLimit);
    updateCounter();
}

QStringList TextLimitModifier::words(const QString& text) {
    // Only spaces separate words: a line break or tab stays inside its piece, and runs of spaces
    // yield no empty words.
    return text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

int TextLimitModifier::characterCount(const QString& text) {
    return int(focustext::graphemeCount(text));
}

QString TextLimitModifier::limited(const QString& text, int limit, bool isWordCount) {
    if (isWordCount) {
        const QStringList pieces = words(text);
        // Text within the limit keeps its spacing, but a cut one is rejoined with single spaces:
        // "a  b c" with limit 2 becomes "a b".
        return pieces.size() <= limit ? text : pieces.mid(0, limit).join(QLatin1Char(' '));
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    qsizetype position = 0;
    // With limit 3, "abcd" stops at position 3 and a further boundary exists, so "abc" is
    // returned. "abc" has no further boundary and is returned whole. "ab" runs out at count 2,
    // leaving position at -1, so the check below must return before position is used.
    while (count < limit && (position = finder.toNextBoundary()) != -1)
        ++count;
    if (count < limit || finder.toNextBoundary() == -1)
        return text; // within the limit
    return text.left(position);
}

QString TextLimitModifier::currentText() const {
    if (m_line)
        return m_line->text();
    if (m_plain)
        return m_plain->toPlainText();
    return {};
}

void TextLimitModifier::writeBack(const QString& text) {
    if (m_line) {
        m_line->setText(text);
    } else if (m_plain) {
        m_plain->setPlainText(text);
        // setPlainText() puts the cursor at the start, which would make further typing land before
        // the text.
        m_plain->moveCursor(QTextCursor::End);
    }
}

void TextLimitModifier::enforceLimit() {
    const QString text = currentText();
    const QString cut = limited(text, m_limit, m_isWordCount);
    // The comparison ends the recursion, since writing back emits textChanged again.
    if (cut != text)
        writeBack(cut); // runs this again, which then finds the text within the limit
    updateCounter();
}

QString TextLimitModifier::counterText() const {
    const QString text = currentText();
    const qsizetype count = m_isWordCount ? words(text).size() : characterCount(text);
    return QString::asprintf("%lld/%lld", static_cast<long long>(count), static_cast<long long>(m_limit));
}

void TextLimitModifier::updateCounter() {
    if (!m_counter)
        return;
    // Applies the style sheet's font first, so that the size hint below matches what is drawn.
    m_counter->ensurePolished();
    m_counter->setText(counterText());
    m_counter->resize(m_counter->sizeHint());
    m_counter->move(m_host->width() - m_counter->width() - counterMargin,
                    m_host->height() - m_counter->height() - counterMargin);
    m_counter->raise();
    m_counter->show();
}

bool TextLimitModifier::eventFilter(QObject* watched, QEvent* event) {
    // A host resize moves the corner the label sits in. A font or style change of the label is
    // handled through the event queue, so the label is not resized in the middle of its own change
    // event.
    if (watched == m_host && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        updateCounter();
    else if (watched == m_counter && (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange))
        QMetaObject::invokeMethod(this, &TextLimitModifier::updateCounter, Qt::QueuedConnection);
    return QObject::eventFilter(watched, event);
}
