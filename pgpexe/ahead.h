#pragma once

#include <optional>
#include <thread>
#include <utility>

// A value worked out on a thread of its own while the run goes on: a run of gpg whose answer is needed a few steps
// later. Whoever needs it waits for it then. A run that ends first waits for the thread, so nothing it uses is gone
// under it.
template <typename T> class Ahead
{
public:
    Ahead() = default;
    ~Ahead()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    Ahead(const Ahead&) = delete;
    Ahead& operator=(const Ahead&) = delete;

    // Nothing when one was started and not taken yet.
    template <typename Work> void start(Work work)
    {
        if (!m_thread.joinable() && !m_value)
            m_thread = std::thread([this, work] { m_value = work(); });
    }
    // The value, waited for; null when none was started or it was taken.
    T* wait()
    {
        if (m_thread.joinable())
            m_thread.join();
        return m_value ? &*m_value : nullptr;
    }
    // The value, waited for and handed over, so that the next one is worked out anew.
    std::optional<T> take()
    {
        wait();
        return std::exchange(m_value, std::nullopt);
    }

private:
    std::thread m_thread;
    std::optional<T> m_value;
};
