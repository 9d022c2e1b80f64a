// The five commands the shell itself answers, apart from the platform's
// commands and their permission table.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/app_state.hpp"
#include "core/bridge_error.hpp"
#include "core/environment.hpp"

namespace brenvar {

using CommandResult = std::variant<nlohmann::json, BridgeError>;
using LinePrinter = std::function<void(const std::string&)>;

struct ShellCommandContext {
  const AppState& state;
  EnvReader backend_url;
  LinePrinter print_line;
};

bool is_shell_command(std::string_view name);

// nullopt when `name` is not exactly one of the five: the caller then treats
// it as a platform command or an unknown one.
std::optional<CommandResult> run_shell_command(std::string_view name, const nlohmann::json& args,
                                               const ShellCommandContext& context);

}  // namespace brenvar
