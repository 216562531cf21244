#include "VTViewerUI/VTViewerWindow.h"

#include "VTViewerCore/ContentType.h"
#include "VTViewerCore/VTNotificationCenter.h"
#include "VTViewerCore/VTNotifications.h"
#include "VTViewerUI/VTViewerContainer.h"
#include "VTViewerUI/VTViewerController.h"
#include "VTViewerUI/ViewerStyle.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHash>
#include <QKeyEvent>
#include <QMetaType>
#include <QScreen>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QWindow>

#include <map>
#include <memory>

namespace {

// Keeps a window's delegates alive; the window and the toolbar only point at them.
struct WindowContext {
    QPointer<VTViewerMainWindow> window;
    QPointer<WindowDelegate> windowDelegate;
    QPointer<QToolBar> toolbar;
    QPointer<ToolbarDelegate> toolbarDelegate;

    ~WindowContext() {
        // Later, so that nothing is destroyed inside one of its own calls.
        if (windowDelegate)
            windowDelegate->deleteLater();
        if (toolbarDelegate)
            toolbarDelegate->deleteLater();
        if (window)
            window->deleteLater();
    }
};

struct State {
    QPointer<QMainWindow> currentWindow;
    std::map<const QWidget*, std::unique_ptr<WindowContext>> windowContexts;
    QHash<const QWidget*, QList<VTNotificationCenter::Token>> observers;
};

State& state() {
    static State* s = new State; // lives for the whole run, past static destruction
    return *s;
}

// Return and Enter press a focused toolbar button, as Space does.
class EnterPresses : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress)
            return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        auto* button = qobject_cast<QAbstractButton*>(watched);
        if (!button || (key != Qt::Key_Return && key != Qt::Key_Enter) || !button->isEnabled())
            return false;
        button->animateClick();
        return true;
    }
};

struct ItemSpec {
    QString identifier;
    QString label;
    QString themeIcon;
    void (ToolbarDelegate::*action)();
};

const QList<ItemSpec>& itemSpecs() {
    static const QList<ItemSpec> specs{
        {ToolbarItemIdentifier::copy, QStringLiteral("Copy"), QStringLiteral("edit-copy"),
         &ToolbarDelegate::copyAction},
        {ToolbarItemIdentifier::pan, QStringLiteral("Pan"), QStringLiteral("transform-move"),
         &ToolbarDelegate::panAction},
        {ToolbarItemIdentifier::zoomIn, QStringLiteral("Zoom In"), QStringLiteral("zoom-in"),
         &ToolbarDelegate::zoomInAction},
        {ToolbarItemIdentifier::zoomOut, QStringLiteral("Zoom Out"), QStringLiteral("zoom-out"),
         &ToolbarDelegate::zoomOutAction},
        {ToolbarItemIdentifier::resetZoom, QStringLiteral("Reset Zoom"), QStringLiteral("zoom-original"),
         &ToolbarDelegate::resetZoomAction},
    };
    return specs;
}

void post(const QString& name, const QVariant& object = {}) {
    VTNotificationCenter::defaultCenter().post(name, object);
}

} // namespace

// ---- ToolbarDelegate

ToolbarDelegate::ToolbarDelegate(ViewerType viewerType) : m_viewerType(std::move(viewerType)) {}

QStringList ToolbarDelegate::toolbarAllowedItemIdentifiers() const {
    using namespace ToolbarItemIdentifier;
    switch (m_viewerType.kind()) {
    case ViewerType::Kind::mermaid:
        return {copy, pan, zoomIn, zoomOut, resetZoom};
    case ViewerType::Kind::image:
        return {copy, zoomIn, zoomOut, resetZoom};
    default:
        return {copy};
    }
}

QStringList ToolbarDelegate::toolbarDefaultItemIdentifiers() const {
    using namespace ToolbarItemIdentifier;
    switch (m_viewerType.kind()) {
    case ViewerType::Kind::mermaid:
        return {pan, zoomIn, zoomOut, resetZoom, copy};
    case ViewerType::Kind::image:
        return {zoomIn, zoomOut, resetZoom, copy};
    default:
        return {copy};
    }
}

