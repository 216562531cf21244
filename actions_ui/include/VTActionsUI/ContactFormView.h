#pragma once

#include <QStringList>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <functional>

class QLineEdit;
class QPushButton;

// Asks for the contact fields that are missing ("firstName", "lastName", "phoneNumbers",
// "emails"), prefilled from the contact data, and hands the completed data back. It never closes
// itself: that is the host's work.
class ContactFormView : public QWidget {
    Q_OBJECT
public:
    using Completion = std::function<void(const nlohmann::json& completed)>;

    ContactFormView(nlohmann::json formData, QStringList missingFields, Completion onComplete,
                    std::function<void()> onCancel, QWidget* parent = nullptr);

    // Each is none when its field is not shown.
    QLineEdit* firstNameField() const { return m_firstName; }
    QLineEdit* lastNameField() const { return m_lastName; }
    QLineEdit* phoneNumberField() const { return m_phoneNumber; }
    QLineEdit* emailField() const { return m_email; }
    QPushButton* addButton() const { return m_add; }
    QPushButton* cancelButton() const { return m_cancel; }

    // The data "Add Contact" hands back for the texts as they are now.
    nlohmann::json completedData() const;

private:
    void updateAddButton();

    nlohmann::json m_formData;
    QStringList m_missingFields;
    Completion m_onComplete;
    std::function<void()> m_onCancel;
    QString m_firstNameText, m_lastNameText, m_phoneNumberText, m_emailText;
    QLineEdit* m_firstName = nullptr;
    QLineEdit* m_lastName = nullptr;
    QLineEdit* m_phoneNumber = nullptr;
    QLineEdit* m_email = nullptr;
    QPushButton* m_add = nullptr;
    QPushButton* m_cancel = nullptr;
};
