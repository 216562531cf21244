/*
 * Runs a quiz one question at a time and turns the outcome into Markdown for copying. QuizRenderer
 * holds the state: the current index, the chosen option, the feedback flag and the list of answers
 * by question id. Its refresh hands this to QuizQuestionView, which builds new option rows; a
 * click comes back through a callback to selectOption, which records the answer, turns feedback on
 * and refreshes again. Moving to another question restores its recorded answer. An empty quiz has
 * no card, dots or navigation, so code that uses them checks total() first.
 */
#include "VTViewerUI/QuizRenderer.h"

#include "VTViewerCore/Color.h"
#include "VTViewerUI/CopyNotificationOverlay.h"
#include "VTViewerUI/StudyPageParts.h"
#include "VTViewerUI/ViewerStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace ViewerStyle;

namespace {
// Wrapping is on by default; option keys and the score badge turn it off afterwards to stay on one
// line.
QLabel* plainLabel(const QString& text, const QFont& f, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    // Model text is shown as written: no rich-text guessing, no images loaded.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(f);
    label->setWordWrap(true);
    // Inside a button a label draws with the button's text role: set every role it may use.
    QPalette pal = label->palette();
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        pal.setColor(role, color);
    label->setPalette(pal);
    return label;
}

// Walks the entries instead of looking the key up, because a feedback key may be written in
// another Unicode form than the option's key. The first match wins, and nullopt means there is no
// feedback for that option.
std::optional<QuizFeedback> feedbackEntry(const QuizQuestion& question, const QString& key) {
    for (auto it = question.feedback().cbegin(); it != question.feedback().cend(); ++it)
        if (quizKeysMatch(it.key(), key))
            return it.value();
    return std::nullopt;
}

// An exact lookup is enough here, since callers pass keys taken from the same question's options.
QString optionText(const QuizQuestion& question, const QString& key) {
    return question.options().value(key);
}
} // namespace

bool quizKeysMatch(const QString& a, const QString& b) {
    // QString == compares code units; canonical equivalence needs the normal forms.
    return a == b || a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

QStringList sortedOptionKeys(const QuizQuestion& question) {
    QStringList keys = question.options().keys();
    // Orders by code point, not by UTF-16 unit: an emoji such as U+1F600 starts with the unit D83D
    // and would otherwise sort before U+FF21. Digits are compared as characters, so "10" comes
    // before "2".
    std::sort(keys.begin(), keys.end(), [](const QString& a, const QString& b) { return a.toUcs4() < b.toUcs4(); });
    return keys;
}

// ---- symbols ----

SymbolIcon::SymbolIcon(Symbol symbol, const QColor& color, int pointSize, bool bold, QWidget* parent)
    : QWidget(parent), m_symbol(symbol), m_color(color), m_bold(bold) {
    setFixedSize(pointSize, pointSize);
    // Lets a click on the icon reach the option button beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Works on whatever painter it is given; save and restore hand back the caller's pen, brush and
// render hints unchanged.
void SymbolIcon::paint(QPainter& p, const QRectF& rect, Symbol symbol, const QColor& color, bool bold) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double s = std::min(rect.width(), rect.height());
    // The largest centred square, so the circle stays round: in a rect of 30 by 20 the side is 20
    // and the square starts 5 from the left.
    const QRectF r(rect.center() - QPointF(s / 2, s / 2), QSizeF(s, s));
    // Draws a tick or a cross scaled to the box. The tick's corners are fractions of its size: in
    // a box 100 wide and high they lie at (18, 55), (42, 78) and (84, 26).
    auto mark = [&](const QRectF& box, bool check, const QColor& ink, double width) {
        QPen pen(ink, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        if (check) {
            QPainterPath path;
            path.moveTo(box.left() + box.width() * 0.18, box.top() + box.height() * 0.55);
            path.lineTo(box.left() + box.width() * 0.42, box.top() + box.height() * 0.78);
            path.lineTo(box.left() + box.width() * 0.84, box.top() + box.height() * 0.26);
            p.drawPath(path);
        } else {
            const QRectF x =
                box.adjusted(box.width() * 0.22, box.height() * 0.22, -box.width() * 0.22, -box.height() * 0.22);
            p.drawLine(x.topLeft(), x.bottomRight());
            p.drawLine(x.topRight(), x.bottomLeft());
        }
    };
    switch (symbol) {
    case Symbol::checkmarkCircleFill:
    case Symbol::xmarkCircleFill:
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(r);
        // The white mark is inset by 12% on each side to stay inside the disc: at size 16 that is
        // 1.92, leaving a box of 12.16.
        mark(r.adjusted(s * 0.12, s * 0.12, -s * 0.12, -s * 0.12), symbol == Symbol::checkmarkCircleFill, Colors::white,
             s * 0.12);
        break;
    case Symbol::checkmark:
    case Symbol::xmark:
        mark(r, symbol == Symbol::checkmark, color, s * (bold ? 0.18 : 0.12));
        break;
    }
    p.restore();
}

void SymbolIcon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, rect(), m_symbol, m_color, m_bold);
}

