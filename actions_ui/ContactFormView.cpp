/*
 * Builds a form with one row per missing contact field and merges what the user types into the
 * JSON it was given. The constructor takes the starting texts from that data; each edit then
 * updates its text member and re-evaluates the Add button. Pressing Add passes on completedData(),
 * which works on a copy, so the stored data stays as given and the call can be repeated.
 */
#include "VTActionsUI/ContactFormView.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int formWidth = 400;
constexpr int outerSpacing = 16;
constexpr int fieldSpacing = 10;

// A missing key and a value of another type both give a null string, so a number under "firstName"
// prefills nothing.
QString stringValue(const nlohmann::json& data, const char* key) {
    const auto it = data.find(key);
    return it != data.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// All or nothing: a single non-string value, as in {"number": "1", "primary": true}, disqualifies
// the whole list. An empty array passes, so a caller must check for emptiness before taking the
// front.
bool isListOfStringDictionaries(const nlohmann::json& value) {
    if (!value.is_array())
        return false;
    for (const auto& element : value) {
        if (!element.is_object())
            return false;
        for (const auto& field : element)
            if (!field.is_string())
                return false;
    }
    return true;
}

// The value under the key of the first element of a list of string-to-string dictionaries.
QString firstEntry(const nlohmann::json& data, const char* list, const char* key) {
    const auto it = data.find(list);
    if (it == data.end() || !isListOfStringDictionaries(*it) || it->empty())
        return {};
    return stringValue(it->front(), key);
}

// Appends {"type": type, key: text} to the list under listKey (any other form counting as an
// empty list) unless an entry already has that text.
void appendEntry(nlohmann::json& data, const char* listKey, const char* key, const char* type, const QString& text) {
    const auto it = data.find(listKey);
    nlohmann::json list = it != data.end() && isListOfStringDictionaries(*it) ? *it : nlohmann::json::array();
    const std::string value = text.toStdString();
    // The comparison is exact, so "+1 555" and "+1555" are two entries. A prefilled text left
    // unchanged matches its own entry and is not added twice. contains() must come first, since
    // reading an absent key of a const object is undefined.
    for (const auto& element : list)
        if (element.contains(key) && element[key] == value)
            return;
    list.push_back({{"type", type}, {key, value}});
    data[listKey] = std::move(list);
}
} // namespace

ContactFormView::ContactFormView(nlohmann::json formData, QStringList missingFields, Completion onComplete,
                                 std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent), m_formData(formData.is_object() ? std::move(formData) : nlohmann::json::object()),
      m_missingFields(std::move(missingFields)), m_onComplete(std::move(onComplete)), m_onCancel(std::move(onCancel)) {
    // Loaded before the rows are built, because each line edit starts from its text member.
    m_firstNameText = stringValue(m_formData, "firstName");
    m_lastNameText = stringValue(m_formData, "lastName");
    m_phoneNumberText = firstEntry(m_formData, "phoneNumbers", "number");
    m_emailText = firstEntry(m_formData, "emails", "address");

    setFixedWidth(formWidth);
    auto* outer = new QVBoxLayout(this);
    outer->setSpacing(outerSpacing);

    auto* heading = new QLabel(QStringLiteral("Please provide the missing information"), this);
    QFont headline = heading->font();
    headline.setBold(true);
    heading->setFont(headline);
    heading->setAlignment(Qt::AlignHCenter);
    outer->addWidget(heading);

    auto* fields = new QVBoxLayout();
    fields->setSpacing(fieldSpacing);
    struct Row {
        const char* name;
        const char* label;
        QString* text;
        QLineEdit** field;
    };
    // The rows hold the addresses of members, so one loop can build each field and store its
    // widget. They are shown in this order, whatever the order of m_missingFields, and unknown
    // names there are ignored.
    const Row rows[] = {
        {"firstName", "First Name", &m_firstNameText, &m_firstName},
        {"lastName", "Last Name (optional)", &m_lastNameText, &m_lastName},
        {"phoneNumbers", "Phone Number", &m_phoneNumberText, &m_phoneNumber},
        {"emails", "Email", &m_emailText, &m_email},
    };
    for (const Row& row : rows) {
        if (!m_missingFields.contains(QLatin1String(row.name)))
            continue;
        auto* label = new QLabel(QString::fromLatin1(row.label), this);
        QFont caption = label->font();
        caption.setPointSizeF(caption.pointSizeF() * 0.85);
        label->setFont(caption);
        auto* edit = new QLineEdit(*row.text, this);
        edit->setAccessibleName(label->text());
        // The pointer is copied out because the lambda outlives the local row, while the member it
        // points to lives as long as the form.
        QString* text = row.text;
        // Connected after the initial text is set, so building the row does not call
        // updateAddButton() while m_add is still null.
        connect(edit, &QLineEdit::textChanged, this, [this, text](const QString& value) {
            *text = value;
            updateAddButton();
        });
        fields->addWidget(label);
        fields->addWidget(edit);
        *row.field = edit;
    }
    outer->addLayout(fields);

    auto* buttons = new QHBoxLayout();
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_add = new QPushButton(QStringLiteral("Add Contact"), this);
    m_add->setDefault(true);
    buttons->addWidget(m_cancel);
    buttons->addStretch(1);
    buttons->addWidget(m_add);
    outer->addSpacing(outer->contentsMargins().top());
    outer->addLayout(buttons);

    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_onCancel)
            m_onCancel();
    });
    connect(m_add, &QPushButton::clicked, this, [this] {
        // The clicked signal can also be emitted from code, past a disabled button, so the state
        // is checked again before handing data over.
        if (m_add->isEnabled() && m_onComplete)
            m_onComplete(completedData());
    });
    // Sets the first state from the prefilled texts; it needs m_add to exist.
    updateAddButton();
}

void ContactFormView::updateAddButton() {
    const bool needsFirstName = m_missingFields.contains(QStringLiteral("firstName")) && m_firstNameText.isEmpty();
    // A phone number or an email is demanded only when both are missing, and either one is then
    // enough. If only "phoneNumbers" is missing, the button stays enabled with the field empty.
    // Only emptiness is tested, so a single space counts as filled.
    const bool needsReach = m_missingFields.contains(QStringLiteral("phoneNumbers")) &&
                            m_missingFields.contains(QStringLiteral("emails")) && m_phoneNumberText.isEmpty() &&
                            m_emailText.isEmpty();
    m_add->setEnabled(!needsFirstName && !needsReach);
}

nlohmann::json ContactFormView::completedData() const {
    nlohmann::json data = m_formData;
    if (m_missingFields.contains(QStringLiteral("firstName")))
        data["firstName"] = m_firstNameText.toStdString();
    // A blank last name is still written, as "", whereas a blank phone number or email adds no
    // entry.
    if (m_missingFields.contains(QStringLiteral("lastName")))
        data["lastName"] = m_lastNameText.toStdString();
    // The typed number is appended, not swapped in: a prefilled "111" changed to "222" leaves
    // both, with "111" first.
    if (m_missingFields.contains(QStringLiteral("phoneNumbers")) && !m_phoneNumberText.isEmpty())
        appendEntry(data, "phoneNumbers", "number", "mobile", m_phoneNumberText);
    if (m_missingFields.contains(QStringLiteral("emails")) && !m_emailText.isEmpty())
        appendEntry(data, "emails", "address", "home", m_emailText);
    return data;
}
