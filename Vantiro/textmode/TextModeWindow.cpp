/*
 * Runs a small floating prompt window in which the user types a question, submits it and later
 * reads an answer that can be copied. Edits and submissions go from the view into the view model,
 * whose signals make the view redraw itself from the model's fields. A state change is queued;
 * applying it first redraws the view, then has the controller resize the window, then asks for the
 * input field's focus. The controller owns the window and the model, and hides the window on
 * Escape or when it stops being active.
 */
#include "textmode/TextModeWindow.h"

#include "common/VTColors.h"
#include "platform/WindowHints.h"

#include "platform/Pasteboard.h"

#include <QApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

namespace {

// An invalid QColor has the name "#000000", so without the fallback a missing colour would turn
// tinted text and lines black.
QString colorName(const QColor& color, const QColor& fallback) {
    return (color.isValid() ? color : fallback).name();
}

QString greyTint() {
    return colorName(VTColors::greyTint(), QColor(Qt::gray));
}

} // namespace

// ---- model ----

void TextModeViewModel::setState(State requested, const QString& text) {
    if (requested == state) {
        // The one request for the current state that counts: a new request line while processing.
        if (requested == State::processing && !text.isEmpty()) {
            // Takes effect at once, unlike a state change, and sends no stateApplied: the window
            // is neither resized nor refocused.
            query = text;
            Q_EMIT changed();
        }
        return;
    }
    // Processing needs a request line to show, so an empty one is refused here; ready and result
    // accept an empty text.
    if (requested == State::processing && text.isEmpty())
        return;
    // The caller returns before anything changes, and code right after setState() still sees the
    // old state and texts. With this as the context object, Qt drops the pending call if the model
    // is destroyed first.
    QMetaObject::invokeMethod(
        this, [this, requested, text] { apply(requested, text); }, Qt::QueuedConnection);
}

void TextModeViewModel::apply(State requested, const QString& text) {
    state = requested;
    switch (requested) {
    case State::ready:
        typed.clear();
        query.clear();
        response.clear();
        break;
    case State::processing:
        // The request moves from the input field to the query line, and the previous answer goes.
        query = text;
        typed.clear();
        response.clear();
        break;
    case State::result:
        // The query is left alone, since the result panel shows it above the answer.
        response = text;
        break;
    }
    // This order matters: the panels are already shown or hidden and the field enabled again by
    // the time stateApplied leads to a resize and a focus request.
    Q_EMIT changed();
    Q_EMIT stateApplied(requested);
}

void TextModeViewModel::setTyped(const QString& text) {
    if (typed == text)
        return;
    typed = text;
    Q_EMIT changed();
}

void TextModeViewModel::toggleFocusTrigger() {
    // Each flip, in either direction, emits the signal, and the view answers with a focus request
    // after focusTriggerDelay.
    focusTrigger = !focusTrigger;
    Q_EMIT focusTriggerChanged();
}

// ---- window ----

KeyableWindow::KeyableWindow() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("textMode"));
    setWindowTitle(QStringLiteral("Vantiro"));
    // Closing only hides the window, so the same one can be shown again; the controller's
    // destructor deletes it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, VTColors::greyDark().isValid() ? VTColors::greyDark() : QColor(Qt::darkGray));
    setPalette(palette);
    setAutoFillBackground(true);
    resize(400, 80);
}

void KeyableWindow::keyPressEvent(QKeyEvent* event) {
    // While the input field has the focus, its event filter takes Escape first. This handles the
    // key when another child leaves it unhandled or the window itself has the focus.
    if (event->key() == Qt::Key_Escape) {
        if (onEscapePressed)
            onEscapePressed();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// No title bar: the background moves the window.
void KeyableWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // The cursor's distance from the window's top-left corner. With the corner at (100, 100)
        // and a press at (130, 110) it is (30, 10); a move to (150, 120) then puts the corner at
        // (120, 110).
        m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void KeyableWindow::mouseMoveEvent(QMouseEvent* event) {
    // A move drags only after a press that reached the window itself: a child that accepts the
    // press leaves no offset here.
    if (m_dragOffset && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - *m_dragOffset);
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void KeyableWindow::mouseReleaseEvent(QMouseEvent* event) {
    // The release of any button ends the drag, so a later press on a child can't move the window
    // with an old offset.
    m_dragOffset.reset();
    QWidget::mouseReleaseEvent(event);
}

void KeyableWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Only a shown window resigns: hiding it ourselves deactivates it too.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow() && isVisible() && onResignKey)
        onResignKey();
}

void KeyableWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // winId() creates the native window if there is none yet, so there is a handle to pass.
    WindowHints::showOnAllDesktops(winId());
}

