/*
 * Shows a set of flash cards one at a time over a gradient whose colour follows the position in
 * the set. FlashcardView only reports clicks; FlashcardRenderer owns the index, the side and the
 * changing flag, and pushes them back through setState and setTexts. CardStack asks it which cards
 * to paint underneath. From an unturned card a move is immediate; a turned card first turns back,
 * and flips and moves are ignored meanwhile. After the index changes, refresh brings card, dots,
 * buttons and colour in line.
 */
#include "VTViewerUI/FlashcardRenderer.h"

#include "VTViewerCore/Color.h"
#include "VTViewerUI/CopyNotificationOverlay.h"
#include "VTViewerUI/StudyPageParts.h"
#include "VTViewerUI/ViewerStyle.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

using namespace ViewerStyle;

namespace {
constexpr double kCornerRadius = 20;
constexpr int kDefaultPadding = 16;
constexpr int kFaceMargin = 12; // room for the shadow around a face
const QString kCardFront = QStringLiteral("#1e293b");
const QString kCardBack = QStringLiteral("#334155");

// Width and height are limited separately, so proportions may change: 700 by 200 between 480 by
// 240 and 640 by 300 becomes 640 by 240. No low bound may exceed its high bound, as std::clamp
// requires.
QSizeF clampSize(QSizeF size, QSizeF low, QSizeF high) {
    return QSizeF(std::clamp(size.width(), low.width(), high.width()),
                  std::clamp(size.height(), low.height(), high.height()));
}

// A soft black shadow around a rounded card.
void paintShadow(QPainter& p, const QRectF& rect, double radius, double opacity) {
    p.setPen(Qt::NoPen);
    constexpr int layers = 5;
    // Five translucent rectangles are stacked from the widest inwards, each a little stronger than
    // the last. With radius 10 and opacity 0.33 they reach out 10, 8, 6, 4 and 2, with opacities
    // from 0.0132 to 0.066. Their overlap makes the shadow darkest next to the card.
    for (int i = layers; i >= 1; --i) {
        const double grow = radius * i / layers;
        p.setBrush(withOpacity(Colors::black, opacity / layers * (1.0 - double(i - 1) / layers)));
        p.drawRoundedRect(rect.adjusted(-grow, -grow, grow, grow), kCornerRadius + grow, kCornerRadius + grow);
    }
}

void paintCard(QPainter& p, const QRectF& rect, const QColor& fill, double opacity, double shadowRadius) {
    p.save();
    // The painter's opacity applies to shadow, fill and border alike, so a deeper card fades as a
    // whole. The save and restore keep it from leaking into later drawing.
    p.setOpacity(opacity);
    paintShadow(p, rect, shadowRadius, 0.33);
    p.setBrush(fill);
    p.setPen(QPen(withOpacity(Colors::white, 0.05), 1));
    p.drawRoundedRect(rect, kCornerRadius, kCornerRadius);
    p.restore();
}

// Wraps a widget with extra space above and below it.
QWidget* padded(QWidget* inner, int top, int bottom, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, top, 0, bottom);
    layout->setSpacing(0);
    layout->addWidget(inner, 0, Qt::AlignHCenter);
    return box;
}

// The card area: background cards thinning out towards the end of the set, the flip card on top.
class CardStack : public QWidget {
public:
    CardStack(FlashcardRenderer* renderer, FlashcardView* card, QWidget* parent)
        : QWidget(parent), m_renderer(renderer), m_card(card) {
        // As a child of the stack the flip card is painted after the stack's own paintEvent, and
        // so lies on top of the background cards.
        card->setParent(this);
        setMinimumSize(FlashcardView::minimumCard + QSize(2 * kDefaultPadding, 0));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }
    QSize sizeHint() const override { return FlashcardView::maximumCard + QSize(2 * kDefaultPadding, 0); }

protected:
    void resizeEvent(QResizeEvent*) override { m_card->setGeometry(rect()); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QList<int> depths = m_renderer->backgroundDepths();
        for (int n : depths) {
            // Each depth is 10 smaller and sits 2 right and 4 down from the one before it. In a
            // stack 732 by 320 the area is 700 by 320, so depth 2 asks for 680 by 300, is limited
            // to 620 by 280, and is painted with opacity 0.6 and its centre moved by (4, 8).
            const QSizeF area(width() - 2 * kDefaultPadding, height());
            const QSizeF size = clampSize(area - QSizeF(10 * n, 10 * n), QSizeF(480 - 10 * n, 240 - 10 * n),
                                          QSizeF(640 - 10 * n, 300 - 10 * n));
            QRectF r(QPointF(0, 0), size);
            r.moveCenter(QPointF(width() / 2.0 + 2 * n, height() / 2.0 + 4 * n));
            paintCard(p, r, Color(kCardFront), 1.0 - 0.2 * n, 4);
        }
    }

private:
    FlashcardRenderer* m_renderer;
    FlashcardView* m_card;
};
} // namespace

