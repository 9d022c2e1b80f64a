#pragma once

// The window's own folders hold what the page stored and what WebKit cached
// of the backend's answers: the user's alone, whatever the umask, and also
// when an older version left them open to other accounts.

#include <filesystem>

namespace brenvar {

// Creates `folder` (mode 0700) when missing and narrows it and everything
// under it that this user owns: folders to 0700, files to 0600. Links are
// neither followed nor changed. Returns false when the folder cannot be made.
bool make_private_tree(const std::filesystem::path& folder);

}  // namespace brenvar