// ---- option rows ----

QColor QuizButtonStyle::fillColor() const {
    // An unset isCorrect counts as wrong, which matters only once feedback is shown, because the
    // neutral colours below do not depend on it.
    const bool correct = isCorrect.value_or(false);
    if (!showFeedback)
        return withOpacity(Colors::white, isSelected ? 0.15 : 0.05);
    // After a wrong pick, the picked row is red at 0.20, the right one a fainter green at 0.10 and
    // the others keep the idle white at 0.05. A right pick is green at 0.20.
    if (isSelected)
        return withOpacity(correct ? Colors::green : Colors::red, 0.20);
    return correct ? withOpacity(Colors::green, 0.10) : withOpacity(Colors::white, 0.05);
}

QColor QuizButtonStyle::strokeColor() const {
    const bool correct = isCorrect.value_or(false);
    if (!showFeedback)
        return withOpacity(Colors::white, isSelected ? 0.30 : 0.10);
    // The same cases as in fillColor, but stronger: full colour for the pick, green at 0.70 for a
    // right answer that was missed, and white at 0.10 for the rest.
    if (isSelected)
        return correct ? Colors::green : Colors::red;
    return correct ? withOpacity(Colors::green, 0.70) : withOpacity(Colors::white, 0.10);
}

SimpleInlineFeedback::SimpleInlineFeedback(const QString& message, const QString& explanation, bool isCorrect,
                                           QWidget* parent)
    : QWidget(parent), m_isCorrect(isCorrect) {
    setObjectName(QStringLiteral("SimpleInlineFeedback"));
    const QColor tint = isCorrect ? Colors::green : Colors::red;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(36, 4, 36, 4);
    column->setSpacing(2);
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    row->addWidget(
        new SymbolIcon(isCorrect ? SymbolIcon::Symbol::checkmark : SymbolIcon::Symbol::xmark, tint, 12, true, this));
    m_message = plainLabel(message, textFont(TextStyle::caption, QFont::Medium), tint, this);
    row->addWidget(m_message, 1);
    column->addLayout(row);
    m_explanation = plainLabel(explanation, textFont(TextStyle::caption2), withOpacity(Colors::white, 0.7), this);
    // The indent of 18 is the icon's 12 plus the row spacing of 6, so the explanation starts under
    // the message text. Change them together.
    m_explanation->setContentsMargins(18, 0, 0, 0);
    // Shown even when empty: the line keeps its height.
    m_explanation->setMinimumHeight(QFontMetrics(m_explanation->font()).height());
    column->addWidget(m_explanation);
}

QString SimpleInlineFeedback::message() const {
    return m_message->text();
}

QString SimpleInlineFeedback::explanation() const {
    return m_explanation->text();
}

