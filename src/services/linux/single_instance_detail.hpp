// The parts of the single-instance guard that tests reach directly.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "services/linux/single_instance.hpp"

namespace quillbox::linux_services::detail {

inline constexpr std::size_t max_message_size = 64 * 1024;

struct ChannelPaths {
  std::filesystem::path lock;
  std::filesystem::path socket;
};

// <runtime_dir>/<name>.lock and .sock, where <name> is the identifier when it is a safe file
// name and the socket path fits in sun_path, else a hash of it.
std::expected<ChannelPaths, std::string> channel_paths(const std::string& identifier,
                                                       const std::filesystem::path& runtime_dir);

// Creates `dir` (0700) when missing; refuses a folder that is a symlink, not ours, or open to
// group or others.
std::expected<void, std::string> prepare_runtime_dir(const std::filesystem::path& dir);

// {"args":[...],"cwd":"..."}
std::string encode_message(const SecondStart& start);
// nullopt unless `text` is an object with a string array "args" and a string "cwd".
std::optional<SecondStart> decode_message(std::string_view text);

// The user id of the process at the other end of a connected Unix socket.
std::optional<uid_t> peer_uid(int fd);

}  // namespace quillbox::linux_services::detail
