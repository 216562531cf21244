#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

class Pasteboard;
class QFrame;
class QLabel;
class QLineEdit;
class QScrollArea;
class QToolButton;
class TextModeWindowController;

// What the text-mode window shows: the typed text, the request line, the answer and the state.
class TextModeViewModel : public QObject {
    Q_OBJECT
public:
    enum class State { ready, processing, result };

    QString typed;
    QString query;
    QString response;
    State state = State::ready;
    bool focusTrigger = false;

    // Decided against the state at the moment of the call, applied later on the main queue.
    void setState(State requested, const QString& text);
    void setTyped(const QString& text);
    void toggleFocusTrigger();

Q_SIGNALS:
    void changed();
    void stateApplied(TextModeViewModel::State state);
    void focusTriggerChanged();

private:
    void apply(State requested, const QString& text);
};

// The frameless floating window: Escape anywhere in it hides it, its background drags it.
class KeyableWindow : public QWidget {
    Q_OBJECT
public:
    KeyableWindow();

    std::function<void()> onEscapePressed;
    // Called when the window stops being the active (key) window.
    std::function<void()> onResignKey;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    std::optional<QPoint> m_dragOffset;
};

// The window's content: the input field, and below it the processing or result panel.
class TextModeView : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds refocusDelay{100};
    static constexpr std::chrono::milliseconds focusTriggerDelay{500};

    TextModeView(TextModeViewModel& model, std::function<void(const QString&)> onSubmit,
                 std::function<void(TextModeViewModel::State)> onResizeNeeded, std::function<void()> onEscape,
                 Pasteboard& pasteboard, QWidget* parent = nullptr);

    void submit();
    void copyResult();

    QLineEdit* field() const { return m_field; }
    QLabel* queryLabel() const { return m_queryLabel; }
    QLabel* responseLabel() const { return m_responseLabel; }
    QToolButton* copyButton() const { return m_copyButton; }
    QWidget* processingPanel() const { return m_processing; }
    QWidget* resultPanel() const { return m_result; }
    // Delayed focus requests for the field that have not run yet.
    int pendingFocusRequests() const { return m_pendingFocusRequests; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void render();
    void focusFieldLater(std::chrono::milliseconds delay);

    TextModeViewModel& m_model;
    std::function<void(const QString&)> m_onSubmit;
    std::function<void(TextModeViewModel::State)> m_onResizeNeeded;
    int m_pendingFocusRequests = 0;
    std::function<void()> m_onEscape;
    Pasteboard& m_pasteboard;
    QLineEdit* m_field = nullptr;
    QWidget* m_processing = nullptr;
    QWidget* m_result = nullptr;
    QLabel* m_queryLabel = nullptr;
    QLabel* m_resultQueryLabel = nullptr;
    QLabel* m_responseLabel = nullptr;
    QToolButton* m_copyButton = nullptr;
    QFrame* m_divider = nullptr;
};

// The one text-mode window of the service: shows and hides it, sizes it by state with its top
// edge in place, and hides it when it stops being the active window.
class TextModeWindowController : public QObject {
    Q_OBJECT
public:
    TextModeWindowController(std::function<void(const QString&)> onSubmit,
                             std::function<void(bool)> onForegroundChanged, Pasteboard* pasteboard = nullptr);
    ~TextModeWindowController() override;

    TextModeView* hostingView = nullptr;
    TextModeViewModel textModeViewModel;
    const QSize compactSize{400, 80};
    const QSize regularSize{400, 240};
    const QSize expandedSize{400, 300};
    bool isInForeground = false;
    std::function<void(bool)> onForegroundChanged;

    KeyableWindow* window() const { return m_window.data(); }

    void show();
    void hide();
    void resetToReady();
    void appendToInput(const QString& text);
    void resizeWindow(TextModeViewModel::State state);
    void windowDidResignKey();

private:
    void applyFrame(const QSize& size);

    QPointer<KeyableWindow> m_window;
};
