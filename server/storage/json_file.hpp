#pragma once

// A JSON document kept in one file by older versions (the settings record and
// the session history before they moved into the database), read once to be
// imported. A file that cannot be read as a JSON object is moved aside under
// a timestamped name and reported, never silently dropped.

#include <filesystem>
#include <nlohmann/json.hpp>

namespace brenvar::server {

class JsonFile {
 public:
  explicit JsonFile(std::filesystem::path file);

  // The stored object, or `fallback` when there is none or it was corrupt.
  nlohmann::json load(const nlohmann::json& fallback) const;

  const std::filesystem::path& file() const { return file_; }

 private:
  void move_aside(const std::string& reason) const;

  std::filesystem::path file_;
};

}  // namespace brenvar::server