QAction* ToolbarDelegate::itemForItemIdentifier(const QString& identifier, QObject* owner) {
    for (const ItemSpec& spec : itemSpecs()) {
        if (spec.identifier != identifier)
            continue;
        auto* action = new QAction(spec.label, owner);
        action->setObjectName(spec.identifier);
        action->setToolTip(spec.label);
        // Our own drawing: an icon theme may lack these names, and the toolbar would show words.
        action->setIcon(QIcon(QStringLiteral(":/icons/%1.svg").arg(spec.themeIcon)));
        connect(action, &QAction::triggered, this, spec.action);
        return action;
    }
    return nullptr;
}

void ToolbarDelegate::copyAction() {
    VTViewerController::shared();
    switch (m_viewerType.kind()) {
    case ViewerType::Kind::markdown:
        post(VTNotifications::exportContent, m_viewerType.text());
        break;
    case ViewerType::Kind::mermaid:
        post(VTNotifications::exportDiagram);
        break;
    case ViewerType::Kind::image:
        post(VTNotifications::exportContent);
        break;
    case ViewerType::Kind::flashcards:
    case ViewerType::Kind::flashcardsData:
    case ViewerType::Kind::quizData:
        post(VTNotifications::contentExportRequest);
        break;
    }
}

void ToolbarDelegate::panAction() {
    VTViewerController::shared();
    post(VTNotifications::togglePan);
}

void ToolbarDelegate::zoomInAction() {
    VTViewerController::shared();
    post(VTNotifications::zoomIn);
}

void ToolbarDelegate::zoomOutAction() {
    VTViewerController::shared();
    post(VTNotifications::zoomOut);
}

void ToolbarDelegate::resetZoomAction() {
    VTViewerController::shared();
    post(VTNotifications::resetZoom);
}

// ---- WindowDelegate and the window

void WindowDelegate::windowWillClose(QWidget* window) {
    if (window)
        VTViewerWindow::cleanupWindow(window);
}

void WindowDelegate::windowDidClose(QWidget* window) {
    if (window)
        VTViewerWindow::forgetWindow(window);
}

VTViewerMainWindow::VTViewerMainWindow() {
    setAttribute(Qt::WA_DeleteOnClose, false);
}

void VTViewerMainWindow::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    if (!event->isAccepted())
        return;
    QPointer<WindowDelegate> delegate = m_delegate;
    if (!delegate)
        return;
    delegate->windowWillClose(this);
    QPointer<QWidget> self = this;
    QTimer::singleShot(0, delegate.data(), [delegate, self] {
        if (delegate && self)
            delegate->windowDidClose(self);
    });
}

// ---- VTViewerWindow

QRect VTViewerWindow::contentRect(QSize contentSize, const std::optional<QRect>& visibleFrame) {
    const QRect v = visibleFrame.value_or(noScreenFrame);
    return {v.x() + v.width() - contentSize.width() - rightMargin, v.y() + topMargin, contentSize.width(),
            contentSize.height()};
}

QMainWindow* VTViewerWindow::currentWindow() {
    return state().currentWindow;
}

bool VTViewerWindow::hasWindowContext(const QWidget* window) {
    return state().windowContexts.count(window) > 0;
}

int VTViewerWindow::windowContextCount() {
    return int(state().windowContexts.size());
}

