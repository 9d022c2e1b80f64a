#pragma once

// The lines an agent reads about the images of an answer: what each image
// was, and what was sent instead when it had to change.

#include <cstddef>
#include <string>
#include <vector>

namespace brenvar::server::image_notes {

// An attached image as its note names it.
struct Original {
  std::size_t number = 0;  // from 1, in the answer's order
  std::string name;        // from printable_name
  std::string type;
  std::size_t bytes = 0;
  int width = 0;
  int height = 0;
};

struct Sent {
  std::string type;
  std::size_t bytes = 0;
  int width = 0;
  int height = 0;
};

// Why an image was changed.
enum class Reason {
  result_limit,  // the tool result line had no more room
  size_limit,    // larger than the image size limit of the settings
  format,        // a kind agents do not take
};

struct Limits {
  std::size_t line_bytes = 0;
  std::size_t image_size_limit = 0;  // 0: none
};

// A file name as a short piece of one line: control characters blanked, at
// most 80 characters, cut on a character boundary; "image N" when empty.
std::string printable_name(const std::string& name, std::size_t number);
// A type the page gave, letters and "+-./" only.
std::string printable_type(const std::string& type);

std::string unchanged(const Original& image);
std::string changed(const Original& image, const Sent& sent, Reason reason, const Limits& limits);
// The longest note `changed` can give this image, whatever is sent: scaled
// pictures never have wider numbers than their original.
std::string widest(const Original& image, const Limits& limits);

// The user's text, a blank line, then one note a line.
std::string append(const std::string& text, const std::vector<std::string>& notes);

}  // namespace brenvar::server::image_notes
