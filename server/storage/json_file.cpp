/*
 * Loads one JSON file; when its text is not a JSON object, renames the file out of the way, logs
 * why and hands back the caller's fallback.
 */
#include "storage/json_file.hpp"

#include <spdlog/spdlog.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "parsing/bounded_json.hpp"

namespace brenvar::server {
namespace fs = std::filesystem;
namespace {

std::string utc_stamp() {
  auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

}  // namespace

JsonFile::JsonFile(fs::path file) : file_(std::move(file)) {}

nlohmann::json JsonFile::load(const nlohmann::json& fallback) const {
  std::ifstream in(file_, std::ios::binary);
  // A file that cannot be opened gives the fallback with no log line and stays where it is.
  if (!in) return fallback;
  std::stringstream text;
  text << in.rdbuf();
  std::string error;
  auto document = parse_json(text.str(), &error);
  if (!document || !document->is_object()) {
    move_aside(document ? "not a JSON object" : "not valid JSON (" + error + ")");
    return fallback;
  }
  return std::move(*document);
}

void JsonFile::move_aside(const std::string& reason) const {
  fs::path aside = file_;
  // The suffix goes on the whole name, so the renamed settings.json still starts with
  // settings.json and stays in the same folder.
  aside += ".corrupt-" + utc_stamp();
  std::error_code ec;
  fs::rename(file_, aside, ec);
  if (ec)
    spdlog::error("{} is {} and could not be moved aside ({}); using defaults", file_.string(),
                  reason, ec.message());
  else
    spdlog::warn("{} was {}; kept it as {} and started from defaults", file_.string(), reason,
                 aside.string());
}

}  // namespace brenvar::server
