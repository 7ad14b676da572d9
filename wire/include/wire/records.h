// The wire records of the data service: tns__str_config, tns__str_retrieve and
// tns__str_dw.
//
// Plain value types: assigning one copies every field. A fresh record holds
// empty strings, blobs and arrays, 0, false and the unset date and time
// (1900-01-01 00:00:00, platform::DateTime's default). Fields are declared in
// wire order; the SOAP codec (wire/soap_codec.h) writes and reads them
// in this order. Arrays are 0-based std::vectors here; array item 1 of the
// client is element 0.
//
// Null exists only where it has a meaning: `notcompress` (null counts as plain
// mode), the status `ii_return` of tns__str_dw (a null status is neither
// success nor failure; callers test it before its value) and the value fields
// of tns__str_retrieve that carry a retrieval argument (a null argument). docs/wire.md tells how each value travels.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/datetime.h"
#include "platform/text.h"

namespace wire {

// The database connection settings sent with every request but the server-date
// query. XML type str_config.
struct tns__str_config {
  std::string dbtype;
  std::string dbms;
  std::string pbver;
  std::string server;
  std::string database;
  std::string logid;
  std::string logpass;  // never logged, never put into an error text
  std::string dbparm;
  // Payload mode: false = compressed mode; true or null = plain mode.
  std::optional<bool> notcompress = false;

  // True for plain mode (notcompress true or null).
  bool plain_mode() const { return notcompress.value_or(true); }

  bool operator==(const tns__str_config&) const = default;
};

// One typed retrieval argument. XML type str_retrieve.
struct tns__str_retrieve {
  std::int16_t ai_kind = 0;
  std::string as_type;
  std::optional<platform::DateTime> ad_date = platform::DateTime{};
  std::optional<platform::DateTime> adt_datetime = platform::DateTime{};
  std::optional<std::string> as_string = std::string{};
  std::optional<double> adb_num = 0.0;
  platform::DateTime at_time;
  std::vector<platform::DateTime> ad_dates;
  std::vector<platform::DateTime> adt_datetimes;
  std::vector<std::string> as_strings;
  std::vector<double> adb_nums;
  std::vector<platform::DateTime> at_times;

  bool operator==(const tns__str_retrieve&) const = default;
};

// The in/out record of every record operation. XML type str_dw; 28 fields.
struct tns__str_dw {
  tns__str_config istr_config;                   // 1
  std::string is_syntax;                         // 2
  std::string is_sql;                            // 3
  std::string is_filter;                         // 4
  std::vector<tns__str_retrieve> istr_retrieve;  // 5
  std::optional<std::int32_t> ii_return = 0;     // 6: the status; null when the server wrote nil
  std::int32_t ii_sqlca_code = 0;                // 7
  std::string is_sqlca_err;                      // 8
  std::string is_return;                         // 9
  platform::blob ib_return;                      // 10
  std::vector<std::int32_t> ii_returns;          // 11
  std::vector<std::string> is_returns;           // 12
  std::vector<platform::blob> ib_returns;        // 13
  platform::blob ib_syntax;                      // 14
  std::int32_t il_syntaxlen = 0;                 // 15
  std::vector<std::string> is_syntaxs;           // 16
  std::vector<platform::blob> ib_syntaxs;        // 17
  std::vector<std::int32_t> il_syntaxlens;       // 18
  std::vector<platform::blob> ib_returns1;       // 19
  std::vector<platform::blob> ib_returns2;       // 20
  std::vector<platform::blob> ib_returns3;       // 21
  std::vector<platform::blob> ib_returns4;       // 22
  std::vector<std::int32_t> ii_returns1;         // 23
  std::vector<std::int32_t> ii_returns2;         // 24
  std::vector<std::int32_t> ii_returns3;         // 25
  std::vector<std::int32_t> ii_returns4;         // 26
  std::vector<std::int32_t> ii_returns5;         // 27
  // 28, answer of a save: per slot, what the database filled into the rows
  // it inserted (datawindow/saved.h); travels only when not empty.
  std::vector<platform::blob> ib_saveds;

  bool operator==(const tns__str_dw&) const = default;
};

}  // namespace wire
