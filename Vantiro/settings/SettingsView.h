#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>

class Defaults;
class QLabel;
class QListWidget;
class QScrollArea;
class VantiroService;

// The panes of the settings window, in sidebar order; the raw value is the title.
enum class SettingOption { general, aboutMe, persona, shortcuts, aiProvider, searchProvider, speechProvider, aboutVT };

namespace SettingOptions {
QList<SettingOption> allCases();
QString rawValue(SettingOption option);
std::optional<SettingOption> fromRawValue(const QString& title); // exact titles only
} // namespace SettingOptions

// The settings window's content: a fixed sidebar of pane titles and the selected pane, built afresh on
// every selection inside a vertical scroll area. A settings file that refuses a write shows one message.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    using PaneFactory = std::function<QWidget*(VantiroService& service, QWidget* parent)>;

    static constexpr int windowWidth = 720;
    static constexpr int windowHeight = 400;

    explicit SettingsView(VantiroService& service, SettingOption selectedOption = SettingOption::general,
                          Defaults* defaults = nullptr, QWidget* parent = nullptr);

    // Panes built elsewhere (Shortcuts, Search Provider) register here; the built-in ones are preset.
    static void setPaneFactory(SettingOption option, PaneFactory factory);

    SettingOption selectedOption() const { return m_selected; }
    void select(SettingOption option);
    QWidget* currentPane() const { return m_pane; }
    QListWidget* sidebar() const { return m_sidebar; }
    QScrollArea* detail() const { return m_detail; }
    QLabel* writeFailureMessage() const { return m_failure; }
    // The text shown, here and in the onboarding, when the settings file refuses a write.
    static QString writeFailureText(const QString& fileName);

    // Opens the one settings window of the process (720 x 400, General first), or raises it.
    static SettingsView* showWindow(VantiroService& service);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuildPane();
    // The list's current row is the keyboard's place in it, which a screen reader hears as the
    // focus: it is set only while the list has the focus, the selected row staying selected.
    void followListFocus(bool focused);
    void showWriteFailure(const QString& key);

    VantiroService& m_service;
    SettingOption m_selected;
    Defaults& m_defaults;
    QListWidget* m_sidebar;
    QScrollArea* m_detail;
    QLabel* m_failure;
    QWidget* m_pane = nullptr;
};
