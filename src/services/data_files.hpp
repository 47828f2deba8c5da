// Small records of the application's own in its data folder (where its web data lives too),
// by plain file name: the same on every platform.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "shell/services.hpp"

namespace quillbox::services {

// The application's data folder: data_home()/<identifier>.
std::filesystem::path application_data_folder(std::string_view identifier);

// The text of the record `name`, nullopt when there is none. Only a plain file name is taken.
std::expected<std::optional<std::string>, std::string> read_data_file(std::string_view identifier,
                                                                      std::string_view name);
// Replaces the record `name` with `text`; a reader sees the old text or the new, never a mix.
std::expected<void, std::string> write_data_file(std::string_view identifier, std::string_view name,
                                                 std::string_view text);

// The data folder of the application `identifier`, as the policies are handed it.
class DataFiles final : public shell::DataFolder {
 public:
  explicit DataFiles(std::string identifier) : identifier_(std::move(identifier)) {}
  shell::Result<std::optional<std::string>> read(std::string_view name) override {
    return read_data_file(identifier_, name);
  }
  shell::Result<> write(std::string_view name, std::string_view text) override {
    return write_data_file(identifier_, name, text);
  }

 private:
  std::string identifier_;
};

}  // namespace quillbox::services