// ---- FlashcardView ----

FlashcardView::FlashcardView(QWidget* parent) : QWidget(parent), m_turn(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("FlashcardView"));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_TranslucentBackground);
    // Reachable from the keyboard: Space or Return turns it, as a click does.
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleDescription(QStringLiteral("Flash card: press Space to turn it over"));
    m_turn->setDuration(flipDurationMs);
    m_turn->setEasingCurve(easeInOut());
    connect(m_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_rotation = v.toDouble();
        update();
    });
}

// Changes the words but not the side that is showing. The cached face needs no reset, because
// faceImage compares the text it was drawn with.
void FlashcardView::setTexts(const QString& front, const QString& back) {
    m_front = front;
    m_back = back;
    announceFace();
    update();
}

void FlashcardView::announceFace() {
    // The face is painted as a picture: its text reaches screen readers as the card's name.
    const QString text = m_showingFront ? m_front : m_back;
    // setTexts runs on each refresh, often with unchanged text, so an equal name is not set again.
    if (accessibleName() == text)
        return;
    setAccessibleName(text);
}

void FlashcardView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        // The view does not turn itself; it waits for the renderer to answer the signal through
        // setState, so keys and clicks obey the same rules.
        Q_EMIT clicked();
        return;
    }
    QWidget::keyPressEvent(event);
}

void FlashcardView::setState(bool flipped, bool isChangingCard) {
    // Both comparisons need the old values, so they come before the members are overwritten.
    const bool flippedChanged = flipped != m_flipped;
    const bool startsChanging = isChangingCard && !m_isChangingCard;
    m_flipped = flipped;
    m_isChangingCard = isChangingCard;
    // An ordinary flip: the side has changed and no move between cards is under way.
    if (flippedChanged && !isChangingCard)
        animateFlip(flipped);
    // A move from a turned card arrives with flipped still true, so the side has not changed and
    // the test above does not catch it. The card is turned back to its front here. When the move
    // ends, setState(false, false) counts as a side change and turns to 0 once more from the angle
    // reached, which shows no movement if the card is already there.
    if (startsChanging && flipped)
        animateFlip(false);
}

// Jumps to the side in m_flipped without a turn. Setting the state first and calling this
// afterwards gives a new card a settled position.
void FlashcardView::syncSide() {
    m_turn->stop();
    m_rotation = m_flipped ? 180 : 0;
    m_showingFront = !m_flipped;
    announceFace();
    update();
}

void FlashcardView::animateFlip(bool toBack) {
    // A new turn takes over from wherever the card is now.
    m_turn->stop();
    // A card at 60 degrees that is sent back runs from 60 to 0, still over the full duration.
    m_turn->setStartValue(m_rotation);
    m_turn->setEndValue(toBack ? 180.0 : 0.0);
    m_turn->start();
    // The visible face changes by its own timer rather than by the angle, part of the way through
    // the turn. Painting and the accessible name both follow m_showingFront, so they are updated
    // together.
    QTimer::singleShot(flipHalfDurationMs, this, [this, toBack] {
        m_showingFront = !toBack;
        announceFace();
        update();
    });
}

QRectF FlashcardView::cardRect() const {
    const QSizeF size =
        clampSize(QSizeF(width() - 2 * kDefaultPadding, height()), QSizeF(minimumCard), QSizeF(maximumCard));
    QRectF r(QPointF(0, 0), size);
    r.moveCenter(QRectF(rect()).center());
    return r;
}