QuizOptionButton::QuizOptionButton(const QString& key, const QString& text, const QuizButtonStyle& style,
                                   std::optional<SymbolIcon::Symbol> icon, QWidget* parent)
    : QAbstractButton(parent), m_key(key), m_style(style) {
    setObjectName(QStringLiteral("QuizOption_") + key);
    // This text is not drawn, because paintEvent leaves it out; what the user sees comes from the
    // two labels below.
    setText(key);
    // Read as the user sees it: the key and then the option.
    setAccessibleName(key + QStringLiteral(". ") + text);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The button takes its size from this layout, so a long option that wraps makes the row
    // taller.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(12);
    auto* keyLabel = plainLabel(key, textFont(TextStyle::headline), Colors::white, this);
    keyLabel->setObjectName(QStringLiteral("QuizOptionKey"));
    keyLabel->setWordWrap(false);
    keyLabel->setAlignment(Qt::AlignCenter);
    // A circle for one letter; a longer key widens it into a capsule instead of being cut.
    keyLabel->setFixedHeight(24);
    keyLabel->setMinimumWidth(24);
    keyLabel->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    // The radius of 12 is half the fixed height of 24, which is what makes the ends round.
    keyLabel->setStyleSheet(QStringLiteral("QLabel { color: white; background-color: rgba(255,255,255,26);"
                                           " border-radius: 12px; padding: 0px 6px; }"));
    row->addWidget(keyLabel, 0, Qt::AlignVCenter);
    m_text = plainLabel(text, textFont(TextStyle::body), Colors::white, this);
    row->addWidget(m_text, 1, Qt::AlignVCenter);
    if (icon) {
        // Only the filled tick is green; another symbol passed here would be drawn in red.
        const QColor tint = *icon == SymbolIcon::Symbol::checkmarkCircleFill ? Colors::green : Colors::red;
        m_icon = new SymbolIcon(*icon, tint, 16, false, this);
        row->addWidget(m_icon, 0, Qt::AlignVCenter);
    }
}

void QuizOptionButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A pen 2 wide is drawn half outside its rectangle, so an inset of 1 keeps the whole outline
    // within the widget.
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setBrush(m_style.fillColor());
    p.setPen(QPen(m_style.strokeColor(), 2));
    p.drawRoundedRect(r, 12, 12);
    // All painting is done here, so keyboard focus has to be drawn by hand as well, as a dotted
    // line inside the outline.
    if (hasFocus()) {
        p.setPen(QPen(withOpacity(Colors::white, 0.6), 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r.adjusted(3, 3, -3, -3), 10, 10);
    }
}

// ---- the card ----

QuizQuestionView::QuizQuestionView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("QuizQuestionView"));
    setMinimumHeight(minimumHeight);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    m_question = plainLabel(QString(), textFont(TextStyle::title2, QFont::Medium), Colors::white, this);
    m_question->setObjectName(QStringLiteral("QuizQuestionText"));
    column->addWidget(m_question);
    // The rows have a layout of their own, so setContent can empty it without touching the
    // question text or the stretch below.
    m_options = new QVBoxLayout;
    m_options->setSpacing(4);
    column->addLayout(m_options);
    column->addStretch(1);
}

// Replaces all rows on each call instead of updating them, so the card shows just what the
// arguments say. An empty selectedOption means nothing has been picked yet.
void QuizQuestionView::setContent(const QuizQuestion& question, const std::optional<QString>& selectedOption,
                                  bool showFeedback, std::function<void(const QString&)> onOptionSelected) {
    m_question->setText(question.question());
    // The old rows may be the sender of the click that led here: they go once it returns.
    while (QLayoutItem* item = m_options->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // deleteLater waits for the event loop; without hiding, the old rows would stay
            // visible with the new ones until then.
            w->hide();
            w->deleteLater();
        }
        // takeAt gives the item to the caller, and deleting it does not delete the widget it held.
        delete item;
    }
    // Both containers point at widgets inside the rows just dropped, so they are emptied before
    // new ones go in.
    m_buttons.clear();
    m_feedback.clear();
    for (const QString& key : sortedOptionKeys(question)) {
        const bool selected = selectedOption && quizKeysMatch(*selectedOption, key);
        const bool correct = quizKeysMatch(key, question.correctAnswer());
        std::optional<SymbolIcon::Symbol> icon;
        // Icons appear only after answering: a tick or a cross on the picked row, and a tick on
        // the right answer if it was missed. With B right and A picked, A gets the cross, B the
        // tick and C nothing.
        if (showFeedback && selected)
            icon = correct ? SymbolIcon::Symbol::checkmarkCircleFill : SymbolIcon::Symbol::xmarkCircleFill;
        else if (showFeedback && correct)
            icon = SymbolIcon::Symbol::checkmarkCircleFill;

        auto* row = new QWidget(this);
        auto* rowLayout = new QVBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(4);
        auto* button =
            new QuizOptionButton(key, optionText(question, key), {selected, correct, showFeedback}, icon, row);
        button->setEnabled(!showFeedback);
        // The key and the callback are captured by value, since the click comes long after this
        // loop and its arguments are gone.
        connect(button, &QAbstractButton::clicked, this, [key, showFeedback, onOptionSelected] {
            if (!showFeedback && onOptionSelected)
                onOptionSelected(key);
        });
        rowLayout->addWidget(button);
        m_buttons.append(button);
        if (showFeedback) {
            const std::optional<QuizFeedback> entry = feedbackEntry(question, key);
            SimpleInlineFeedback* feedback = nullptr;
            // The picked option's tint follows the status in its feedback entry, while a missed
            // right answer is shown as correct whatever its entry says. Other options get no
            // panel, nor does an option without an entry.
            if (selected && entry)
                feedback = new SimpleInlineFeedback(entry->message(), entry->explanation(),
                                                    entry->status() == FeedbackStatus::correct, row);
            else if (correct && !selected && entry)
                feedback = new SimpleInlineFeedback(entry->message(), entry->explanation(), true, row);
            if (feedback) {
                rowLayout->addWidget(feedback);
                m_feedback.insert(key, feedback);
            }
        }
        m_options->addWidget(row);
    }
}

