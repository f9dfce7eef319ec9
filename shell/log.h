#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "error.h"

namespace murra {

// About a megabyte a file: a week of a busy overlay's reloads and refusals,
// small enough to attach to a message.
inline constexpr std::uintmax_t k_log_file_cap = 1024 * 1024;

// The program's diagnostics: what the runtime and the windows did, what was
// refused, what failed. Never a secret: the shell holds none to write.
// Every line goes to standard error; once a platform opens a log file
// (Windows, where a GUI program's standard error goes nowhere) also to that
// file, behind the local time. Any thread.
void log_line(std::string_view line);
// log_line with printf formatting; the line feed is added.
void log_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Appends every later line to `path`, making its folder; the lines logged
// before (up to 64 of them, with their own times) come first. When a line would
// take the file past `cap` bytes, the file becomes rotated_log_path(path),
// replacing the one before, and a new file starts. Fails with the reason
// when the folder or the file cannot be made; lines then go to standard
// error only.
Result<> open_log_file(const std::filesystem::path& path, std::uintmax_t cap = k_log_file_cap);
// The older file of `path`: "murra-danmaku.log" keeps "murra-danmaku.1.log".
std::filesystem::path rotated_log_path(const std::filesystem::path& path);
// The file lines go to now, or nothing.
std::optional<std::filesystem::path> log_file_path();
// Stops writing to the file and forgets the lines kept for one; standard
// error goes on.
void close_log_file();

}  // namespace murra
