/*
 * Sends GLib's structured log records and the program's own spdlog output through one shared
 * stderr sink. init_logging sets the default logger and the levels, then installs the GLib writer.
 * From then on each record is searched for its domain and message, handed to the logger of that
 * domain and dropped if that logger's level is higher.
 */
#include "main/logging.hpp"

#include <glib.h>
#include <spdlog/cfg/helpers.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace brenvar {

namespace {

spdlog::color_mode colour_from_env() {
  const char* style = std::getenv("BRENVAR_LOG_STYLE");
  if (style != nullptr && std::strcmp(style, "always") == 0) return spdlog::color_mode::always;
  if (style != nullptr && std::strcmp(style, "never") == 0) return spdlog::color_mode::never;
  return spdlog::color_mode::automatic;
}

spdlog::level::level_enum level_of(GLogLevelFlags flags) {
  // Tested first because a fatal record also carries its ordinary level bit: a warning made fatal
  // is logged as critical, not as warn.
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL)) return spdlog::level::critical;
  if (flags & G_LOG_LEVEL_CRITICAL) return spdlog::level::err;
  if (flags & G_LOG_LEVEL_WARNING) return spdlog::level::warn;
  if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return spdlog::level::info;
  return spdlog::level::debug;
}

spdlog::sink_ptr shared_sink() {
  static spdlog::sink_ptr sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(colour_from_env());
  return sink;
}

// One logger per GLib log domain ("Gtk", "GLib-GObject", "WebKit" ...), so
// the level filter can name them.
std::shared_ptr<spdlog::logger> logger_for(const char* domain) {
  static std::mutex guard;
  const std::string name = (domain && *domain) ? domain : "glib";
  std::lock_guard lock(guard);
  // Lookup and creation share one lock. Otherwise two threads with the first records of a domain
  // could both register its name, and spdlog throws on a duplicate.
  if (auto existing = spdlog::get(name)) return existing;
  auto created = std::make_shared<spdlog::logger>(name, shared_sink());
  spdlog::initialize_logger(created);  // picks up the level from BRENVAR_LOG
  return created;
}

GLogWriterOutput write_glib_record(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer) {
  const char* domain = nullptr;
  const char* message = nullptr;
  for (gsize i = 0; i < count; ++i) {
    // A negative length marks a NUL-terminated string; a field with an explicit length may lack
    // the terminator, so it is passed over.
    if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0 && fields[i].length < 0) {
      domain = static_cast<const char*>(fields[i].value);
    } else if (std::strcmp(fields[i].key, "MESSAGE") == 0 && fields[i].length < 0) {
      message = static_cast<const char*>(fields[i].value);
    }
  }
  auto logger = logger_for(domain);
  const auto level = level_of(flags);
  if (logger->should_log(level)) logger->log(level, "{}", message ? message : "");
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void init_logging() {
  static std::once_flag once;
  std::call_once(once, [] {
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("brenvar", shared_sink()));
    // Set before the filter is loaded: a filter such as "WebKit=debug" names no general level and
    // leaves the other loggers at err, while "info" replaces it.
    spdlog::set_level(spdlog::level::err);  // with BRENVAR_LOG unset: errors only
    if (const char* filter = std::getenv("BRENVAR_LOG"); filter != nullptr && *filter != '\0') {
      spdlog::cfg::helpers::load_levels(filter);
    }
    g_log_set_writer_func(write_glib_record, nullptr, nullptr);
  });
}

}  // namespace brenvar