// Returns null before answering and for options without a panel. The key must be spelled exactly
// as in the options, as no normalising is done here.
SimpleInlineFeedback* QuizQuestionView::feedbackFor(const QString& key) const {
    return m_feedback.value(key, nullptr);
}

void QuizQuestionView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset of 6 is the room the shadow needs: its widest ring grows by 6 and just reaches the
    // widget's edge.
    const QRectF r = QRectF(rect()).adjusted(6, 6, -6, -6);
    p.setPen(Qt::NoPen);
    // Builds a soft shadow from five stacked rings, the widest and faintest first. Ring 5 grows by
    // 6 with opacity 0.0132, ring 1 by 1.2 with 0.066; they overlap, so the shadow darkens towards
    // the card.
    for (int i = 5; i >= 1; --i) {
        const double grow = 6.0 * i / 5;
        p.setBrush(withOpacity(Colors::black, 0.33 / 5 * (1.0 - double(i - 1) / 5)));
        p.drawRoundedRect(r.adjusted(-grow, -grow, grow, grow), 20 + grow, 20 + grow);
    }
    // Drawn after the rings, so the card covers their inner parts and only the rim of the shadow
    // remains.
    p.setBrush(Color(QStringLiteral("#1e293b")).toQColor());
    p.setPen(QPen(withOpacity(Colors::white, 0.05), 1));
    p.drawRoundedRect(r, 20, 20);
}

// ---- the renderer ----

