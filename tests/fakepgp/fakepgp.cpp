// A stand-in for PGP.EXE in tests. It records each run as one JSON line in FAKEPGP.LOG beside itself and
// behaves as the rules in FAKEPGP.TXT beside itself say (see fakepgpdir.h).

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Returns the text as a quoted JSON string. Bytes of 0x80 and above pass through unchanged, so
// UTF-8 input stays UTF-8 in the log; the loop variable is unsigned so that they do not compare as
// less than 0x20.
std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    for (const unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                out += buffer;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string jsonArray(const std::vector<std::string>& items)
{
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i)
        out += (i ? "," : "") + jsonString(items[i]);
    return out + "]";
}

// A backslash before n or t gives a newline or a tab; before any other character it gives that
// character, so a doubled backslash yields one. A single backslash at the very end is kept.
std::string unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        out += next == 'n' ? '\n' : next == 't' ? '\t' : next;
    }
    return out;
}

// The directory of argv[0] made absolute: tests copy this program, so /proc/self/exe may point elsewhere.
std::string ownDirectory(const char* argv0)
{
    std::string path = argv0 ? argv0 : "";
    // A bare name, as from a PATH lookup, holds no directory, so the link to the running program
    // is used instead. readlink adds no terminator, hence the explicit length.
    if (path.find('/') == std::string::npos) {
        char buffer[4096];
        const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        path = length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string("./fakepgp");
    }
    if (path[0] != '/') {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd))
            path = std::string(cwd) + "/" + path;
    }
    // "/tmp/x/PGP.EXE" gives "/tmp/x" without the final slash, which main puts back before each
    // file name.
    return path.substr(0, path.rfind('/'));
}

std::string currentDirectory()
{
    char cwd[4096];
    return ::getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string();
}

// Splits the kernel's view of the command line at its NUL bytes. Each NUL ends one part, even an
// empty one, so empty arguments are kept in their places.
std::vector<std::string> commandLine()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> parts;
    std::string part;
    for (const char c : all) {
        if (c == '\0') {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty())
        parts.push_back(part);
    return parts;
}

// Returns nothing when PGPPASSFD is unset, which the log shows as null, but an empty string when
// the descriptor gives an empty line or ends at once. Reading one byte at a time leaves whatever
// follows the newline in the descriptor.
std::optional<std::string> readPassphrase()
{
    const char* fdText = std::getenv("PGPPASSFD");
    if (!fdText)
        return std::nullopt;
    const int fd = std::atoi(fdText);
    std::string passphrase;
    char c;
    for (;;) {
        const ssize_t got = ::read(fd, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || c == '\n')
            break;
        passphrase += c;
    }
    return passphrase;
}

// A dot counts only after the last slash: "dir/msg.txt" with ".asc" gives "dir/msg.asc", while
// "a.b/msg" has no extension and gives "a.b/msg.asc".
std::string extensionReplaced(const std::string& name, const std::string& extension)
{
    const size_t slash = name.rfind('/');
    const size_t dot = name.rfind('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExtension ? name.substr(0, dot) : name) + extension;
}

// The name PGP would write its output to for these arguments; empty when there is no input.
std::string outputName(const std::vector<std::string>& args)
{
    std::string option;
    std::string input;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // The word after -u or -z is its value; skipping it keeps a user ID or pass phrase from
        // being taken for the input file.
        if (arg == "-u" || arg == "-z") {
            ++i;
        } else if (!arg.empty() && arg[0] == '-') {
            // Only the first option decides the extension; words starting with '+' are passed over
            // below.
            if (option.empty())
                option = arg;
        } else if (!arg.empty() && arg[0] == '+') {
        } else if (input.empty()) {
            input = arg;
        }
    }
    if (input.empty())
        return {};
    if (option == "-sta" || option == "-staw" || option == "-es" || option == "-esw")
        return extensionReplaced(input, ".asc");
    // "msg.pgp" gives "msg"; a plain "msg" has no extension to drop and becomes "msg.out".
    const std::string plain = extensionReplaced(input, "");
    return plain == input ? input + ".out" : plain; // never the input itself
}

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Talks to the controlling terminal even when stdin and stdout are redirected, and falls back to
// those two when there is no terminal. End of input ends the answer like a newline does.
std::string ask(const std::string& question)
{
    FILE* tty = std::fopen("/dev/tty", "r+");
    FILE* in = tty ? tty : stdin;
    FILE* out = tty ? tty : stdout;
    std::fputs(question.c_str(), out);
    // The question has no newline to push it out, and a stream opened for both directions must be
    // flushed between writing and reading.
    std::fflush(out);
    std::string answer;
    for (int c = std::fgetc(in); c != EOF && c != '\n'; c = std::fgetc(in))
        answer += static_cast<char>(c);
    if (!answer.empty() && answer.back() == '\r')
        answer.pop_back();
    if (tty)
        std::fclose(tty);
    return answer;
}

