#pragma once

// What the accept loop does after each accept. When the process or the
// system has no descriptor left, every retry fails at once: trying again
// without a pause would spin a core until some connection closes.

#include <boost/system/error_code.hpp>
#include <chrono>

namespace brenvar::server {

class AcceptBackoff {
 public:
  static constexpr std::chrono::milliseconds kPause{100};

  struct Step {
    std::chrono::milliseconds delay{0};  // before the next accept
    bool log = false;                    // the first failure of a run of them
  };

  Step after(const boost::system::error_code& ec);

 private:
  bool exhausted_ = false;
};

}  // namespace brenvar::server
