#pragma once

#include <QByteArrayView>
#include <QStringView>

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

// A fixed set of ASCII tag names, asked about for every node of a page: found by the name's
// length and its first and last letters, then compared, without hashing the whole name.
// Case-sensitive, like the QSet<QString> it stands for.
class TagNames {
public:
    TagNames(std::initializer_list<const char*> names) {
        std::vector<std::string_view> sorted(names.begin(), names.end());
        std::stable_sort(sorted.begin(), sorted.end(), [](std::string_view a, std::string_view b) {
            return bucketOf(a.size(), char16_t(a.front()), char16_t(a.back())) <
                   bucketOf(b.size(), char16_t(b.front()), char16_t(b.back()));
        });
        m_names = std::move(sorted);
        size_t at = 0;
        for (size_t b = 0; b < buckets; ++b) {
            m_start[b] = uint16_t(at);
            while (at < m_names.size() &&
                   bucketOf(m_names[at].size(), char16_t(m_names[at].front()), char16_t(m_names[at].back())) == b)
                ++at;
        }
        m_start[buckets] = uint16_t(at);
    }

    bool contains(QStringView name) const {
        if (name.isEmpty())
            return false;
        const size_t b = bucketOf(size_t(name.size()), name.front().unicode(), name.back().unicode());
        for (size_t k = m_start[b]; k < m_start[b + 1]; ++k) {
            if (QLatin1StringView(m_names[k].data(), qsizetype(m_names[k].size())) == name)
                return true;
        }
        return false;
    }

    bool contains(QByteArrayView name) const {
        if (name.isEmpty())
            return false;
        const size_t b = bucketOf(size_t(name.size()), uchar(name.front()), uchar(name.back()));
        for (size_t k = m_start[b]; k < m_start[b + 1]; ++k) {
            if (QByteArrayView(m_names[k].data(), qsizetype(m_names[k].size())) == name)
                return true;
        }
        return false;
    }

private:
    static constexpr size_t buckets = 256;
    static size_t bucketOf(size_t length, char16_t first, char16_t last) {
        return (length * 37 + first * 7 + last) % buckets;
    }

    std::vector<std::string_view> m_names; // by bucket
    std::array<uint16_t, buckets + 1> m_start{};
};
