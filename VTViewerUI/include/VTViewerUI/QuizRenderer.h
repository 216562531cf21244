#pragma once

#include "VTViewerCore/Quiz.h"
#include "VTViewerUI/ConfettiView.h"

#include <QAbstractButton>
#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QToolButton;
class QVBoxLayout;
namespace StudyPage {
class CopyToast;
class Gradient;
class NavButton;
class ProgressDots;
} // namespace StudyPage

// Every comparison of option keys (judging, the card's verdicts, the results text): exact and
// case-sensitive, canonically equivalent texts counting as equal.
bool quizKeysMatch(const QString& a, const QString& b);
// A question's option keys in ascending order by code point.
QStringList sortedOptionKeys(const QuizQuestion& question);

// The drawn symbols of the quiz (no icon theme is assumed).
class SymbolIcon : public QWidget {
    Q_OBJECT
public:
    enum class Symbol { checkmarkCircleFill, xmarkCircleFill, checkmark, xmark };
    SymbolIcon(Symbol symbol, const QColor& color, int pointSize, bool bold, QWidget* parent);
    Symbol symbol() const { return m_symbol; }
    QColor color() const { return m_color; }
    static void paint(QPainter& painter, const QRectF& rect, Symbol symbol, const QColor& color, bool bold);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Symbol m_symbol;
    QColor m_color;
    bool m_bold;
};

// The look of an option row.
struct QuizButtonStyle {
    bool isSelected = false;
    std::optional<bool> isCorrect;
    bool showFeedback = false;
    QColor fillColor() const;
    QColor strokeColor() const;
};

// Verdict text under an option: a check or cross with the message, the explanation below.
class SimpleInlineFeedback : public QWidget {
    Q_OBJECT
public:
    SimpleInlineFeedback(const QString& message, const QString& explanation, bool isCorrect, QWidget* parent);
    bool isCorrect() const { return m_isCorrect; }
    QString message() const;
    QString explanation() const;

private:
    bool m_isCorrect;
    QLabel* m_message;
    QLabel* m_explanation;
};

// One option: its key in a circle, its text, and once answered the verdict icon.
class QuizOptionButton : public QAbstractButton {
    Q_OBJECT
public:
    QuizOptionButton(const QString& key, const QString& text, const QuizButtonStyle& style,
                     std::optional<SymbolIcon::Symbol> icon, QWidget* parent);
    const QString& key() const { return m_key; }
    const QuizButtonStyle& style() const { return m_style; }
    SymbolIcon* icon() const { return m_icon; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_key;
    QuizButtonStyle m_style;
    QLabel* m_text;
    SymbolIcon* m_icon = nullptr;
};

// The card for one question: its text and one row per option, with the verdict once answered.
// It holds no state: the renderer sets its content.
class QuizQuestionView : public QWidget {
    Q_OBJECT
public:
    static constexpr int minimumHeight = 450;
    explicit QuizQuestionView(QWidget* parent);
    void setContent(const QuizQuestion& question, const std::optional<QString>& selectedOption, bool showFeedback,
                    std::function<void(const QString&)> onOptionSelected);
    QList<QuizOptionButton*> optionButtons() const { return m_buttons; }
    // The feedback under the option of this key, if any.
    SimpleInlineFeedback* feedbackFor(const QString& key) const;
    QLabel* questionLabel() const { return m_question; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QLabel* m_question;
    QVBoxLayout* m_options;
    QList<QuizOptionButton*> m_buttons;
    QMap<QString, SimpleInlineFeedback*> m_feedback;
};

// The page for quiz content: one question at a time, judged at once, scored on "Finish", with
// confetti at 65 % or more, look-back with "←", and copy of the results as Markdown.
class QuizRenderer : public QWidget {
    Q_OBJECT
public:
    static constexpr double confettiThreshold = 0.65;
    static inline const QString emptyText = QStringLiteral("No quiz questions available");
    static inline const QString initialMessage = QStringLiteral("Quiz results copied to clipboard");
    static inline const QString copiedMessage = QStringLiteral("Quiz results copied");

    explicit QuizRenderer(const Quiz& quiz, QWidget* parent = nullptr);

    const Quiz& quiz() const { return m_quiz; }
    int currentQuestionIndex() const { return m_currentQuestionIndex; }
    const QList<QuizAnswer>& answers() const { return m_answers; }
    std::optional<QString> selectedOption() const { return m_selectedOption; }
    bool showFeedback() const { return m_showFeedback; }
    bool isQuizCompleted() const { return m_isQuizCompleted; }
    bool showConfetti() const { return m_confetti.showConfetti(); }
    double backgroundProgress() const { return m_backgroundProgress; }
    bool showingCopiedNotification() const;
    QString notificationMessage() const;

    void selectOption(const QString& key);
    void previousQuestion();
    void nextQuestion();
    void finishQuiz();
    void copyResults();
    void updateBackgroundProgress();

    bool canGoNext() const;
    bool isLastQuestion() const;
    int correctCount() const;
    QString backgroundColorHex() const;
    QColor dotColor(int index) const;
    QString resultsMarkdown() const;
    static QString resultsMarkdown(const Quiz& quiz, const QList<QuizAnswer>& answers);

    QuizQuestionView* questionView() const { return m_card; }
    StudyPage::NavButton* previousButton() const { return m_previous; }
    StudyPage::NavButton* nextButton() const { return m_next; }
    StudyPage::NavButton* finishButton() const { return m_finish; }
    QLabel* scoreBadge() const { return m_badge; }
    StudyPage::ProgressDots* dots() const { return m_dots; }
    QToolButton* copyButton() const { return m_copyButton; }
    ConfettiView* confetti() const { return m_confetti.view(); }
    void setConfettiSeed(quint32 seed) { m_seed = seed; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void refresh();
    void showQuestion(int index);
    int total() const { return int(m_quiz.questions().size()); }
    const QuizAnswer* answerFor(const QuizQuestion& question) const;

    Quiz m_quiz;
    int m_currentQuestionIndex = 0;
    QList<QuizAnswer> m_answers;
    std::optional<QString> m_selectedOption;
    bool m_showFeedback = false;
    double m_backgroundProgress = 0;
    bool m_isQuizCompleted = false;
    StudyPage::Gradient* m_gradient;
    StudyPage::CopyToast* m_toast;
    QToolButton* m_copyButton;
    QuizQuestionView* m_card = nullptr;
    StudyPage::ProgressDots* m_dots = nullptr;
    StudyPage::NavButton* m_previous = nullptr;
    StudyPage::NavButton* m_next = nullptr;
    StudyPage::NavButton* m_finish = nullptr;
    QLabel* m_badge = nullptr;
    ConfettiHost m_confetti;
    std::optional<quint32> m_seed;
};
