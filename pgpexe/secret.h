/*
 * Keeps a pass phrase of up to 1023 characters in place and zeroes the whole buffer on clear, on
 * being moved from and on destruction.
 */
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

// A passphrase in a fixed buffer that never reallocates, so no stray copy stays behind; wiped when done.
class Secret
{
public:
    static constexpr std::size_t Capacity = 1024;

    Secret() = default;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    Secret(Secret&& other) noexcept { *this = std::move(other); }
    Secret& operator=(Secret&& other) noexcept
    {
        if (this != &other) {
            clear();
            std::memcpy(m_text.data(), other.m_text.data(), other.m_size);
            m_size = other.m_size;
            other.clear();
        }
        return *this;
    }
    ~Secret() { clear(); }

    bool append(char c)
    {
        // The last byte is never filled: with 1023 characters stored, 1023 + 1 >= 1024 refuses the
        // next. As clear zeroes the whole buffer, a zero always follows the text.
        if (m_size + 1 >= Capacity)
            return false;
        m_text[m_size++] = c;
        return true;
    }
    bool assign(std::string_view text)
    {
        clear();
        for (char c : text) {
            // When the text is too long, its first 1023 characters stay stored, so false does not
            // mean empty.
            if (!append(c))
                return false;
        }
        return true;
    }
    void clear()
    {
        explicit_bzero(m_text.data(), m_text.size());
        m_size = 0;
    }
    bool equals(const Secret& other) const
    {
        return m_size == other.m_size && std::memcmp(m_text.data(), other.m_text.data(), m_size) == 0;
    }
    const char* data() const { return m_text.data(); }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

private:
    std::array<char, Capacity> m_text {};
    std::size_t m_size = 0;
};