QuizRenderer::QuizRenderer(const Quiz& quiz, QWidget* parent)
    : QWidget(parent), m_quiz(quiz), m_gradient(nullptr), m_toast(nullptr), m_copyButton(nullptr),
      m_confetti(this, ConfettiView::Draws::quizTiming) {
    setObjectName(QStringLiteral("QuizRenderer"));
    m_gradient = new StudyPage::Gradient(backgroundColorHex(), this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 0, 20, 0);
    column->setSpacing(20);
    // An empty quiz gets one centred line of text in place of the card and navigation. The copy
    // button and the toast are made further down in both cases.
    if (total() == 0) {
        column->addStretch(1);
        auto* empty = plainLabel(emptyText, textFont(TextStyle::title3), Colors::grey, this);
        empty->setObjectName(QStringLiteral("QuizEmptyText"));
        empty->setAlignment(Qt::AlignCenter);
        column->addWidget(empty);
        column->addStretch(1);
    } else {
        auto* header = plainLabel(m_quiz.topic(), textFont(TextStyle::title, QFont::Bold), Colors::white, this);
        header->setObjectName(QStringLiteral("QuizTopic"));
        header->setAlignment(Qt::AlignCenter);
        auto* headerBox = new QWidget(this);
        auto* headerLayout = new QVBoxLayout(headerBox);
        headerLayout->setContentsMargins(0, 24, 0, 8);
        headerLayout->addWidget(header);
        column->addWidget(headerBox);

        // As wide as the window allows up to 640, centred.
        m_card = new QuizQuestionView(this);
        m_card->setMaximumWidth(640);
        m_card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        column->addLayout(StudyPage::centred(m_card), 1);

        auto* nav = new QWidget(this);
        auto* navLayout = new QVBoxLayout(nav);
        navLayout->setContentsMargins(0, 0, 0, 24);
        navLayout->setSpacing(16);
        // The dots fetch their colours through this callback, so the answers stay stored in one
        // place.
        m_dots = new StudyPage::ProgressDots([this](int i) { return dotColor(i); }, nav);
        navLayout->addWidget(m_dots, 0, Qt::AlignHCenter);
        auto* row = new QWidget(nav);
        row->setMaximumWidth(640);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        m_previous = new StudyPage::NavButton(QStringLiteral("←"), row);
        m_previous->setObjectName(QStringLiteral("QuizPreviousButton"));
        m_previous->setAccessibleName(QStringLiteral("Previous question"));
        m_badge = plainLabel(QString(), textFont(TextStyle::headline), Colors::white, row);
        m_badge->setObjectName(QStringLiteral("QuizScoreBadge"));
        m_badge->setWordWrap(false);
        // HexArgb writes the alpha into the colour text; the plain name would drop it and make the
        // badge opaque.
        m_badge->setStyleSheet(QStringLiteral("QLabel { color: white; padding: 8px 16px; border-radius: 8px;"
                                              " background-color: %1; border: 1px solid %2; }")
                                   .arg(withOpacity(Colors::green, 0.2).name(QColor::HexArgb),
                                        withOpacity(Colors::green, 0.5).name(QColor::HexArgb)));
        m_next = new StudyPage::NavButton(QStringLiteral("→"), row);
        m_next->setObjectName(QStringLiteral("QuizNextButton"));
        m_next->setAccessibleName(QStringLiteral("Next question"));
        m_finish = new StudyPage::NavButton(QStringLiteral("Finish"), row);
        m_finish->setObjectName(QStringLiteral("QuizFinishButton"));
        rowLayout->addWidget(m_previous);
        rowLayout->addStretch(1);
        rowLayout->addWidget(m_badge);
        rowLayout->addStretch(1);
        rowLayout->addWidget(m_next);
        rowLayout->addWidget(m_finish);
        for (QWidget* w : std::initializer_list<QWidget*>{m_previous, m_next, m_finish}) {
            QSizePolicy policy = w->sizePolicy();
            // Previous keeps its space while hidden on the first question, so the row's left end
            // does not move. Next and Finish give theirs up, as they take turns at the same end
            // and are not shown together.
            policy.setRetainSizeWhenHidden(w == m_previous);
            w->setSizePolicy(policy);
        }
        // Keeps the row at least as tall as the Finish button, whichever buttons are visible.
        row->setMinimumHeight(m_finish->sizeHint().height());
        connect(m_previous, &QAbstractButton::clicked, this, &QuizRenderer::previousQuestion);
        connect(m_next, &QAbstractButton::clicked, this, &QuizRenderer::nextQuestion);
        connect(m_finish, &QAbstractButton::clicked, this, &QuizRenderer::finishQuiz);
        navLayout->addLayout(StudyPage::centred(row));
        column->addWidget(nav);
    }

    m_copyButton = StudyPage::makeCopyButton(this, QStringLiteral("QuizCopyButton"));
    connect(m_copyButton, &QToolButton::clicked, this, &QuizRenderer::copyResults);
    m_toast = new StudyPage::CopyToast(initialMessage, this);
    // The text is built when the lambda is called, so it holds the answers given by then and not
    // those at construction.
    m_toast->answerExportRequests([this] { return resultsMarkdown(); }, copiedMessage);
    updateBackgroundProgress();
    refresh();
}

bool QuizRenderer::showingCopiedNotification() const {
    return m_toast->isShowing();
}

QString QuizRenderer::notificationMessage() const {
    return m_toast->message();
}

// Returns null for an unanswered question. The pointer leads into m_answers, so it must not be
// kept across a call to selectOption, which changes that list.
const QuizAnswer* QuizRenderer::answerFor(const QuizQuestion& question) const {
    for (const QuizAnswer& answer : m_answers)
        if (answer.questionId == question.id())
            return &answer;
    return nullptr;
}

