#pragma once

#include "VTViewerCore/Flashcard.h"
#include "VTViewerUI/ConfettiView.h"

#include <QImage>
#include <QString>
#include <QWidget>

class QLabel;
class QToolButton;
class QVariantAnimation;
namespace StudyPage {
class CopyToast;
class Gradient;
class NavButton;
class ProgressDots;
} // namespace StudyPage

// The flip card: one face at a time, turned about its vertical axis; the face switches when the
// card is edge-on, half-way through the 0.6 s turn.
class FlashcardView : public QWidget {
    Q_OBJECT
public:
    static constexpr int flipDurationMs = 600;
    static constexpr int flipHalfDurationMs = 300;
    static constexpr QSize minimumCard{480, 240};
    static constexpr QSize maximumCard{640, 300};

    explicit FlashcardView(QWidget* parent);

    void setTexts(const QString& front, const QString& back);
    // The renderer's flipped and isChangingCard; reacts as the card does to their changes.
    void setState(bool flipped, bool isChangingCard);
    void syncSide();
    void animateFlip(bool toBack);

    QString front() const { return m_front; }
    QString back() const { return m_back; }
    double rotation() const { return m_rotation; }
    bool showingFront() const { return m_showingFront; }
    QVariantAnimation* turn() const { return m_turn; }
    QRectF cardRect() const;

    QSize sizeHint() const override { return maximumCard; }
    QSize minimumSizeHint() const override { return minimumCard; }

Q_SIGNALS:
    void clicked();

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void announceFace();
    QImage faceImage(const QSizeF& cardSize) const;

    QString m_front;
    QString m_back;
    mutable QImage m_face;
    mutable bool m_faceFront = true;
    mutable QString m_faceText;
    mutable QSizeF m_faceSize;
    bool m_flipped = false;
    bool m_isChangingCard = false;
    double m_rotation = 0;
    bool m_showingFront = true;
    QVariantAnimation* m_turn;
};

// The page for flashcard content: topic, a stack of cards that turns over on a click, progress
// dots, previous and next buttons, a gradient that lightens towards the end, confetti when the
// last card shows its back, and copy as Markdown.
class FlashcardRenderer : public QWidget {
    Q_OBJECT
public:
    static constexpr int cardChangeMs = 600;
    static inline const QString emptyText = QStringLiteral("No flashcards available");
    static inline const QString initialMessage = QStringLiteral("Flashcards copied to clipboard");
    static inline const QString copiedMessage = QStringLiteral("Flashcards copied");

    explicit FlashcardRenderer(const FlashcardSet& flashcardSet, QWidget* parent = nullptr);

    const FlashcardSet& flashcardSet() const { return m_set; }
    int currentIndex() const { return m_currentIndex; }
    bool flipped() const { return m_flipped; }
    bool isChangingCard() const { return m_isChangingCard; }
    bool showConfetti() const { return m_confetti.showConfetti(); }
    bool showingCopiedNotification() const;
    QString notificationMessage() const;

    double progress() const;
    QString backgroundColorHex() const;
    QString markdownText() const;
    static QString markdownText(const FlashcardSet& set);
    static double progress(int index, int count);
    static QString backgroundColorHex(int index, int count);

    void flipCard();
    void showPreviousCard();
    void showNextCard();
    void moveToCard(int index);
    void finishCardChange(int index);
    void copyFlashcards();

    FlashcardView* cardView() const { return m_card; }
    StudyPage::NavButton* previousButton() const { return m_previous; }
    StudyPage::NavButton* nextButton() const { return m_next; }
    StudyPage::ProgressDots* dots() const { return m_dots; }
    QToolButton* copyButton() const { return m_copyButton; }
    ConfettiView* confetti() const { return m_confetti.view(); }
    StudyPage::Gradient* gradient() const { return m_gradient; }
    // Depths of the background cards drawn behind the current card.
    QList<int> backgroundDepths() const;
    // For tests: the seed of the next burst.
    void setConfettiSeed(quint32 seed) { m_seed = seed; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void refresh();
    void setFlipped(bool flipped);
    int count() const { return int(m_set.flashcards().size()); }

    FlashcardSet m_set;
    int m_currentIndex = 0;
    bool m_flipped = false;
    bool m_isChangingCard = false;
    StudyPage::Gradient* m_gradient;
    StudyPage::CopyToast* m_toast;
    QToolButton* m_copyButton;
    QLabel* m_title = nullptr;
    QWidget* m_cardArea = nullptr;
    FlashcardView* m_card = nullptr;
    StudyPage::ProgressDots* m_dots = nullptr;
    StudyPage::NavButton* m_previous = nullptr;
    StudyPage::NavButton* m_next = nullptr;
    ConfettiHost m_confetti;
    std::optional<quint32> m_seed;
};
