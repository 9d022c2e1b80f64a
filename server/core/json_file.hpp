#pragma once

// One JSON document kept in one file. Saves are atomic (temporary file,
// flush, rename), so a crash leaves the old or the new document, never half
// of one. A file that cannot be read as a JSON object is moved aside under a
// timestamped name and reported once, never silently overwritten.

#include <filesystem>
#include <nlohmann/json.hpp>

namespace brenvar::server {

class JsonFile {
 public:
  explicit JsonFile(std::filesystem::path file);

  // The stored object, or `fallback` when there is none or it was corrupt.
  nlohmann::json load(const nlohmann::json& fallback) const;

  // Throws std::runtime_error with a text fit for the user on failure.
  void save(const nlohmann::json& document) const;

  const std::filesystem::path& file() const { return file_; }

 private:
  void move_aside(const std::string& reason) const;

  std::filesystem::path file_;
};

}  // namespace brenvar::server
