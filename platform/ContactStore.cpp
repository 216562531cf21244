/*
 * Hands out the contact store to use, an override if one is set and otherwise a new vCard folder
 * store on each call, and strips control characters from text.
 */
#include "platform/ContactStore.h"

#include "linux/ContactStoreVCardFolder.h"

#include <mutex>

namespace {
// Guards overridden, which is read and replaced under this lock.
std::mutex overrideMutex;
std::shared_ptr<ContactStore> overridden;
} // namespace

QString ContactStore::cleanText(const QString& text) {
    QString cleaned;
    cleaned.reserve(text.size());
    // Carriage returns go too: "a\r\nb" becomes "a\nb".
    for (const QChar c : text)
        if (c == QLatin1Char('\n') || c == QLatin1Char('\t') || c.category() != QChar::Other_Control)
            cleaned.append(c);
    return cleaned;
}

std::shared_ptr<ContactStore> ContactStore::current() {
    {
        std::lock_guard lock(overrideMutex);
        if (overridden)
            return overridden;
    }
    return std::make_shared<ContactStoreVCardFolder>();
}

void ContactStore::overrideCurrent(std::shared_ptr<ContactStore> store) {
    std::lock_guard lock(overrideMutex);
    overridden = std::move(store);
}

void ContactStore::resetOverride() {
    overrideCurrent(nullptr);
}
