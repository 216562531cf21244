#pragma once

#include <QWidget>

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QTimer;
class LoginItem;
class TextLimitModifier;
class UserSettings;

// "General": launch at login, read from the login item every second so a change made elsewhere shows.
class GeneralView : public QWidget {
    Q_OBJECT
public:
    static constexpr int refreshIntervalMs = 1000;
    explicit GeneralView(LoginItem& loginItem, QWidget* parent = nullptr);
    QCheckBox* launchAtLoginSwitch() const { return m_switch; }
    bool launchAtLoginEnabled() const;
    void setLaunchAtLogin(bool on); // a failed call is dropped: the next tick shows the real state

private:
    void refresh();
    LoginItem& m_loginItem;
    QCheckBox* m_switch;
    QTimer* m_timer;
};

// "Profile": the user's name (30 words) and a text about them (50 words), written at every edit.
class PersonalizationView : public QWidget {
    Q_OBJECT
public:
    enum class Field { name, info };
    explicit PersonalizationView(UserSettings& settings, QWidget* parent = nullptr);
    QLineEdit* nameField() const { return m_name; }
    QPlainTextEdit* infoEditor() const { return m_info; }

private:
    QLineEdit* m_name;
    QPlainTextEdit* m_info;
};

// "Persona": the role, tone and style the assistant takes on (50 words).
class PersonaView : public QWidget {
    Q_OBJECT
public:
    explicit PersonaView(UserSettings& settings, QWidget* parent = nullptr);
    QPlainTextEdit* editor() const { return m_editor; }

private:
    QPlainTextEdit* m_editor;
};

// "About": links to the maker's pages and the version.
class AboutView : public QWidget {
    Q_OBJECT
public:
    explicit AboutView(QWidget* parent = nullptr);
    QString appVersion() const { return m_appVersion; }

private:
    QString m_appVersion;
};
