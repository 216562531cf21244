#include "Sparvel/CursorOverlayWindow.h"

#include "MouseTrackingManager.h"
#include "SparkleGroup.h"

#include <QBitmap>
#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QtGui/qguiapplication_platform.h>

#include <X11/Xlib.h>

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
    Display* display = x11->display();
    const QByteArray selection = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(display));
    const Atom atom = XInternAtom(display, selection.constData(), False);
    return atom != None && XGetSelectionOwner(display, atom) != None;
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

void CursorOverlayWindow::moveToPointer() {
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