QImage FlashcardView::faceImage(const QSizeF& cardSize) const {
    // The face is drawn flat once and then turned as a picture: text under a perspective transform
    // would otherwise be filled as paths on every frame.
    const qreal dpr = devicePixelRatioF();
    const QString& text = m_showingFront ? m_front : m_back;
    // The cached picture depends on side, text, card size and pixel ratio. Anything new that
    // affects how a face looks must join this test, or an old picture will be shown. The angle is
    // left out on purpose, since the picture is turned when it is painted.
    if (!m_face.isNull() && m_faceFront == m_showingFront && m_faceText == text && m_faceSize == cardSize &&
        m_face.devicePixelRatio() == dpr)
        return m_face;
    // The margin is added on both sides: a card of 640 by 300 needs 664 by 324, which is 1328 by
    // 648 pixels at a ratio of 2. Setting the ratio on the image keeps the drawing below in
    // logical units.
    const QSizeF full = cardSize + QSizeF(2 * kFaceMargin, 2 * kFaceMargin);
    QImage image((full * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card(QPointF(kFaceMargin, kFaceMargin), cardSize);
    paintCard(p, card, Color(m_showingFront ? kCardFront : kCardBack), 1.0, 10);
    const QRectF textRect = card.adjusted(kDefaultPadding, kDefaultPadding, -kDefaultPadding, -kDefaultPadding);
    QPainterPath clip;
    clip.addRoundedRect(card, kCornerRadius, kCornerRadius);
    // Text too long for the card is cut off at its rounded edge instead of running into the shadow
    // margin.
    p.setClipPath(clip);
    if (!m_showingFront) {
        // The back is drawn mirrored so that it reads the right way round on the turned card.
        p.translate(card.center().x(), 0);
        // Together the three steps send x to twice the centre minus x: with the centre at 332, 100
        // becomes 464. The half turn in paintEvent mirrors it once more and cancels this.
        p.scale(-1, 1);
        p.translate(-card.center().x(), 0);
    }
    p.setPen(Colors::white);
    p.setFont(m_showingFront ? textFont(TextStyle::title, QFont::Medium) : textFont(TextStyle::title2));
    // Plain text: markup in a card is shown as written.
    p.drawText(textRect, Qt::AlignCenter | Qt::TextWordWrap, text);
    p.end();
    m_face = image;
    m_faceFront = m_showingFront;
    m_faceText = text;
    m_faceSize = cardSize;
    return m_face;
}

void FlashcardView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF card = cardRect();
    const QPointF c = card.center();
    QTransform turn;
    // The centre is moved to the origin, the turn is applied and the centre is moved back, so the
    // card spins about its own vertical middle. Without this it would swing around the widget's
    // left edge.
    turn.translate(c.x(), c.y());
    turn.rotate(m_rotation, Qt::YAxis);
    turn.translate(-c.x(), -c.y());
    p.setTransform(turn);
    // The picture includes the shadow margin, so it starts that much further up and left to put
    // the card itself exactly on cardRect.
    p.drawImage(card.topLeft() - QPointF(kFaceMargin, kFaceMargin), faceImage(card.size()));
    // The focus outline is drawn under the same transform and so turns with the card.
    if (hasFocus()) {
        p.setPen(QPen(withOpacity(Colors::white, 0.6), 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(card.adjusted(4, 4, -4, -4), kCornerRadius - 2, kCornerRadius - 2);
    }
}

void FlashcardView::mousePressEvent(QMouseEvent* event) {
    // QWidget ignores a press by default and the parent would get it. Accepting it makes this
    // widget receive the matching release.
    event->accept();
}

void FlashcardView::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing outside the widget cancels the click, as with a button.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
}

// ---- FlashcardRenderer ----

FlashcardRenderer::FlashcardRenderer(const FlashcardSet& flashcardSet, QWidget* parent)
    : QWidget(parent), m_set(flashcardSet), m_gradient(nullptr), m_toast(nullptr), m_copyButton(nullptr),
      m_confetti(this, ConfettiView::Draws::atCreation) {
    setObjectName(QStringLiteral("FlashcardRenderer"));
    // Built in the constructor body rather than the initialiser list; its first colour is worked
    // out from m_set and m_currentIndex.
    m_gradient = new StudyPage::Gradient(backgroundColorHex(), this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 0, 20, 0);
    column->setSpacing(16);
    column->addSpacerItem(new QSpacerItem(0, 24, QSizePolicy::Minimum, QSizePolicy::Expanding));
    // An empty set gets a text instead of the title, card, dots and buttons. Those widgets do not
    // exist in that case, so code that touches them must first check count() or m_card.
    if (count() == 0) {
        auto* empty = new QLabel(emptyText, this);
        empty->setObjectName(QStringLiteral("FlashcardEmptyText"));
        empty->setTextFormat(Qt::PlainText);
        empty->setFont(textFont(TextStyle::title3));
        empty->setStyleSheet(QStringLiteral("color: %1;").arg(Colors::grey.name()));
        empty->setAlignment(Qt::AlignCenter);
        column->addWidget(empty);
    } else {
        m_title = new QLabel(this);
        m_title->setObjectName(QStringLiteral("FlashcardTopic"));
        m_title->setTextFormat(Qt::PlainText);
        m_title->setWordWrap(true);
        m_title->setAlignment(Qt::AlignCenter);
        m_title->setFont(textFont(TextStyle::title, QFont::Bold));
        m_title->setStyleSheet(QStringLiteral("color: white;"));
        m_title->setText(m_set.topic());
        auto* titleBlock = new QWidget(this);
        auto* titleLayout = new QVBoxLayout(titleBlock);
        titleLayout->setContentsMargins(0, 0, 0, 8);
        titleLayout->addWidget(m_title);
        column->addWidget(titleBlock);

        m_card = new FlashcardView(this);
        connect(m_card, &FlashcardView::clicked, this, &FlashcardRenderer::flipCard);
        m_cardArea = new CardStack(this, m_card, this);
        auto* cardBox = new QWidget(this);
        auto* cardLayout = new QVBoxLayout(cardBox);
        cardLayout->setContentsMargins(0, 0, 0, 8);
        cardLayout->addWidget(m_cardArea);
        column->addWidget(cardBox, 1);

        m_dots = new StudyPage::ProgressDots(
            [this](int i) { return withOpacity(Colors::white, i == m_currentIndex ? 1.0 : 0.3); }, this);
        column->addWidget(padded(m_dots, 8, 4, this));

        auto* row = new QWidget(this);
        row->setMaximumWidth(640);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(kDefaultPadding, 0, kDefaultPadding, 0);
        m_previous = new StudyPage::NavButton(QStringLiteral("←"), row);
        m_previous->setObjectName(QStringLiteral("FlashcardPreviousButton"));
        m_previous->setAccessibleName(QStringLiteral("Previous card"));
        m_next = new StudyPage::NavButton(QStringLiteral("→"), row);
        m_next->setObjectName(QStringLiteral("FlashcardNextButton"));
        m_next->setAccessibleName(QStringLiteral("Next card"));
        rowLayout->addWidget(m_previous);
        rowLayout->addStretch(1);
        rowLayout->addWidget(m_next);
        // Hidden buttons keep their place, so the row keeps its height.
        for (QWidget* w : {static_cast<QWidget*>(m_previous), static_cast<QWidget*>(m_next)}) {
            QSizePolicy policy = w->sizePolicy();
            policy.setRetainSizeWhenHidden(true);
            w->setSizePolicy(policy);
        }
        connect(m_previous, &QAbstractButton::clicked, this, &FlashcardRenderer::showPreviousCard);
        connect(m_next, &QAbstractButton::clicked, this, &FlashcardRenderer::showNextCard);
        row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        column->addLayout(StudyPage::centred(row));
    }
    column->addSpacerItem(new QSpacerItem(0, 24, QSizePolicy::Minimum, QSizePolicy::Expanding));

    m_copyButton = StudyPage::makeCopyButton(this, QStringLiteral("FlashcardCopyButton"));
    connect(m_copyButton, &QToolButton::clicked, this, &FlashcardRenderer::copyFlashcards);
    m_toast = new StudyPage::CopyToast(initialMessage, this);
    m_toast->answerExportRequests([this] { return markdownText(); }, copiedMessage);
    // The card starts on its front without an animation.
    if (m_card) {
        m_card->setState(false, false);
        m_card->syncSide();
    }
    // Runs last because it uses the widgets created above.
    refresh();
}

bool FlashcardRenderer::showingCopiedNotification() const {
    return m_toast->isShowing();
}

QString FlashcardRenderer::notificationMessage() const {
    return m_toast->message();
}

double FlashcardRenderer::progress(int index, int count) {
    if (count == 0)
        return 0;
    // The divisor is at least 1, so a single card gives 0 instead of dividing by zero. With five
    // cards, index 2 gives 0.5 and index 4 gives 1.
    return double(index) / double(std::max(count, 2) - 1);
}

QString FlashcardRenderer::backgroundColorHex(int index, int count) {
    return count == 0 ? StudyPage::paletteHex(0) : StudyPage::paletteHex(progress(index, count));
}

double FlashcardRenderer::progress() const {
    return progress(m_currentIndex, count());
}

QString FlashcardRenderer::backgroundColorHex() const {
    return backgroundColorHex(m_currentIndex, count());
}

QString FlashcardRenderer::markdownText(const FlashcardSet& set) {
    // A card becomes two lines, front then back, with a blank line between cards. For the topic
    // Cells and the pairs A, B and C, D the text is the heading "# Cells - Flashcards", a blank
    // line, A, B, a blank line, C, D.
    QStringList cards;
    for (const Flashcard& card : set.flashcards())
        cards.append(card.front() + u'\n' + card.back());
    return QStringLiteral("# ") + set.topic() + QStringLiteral(" - Flashcards\n\n") +
           cards.join(QStringLiteral("\n\n"));
}

QString FlashcardRenderer::markdownText() const {
    return markdownText(m_set);
}

QList<int> FlashcardRenderer::backgroundDepths() const {
    QList<int> depths;
    // Lists the deepest card first, so that CardStack paints from back to front. With five cards,
    // index 0 gives 2, 1, 0, index 3 gives 1, 0 and the last card gives just 0, which thins the
    // stack out.
    for (int n = std::min(count(), 3) - 1; n >= 0; --n)
        if (m_currentIndex + n < count())
            depths.append(n);
    return depths;
}

void FlashcardRenderer::setFlipped(bool flipped) {
    m_flipped = flipped;
    m_card->setState(m_flipped, m_isChangingCard);
    // Turning the last card to its back starts the confetti, again on later flips too;
    // ConfettiHost ignores the call while a view is still there.
    if (flipped && count() > 0 && m_currentIndex == count() - 1)
        m_confetti.celebrate(m_seed);
}

void FlashcardRenderer::flipCard() {
    // During a move the card is already turning back, and a flip would work against it. An empty
    // set has no card to turn.
    if (m_isChangingCard || count() == 0)
        return;
    setFlipped(!m_flipped);
}

void FlashcardRenderer::showPreviousCard() {
    if (!m_isChangingCard && m_currentIndex > 0)
        moveToCard(m_currentIndex - 1);
}

void FlashcardRenderer::showNextCard() {
    if (!m_isChangingCard && m_currentIndex < count() - 1)
        moveToCard(m_currentIndex + 1);
}

void FlashcardRenderer::moveToCard(int index) {
    // With the front showing there is no answer to hide, so the next card appears at once.
    if (!m_flipped) {
        m_currentIndex = index;
        refresh();
        return;
    }
    // The card turns back to its front first; the page owns the timer, so a closed page runs none.
    m_isChangingCard = true;
    m_card->setState(m_flipped, m_isChangingCard);
    // The index is still the old one here, so the card keeps its texts while it turns and the next
    // card's answer is not revealed. This refresh disables the arrow buttons.
    refresh();
    QTimer::singleShot(cardChangeMs, this, [this, index] { finishCardChange(index); });
}

void FlashcardRenderer::finishCardChange(int index) {
    // Index, side and flag change together before the view and the buttons are told, so neither
    // sees a half finished move.
    m_currentIndex = index;
    m_flipped = false;
    m_isChangingCard = false;
    m_card->setState(m_flipped, m_isChangingCard);
    refresh();
}

void FlashcardRenderer::copyFlashcards() {
    m_toast->copy(markdownText(), copiedMessage);
}

void FlashcardRenderer::refresh() {
    m_gradient->setEndHex(backgroundColorHex());
    if (count() > 0) {
        // The focused widget is noted before the buttons change, because Qt takes the focus away
        // from a widget that is hidden or disabled.
        const QPointer<QWidget> focused = StudyPage::focusIn(this);
        const Flashcard& card = m_set.flashcards()[m_currentIndex];
        m_card->setTexts(card.front(), card.back());
        m_dots->setState(count(), m_currentIndex);
        // The arrows disappear at the ends of the set, so a single card shows neither of them.
        m_previous->setVisible(m_currentIndex > 0);
        m_next->setVisible(m_currentIndex < count() - 1);
        for (StudyPage::NavButton* button : {m_previous, m_next})
            StudyPage::setButtonEnabled(button, !m_isChangingCard);
        // The stack reads backgroundDepths when it paints, so it needs a repaint of its own after
        // the index has changed.
        m_cardArea->update();
        if (focused)
            StudyPage::keepFocus(this, focused, m_card);
    }
    update();
}

void FlashcardRenderer::paintEvent(QPaintEvent*) {
    QPainter p(this);
    m_gradient->paint(p, rect());
}

void FlashcardRenderer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    StudyPage::placeCopyButton(m_copyButton, this);
    m_confetti.coverHost();
    // coverHost raises the confetti, so the message overlay is raised after it to stay on top.
    m_toast->overlay()->raise();
}