// ---- view ----

TextModeView::TextModeView(TextModeViewModel& model, std::function<void(const QString&)> onSubmit,
                           std::function<void(TextModeViewModel::State)> onResizeNeeded, std::function<void()> onEscape,
                           Pasteboard& pasteboard, QWidget* parent)
    : QWidget(parent), m_model(model), m_onSubmit(std::move(onSubmit)), m_onResizeNeeded(std::move(onResizeNeeded)),
      m_onEscape(std::move(onEscape)), m_pasteboard(pasteboard) {
    auto* outer = new QVBoxLayout(this);
    outer->setSpacing(0);
    outer->setSizeConstraint(QLayout::SetNoConstraint);

    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("textModeField"));
    m_field->setPlaceholderText(QStringLiteral("Ask VT anything..."));
    m_field->setAccessibleName(QStringLiteral("Ask VT anything"));
    m_field->setFrame(false);
    m_field->setFixedHeight(40);
    QFont fieldFont = m_field->font();
    fieldFont.setPixelSize(14);
    m_field->setFont(fieldFont);
    m_field->setStyleSheet(QStringLiteral("QLineEdit { color: white; background: transparent; border: none; }"));
    // The filter sees keys before the field does, which is how Escape and Paste are kept from it.
    m_field->installEventFilter(this);
    // textEdited reports the user's edits but not setText(), so render() can write the model's
    // text into the field without it coming back as input.
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString& text) { m_model.setTyped(text); });
    connect(m_field, &QLineEdit::returnPressed, this, &TextModeView::submit);
    outer->addWidget(m_field);

    m_divider = new QFrame(this);
    m_divider->setFrameShape(QFrame::HLine);
    m_divider->setStyleSheet(QStringLiteral("color: %1;").arg(greyTint()));
    outer->addSpacing(8);
    outer->addWidget(m_divider);
    outer->addSpacing(8);

    const auto makeQueryLabel = [this] {
        auto* label = new QLabel(this);
        QFont font = label->font();
        font.setPixelSize(10);
        font.setBold(true);
        label->setFont(font);
        label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(greyTint()));
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        return label;
    };
    const auto panelStyle = [](QWidget* panel, const QColor& color, const QColor& fallback) {
        panel->setObjectName(QStringLiteral("panel"));
        // The #panel selector keeps the background and rounded corners to the panel itself; a rule
        // without it would reach the child widgets too.
        panel->setStyleSheet(
            QStringLiteral("#panel { background: %1; border-radius: 8px; }").arg(colorName(color, fallback)));
        panel->setAttribute(Qt::WA_StyledBackground, true);
    };

    m_processing = new QWidget(this);
    panelStyle(m_processing, VTColors::greyDark(), QColor(Qt::darkGray));
    auto* processingLayout = new QVBoxLayout(m_processing);
    processingLayout->setContentsMargins(8, 8, 8, 8);
    processingLayout->setSpacing(8);
    m_queryLabel = makeQueryLabel();
    processingLayout->addWidget(m_queryLabel);
    auto* progress = new QProgressBar(m_processing);
    // With minimum and maximum both 0, Qt draws a busy indicator instead of a percentage.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setMaximumHeight(6);
    processingLayout->addWidget(progress);
    outer->addWidget(m_processing);

    m_result = new QWidget(this);
    auto* resultColumn = new QVBoxLayout(m_result);
    resultColumn->setContentsMargins(0, 0, 0, 0);
    resultColumn->setSpacing(8);
    auto* resultPanel = new QWidget(m_result);
    panelStyle(resultPanel, VTColors::greyLight(), QColor(Qt::gray));
    auto* resultLayout = new QVBoxLayout(resultPanel);
    resultLayout->setContentsMargins(8, 8, 8, 8);
    resultLayout->setSpacing(8);
    m_resultQueryLabel = makeQueryLabel();
    resultLayout->addWidget(m_resultQueryLabel);
    auto* scroll = new QScrollArea(resultPanel);
    // The label follows the viewport's width, so word wrap works with the horizontal bar off and a
    // long answer scrolls downwards.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMaximumHeight(160);
    scroll->setAccessibleName(QStringLiteral("Answer"));
    // The answer's area takes the window's height up to its limit: no empty band under the footer.
    scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    m_responseLabel = new QLabel(scroll);
    m_responseLabel->setWordWrap(true);
    // Markup in an answer appears as plain characters; the label's automatic format would render
    // text that looks like HTML.
    m_responseLabel->setTextFormat(Qt::PlainText);
    m_responseLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_responseLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont responseFont = m_responseLabel->font();
    responseFont.setPixelSize(12);
    m_responseLabel->setFont(responseFont);
    m_responseLabel->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    scroll->setWidget(m_responseLabel);
    resultLayout->addWidget(scroll, 1);
    resultColumn->addWidget(resultPanel, 1);

    auto* footer = new QHBoxLayout();
    footer->setSpacing(6);
    auto* hint = new QLabel(QStringLiteral("Esc to close"), m_result);
    QFont hintFont = hint->font();
    hintFont.setPixelSize(10);
    hintFont.setItalic(true);
    hintFont.setWeight(QFont::Light);
    hint->setFont(hintFont);
    hint->setStyleSheet(QStringLiteral("color: %1;").arg(greyTint()));
    footer->addWidget(hint);
    footer->addStretch(1);
    m_copyButton = new QToolButton(m_result);
    m_copyButton->setAutoRaise(true);
    // Our own icon in "vt-grey-tint": no icon theme or font needed.
    m_copyButton->setIcon(QIcon(QStringLiteral(":/icons/edit-copy.svg")));
    m_copyButton->setIconSize(QSize(14, 14));
    m_copyButton->setToolTip(QStringLiteral("Copy result"));
    m_copyButton->setAccessibleName(QStringLiteral("Copy result"));
    m_copyButton->setStyleSheet(QStringLiteral("QToolButton { color: %1; border: none; }").arg(greyTint()));
    m_copyButton->setFixedHeight(20);
    connect(m_copyButton, &QToolButton::clicked, this, &TextModeView::copyResult);
    footer->addWidget(m_copyButton);
    resultColumn->addLayout(footer);
    outer->addWidget(m_result, 1);
    outer->addStretch(0);

    connect(&m_model, &TextModeViewModel::changed, this, &TextModeView::render);
    // Disabling the field for processing takes its keyboard focus away, so focus is asked for
    // again after each applied state.
    connect(&m_model, &TextModeViewModel::stateApplied, this, [this](TextModeViewModel::State state) {
        if (m_onResizeNeeded)
            m_onResizeNeeded(state);
        focusFieldLater(refocusDelay);
    });
    connect(&m_model, &TextModeViewModel::focusTriggerChanged, this, [this] { focusFieldLater(focusTriggerDelay); });
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* window) {
        // The window is null when the focus leaves the application, and there is nothing to focus
        // then.
        if (window)
            focusFieldLater(refocusDelay);
    });
    // No signal has been sent for the model's starting state, so the first draw is made by hand.
    render();
}

