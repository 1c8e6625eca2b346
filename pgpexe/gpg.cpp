#include "gpg.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace {

// GpgME copies every byte between gpg and us through pipes. With its 4 KiB reads and the kernel's 64 KiB pipes a
// 100 MiB file takes some 10,000 switches between the two processes, a tenth more time than gpg alone needs; 1 MiB
// at a time (the most GpgME and an unprivileged pipe take) brings that down to a few per cent. The memory stays
// constant: two buffers and the pipes' capacity.
constexpr int IoChunk = 1 << 20;

// Only a matter of speed: a GpgME that does not know the flag copies in its own pieces.
void setIoChunk(gpgme_data_t data)
{
    (void)gpgme_data_set_flag(data, "io-buffer-size", std::to_string(IoChunk).c_str());
}

// The descriptors of the pipes this process holds.
std::set<int> pipeDescriptors()
{
    std::set<int> pipes;
    DIR* directory = opendir("/proc/self/fd");
    if (!directory)
        return pipes;
    const int own = dirfd(directory);
    while (dirent* entry = readdir(directory)) {
        char* end = nullptr;
        long fd = std::strtol(entry->d_name, &end, 10);
        struct stat info
        { };
        if (*end == '\0' && end != entry->d_name && fd != own && fstat(static_cast<int>(fd), &info) == 0
            && S_ISFIFO(info.st_mode))
            pipes.insert(static_cast<int>(fd));
    }
    closedir(directory);
    return pipes;
}

} // namespace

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
    setIoChunk(m_data);
    return true;
}

bool Data::toFile(int fd, std::string* error)
{
    m_fd = fd;
    m_callbacks.write = &Data::writeOut;
    m_callbacks.seek = &Data::seekOut;
    // The pipes GpgME makes for the operation are those that are not there yet; they are widened at the first output.
    m_pipesBefore = pipeDescriptors();
    m_widened = false;
    if (gpgme_error_t err = gpgme_data_new_from_cbs(&m_data, &m_callbacks, this)) {
        *error = "Cannot prepare the data for GnuPG: " + errorText(err) + ".";
        return false;
    }
    setIoChunk(m_data);
    return true;
}

ssize_t Data::writeOut(void* handle, const void* buffer, size_t size)
{
    constexpr off_t PushEvery = 8 << 20;
    auto* data = static_cast<Data*>(handle);
    if (!data->m_widened) {
        data->m_widened = true;
        for (int pipe : pipeDescriptors()) {
            // Where the kernel refuses (a lower limit, the user's pipe quota spent) the pipe just stays as it was.
            if (!data->m_pipesBefore.contains(pipe))
                fcntl(pipe, F_SETPIPE_SZ, IoChunk);
        }
    }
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
