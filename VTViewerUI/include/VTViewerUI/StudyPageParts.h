#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QLayout;

class CopyNotificationOverlay;
class QToolButton;
class QVariantAnimation;

// Pieces the flashcard and quiz pages share: the gradient background, the progress dots, the
// navigation buttons, the page's own Copy button and the copy toast.
namespace StudyPage {

inline const QString gradientStartHex = QStringLiteral("#0f172a");
// Dark to light slate, picked by progress.
QString paletteHex(double progress);

// The page's background: a diagonal gradient whose end colour changes with an ease-in-out
// animation of 1.0 s.
class Gradient : public QObject {
    Q_OBJECT
public:
    static constexpr int durationMs = 1000;
    Gradient(const QString& endHex, QWidget* page);
    void setEndHex(const QString& hex);
    QString endHex() const { return m_endHex; }
    QColor currentEnd() const { return m_end; }
    void paint(QPainter& painter, const QRectF& rect) const;
    QVariantAnimation* animation() const { return m_animation; }

private:
    QWidget* m_page;
    QString m_endHex;
    QColor m_end;
    QVariantAnimation* m_animation;
};

// Up to 15 dots, then "..."; the current one at scale 1.2, animated with a spring.
class ProgressDots : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxDots = 15;
    static constexpr int dotSize = 8;
    static constexpr int spacing = 4;
    ProgressDots(std::function<QColor(int)> colorFor, QWidget* parent);
    void setState(int count, int current);
    int dotCount() const;
    bool showsEllipsis() const { return m_count > maxDots; }
    QColor dotColor(int index) const { return m_colorFor(index); }
    double scaleOf(int index) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::function<QColor(int)> m_colorFor;
    int m_count = 0;
    int m_current = 0;
    int m_previous = -1;
    QVariantAnimation* m_spring;
};

// "←", "→", "Finish": 8/16 padding, rounded white fill at 10 % (15 % pressed), scaled to 0.95 and
// grey text while pressed.
class NavButton : public QAbstractButton {
    Q_OBJECT
public:
    NavButton(const QString& text, QWidget* parent);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    double pressScale() const { return m_scale; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double m_scale = 1.0;
    QVariantAnimation* m_press;
};

// Disabling the button that has the focus from inside its own click crashes Qt 6.4's search for the
// next focus widget: such a button gives up its focus first.
// The page's focused widget, or null when the focus is elsewhere.
QPointer<QWidget> focusIn(QWidget* page);
// Keeps the keyboard on the page while its content changes: when the widget that had the focus
// (`before`, from focusIn()) lost it, went or was hidden, the first control of `content` takes it.
void keepFocus(QWidget* page, const QPointer<QWidget>& before, QWidget* content);

void setButtonEnabled(QAbstractButton* button, bool enabled);

// A row holding the widget as wide as the room allows up to its maximum width, centred.
QLayout* centred(QWidget* widget);

// The page's Copy button, placed at its top right corner like the Markdown viewer's.
QToolButton* makeCopyButton(QWidget* page, const QString& objectName);
void placeCopyButton(QToolButton* button, QWidget* page);

// The toast after a copy. The page's own paths set their text only once the copy controller
// confirms the copy (its content-copied notification arrives during the post); a confirmation from
// anyone else shows "Content copied to clipboard".
class CopyToast : public QObject {
    Q_OBJECT
public:
    static inline const QString otherCopyMessage = QStringLiteral("Content copied to clipboard");
    CopyToast(const QString& initialMessage, QWidget* page);
    CopyNotificationOverlay* overlay() const { return m_overlay; }
    QString message() const;
    bool isShowing() const;
    // The page's Copy button: hands `markdown` to the copy controller, and shows `message` once
    // the copy is confirmed.
    void copy(const QString& markdown, const QString& message);
    // Answers the window's export requests (those that carry no content yet) with the page's
    // Markdown, and shows `message` once the copy is confirmed.
    void answerExportRequests(std::function<QString()> markdown, const QString& message);

private:
    // Posts through `post` and shows `message` if the copy was confirmed meanwhile.
    void copyThrough(const std::function<void()>& post, const QString& message);

    QWidget* m_page;
    CopyNotificationOverlay* m_overlay;
    bool m_ownCopyPending = false;
    bool m_ownCopyConfirmed = false;
};

} // namespace StudyPage
