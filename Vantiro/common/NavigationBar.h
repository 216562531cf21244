#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class QHBoxLayout;

// An entry of the dock window's top bar: the sign-out button, or one with its own title.
class NavButton {
public:
    enum class Kind { signOut, custom };

    static NavButton signOut(std::function<void()> action);
    static NavButton custom(QString title, std::function<void()> action);

    Kind kind() const { return m_kind; }
    QString title() const; // "Sign out" for signOut
    const std::function<void()>& action() const { return m_action; }

private:
    NavButton(Kind kind, QString title, std::function<void()> action);
    Kind m_kind;
    QString m_title;
    std::function<void()> m_action;
};

// The dock window's top bar: the logo, then the buttons at the right, laid over its parent with
// its centre at (512, 40).
class NavigationBar : public QWidget {
    Q_OBJECT
public:
    static constexpr QPoint centre{512, 40};

    explicit NavigationBar(QWidget* parent = nullptr);
    // Rebuilds the row of buttons.
    void setButtons(const QList<NavButton>& buttons);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();

    QHBoxLayout* m_buttonRow;
};