void TextModeView::render() {
    const auto state = m_model.state;
    // setText() moves the cursor to the end. After a keystroke the field already holds the model's
    // text, and skipping the call lets the user go on typing in the middle of a line.
    if (m_field->text() != m_model.typed)
        m_field->setText(m_model.typed);
    m_field->setEnabled(state != TextModeViewModel::State::processing);
    m_queryLabel->setText(m_model.query);
    m_resultQueryLabel->setText(m_model.query);
    m_responseLabel->setText(m_model.response);
    m_divider->setVisible(state != TextModeViewModel::State::ready);
    m_processing->setVisible(state == TextModeViewModel::State::processing);
    m_result->setVisible(state == TextModeViewModel::State::result);
    // With both panels hidden, the field takes 40, the fixed spacing 16 and the bottom margin 21:
    // 77 in all, which fits the compact height of 80.
    layout()->setContentsMargins(13, 0, 13, state == TextModeViewModel::State::ready ? 21 : 13);
}

void TextModeView::focusFieldLater(std::chrono::milliseconds delay) {
    QPointer<QLineEdit> field = m_field;
    // Requests are not merged: each has its own timer, and the count goes down when that timer
    // fires.
    ++m_pendingFocusRequests;
    QTimer::singleShot(delay, this, [this, field] {
        --m_pendingFocusRequests;
        if (field)
            field->setFocus(Qt::OtherFocusReason);
    });
}

bool TextModeView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_field && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            // Qt sends ShortcutOverride ahead of KeyPress. Accepting it claims Escape for the
            // field instead of a shortcut, and running the callback on KeyPress alone avoids
            // calling it twice for one press.
            if (event->type() == QEvent::KeyPress && m_onEscape)
                m_onEscape();
            event->accept();
            return true;
        }
        // The Edit menu's text-mode Paste inserts the text the pasteboard held before the capture;
        // the field's own paste would insert the copied selection.
        if (key->matches(QKeySequence::Paste))
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TextModeView::submit() {
    const QString text = m_model.typed;
    // Enter does nothing on an empty text or while a request is being processed.
    if (text.isEmpty() || m_model.state == TextModeViewModel::State::processing)
        return;
    // The change is queued, so the callback below runs before the field is cleared and the
    // processing panel shown.
    m_model.setState(TextModeViewModel::State::processing, text);
    if (m_onSubmit)
        m_onSubmit(text);
}

