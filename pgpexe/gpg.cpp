#include "gpg.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

std::string errorText(gpgme_error_t error)
{
    char buffer[256];
    gpgme_strerror_r(error, buffer, sizeof buffer);
    return buffer;
}

Context::~Context()
{
    if (m_ctx)
        gpgme_release(m_ctx);
}

bool Context::create(std::string* error)
{
    gpgme_error_t err = gpgme_new(&m_ctx);
    if (!err)
        err = gpgme_set_protocol(m_ctx, GPGME_PROTOCOL_OpenPGP);
    if (!err)
        err = gpgme_set_pinentry_mode(m_ctx, GPGME_PINENTRY_MODE_LOOPBACK);
    if (err) {
        *error = "Cannot start GnuPG: " + errorText(err) + ".";
        return false;
    }
    return true;
}

Data::~Data()
{
    if (m_data)
        gpgme_data_release(m_data);
}

bool Data::fromFd(int fd, std::string* error)
{
    if (gpgme_error_t err = gpgme_data_new_from_fd(&m_data, fd)) {
        *error = "Cannot prepare the data for GnuPG: " + errorText(err) + ".";
        return false;
    }
    return true;
}

bool Data::toFile(int fd, std::string* error)
{
    m_fd = fd;
    m_callbacks.write = &Data::writeOut;
    m_callbacks.seek = &Data::seekOut;
    if (gpgme_error_t err = gpgme_data_new_from_cbs(&m_data, &m_callbacks, this)) {
        *error = "Cannot prepare the data for GnuPG: " + errorText(err) + ".";
        return false;
    }
    return true;
}

ssize_t Data::writeOut(void* handle, const void* buffer, size_t size)
{
    constexpr off_t PushEvery = 8 << 20;
    auto* data = static_cast<Data*>(handle);
    const char* bytes = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < size) {
        ssize_t wrote = ::write(data->m_fd, bytes + done, size - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote < 0)
            return -1;
        done += static_cast<size_t>(wrote);
    }
    data->m_written += static_cast<off_t>(size);
    // The disk writes what came so far while gpg works on, instead of all of it at the final fsync.
    if (data->m_written - data->m_pushed >= PushEvery) {
        sync_file_range(data->m_fd, data->m_pushed, data->m_written - data->m_pushed, SYNC_FILE_RANGE_WRITE);
        data->m_pushed = data->m_written;
    }
    return static_cast<ssize_t>(size);
}

off_t Data::seekOut(void* handle, off_t offset, int whence)
{
    auto* data = static_cast<Data*>(handle);
    off_t at = lseek(data->m_fd, offset, whence);
    if (at >= 0)
        data->m_written = data->m_pushed = at;
    return at;
}

bool Data::inMemory(std::string* error)
{
    if (gpgme_error_t err = gpgme_data_new(&m_data)) {
        *error = "Cannot prepare the data for GnuPG: " + errorText(err) + ".";
        return false;
    }
    return true;
}

bool Data::rewind()
{
    return gpgme_data_seek(m_data, 0, SEEK_SET) == 0;
}

Key::~Key()
{
    if (m_key)
        gpgme_key_unref(m_key);
}

Key::Key(const Key& other)
    : m_key(other.m_key)
{
    if (m_key)
        gpgme_key_ref(m_key);
}

Key& Key::operator=(const Key& other)
{
    Key copy(other);
    std::swap(m_key, copy.m_key);
    return *this;
}

Key::Key(Key&& other) noexcept
    : m_key(std::exchange(other.m_key, nullptr))
{ }

Key& Key::operator=(Key&& other) noexcept
{
    std::swap(m_key, other.m_key);
    return *this;
}

Key keyByFingerprint(const Context& context, const char* fingerprint, bool secret)
{
    gpgme_key_t key = nullptr;
    if (!fingerprint || gpgme_get_key(context.get(), fingerprint, &key, secret ? 1 : 0))
        return {};
    return Key(key);
}
