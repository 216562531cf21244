#pragma once

#include <QString>

// The maker's pages the panes link to: build settings, empty by default.
namespace SettingsLinks {
QString apiKeyHelpURL();
QString helpURL();
QString termsURL();
QString privacyURL();
// Opens a valid web address with the desktop's handler; anything else opens nothing.
bool open(const QString& address);
} // namespace SettingsLinks
