// The logging facility: spdlog, configured from BRENVAR_LOG (level filter,
// e.g. "info" or "warn,WebKit=debug"; unset means errors only) and
// BRENVAR_LOG_STYLE (auto, always or never colour). It carries the records
// of GLib, GTK and WebKit, and the shell's own few (domain "Brenvar").
#pragma once

namespace brenvar {

void init_logging();

}  // namespace brenvar