void QuizRenderer::selectOption(const QString& key) {
    if (total() == 0 || m_showFeedback)
        return; // an answered question keeps its first answer
    m_selectedOption = key;
    const QuizQuestion& question = m_quiz.questions()[m_currentQuestionIndex];
    const bool correct = quizKeysMatch(key, question.correctAnswer());
    // Keeps at most one answer for each question id, which correctCount relies on when it counts
    // entries.
    m_answers.removeIf([&](const QuizAnswer& a) { return a.questionId == question.id(); });
    m_answers.append({question.id(), key, correct});
    // From here on the question is locked: refresh disables its options and, by way of canGoNext
    // or isLastQuestion, offers the way forward.
    m_showFeedback = true;
    refresh();
}

// The index must lie between 0 and total() - 1; both callers check this first. A question answered
// earlier comes back with its pick and feedback and stays locked, while a new one starts with
// neither.
void QuizRenderer::showQuestion(int index) {
    m_currentQuestionIndex = index;
    const QuizAnswer* answer = answerFor(m_quiz.questions()[index]);
    m_selectedOption = answer ? std::optional<QString>(answer->selectedOption) : std::nullopt;
    m_showFeedback = answer != nullptr;
    updateBackgroundProgress();
    refresh();
}

void QuizRenderer::previousQuestion() {
    if (m_currentQuestionIndex > 0)
        showQuestion(m_currentQuestionIndex - 1);
}

// Checks only the range. That a question must be answered before moving on is kept by refresh,
// which hides the button until then.
void QuizRenderer::nextQuestion() {
    if (m_currentQuestionIndex < total() - 1)
        showQuestion(m_currentQuestionIndex + 1);
}

void QuizRenderer::finishQuiz() {
    m_isQuizCompleted = true;
    // The casts matter: with whole numbers 3 of 4 would give 0 instead of 0.75. The test on
    // total() keeps an empty quiz from dividing by zero.
    if (total() > 0 && double(correctCount()) / double(total()) >= confettiThreshold)
        m_confetti.celebrate(m_seed);
    refresh();
}

void QuizRenderer::copyResults() {
    m_toast->copy(resultsMarkdown(), copiedMessage);
}

void QuizRenderer::updateBackgroundProgress() {
    if (total() == 0)
        return;
    // Runs from 0 at the first question to 1 at the last: with five questions, index 2 gives 2 / 4
    // = 0.5. Taking at least 2 avoids dividing by zero for a single question, which stays at 0.
    m_backgroundProgress = double(m_currentQuestionIndex) / double(std::max(total(), 2) - 1);
    m_gradient->setEndHex(backgroundColorHex());
}

// False until the current question is answered, as is isLastQuestion; after that exactly one of
// the two is true.
bool QuizRenderer::canGoNext() const {
    return m_showFeedback && m_currentQuestionIndex < total() - 1;
}

bool QuizRenderer::isLastQuestion() const {
    return m_showFeedback && m_currentQuestionIndex + 1 == total();
}

int QuizRenderer::correctCount() const {
    return int(std::count_if(m_answers.begin(), m_answers.end(), [](const QuizAnswer& a) { return a.isCorrect; }));
}

QString QuizRenderer::backgroundColorHex() const {
    return total() == 0 ? StudyPage::paletteHex(0) : StudyPage::paletteHex(m_backgroundProgress);
}

// An answered question is green or red even while it is the current one. Otherwise the current dot
// is full white and the rest are at 0.3, which is also what an index out of range gets.
QColor QuizRenderer::dotColor(int index) const {
    if (index >= 0 && index < total())
        if (const QuizAnswer* answer = answerFor(m_quiz.questions()[index]))
            return answer->isCorrect ? Colors::green : Colors::red;
    return withOpacity(Colors::white, index == m_currentQuestionIndex ? 1.0 : 0.3);
}

QString QuizRenderer::resultsMarkdown() const {
    return resultsMarkdown(m_quiz, m_answers);
}