// Copies the whole answer from the model, whatever part of it is selected in the label.
void TextModeView::copyResult() {
    m_pasteboard.clearContents();
    m_pasteboard.writeString(m_model.response);
}

// ---- controller ----

TextModeWindowController::TextModeWindowController(std::function<void(const QString&)> onSubmit,
                                                   std::function<void(bool)> onForegroundChanged,
                                                   Pasteboard* pasteboard)
    : onForegroundChanged(std::move(onForegroundChanged)) {
    // The callbacks stored in the window and the view capture this guarded pointer instead of
    // this; it turns null when the controller is destroyed, and a late call then does nothing.
    QPointer<TextModeWindowController> self(this);
    m_window = new KeyableWindow();
    hostingView = new TextModeView(
        textModeViewModel, std::move(onSubmit),
        [self](TextModeViewModel::State state) {
            if (self)
                self->resizeWindow(state);
        },
        [self] {
            if (self)
                self->hide();
        },
        pasteboard ? *pasteboard : Pasteboard::general(), m_window);
    auto* layout = new QVBoxLayout(m_window);
    layout->setContentsMargins(0, 0, 0, 0);
    // Otherwise the layout would impose the content's minimum size on the window, and the
    // controller's fixed sizes might not be reached.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    layout->addWidget(hostingView);
    m_window->resize(compactSize);
    m_window->onEscapePressed = [self] {
        if (self)
            self->hide();
    };
    m_window->onResignKey = [self] {
        if (self)
            self->windowDidResignKey();
    };
}

TextModeWindowController::~TextModeWindowController() {
    // The window has no parent, so it is deleted here, and hostingView goes with it as its child.
    // This has to happen in the destructor's body: the view holds a reference to
    // textModeViewModel, a member that is destroyed after it.
    delete m_window.data();
}

void TextModeWindowController::show() {
    if (!m_window)
        return;
    // Centres on the window's own screen, or else the primary one, within the area left free by
    // panels. In a 1920x1080 area starting at (0, 0), a 400x80 window goes to (760, 500).
    if (QScreen* screen = m_window->screen() ? m_window->screen() : QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        QRect frame = m_window->frameGeometry();
        frame.moveCenter(area.center());
        m_window->move(frame.topLeft());
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    isInForeground = true;
    // Asks for the field's focus after a delay, which gives the activation requested above time to
    // take effect.
    textModeViewModel.toggleFocusTrigger();
}

void TextModeWindowController::hide() {
    // Has to come before the window is hidden: losing activation leads to windowDidResignKey(),
    // which would call hide() again while this is still true.
    isInForeground = false;
    // A real hide: without a compositor a transparent window would still be seen, and as the
    // active window it would go on taking the user's typing.
    if (m_window)
        m_window->hide();
    // If the state is already ready this does nothing, so text typed but not submitted is still
    // there at the next show.
    textModeViewModel.setState(TextModeViewModel::State::ready, QString());
    // Shrinks at once, as the resize that follows an applied state comes later, or not at all if
    // the state was already ready.
    applyFrame(compactSize);
    if (onForegroundChanged)
        onForegroundChanged(false);
}

// Does the same reset as hide(), but leaves the window's visibility and the foreground flag as
// they are.
void TextModeWindowController::resetToReady() {
    textModeViewModel.setState(TextModeViewModel::State::ready, QString());
    applyFrame(compactSize);
}

void TextModeWindowController::appendToInput(const QString& text) {
    textModeViewModel.toggleFocusTrigger();
    // Adds at the end of the text, wherever the cursor is; the model's signal then brings the
    // result into the field.
    textModeViewModel.setTyped(textModeViewModel.typed + text);
}

void TextModeWindowController::resizeWindow(TextModeViewModel::State state) {
    // The width stays 400 and only the height follows the state: 80, 240 or 300.
    switch (state) {
    case TextModeViewModel::State::ready:
        applyFrame(compactSize);
        break;
    case TextModeViewModel::State::processing:
        applyFrame(regularSize);
        break;
    case TextModeViewModel::State::result:
        applyFrame(expandedSize);
        break;
    }
}

void TextModeWindowController::applyFrame(const QSize& size) {
    if (!m_window)
        return;
    // Frameless: the frame is the window, and a resize keeps its top-left corner.
    m_window->resize(size);
}

void TextModeWindowController::windowDidResignKey() {
    // Our own hide deactivates the window as well: that one is not a second hide.
    if (isInForeground)
        hide();
}
