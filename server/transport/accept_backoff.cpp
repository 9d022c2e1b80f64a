#include "transport/accept_backoff.hpp"

#include <boost/asio/error.hpp>

namespace brenvar::server {

AcceptBackoff::Step AcceptBackoff::after(const boost::system::error_code& ec) {
  const bool out_of_descriptors =
      ec == boost::asio::error::no_descriptors ||  // EMFILE: this process
      ec == boost::system::errc::too_many_files_open_in_system;  // ENFILE
  if (!out_of_descriptors) {
    // A connection got through (or failed for its own reasons): the next
    // exhaustion is news again.
    if (!ec) exhausted_ = false;
    return {};
  }
  const bool first = !exhausted_;
  exhausted_ = true;
  return {kPause, first};
}

}  // namespace brenvar::server
