/*
 * Shows the contact form on a real X display and checks that it becomes the active window, is
 * centred and receives keys. A second connection to the X server reads the active window and
 * injects key presses, so input takes the same path as a keyboard's. The steps depend on each
 * other: the field must have the focus before anything is typed, and Escape comes last because it
 * ends the call. The X headers are included last, since they define macros such as None and Bool
 * that clash with names in Qt.
 */
#include "Printers.h"
#include "RunTask.h"
#include "VTActions/VTActions.h"
#include "VTActionsUI/ContactFormView.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QScreen>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef None
#undef Bool

namespace {

// Asks the root window, where the window manager publishes the active window. Returns 0 when the
// property is absent or has another type or shape.
Window activeWindow(Display* display) {
    const Atom property = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    Atom type = 0L;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    Window active = 0L;
    if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1, False, XA_WINDOW, &type, &format,
                           &count, &remaining, &data) == Success &&
        data) {
        // Xlib hands out 32-bit items as longs, which is the size of Window, so the cast also
        // holds where a long has 64 bits.
        if (count == 1 && format == 32)
            active = *reinterpret_cast<Window*>(data);
        XFree(data);
    }
    return active;
}

// For plain Latin characters the keysym equals the character code, so 'a' can be passed on
// directly. No Shift is pressed, so the text must need none.
void type(Display* display, const char* text) {
    for (const char* c = text; *c; ++c) {
        const KeyCode code = XKeysymToKeycode(display, KeySym(*c));
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
    }
    // Xlib buffers requests, so without the flush the keys might not be sent while the test waits.
    XFlush(display);
}

TEST(ContactFormX11, TheFormComesToTheFrontAndTakesTyping) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    auto task = ContactAddService::run(QStringLiteral("{}"));
    QDialog* window = nullptr;
    ASSERT_TRUE(testsupport::waitUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible())
                window = d;
        return window != nullptr;
    }));
    EXPECT_TRUE(testsupport::waitUntil([&] { return activeWindow(display) == Window(window->winId()); }))
        << "the form is the active window";
    // Centred on the screen.
    const QRect screen = window->screen()->availableGeometry();
    EXPECT_LE(std::abs(window->frameGeometry().center().x() - screen.center().x()), 40);

    auto* form = window->findChild<ContactFormView*>();
    // Injected keys go to whichever window has the focus, so typing sooner could lose letters.
    ASSERT_TRUE(testsupport::waitUntil([&] { return form->firstNameField()->hasFocus(); }));
    type(display, "ann");
    // The keys come back through the X server as events, so the text is polled for rather than
    // read at once.
    EXPECT_TRUE(testsupport::waitUntil([&] { return form->firstNameField()->text() == QLatin1String("ann"); }))
        << form->firstNameField()->text().toStdString();
    const KeyCode escape = XKeysymToKeycode(display, XK_Escape);
    XTestFakeKeyEvent(display, escape, True, CurrentTime);
    XTestFakeKeyEvent(display, escape, False, CurrentTime);
    XFlush(display);
    EXPECT_THROW(testsupport::runTask(std::move(task), std::chrono::seconds(5)), VTActionCancelled);
    XCloseDisplay(display);
}

} // namespace
