// fakeadb: stands in for adb where a test needs to see exactly what the program starts.
//
// Environment:
//   FAKEADB_RECORD        file to which each run appends its arguments: a line "argc N", then
//                         per argument a line "LENGTH:" followed by its bytes and a newline
//                         (unambiguous whatever the arguments hold)
//   FAKEADB_STDOUT        text to print on standard output
//   FAKEADB_STDERR        text to print on standard error
//   FAKEADB_STDOUT_FILE   file whose bytes (zero bytes included) go to standard output
//   FAKEADB_STDERR_FILE   file whose bytes go to standard error
//   FAKEADB_ORDER         "out-first" (default) or "err-first"
//   FAKEADB_DELAY_MS      pause between the two channels, so their order is observable
//   FAKEADB_EXIT          exit code (default 0)

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {
std::string fileBytes(const char *path)
{
    std::string bytes;
    if (FILE *file = std::fopen(path, "rb")) {
        char chunk[4096];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
            bytes.append(chunk, got);
        std::fclose(file);
    }
    return bytes;
}

std::string channelText(const char *textVariable, const char *fileVariable)
{
    if (const char *path = std::getenv(fileVariable))
        return fileBytes(path);
    const char *text = std::getenv(textVariable);
    return text ? std::string(text) : std::string();
}

void writeAll(int fd, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        done += size_t(written);
    }
}
} // namespace

int main(int argc, char *argv[])
{
    if (const char *recordPath = std::getenv("FAKEADB_RECORD")) {
        std::string record = "argc " + std::to_string(argc - 1) + "\n";
        for (int i = 1; i < argc; ++i)
            record += std::to_string(std::strlen(argv[i])) + ":" + argv[i] + "\n";
        if (FILE *file = std::fopen(recordPath, "ab")) {
            std::fwrite(record.data(), 1, record.size(), file);
            std::fclose(file);
        }
    }

    const std::string out = channelText("FAKEADB_STDOUT", "FAKEADB_STDOUT_FILE");
    const std::string err = channelText("FAKEADB_STDERR", "FAKEADB_STDERR_FILE");
    const char *order = std::getenv("FAKEADB_ORDER");
    const bool errFirst = order && std::strcmp(order, "err-first") == 0;
    const char *delay = std::getenv("FAKEADB_DELAY_MS");
    const int delayMs = delay ? std::atoi(delay) : 0;

    writeAll(errFirst ? STDERR_FILENO : STDOUT_FILENO, errFirst ? err : out);
    if (delayMs > 0)
        ::usleep(useconds_t(delayMs) * 1000);
    writeAll(errFirst ? STDOUT_FILENO : STDERR_FILENO, errFirst ? out : err);

    const char *exitCode = std::getenv("FAKEADB_EXIT");
    return exitCode ? std::atoi(exitCode) : 0;
}
