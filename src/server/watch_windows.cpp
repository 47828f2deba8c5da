#include "server/watch.hpp"

namespace quillbox::server {

// No notifications here: the cache checks each file again once its time is up
// (file_cache.hpp).
std::unique_ptr<DirectoryWatch> DirectoryWatch::create() {
  return nullptr;
}

DirectoryWatch::~DirectoryWatch() = default;

std::optional<int> DirectoryWatch::add(const std::filesystem::path&) {
  return std::nullopt;
}

void DirectoryWatch::release(int) {}

bool DirectoryWatch::changed() {
  return true;
}

}  // namespace quillbox::server
