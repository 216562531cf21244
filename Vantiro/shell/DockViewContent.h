#pragma once

#include "Corvale/User.h"

#include <QDateTime>
#include <QFrame>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class Defaults;
class QLabel;
class QVBoxLayout;
class UserSettings;

// A fixed-size box outlined in "vt-teal"; its content sits inside a 24-point margin.
class InfoCard : public QFrame {
    Q_OBJECT
public:
    static constexpr int height = 380;
    explicit InfoCard(double width, QWidget* parent = nullptr);
    QVBoxLayout* content() const { return m_content; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* m_content;
};

// One row of the links card: an icon and a text, both opening the address.
class SocialLink : public QWidget {
    Q_OBJECT
public:
    SocialLink(const QString& icon, const QString& text, const QString& url, QWidget* parent = nullptr);
    QString text() const { return m_text; }
    QString url() const { return m_url; }
    // Opens the address in the browser; only a web address is opened.
    void open() const;

    std::function<bool(const QUrl&)> opener;

private:
    QString m_text;
    QString m_url;
};

// The dashboard page of the dock window: greets the user by time of day and name, says which key
// starts a voice request, and links the product's pages. While shown it refreshes the greeting at
// each full hour.
class DockViewContent : public QWidget {
    Q_OBJECT
public:
    DockViewContent(UserSettings& userSettings, Defaults& defaults, QWidget* parent = nullptr);

    // The controller's account user; the page shows its name when the settings hold none.
    void setUser(std::optional<Corvale::User> user);

    QDateTime currentTime() const { return m_currentTime; }
    QString greeting() const { return greeting(m_currentTime); }
    QString userDisplayName() const;
    QString helpText() const;
    int secondsUntilNextHour() const;
    void startTimer();
    bool isTimerRunning() const { return m_timer.isActive(); }
    int timerInterval() const { return m_timer.interval(); }
    QList<SocialLink*> links() const;

    static QString greeting(const QDateTime& time);
    static QString keyDisplayName(const QString& word);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void render();

    UserSettings& m_userSettings;
    std::optional<Corvale::User> m_user;
    QDateTime m_currentTime;
    QTimer m_timer;
    QLabel* m_greeting;
    QLabel* m_help;
};
