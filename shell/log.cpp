#include "log.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace murra {
namespace {

// Lines from before a file was opened (the runtime search at start) are
// kept, up to this many, and written first when it opens.
constexpr std::size_t k_early_lines = 64;

struct LogFile {
    std::mutex mutex;
    std::vector<std::string> early;
    std::optional<std::filesystem::path> path;
    std::ofstream stream;
    std::uintmax_t size = 0;
    std::uintmax_t cap = k_log_file_cap;
};

LogFile& log_file() {
    static LogFile instance;
    return instance;
}

// "2026-12-17 15:05:55.123 ", local time: what the user's clock said when
// they saw the overlay go wrong.
std::string time_stamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    char text[32];
    const std::size_t length = std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(text + length, sizeof(text) - length, ".%03d ", static_cast<int>(millis));
    return text;
}

// UTF-8 whatever the platform's own path encoding.
std::string text_of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

void open_stream(LogFile& file) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(*file.path, error);
    file.size = error ? 0 : size;
    file.stream.open(*file.path, std::ios::binary | std::ios::app);
}

// The mutex is held.
void rotate(LogFile& file) {
    file.stream.close();
    const std::filesystem::path older = rotated_log_path(*file.path);
    std::error_code error;
    std::filesystem::remove(older, error);
    std::filesystem::rename(*file.path, older, error);
    // A file that cannot be moved aside is started afresh rather than grown
    // without end.
    if (error) std::filesystem::remove(*file.path, error);
    open_stream(file);
}

// The mutex is held.
void append(LogFile& file, const std::string& entry) {
    if (file.size > 0 && file.size + entry.size() > file.cap) rotate(file);
    if (!file.stream.is_open()) return;
    file.stream.write(entry.data(), static_cast<std::streamsize>(entry.size()));
    // Flushed line by line: the process may end at any moment (exit_now).
    file.stream.flush();
    file.size += entry.size();
}

}  // namespace

void log_line(std::string_view line) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    LogFile& file = log_file();
    std::lock_guard lock(file.mutex);
    std::string entry = time_stamp() + std::string(line) + "\r\n";
    if (!file.path) {
        if (file.early.size() < k_early_lines) file.early.push_back(std::move(entry));
        return;
    }
    append(file, entry);
}

void log_printf(const char* format, ...) {
    char buffer[1024];
    std::va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(buffer, sizeof(buffer), format, arguments);
    va_end(arguments);
    if (length < 0) return;
    if (static_cast<std::size_t>(length) < sizeof(buffer)) {
        log_line(std::string_view(buffer, static_cast<std::size_t>(length)));
        return;
    }
    std::string whole(static_cast<std::size_t>(length) + 1, '\0');
    va_start(arguments, format);
    std::vsnprintf(whole.data(), whole.size(), format, arguments);
    va_end(arguments);
    whole.pop_back();
    log_line(whole);
}

Result<> open_log_file(const std::filesystem::path& path, std::uintmax_t cap) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) {
        return fail("cannot make the log folder " + text_of(path.parent_path()) + ": " +
                    error.message());
    }
    LogFile& file = log_file();
    std::lock_guard lock(file.mutex);
    file.stream.close();
    file.path = path;
    file.cap = cap;
    open_stream(file);
    if (!file.stream.is_open()) {
        file.path.reset();
        return fail("cannot open the log file " + text_of(path));
    }
    for (const std::string& entry : std::exchange(file.early, {}))
        append(file, entry);
    return {};
}

std::filesystem::path rotated_log_path(const std::filesystem::path& path) {
    std::filesystem::path name = path.stem();
    name += ".1";
    name += path.extension();
    return path.parent_path() / name;
}

std::optional<std::filesystem::path> log_file_path() {
    LogFile& file = log_file();
    std::lock_guard lock(file.mutex);
    return file.path;
}

void close_log_file() {
    LogFile& file = log_file();
    std::lock_guard lock(file.mutex);
    file.stream.close();
    file.path.reset();
    file.early.clear();
}

}  // namespace murra
