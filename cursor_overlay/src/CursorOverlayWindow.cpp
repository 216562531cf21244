#include "Sparvel/CursorOverlayWindow.h"

#include "MouseTrackingManager.h"
#include "SparkleGroup.h"

#include <QBitmap>
#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QtGui/qguiapplication_platform.h>
#include <qpa/qplatformnativeinterface.h>

#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace Sparvel {

namespace {

constexpr int windowSide = 20;
// The window's bottom-left corner goes to the pointer plus (10, -35) with y pointing up; with y pointing
// down, as on screen here, its top-left corner goes 10 right of and 35 - 20 = 15 below the pointer.
constexpr QPoint pointerOffset{10, 35 - windowSide};

// Translucency needs a compositing manager; X11 says one runs by an owner of _NET_WM_CM_S<screen>.
bool compositingActive() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->display())
        return true; // not X11: the platform composes, or nothing is on screen at all
    // Qt's X11 platform follows that owner by the server's change notices: asked here, it answers
    // without a round trip to the server, which a press would otherwise wait for.
    if (QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
        native && QGuiApplication::primaryScreen())
        return native->nativeResourceForScreen("compositingenabled", QGuiApplication::primaryScreen()) != nullptr;
    Display* display = x11->display();
    const QByteArray selection = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(display));
    const Atom atom = XInternAtom(display, selection.constData(), False);
    return atom != None && XGetSelectionOwner(display, atom) != None;
}

// An xcb reply, freed when it goes.
template <typename Reply> struct Freed {
    explicit Freed(Reply* reply) : reply(reply) {}
    ~Freed() { std::free(reply); }
    Freed(const Freed&) = delete;
    Freed& operator=(const Freed&) = delete;
    Reply* reply;
};

xcb_atom_t wmStateAtom(xcb_connection_t* connection) {
    static constexpr char name[] = "WM_STATE";
    Freed<xcb_intern_atom_reply_t> atom{
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, sizeof name - 1, name), nullptr)};
    return atom.reply ? atom.reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

bool hasWmState(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t wmState) {
    Freed<xcb_get_property_reply_t> property{xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, wmState, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr)};
    return property.reply && property.reply->type != XCB_ATOM_NONE;
}

} // namespace

CursorOverlayWindow::CursorOverlayWindow()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint |
                           Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus) {
    // Left to the window manager it would land on one desktop, in the window cycling and maybe get
    // the focus; unmanaged, it is on every desktop, cycled by no one and never focused.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(windowSide, windowSide);
    move(0, 0);

    group = new SparkleGroup(SparkleViewModel::shared(), this);
    group->setGeometry(rect());
    connect(group, &SparkleGroup::contentUpdated, this, &CursorOverlayWindow::updateShape);

    QPointer<CursorOverlayWindow> window(this);
    SparkleViewModel::shared().setCurrentStateChanged([window](SparkleViewModel::AnimationState state) {
        // Always later on the main thread, in the order assigned, each with its own value.
        QMetaObject::invokeMethod(
            qApp,
            [window, state] {
                if (window)
                    window->handleState(state);
            },
            Qt::QueuedConnection);
    });
}

CursorOverlayWindow::~CursorOverlayWindow() {
    if (tracking)
        MouseTrackingManager::shared().stop();
}

void CursorOverlayWindow::handleState(SparkleViewModel::AnimationState state) {
    MouseTrackingManager& tracker = MouseTrackingManager::shared();
    tracker.stop();
    tracking = false;
    lastWindow = 0;
    lastWindowIsX11 = false;
    if (state == SparkleViewModel::AnimationState::inactive) {
        // Unmapped rather than only emptied: without a compositor an empty window would still show.
        group->hide();
        hide();
        return;
    }
    shapedByMask = !compositingActive();
    group->show();
    moveToPointer();
    QPointer<CursorOverlayWindow> window(this);
    tracker.subscribe([window](const MouseEvent&) {
        if (window)
            window->moveToPointer();
    });
    tracking = true;
}

void CursorOverlayWindow::setHiddenOffX11Windows(bool hidden) {
    hiddenOffX11Windows = hidden;
}

// An application's window: a top level the window manager manages (it, or the frame around it,
// carries WM_STATE) or one it maps itself (a menu, a tooltip). Not the compositor's input-only
// windows, nor the root, which under Xwayland stands for every window that is not X11's.
bool CursorOverlayWindow::isOverX11Window(unsigned long window) {
    if (window == lastWindow)
        return lastWindowIsX11;
    lastWindow = window;
    lastWindowIsX11 = false;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (window == XCB_WINDOW_NONE || !connection)
        return false;
    // Errors come back in the replies (a window that went meanwhile is simply none).
    Freed<xcb_get_window_attributes_reply_t> attributes{
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr)};
    if (!attributes.reply || attributes.reply->_class == XCB_WINDOW_CLASS_INPUT_ONLY)
        return false;
    if (attributes.reply->override_redirect) {
        lastWindowIsX11 = true;
        return true;
    }
    const xcb_atom_t wmState = wmStateAtom(connection);
    if (wmState == XCB_ATOM_NONE)
        return false;
    if (hasWmState(connection, window, wmState)) {
        lastWindowIsX11 = true;
        return true;
    }
    Freed<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr)};
    if (!tree.reply)
        return false;
    const xcb_window_t* children = xcb_query_tree_children(tree.reply);
    const int count = xcb_query_tree_children_length(tree.reply);
    for (int i = 0; i < count && !lastWindowIsX11; ++i)
        lastWindowIsX11 = hasWmState(connection, children[i], wmState);
    return lastWindowIsX11;
}

void CursorOverlayWindow::moveToPointer() {
    if (hiddenOffX11Windows) {
        const PointerSample pointer = MouseTrackingManager::samplePointer();
        if (!isOverX11Window(pointer.window)) {
            hide();
            return;
        }
    }
    move(QCursor::pos() + pointerOffset);
    if (!isVisible()) {
        updateShape();
        show();
    }
    // Windows raised later by the window manager would cover an unmanaged window.
    raise();
}

void CursorOverlayWindow::updateShape() {
    if (!shapedByMask) {
        if (!mask().isEmpty())
            clearMask();
        return;
    }
    // X11 without a compositor shows no translucency: cut the window to the pixels the sparkle covers.
    QImage content(size(), QImage::Format_ARGB32_Premultiplied);
    content.fill(Qt::transparent);
    group->render(&content, QPoint(), QRegion(), QWidget::DrawChildren);
    const QBitmap shape = QBitmap::fromImage(content.createAlphaMask());
    const QRegion region(shape);
    // An empty mask would mean no mask at all: the whole square.
    if (!region.isEmpty())
        setMask(region);
}

} // namespace Sparvel