void VTViewerWindow::launch(const ViewerType& viewerType) {
    State& s = state();
    if (QMainWindow* previous = s.currentWindow) {
        previous->close();
        s.windowContexts.erase(previous);
        s.currentWindow = nullptr;
    }

    const ContentType content = viewerType.toContentType();
    const QSize size = content.defaultSize();
    std::optional<QRect> visible;
    if (QScreen* screen = QGuiApplication::primaryScreen())
        visible = screen->availableGeometry();
    const QRect rect = contentRect(size, visible);

    auto* window = new VTViewerMainWindow;
    window->setWindowTitle(title);
    window->setWindowFlag(Qt::WindowStaysOnTopHint, true); // floating until the level reset

    auto context = std::make_unique<WindowContext>();
    context->window = window;

    auto* toolbar = new QToolBar(window);
    toolbar->setObjectName(toolbarIdentifier);
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolbar->toggleViewAction()->setEnabled(false);
    auto* toolbarDelegate = new ToolbarDelegate(viewerType);
    auto* enterPresses = new EnterPresses(toolbar);
    for (const QString& identifier : toolbarDelegate->toolbarDefaultItemIdentifiers()) {
        if (QAction* item = toolbarDelegate->itemForItemIdentifier(identifier, toolbar)) {
            toolbar->addAction(item);
            // A toolbar keeps its buttons out of the Tab chain; a keyboard user needs them in it.
            if (auto* button = qobject_cast<QToolButton*>(toolbar->widgetForAction(item))) {
                button->setFocusPolicy(Qt::StrongFocus);
                button->setAccessibleName(item->text());
                button->installEventFilter(enterPresses);
                button->setStyleSheet(QStringLiteral("QToolButton:focus { border: %1px solid %2; border-radius: 4px; }")
                                          .arg(ViewerStyle::focusMarkWidth)
                                          .arg(ViewerStyle::Colors::blue.name()));
            }
        }
    }
    window->addToolBar(Qt::TopToolBarArea, toolbar);
    context->toolbar = toolbar;
    context->toolbarDelegate = toolbarDelegate;

    auto* windowDelegate = new WindowDelegate;
    window->setDelegate(windowDelegate);
    context->windowDelegate = windowDelegate;

    auto* container = new VTViewerContainer(content);
    container->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    window->setCentralWidget(container);

    const int toolbarHeight = toolbar->sizeHint().height();
    window->setMinimumSize(minimumContentSize.width(), minimumContentSize.height() + toolbarHeight);
    window->setGeometry(rect.x(), rect.y(), size.width(), size.height() + toolbarHeight);

    s.windowContexts[window] = std::move(context);
    s.currentWindow = window;
    setupObservers(window);

    // The content has the focus first, not the toolbar's first button.
    for (QWidget* child : container->findChildren<QWidget*>()) {
        if ((child->focusPolicy() & Qt::TabFocus) && child->isEnabled() && !child->isHidden()) {
            child->setFocus();
            break;
        }
    }
    window->show();
    window->raise();
    window->activateWindow();

    QPointer<VTViewerMainWindow> held = window;
    QTimer::singleShot(levelResetDelayMs, window, [held] {
        if (held && held->windowHandle())
            held->windowHandle()->setFlag(Qt::WindowStaysOnTopHint, false);
    });
}

void VTViewerWindow::setupObservers(QMainWindow* window) {
    auto& center = VTNotificationCenter::defaultCenter();
    QPointer<QMainWindow> held = window;
    const auto height = center.addObserver(markdownHeightNotification, window, [held](const VTNotification& n) {
        const QVariant value = n.userInfo.value(QStringLiteral("height"));
        bool isNumber = false;
        const double reported = value.toDouble(&isNumber);
        if (!held || !isNumber || value.typeId() == QMetaType::QString || held != state().currentWindow)
            return;
        const int frameHeight = int(std::min<double>(maxMarkdownHeight, reported + markdownHeightExtra));
        // The frame's top edge stays; its height (decorations included) becomes frameHeight.
        const QRect frame = held->frameGeometry();
        const QRect client = held->geometry();
        const int decorations = frame.height() - client.height();
        held->setGeometry(client.x(), client.y(), client.width(), std::max(1, frameHeight - decorations));
    });
    const auto close = center.addObserver(closeViewerNotification, window, [held](const VTNotification&) {
        if (held && held == state().currentWindow)
            held->close();
    });
    state().observers[window] = {height, close};
}

void VTViewerWindow::cleanupWindow(QWidget* window) {
    State& s = state();
    for (const auto token : s.observers.take(window))
        VTNotificationCenter::defaultCenter().removeObserver(token);
    auto it = s.windowContexts.find(window);
    if (it == s.windowContexts.end())
        return;
    WindowContext& context = *it->second;
    if (context.toolbar && context.toolbarDelegate) {
        for (QAction* action : context.toolbar->actions())
            QObject::disconnect(action, nullptr, context.toolbarDelegate, nullptr);
    }
    if (context.window)
        context.window->setDelegate(nullptr);
}

void VTViewerWindow::forgetWindow(QWidget* window) {
    State& s = state();
    if (s.currentWindow == window)
        s.currentWindow = nullptr;
    s.windowContexts.erase(window);
}

void VTViewerWindow::closeViewer() {
    if (QMainWindow* window = state().currentWindow)
        window->close();
}

void VTViewerWindow::notifyExportContent(const std::optional<QString>& text, bool diagramTrigger) {
    if (diagramTrigger) {
        post(VTNotifications::exportDiagram);
        return;
    }
    if (text) {
        VTViewerController::shared();
        post(VTNotifications::exportContent, *text);
    }
}
