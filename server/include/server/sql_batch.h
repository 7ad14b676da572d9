// Cutting a dynamic SQL text into the items that run one after the other.
//
// The client joins the items of a batch with CR LF, while one statement may
// itself span several lines. A line break ends an item when the text before
// it is complete (ends with ";", or its last statement parses) and the next
// line cannot continue it (joined, the last statement no longer parses). An
// item may hold several statements separated by ";".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "server/db.h"

namespace server {

Status split_batch(Session& session, std::string_view text, std::size_t max_lines, std::vector<std::string>& items);

}  // namespace server
