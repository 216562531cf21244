#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

class QTimer;

// The permissions the application knows about; only the last three are ever required.
class PermissionType {
public:
    enum Case { voiceControl, keyboardShortcut, microphone, accessibility, speechRecognition };
    enum class PermissionStatus { authorized, denied, restricted, notDetermined };

    constexpr PermissionType(Case value) : m_value(value) {}
    constexpr Case value() const { return m_value; }
    friend constexpr bool operator==(PermissionType a, PermissionType b) { return a.m_value == b.m_value; }

    // microphone, accessibility, speechRecognition
    static const QList<PermissionType> allCases;

    QString title() const;
    // Asked from the system each time.
    PermissionStatus currentStatus() const;
    void request() const;
    QString settingsURL() const;

private:
    Case m_value;
};

inline size_t qHash(PermissionType type, size_t seed = 0) {
    return ::qHash(static_cast<int>(type.value()), seed);
}

// Keeps the states of the three required permissions current by polling, tells `onUpdate` whether
// all three are granted, and runs the request flow for one of them.
class PermissionManager : public QObject {
    Q_OBJECT
public:
    using PermissionStatus = PermissionType::PermissionStatus;

    static constexpr std::chrono::milliseconds pollInterval{2000};
    static constexpr std::chrono::milliseconds recheckDelay{1000};

    explicit PermissionManager(QObject* parent = nullptr);
    ~PermissionManager() override;

    static PermissionManager& shared();

    const QHash<PermissionType, PermissionStatus>& permissionStatus() const { return m_permissionStatus; }
    // Called at the end of every check with whether all three are authorized.
    std::function<void(bool)> onUpdate;

    virtual void checkAllPermissions();
    // The stored state; notDetermined when none is stored. Asks nothing.
    virtual PermissionStatus status(PermissionType type) const;
    virtual void requestPermission(PermissionType type);

Q_SIGNALS:
    void permissionStatusChanged();

private:
    void store(PermissionType type, PermissionStatus status);

    QHash<PermissionType, PermissionStatus> m_permissionStatus;
    QTimer* m_timer = nullptr;
};