// Depends only on its arguments, not on the state of the view. Questions appear in quiz order,
// whatever order they were answered in.
QString QuizRenderer::resultsMarkdown(const Quiz& quiz, const QList<QuizAnswer>& answers) {
    const auto correct = std::count_if(answers.begin(), answers.end(), [](const QuizAnswer& a) { return a.isCorrect; });
    QString md = QStringLiteral("# ") + quiz.topic() + QStringLiteral(" - Quiz Results\n\n");
    md += QStringLiteral("**Score: %1/%2**\n\n").arg(correct).arg(quiz.questions().size());
    int n = 0;
    for (const QuizQuestion& question : quiz.questions()) {
        md += QStringLiteral("## Question %1\n").arg(++n);
        // Quiz text is joined with + and not passed through arg, so a "%1" inside a question stays
        // as written.
        md += question.question() + QStringLiteral("\n\n");
        const QuizAnswer* answer = nullptr;
        // Leaves answer null if the question was skipped, which the option lines and the closing
        // text below both allow for.
        for (const QuizAnswer& a : answers)
            if (a.questionId == question.id()) {
                answer = &a;
                break;
            }
        // With B right and A picked, A is marked as the incorrect answer and B as the correct one.
        // The right option is marked for a skipped question too.
        for (const QString& key : sortedOptionKeys(question)) {
            const QString text = optionText(question, key);
            const bool selected = answer && quizKeysMatch(answer->selectedOption, key);
            const bool isCorrect = quizKeysMatch(key, question.correctAnswer());
            if (selected && isCorrect)
                md += QStringLiteral("✅ **") + key + QStringLiteral(". ") + text +
                      QStringLiteral("** _(Your answer - Correct)_\n");
            else if (selected)
                md += QStringLiteral("❌ **") + key + QStringLiteral(". ") + text +
                      QStringLiteral("** _(Your answer - Incorrect)_\n");
            else if (isCorrect)
                md +=
                    QStringLiteral("✅ ") + key + QStringLiteral(". ") + text + QStringLiteral(" _(Correct answer)_\n");
            else
                md += QStringLiteral("   ") + key + QStringLiteral(". ") + text + u'\n';
        }
        md += u'\n';
        if (!answer) {
            md += QStringLiteral("**Not answered**\n\n");
        } else if (answer->isCorrect) {
            if (const auto entry = feedbackEntry(question, answer->selectedOption))
                md += QStringLiteral("**Explanation:** ") + entry->explanation() + QStringLiteral("\n\n");
        } else {
            // A wrong answer can get two paragraphs, one on the pick and one on the right option.
            // Each is left out if its feedback entry is missing.
            if (const auto entry = feedbackEntry(question, answer->selectedOption))
                md += QStringLiteral("**Why your answer was incorrect:** ") + entry->explanation() +
                      QStringLiteral("\n\n");
            if (const auto entry = feedbackEntry(question, question.correctAnswer()))
                md += QStringLiteral("**Correct explanation:** ") + entry->explanation() + QStringLiteral("\n\n");
        }
        md += QStringLiteral("---\n\n");
    }
    return md;
}

// Brings the widgets in line with the state and has to follow each change to it. It only reads
// that state, so an extra call does no harm beyond rebuilding the rows.
void QuizRenderer::refresh() {
    if (total() > 0) {
        // Noted before setContent, which hides the old rows and with them an option that may have
        // the focus. QPointer guards against the widget being deleted meanwhile.
        const QPointer<QWidget> focused = StudyPage::focusIn(this);
        m_card->setContent(m_quiz.questions()[m_currentQuestionIndex], m_selectedOption, m_showFeedback,
                           [this](const QString& key) { selectOption(key); });
        m_dots->setState(total(), m_currentQuestionIndex);
        m_previous->setVisible(m_currentQuestionIndex > 0);
        m_next->setVisible(canGoNext());
        m_finish->setVisible(!canGoNext() && isLastQuestion());
        // The score stays hidden until Finish is pressed, then remains visible when the user goes
        // back through the questions.
        m_badge->setVisible(m_isQuizCompleted);
        m_badge->setText(QStringLiteral("Score: %1/%2").arg(correctCount()).arg(total()));
        if (focused)
            StudyPage::keepFocus(this, focused, m_card);
    }
    // Child widgets repaint themselves; this call is for the gradient, whose end colour may have
    // changed.
    update();
}

void QuizRenderer::paintEvent(QPaintEvent*) {
    QPainter p(this);
    m_gradient->paint(p, rect());
}

void QuizRenderer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The copy button, the confetti and the toast lie outside the layout and have to be fitted to
    // the new size here. The toast is raised last, so it stays above the other two.
    StudyPage::placeCopyButton(m_copyButton, this);
    m_confetti.coverHost();
    m_toast->overlay()->raise();
}
