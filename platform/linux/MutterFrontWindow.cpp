#include "linux/MutterFrontWindow.h"

bool MutterFrontWindow::isUnknown(const FrontApplication& application) {
    return application.unknown();
}

std::optional<FrontApplication> MutterFrontWindow::frontmostApplication() {
    if (std::optional<FrontApplication> x11 = m_x11.frontmostApplication())
        return x11;
    return FrontApplication{};
}

std::optional<QString> MutterFrontWindow::focusedWindowTitle() {
    return m_x11.focusedWindowTitle();
}

bool MutterFrontWindow::requestActivation(const FrontApplication& application) {
    if (isUnknown(application))
        return false; // nothing to name it by
    return m_x11.requestActivation(application);
}

bool MutterFrontWindow::isActive(const FrontApplication& application) {
    // The unknown application is in front while no X11 window is.
    if (isUnknown(application))
        return !m_x11.frontmostApplication().has_value();
    return m_x11.isActive(application);
}
