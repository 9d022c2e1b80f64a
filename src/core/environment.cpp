#include "core/environment.hpp"

#include <cstdlib>

#include "common/runtime_address.hpp"
#include "core/setup_step.hpp"
#include "core/url.hpp"

namespace brenvar {

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t code = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, code = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, code = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, code = lead & 0x07, minimum = 0x10000;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not Unicode text.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

std::optional<std::string> read_unicode_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

EnvReader web_url_variable_reader() {
  return [] { return read_unicode_env(kBackendUrlVariable); };
}

std::optional<std::string> choose_backend_url(
    const std::optional<std::string>& from_variable,
    const std::function<std::optional<std::string>()>& read_address_file) {
  auto usable_file = [&]() -> std::optional<std::string> {
    auto from_file = read_address_file();
    if (from_file && is_valid_utf8(*from_file) && is_absolute_web_url(*from_file)) return from_file;
    return std::nullopt;
  };
  if (!from_variable) return usable_file();
  // The backend at the variable's origin left its keyed address there. An
  // address without the key yields to it, and so does one with the key of an
  // earlier run of that backend: it restarted with a new key, and the old
  // one is refused.
  auto named = ParsedUrl::parse(*from_variable);
  if (!named || !is_absolute_web_url(*from_variable)) return from_variable;
  auto from_file = usable_file();
  auto published = from_file ? ParsedUrl::parse(*from_file) : std::nullopt;
  if (published && same_origin(*named, *published)) return from_file;
  return from_variable;
}

EnvReader backend_url_reader() {
  return [] {
    return choose_backend_url(read_unicode_env(kBackendUrlVariable), [] {
      return runtime_address::read(runtime_address::address_file(read_unicode_env));
    });
  };
}

}  // namespace brenvar
