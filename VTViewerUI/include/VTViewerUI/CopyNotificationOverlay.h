#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;

// The small dark message a viewer shows near the bottom of its area after a copy. It covers its
// parent (letting mouse events through) and keeps the message 20 pixels above the bottom edge.
// Setting `showing` inserts the message with a fade and schedules a hide 1.5 seconds later; a
// scheduled hide is never cancelled.
class CopyNotificationOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr int autoHideMs = 1500;
    static constexpr int fadeMs = 300;
    static constexpr int bottomDistance = 20;

    CopyNotificationOverlay(const QString& message, QWidget* parent);

    QString message() const;
    void setMessage(const QString& message);

    bool isShowing() const { return m_showing; }
    void setShowing(bool showing);

    // The message is in the view (also while it fades out).
    bool isMessageInserted() const;
    QLabel* messageLabel() const { return m_label; }

Q_SIGNALS:
    void showingChanged(bool showing);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    bool m_showing = false;
    QLabel* m_label;
    QGraphicsOpacityEffect* m_opacity;
    QPropertyAnimation* m_fade;
};
