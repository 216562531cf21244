#pragma once

#include "common/PermissionManager.h"

#include <QWidget>

#include <functional>
#include <memory>

class LoginItem;
class QLabel;
class QPushButton;

// One permission: its symbol, title and description, and a button that asks for it or opens its settings.
class PermissionRowView : public QWidget {
    Q_OBJECT
public:
    using PermissionStatus = PermissionType::PermissionStatus;

    PermissionRowView(PermissionType permission, PermissionStatus status, std::function<void()> onRequestPermission,
                      QWidget* parent = nullptr);

    static QString title(PermissionType permission);
    static QString description(PermissionType permission);
    static QString symbol(PermissionType permission);
    static QString buttonText(PermissionStatus status);

    PermissionType permission() const { return m_permission; }
    PermissionStatus status() const { return m_status; }
    void setStatus(PermissionStatus status);
    QPushButton* button() const { return m_button; }

private:
    PermissionType m_permission;
    PermissionStatus m_status;
    std::function<void()> m_onRequestPermission;
    QPushButton* m_button;
};

// The permissions step: microphone, speech recognition and accessibility, kept current by a manager
// of its own that polls every two seconds. On first showing it also registers the login item.
class PermissionsStepView : public QWidget {
    Q_OBJECT
public:
    // nullptr: the application's own login item.
    explicit PermissionsStepView(LoginItem* loginItem = nullptr, QWidget* parent = nullptr);
    ~PermissionsStepView() override;

    // The page calls this when it is first shown: the manager starts polling, the login item is registered.
    void appear();

    // Null until the step first appeared.
    PermissionManager* permissionManager() const { return m_permissionManager.get(); }
    QList<PermissionRowView*> rows() const { return m_rows; }

private:
    void refreshRows();

    LoginItem* m_loginItem;
    std::unique_ptr<PermissionManager> m_permissionManager;
    QList<PermissionRowView*> m_rows;
};
