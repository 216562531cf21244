#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class Defaults;
class HttpClient;

struct UpdateCheckResult {
    enum class Outcome { upToDate, updateAvailable, failed };
    Outcome outcome = Outcome::failed;
    QString version; // the newest version the feed lists
    QUrl page;       // its web page, for an available update
    QString message; // why the check failed
};

// The user-initiated update check: reads the update feed (RSS, one item per release) from the
// address in the settings and compares the newest version with ours. A newer version only opens its
// web page in the browser: nothing is downloaded or run, and nothing is checked in the background.
class Updater : public QObject {
    Q_OBJECT
public:
    static const QString feedKey; // "Vantiro.UpdateFeedURL"; the build's default when absent

    // The dialogs of a check; tests replace them. None of them blocks: the offer is awaited.
    class Presenter {
    public:
        virtual ~Presenter() = default;
        virtual void showChecking() = 0;
        virtual void hideChecking() = 0;
        // True when the user asks to open the new version's page.
        virtual QCoro::Task<bool> offerUpdate(UpdateCheckResult result, QString currentVersion) = 0;
        virtual void showUpToDate(const QString& currentVersion) = 0;
        virtual void showFailure(const QString& message) = 0;
    };

    Updater(HttpClient& http, Defaults& defaults, QString currentVersion, QObject* parent = nullptr);
    ~Updater() override;

    // Ready to check; throws std::runtime_error when no usable feed address is set.
    void start();
    QCoro::Task<UpdateCheckResult> check();
    // Checks and shows the outcome; a second call while one runs does nothing.
    void checkForUpdates();

    QString currentVersion() const { return m_currentVersion; }
    QUrl feedURL() const;
    void setPresenter(std::unique_ptr<Presenter> presenter);
    std::function<bool(const QUrl&)> openURL; // the browser by default

Q_SIGNALS:
    void checkFinished(const UpdateCheckResult& result);

private:
    QCoro::Task<void> runCheck();

    HttpClient& m_http;
    Defaults& m_defaults;
    QString m_currentVersion;
    std::unique_ptr<Presenter> m_presenter;
    bool m_checking = false;
};

// The one updater of the process, and whether the menus may offer "Check for Updates...".
class UpdateManager : public QObject {
    Q_OBJECT
public:
    static UpdateManager& shared();

    Updater& updater() { return *m_updater; }
    bool canCheckForUpdates() const { return m_canCheckForUpdates; }

Q_SIGNALS:
    void canCheckForUpdatesChanged(bool value);

private:
    UpdateManager();
    Updater* m_updater;
    bool m_canCheckForUpdates = false;
};
