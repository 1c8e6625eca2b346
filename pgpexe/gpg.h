#pragma once

#include <gpgme.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

std::string errorText(gpgme_error_t error);

// Readies GpgME for the OpenPGP engine alone: gpg is taken from PATH and asked for its version once, instead of
// GpgME's asking gpgconf for every component's place and then each of them for its version (five programs before
// the first operation). That one run of gpg goes on beside the command's first steps; the first context waits for it.
void startEngine();
// Whether gpg was found and is new enough; waits for the run that asks it.
bool engineUsable();
inline constexpr const char* EngineMissing = "GnuPG cannot be used: its engine is missing or too old.";
// GnuPG's home as gpg takes it: GNUPGHOME, else ~/.gnupg; absolute.
std::string gnupgHome();
bool isDefaultGnupgHome();
// A program of GnuPG's beside the gpg in use (gpgconf), else the one on PATH.
std::string gnupgTool(const char* name);
// Runs a program with the given arguments and no shell; its standard output in *out where given, its messages to
// standard error unless `quiet`. The exit status, -1 when it could not be run.
int runTool(const std::vector<std::string>& argv, std::string* out, bool quiet = false);

class Context
{
public:
    Context() = default;
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    bool create(std::string* error); // OpenPGP, loopback pinentry
    gpgme_ctx_t get() const { return m_ctx; }

private:
    gpgme_ctx_t m_ctx = nullptr;
};

class Data
{
public:
    Data() = default;
    ~Data();
    Data(const Data&) = delete;
    Data& operator=(const Data&) = delete;

    // Input read from the descriptor, which stays ours, in pieces that the pipe to gpg takes whole.
    bool fromFd(int fd, std::string* error);
    // An output file that is pushed to the disk as it grows, so that making it durable at the end costs little.
    bool toFile(int fd, std::string* error);
    bool inMemory(std::string* error);
    gpgme_data_t get() const { return m_data; }
    gpgme_data_t release() { return std::exchange(m_data, nullptr); }
    bool rewind();

private:
    static ssize_t readIn(void* handle, void* buffer, size_t size);
    static ssize_t writeOut(void* handle, const void* buffer, size_t size);
    static off_t seekOut(void* handle, off_t offset, int whence);
    std::size_t room(std::size_t wanted); // what the pipes to gpg take now, at most `wanted`

    gpgme_data_t m_data = nullptr;
    gpgme_data_cbs m_callbacks {};
    int m_fd = -1;
    off_t m_written = 0;
    off_t m_pushed = 0;
    std::set<int> m_pipesBefore; // the caller's own, left alone
    bool m_widened = false;
    std::vector<std::pair<int, int>> m_feeds; // the pipes to gpg and their capacity, found at the first piece
};

// A counted reference to a key; copies share the key.
class Key
{
public:
    Key() = default;
    explicit Key(gpgme_key_t adopted)
        : m_key(adopted)
    { }
    ~Key();
    Key(const Key& other);
    Key& operator=(const Key& other);
    Key(Key&& other) noexcept;
    Key& operator=(Key&& other) noexcept;

    gpgme_key_t get() const { return m_key; }
    gpgme_key_t operator->() const { return m_key; }
    explicit operator bool() const { return m_key != nullptr; }

private:
    gpgme_key_t m_key = nullptr;
};

Key keyByFingerprint(const Context& context, const char* fingerprint, bool secret);
