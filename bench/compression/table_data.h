// Generated table data for the compression benchmark.
//
// Rows of a log table as the client sends them (id, time stamp, user, host,
// module, level and a message in English or Chinese), tab-separated, from a
// fixed seed: the same bytes on every run.
#pragma once

#include <cstddef>

#include "platform/text.h"

platform::blob make_table_data(std::size_t size);