// One block of the rules file. The text in when is looked at only if always is false.
struct Rule
{
    bool always = false;
    std::string when;
    std::vector<std::string> actions;
};

// Keeps the rules in file order, since the first match wins in main. Action lines before the first
// header belong to no rule and are dropped; a file that cannot be opened gives no rules.
std::vector<Rule> readRules(const std::string& path)
{
    std::vector<Rule> rules;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        if (line == "always") {
            rules.push_back({true, {}, {}});
        } else if (line.rfind("when ", 0) == 0) {
            rules.push_back({false, line.substr(5), {}});
        } else if (!rules.empty()) {
            rules.back().actions.push_back(line);
        }
    }
    return rules;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string directory = ownDirectory(argv[0]);
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::string joined;
    for (const std::string& arg : args)
        joined += (joined.empty() ? "" : " ") + arg;

    // Read before any action runs, whichever rule matches, so this waits until the writer sends a
    // newline or closes its end.
    const std::optional<std::string> passphrase = readPassphrase();
    std::vector<std::string> answers;
    int exitCode = 0;

    // The search runs over the joined arguments, so a rule's text may span several of them: "-e
    // msg" matches the arguments "-e" and "msg.txt".
    for (const Rule& rule : readRules(directory + "/FAKEPGP.TXT")) {
        if (!rule.always && joined.find(rule.when) == std::string::npos)
            continue;
        for (const std::string& action : rule.actions) {
            // Without a blank the whole line is the verb and the rest is empty. An unknown verb
            // does nothing.
            const size_t blank = action.find(' ');
            const std::string verb = action.substr(0, blank);
            const std::string rest = blank == std::string::npos ? std::string() : action.substr(blank + 1);
            if (verb == "stdout") {
                // Flushed at once, so that the text is out before a following ask or sleep holds
                // the run up.
                std::cout << unescape(rest) << std::flush;
            } else if (verb == "output") {
                const std::string name = outputName(args);
                if (!name.empty())
                    writeFile(name, unescape(rest));
            } else if (verb == "write") {
                // The path ends at the first blank, so it cannot hold one itself; the text after
                // it may.
                const size_t split = rest.find(' ');
                writeFile(rest.substr(0, split), split == std::string::npos ? "" : unescape(rest.substr(split + 1)));
            } else if (verb == "ask") {
                answers.push_back(ask(unescape(rest)));
            } else if (verb == "sleep") {
                const long ms = std::atol(rest.c_str());
                // 1500 ms becomes 1 s and 500000000 ns. When a signal interrupts the sleep,
                // nanosleep stores the time left in pause and the loop goes on with that.
                timespec pause {ms / 1000, (ms % 1000) * 1000000L};
                while (::nanosleep(&pause, &pause) < 0 && errno == EINTR) { }
            } else if (verb == "exit") {
                // Leaves only the loop over the actions; the run is still logged below.
                exitCode = std::atoi(rest.c_str());
                break;
            }
        }
        break;
    }

    // Built after the actions, since it holds their answers and exit code. A run that is killed
    // while asking or sleeping therefore leaves no line.
    std::string record = "{\"args\":" + jsonArray(args) + ",\"cwd\":" + jsonString(currentDirectory())
        + ",\"passphrase\":" + (passphrase ? jsonString(*passphrase) : std::string("null"))
        + ",\"cmdline\":" + jsonArray(commandLine()) + ",\"answers\":" + jsonArray(answers)
        + ",\"exit\":" + std::to_string(exitCode) + "}\n";
    // One write of the whole line with O_APPEND, so that runs side by side never mix their lines.
    const int log = ::open((directory + "/FAKEPGP.LOG").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log >= 0) {
        const ssize_t written = ::write(log, record.data(), record.size());
        (void)written;
        ::close(log);
    }
    return exitCode;
}
