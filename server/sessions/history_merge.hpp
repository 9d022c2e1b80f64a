#pragma once

// How a session record that arrives meets the one already kept under its
// session_id. Pure: the history store applies these inside its transactions.
//
// Every stored record carries the `revision` of the write that stored it
// last, and the service hands it out with the record. A page sends back the
// whole list it holds, so a record from a page is one of three things:
//  - a copy of the stored record as it stands (same revision): the page's
//    edit of the newest state (it cleared the user messages), so it wins;
//  - a copy of an older state (a lower revision): the stored record is newer
//    and stays; a copy whose row is gone was cleared or expired and stays gone;
//  - a record the page built itself (no revision: a session it completed, or
//    a snapshot of the current one): merged with the stored one, the record
//    further along (an ended session over one in progress, the stored one when
//    both are alike) giving the fields, and the user messages of both kept.
// The service's own record of a session that ended always wins, with the
// user messages of both kept.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

#include "storage/stored_session.hpp"

namespace brenvar::server {

// The record to store for a page's `incoming`, or nothing when the stored
// state (or its absence) is to stay. The result has no revision field.
std::optional<nlohmann::json> merge_page_session(const StoredSession* stored,
                                                 const nlohmann::json& incoming);

// The record to store for a session the service ended.
nlohmann::json merge_service_session(const StoredSession* stored, nlohmann::json incoming);

// The messages of `existing`, then those of `added` that are not the same
// record as one already there, ordered by timestamp (stable). Two different
// messages of the same second are both kept.
nlohmann::json merge_user_messages(const nlohmann::json& existing, const nlohmann::json& added);

}  // namespace brenvar::server
