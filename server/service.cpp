/*
 * Carries a decoded request to its answer: handle() runs the operation through run_operation() and
 * encodes the same record, now overwritten with the outcome. The operations open their session
 * with open_database(), build SQL from the record's fields, and check the prepared statement
 * before its first step. Two shares of the common memory budget travel in the RequestContext. The
 * one for inflating the request is taken once the login has passed and ends with the operation;
 * the one for the answer grows as rows are read and lasts until the envelope is encoded, or longer
 * when the caller takes it over.
 */
#include "server/service.h"

#include <malloc.h>

#include <algorithm>
#include <cctype>

#include "answer.h"
#include "platform/text.h"
#include "server/payload.h"
#include "server/postgres_db.h"
#include "sqlite_db.h"

using wire::tns__str_config;
using wire::tns__str_dw;

namespace server {
namespace {

bool is_blank(const std::string& s) { return platform::trim(s).empty(); }

// The answer carries what the client reads; the request's bulk and its
// password do not travel back.
void clear_request_fields(tns__str_dw& rec) {
  rec.istr_config.logpass.clear();
  rec.is_syntax.clear();
  rec.ib_syntax.clear();
  rec.il_syntaxlen = 0;
  rec.is_syntaxs.clear();
  rec.ib_syntaxs.clear();
  rec.il_syntaxlens.clear();
  rec.ib_returns1.clear();
  rec.ib_returns2.clear();
  rec.ib_returns3.clear();
  rec.ib_returns4.clear();
  rec.ii_returns1.clear();
  rec.ii_returns2.clear();
  rec.ii_returns3.clear();
  rec.ii_returns4.clear();
  rec.istr_retrieve.clear();
}

// An answer of n bytes is held about this often at once: the rows or the
// value being read, the answer record's payload and the encoded envelope.
constexpr std::size_t kAnswerCopies = 3;
// The answer's share grows in steps of at least this.
constexpr std::size_t kAnswerStep = 1u << 20;
// Requests and answers above this leave their freed memory to be given back.
constexpr std::size_t kTrimBytes = 8u << 20;

LoginPolicy login_policy(const Limits& l) {
  return {l.max_password_iterations, l.login_free_failures, std::chrono::milliseconds(l.login_max_delay_ms)};
}

// A declared length counts three bytes for each unit, up to max_syntax_bytes; zero or less counts
// nothing. A length of 1000 gives 3000. The cast comes before the multiplication so that the
// product is not computed in 32 bits.
std::size_t declared_syntax_bytes(std::int32_t len, const Limits& l) {
  return len <= 0 ? 0 : std::min(static_cast<std::size_t>(len) * 3, l.max_syntax_bytes);
}

// What answers and payloads leave free for request bodies: a few bodies'
// first steps, at most an eighth of the budget.
std::size_t intake_reserve(std::size_t budget) { return std::min<std::size_t>(budget / 8, 4u << 20); }

}  // namespace

// Takes a condition with or without its keyword: "id = 1" becomes " WHERE id = 1", and "where id =
// 1" only gets the leading space that lets callers append it straight to the table name. A blank
// condition gives no clause, so the statement then covers the whole table.
std::string where_clause(const std::string& condition) {
  std::string c = platform::trim(condition);
  if (c.empty()) return "";
  // White space must follow the five letters, or a column such as whereabouts would be taken for
  // the keyword.
  if (c.size() > 5 && platform::iequals(std::string_view(c).substr(0, 5), "where") &&
      std::isspace(static_cast<unsigned char>(c[5]))) {
    return " " + c;
  }
  return " WHERE " + c;
}

DataService::DataService(const ServerSettings& settings)
    : settings_(settings),
      memory_(settings.limits.memory_budget_bytes, intake_reserve(settings.limits.memory_budget_bytes)),
      accounts_(settings.accounts, login_policy(settings.limits)),
      sqlite_(std::make_unique<SqliteBackend>(
          settings.data_dir, settings.limits.busy_timeout_ms,
          std::max(settings.limits.max_answer_bytes, settings.limits.max_payload_bytes))),
      postgres_(std::make_unique<PostgresBackend>(
          settings.postgres_servers,
          PgPoolOptions{settings.limits.request_timeout_ms,
                        std::chrono::milliseconds(settings.limits.postgres_idle_timeout_ms)})) {
  // The outcome is kept and not acted on here, so a failed load does not stop the service from
  // being built.
  objects_status_ = objects_.load_folder(settings.data_dir / "objects");
}

// The envelope outlives this call. A caller that passes answer_share receives the answer's share
// of the budget and decides when it ends; without it the share ends on return.
std::string DataService::handle(RequestContext& ctx, wire::Request& request, MemoryBudget::Hold* answer_share) {
  if (request.operation == wire::Operation::of_getserverdate) {
    return wire::encode_getserverdate_response(platform::now_datetime());
  }
  // Ends the share on each way out from here, exceptions included. The move into answer_share
  // below comes before this destructor runs, so a share handed over is not released.
  struct EndAnswer {
    MemoryBudget::Hold& share;
    ~EndAnswer() { share.reset(); }
  } end_answer{ctx.answer};
  std::int32_t result = run_operation(ctx, request.operation, request.record);
  std::string envelope;
  try {
    envelope = wire::encode_response(request.operation, result, request.record);
  } catch (const wire::UnwritableText& e) {
    // A text of the answer (a value of the database, an error text) has no
    // XML form: the request fails with the reason instead of sending it.
    tns__str_dw& rec = request.record;
    clear_answer_payload(rec);
    rec.is_returns.clear();
    rec.is_sqlca_err.clear();
    fail(rec, e.what());
    // Other fields of the record may hold such a text too, so this attempt can throw again; the
    // last one starts from an empty record.
    try {
      envelope = wire::encode_response(request.operation, -1, rec);
    } catch (const wire::UnwritableText&) {
      // Only the failure and the settings go back.
      tns__str_dw only;
      only.istr_config = rec.istr_config;
      fail(only, e.what());
      envelope = wire::encode_response(request.operation, -1, only);
    }
  }
  if (answer_share) *answer_share = std::move(ctx.answer);
  return envelope;
}

// Adds up the sizes the request declares for its compressed parts and takes them from the budget
// in one go, before anything is inflated. A syntax length of 1000 with pieces of 4000 and -5 makes
// 3000 + 4000 = 7000 bytes. A sum over max_request_bytes is invalid for good, while a full budget
// is waited for and then reported as busy. Plain mode has nothing to inflate and takes no share.
Status DataService::reserve_inflation(RequestContext& ctx, const tns__str_dw& rec) {
  const Limits& l = settings_.limits;
  if (rec.istr_config.plain_mode()) return Status::success();
  std::size_t total = declared_syntax_bytes(rec.il_syntaxlen, l);
  for (std::int32_t n : rec.il_syntaxlens) total += declared_syntax_bytes(n, l);
  for (const auto* sizes : {&rec.ii_returns, &rec.ii_returns1, &rec.ii_returns2, &rec.ii_returns3, &rec.ii_returns4}) {
    for (std::int32_t n : *sizes) total += n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  if (total == 0) return Status::success();
  if (total > l.max_request_bytes) {
    return Status::invalid("the request's payload pieces and syntaxes declare more than " +
                           std::to_string(l.max_request_bytes) + " bytes in all");
  }
  if (!memory_.acquire(total, std::chrono::milliseconds(l.budget_wait_ms))) {
    return Status::failed("the server is busy: not enough memory is free for this request's " + std::to_string(total) +
                          " bytes; try again later");
  }
  // From here the hold gives the bytes back; run_operation() resets it when the operation ends.
  ctx.inflation = MemoryBudget::Hold(&memory_, total);
  return Status::success();
}

// Called with the answer's total size so far, not with what was added, and again whenever that
// total grows. The share never shrinks here, so a repeated or smaller total costs nothing.
Status DataService::check_answer_size(RequestContext& ctx, std::size_t bytes) {
  if (bytes > settings_.limits.max_answer_bytes) {
    return Status::invalid("the answer would be larger than " + std::to_string(settings_.limits.max_answer_bytes) +
                           " bytes");
  }
  // Small answers take no share: at most one per worker is held at once.
  if (bytes <= kAnswerStep) return Status::success();
  const std::size_t need = bytes * kAnswerCopies;
  const std::size_t held = ctx.answer.bytes();
  if (need <= held) return Status::success();
  // Refused at once, since waiting could never free that much. This also keeps the cap below from
  // cutting the step short of what is needed.
  if (need > memory_.limit()) {
    return Status::invalid("the answer of " + std::to_string(bytes) +
                           " bytes would need more memory than the server's memory budget");
  }
  // Grows by the largest of what is missing, a quarter of the share and kAnswerStep, so that a
  // long result does not go to the budget for each row. At 2 MiB the need is 6 MiB, all taken at
  // once; at 2.1 MiB some 0.3 MiB is missing, but a quarter, 1.5 MiB, is added.
  const std::size_t more =
      std::min(std::max<std::size_t>({need - held, held / 4, kAnswerStep}), memory_.limit() - held);
  const auto wait = std::chrono::milliseconds(settings_.limits.budget_wait_ms);
  if (held == 0 ? !memory_.acquire(more, wait) : !memory_.acquire_more(more, wait)) {
    return Status::failed("the server is busy: not enough memory is free for this request's answer of " +
                          std::to_string(bytes) + " bytes; try again later");
  }
  if (held == 0) {
    ctx.answer = MemoryBudget::Hold(&memory_, more);
  } else {
    ctx.answer.grow(more);
  }
  return Status::success();
}

// The answer size the present share already covers, at least kAnswerStep because answers up to
// that take no share: 6 MiB held gives room for 2 MiB.
std::size_t DataService::answer_room(const RequestContext& ctx) const {
  return std::min(settings_.limits.max_answer_bytes, std::max(kAnswerStep, ctx.answer.bytes() / kAnswerCopies));
}

// For callers that want the record and no envelope. run_operation() leaves the answer's share
// standing for the encoding in handle(); nothing is encoded here, so it ends at once.
std::int32_t DataService::run(RequestContext& ctx, wire::Operation op, tns__str_dw& rec) {
  const std::int32_t result = run_operation(ctx, op, rec);
  ctx.answer.reset();
  return result;
}

std::int32_t DataService::run_operation(RequestContext& ctx, wire::Operation op, tns__str_dw& rec) {
  using wire::Operation;
  // The request's share of the memory budget ends with the operation, also
  // when an error leaves it, so that no share outlives the request or this
  // service.
  struct InflationScope {
    MemoryBudget::Hold& share;
    ~InflationScope() { share.reset(); }
  } inflation_scope{ctx.inflation};
  std::int32_t result = -1;
  rec.ib_saveds.clear();  // an answer field: only a save fills it
  try {
    switch (op) {
      case Operation::of_excuteproc: result = of_excuteproc(ctx, rec); break;
      case Operation::of_executesql: result = of_executesql(ctx, rec); break;
      case Operation::of_getsqlselect: result = of_getsqlselect(ctx, rec); break;
      case Operation::of_getsyntaxfromsql: result = of_getsyntaxfromsql(ctx, rec); break;
      case Operation::of_retrieve: result = of_retrieve(ctx, rec); break;
      case Operation::of_select: result = of_select(ctx, rec); break;
      case Operation::of_selectblob: result = of_selectblob(ctx, rec); break;
      case Operation::of_update: result = of_update(ctx, rec); break;
      case Operation::of_updateblob: result = of_updateblob(ctx, rec); break;
      case Operation::of_updatendw: result = of_updatendw(ctx, rec); break;
      case Operation::of_getserverdate: result = fail(rec, "of_getserverdate carries no record"); break;
    }
  } catch (const std::bad_alloc&) {
    // A failure must not carry a half-made payload, and dropping it first also frees memory for
    // the error text.
    clear_answer_payload(rec);
    result = fail(rec, "the server ran out of memory for this request");
  }
  // Both sizes are noted before their shares can go, since the trim below still needs them.
  const std::size_t inflated = ctx.inflation.bytes();
  ctx.inflation.reset();
  const std::size_t answered = ctx.answer.bytes() / kAnswerCopies;
  SqliteBackend::end_request(ctx.worker);
  clear_request_fields(rec);
  // Large requests and answers (also refused ones) leave freed memory
  // behind; give it back.
  std::size_t answer = rec.ib_return.size();
  // This counts the payload as it is sent, perhaps compressed, while answered goes by the share.
  // An answer of 12 MiB deflated to 2 MiB still trims, because its share was at least 36 MiB.
  for (const auto& p : rec.ib_returns) answer += p.size();
  if (answer > kTrimBytes || inflated > kTrimBytes || answered > kTrimBytes) malloc_trim(0);
  return result;
}

// Zeroes ii_return, so an operation that takes a request value from that field must read it before
// this call. On failure the error is already in the record, and the caller only has to return -1.
bool DataService::open_database(RequestContext& ctx, tns__str_dw& rec, std::shared_ptr<Session>& session) {
  rec.ii_return = 0;
  Status s = connect(ctx, rec, session);
  if (!s) fail(rec, s);
  return s.ok();
}

// The login is checked before reserve_inflation(), so a refused login never takes a share of the
// budget. With PostgreSQL the login is part of opening the connection, so there the share comes
// after open(); with SQLite it comes between the account check and open().
Status DataService::connect(RequestContext& ctx, const tns__str_dw& rec, std::shared_ptr<Session>& session) {
  const tns__str_config& c = rec.istr_config;
  ConnectRequest req{c.dbtype, c.server, c.database, c.logid, c.logpass, c.dbparm, &ctx};
  // PostgreSQL checks the login itself, when the connection opens; failed
  // logins are throttled as the server's own accounts are, the login named
  // by its server.
  if (is_postgres_type(c.dbtype)) {
    std::pair<std::string, int> where;
    // Without a known server the account stays empty: nothing is throttled or recorded, and open()
    // decides what becomes of the request.
    const std::string account = postgres_->server_of(req, where)
                                    ? "postgresql://" + where.first + ":" + std::to_string(where.second) + "/" + c.logid
                                    : std::string();
    if (!account.empty() && accounts_.must_wait(account, ctx.client)) {
      return Status::invalid("login failed: too many failed logins for this account or address; try again later");
    }
    PgLogin login = PgLogin::none;
    Status opened = postgres_->open(req, session, login);
    // Refused counts as a failed login and any other outcome as a good one, except none, which is
    // the value set before open() and leaves the account's record alone.
    if (!account.empty() && login != PgLogin::none) accounts_.record(account, ctx.client, login != PgLogin::refused);
    if (!opened) return opened;
    Status reserved = reserve_inflation(ctx, rec);
    // The connection is already open at this point; a caller that gets an error must not be left
    // with a session.
    if (!reserved) session.reset();
    return reserved;
  }
  if (!is_sqlite_type(c.dbtype)) {
    return Status::invalid("the database type \"" + c.dbtype +
                           "\" is not supported by this server (it serves SQLITE and POSTGRESQL)");
  }
  if (sqlite_->uses_server_accounts()) {
    LoginResult login = accounts_.verify(c.logid, c.logpass, ctx.client);
    if (login == LoginResult::throttled) {
      return Status::invalid("login failed: too many failed logins for this account or address; try again later");
    }
    // One text for both cases, so the answer does not tell whether the account exists.
    if (login != LoginResult::ok) return Status::invalid("login failed: unknown account or wrong password");
  }
  Status reserved = reserve_inflation(ctx, rec);
  if (!reserved) return reserved;
  return sqlite_->open(req, session);
}

// Takes the payload out of the record, which is left without it: the bytes are not held twice, and
// the answer does not send them back. Plain mode checks the size here, while the compressed form
// passes the limits on to inflate_pieces().
Status DataService::read_payload(tns__str_dw& rec, platform::blob& out) {
  if (rec.istr_config.plain_mode()) {
    if (rec.ib_return.size() > settings_.limits.max_payload_bytes) {
      return Status::invalid("the payload is larger than " + std::to_string(settings_.limits.max_payload_bytes) +
                             " bytes");
    }
    out = std::move(rec.ib_return);
    rec.ib_return.clear();
    return Status::success();
  }
  Status s = inflate_pieces(rec.ib_returns, rec.ii_returns, settings_.limits, out);
  // Cleared after a failure too: these are answer fields as well, and clear_request_fields() does
  // not touch them.
  rec.ib_returns.clear();
  rec.ii_returns.clear();
  return s;
}

// Fills the form the client's mode reads and empties the other, so that nothing of the request or
// an earlier payload is left beside the answer.
void DataService::write_payload(tns__str_dw& rec, platform::blob data) {
  if (rec.istr_config.plain_mode()) {
    rec.ib_returns.clear();
    rec.ii_returns.clear();
    rec.ib_return = std::move(data);
    return;
  }
  rec.ib_return.clear();
  deflate_pieces(data, settings_.limits.compression_level, rec.ib_returns, rec.ii_returns, kAnswerPieceBytes);
}

// Leaves the record as it is, unlike read_payload(); the syntax fields are emptied when the
// operation ends.
Status DataService::read_syntax(const tns__str_dw& rec, std::string& out) {
  if (rec.istr_config.plain_mode()) {
    if (rec.is_syntax.size() > settings_.limits.max_syntax_bytes) return Status::invalid("the syntax is too long");
    out = rec.is_syntax;
    return Status::success();
  }
  return inflate_syntax(rec.ib_syntax, rec.il_syntaxlen, settings_.limits, out);
}

// Works in two ways. With ii_return 1 it gives one column of all matching rows; otherwise it gives
// the columns of the single row whose number is in il_syntaxlen. Rows are numbered from 1 in the
// order the database yields them, as the statement adds no ORDER BY of its own.
std::int32_t DataService::of_select(RequestContext& ctx, tns__str_dw& rec) {
  // The field brings the column names and takes back the values. Emptying it now keeps the names
  // out of an answer that fails.
  std::vector<std::string> columns = std::move(rec.is_returns);
  rec.is_returns.clear();
  rec.ii_sqlca_code = 0;
  // Read before open_database() sets ii_return to 0.
  bool column_select = rec.ii_return == 1;
  if (is_blank(rec.is_sql)) return fail(rec, "of_select needs a table name in is_sql");
  if (columns.empty()) return fail(rec, "of_select needs at least one column in is_returns");
  if (column_select && columns.size() != 1) return fail(rec, "a column select takes exactly one column");
  for (const auto& c : columns)
    if (is_blank(c)) return fail(rec, "of_select got an empty column name");
  std::int32_t row = rec.il_syntaxlen;
  if (!column_select && row < 1) return fail(rec, "the row number must be 1 or more, not " + std::to_string(row));
  std::shared_ptr<Session> session;
  if (!open_database(ctx, rec, session)) return -1;
  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i) sql += ", ";
    sql += columns[i];
  }
  sql += " FROM " + rec.is_sql + where_clause(rec.is_filter);
  std::unique_ptr<Statement> st;
  Status s = session->prepare_one(sql, st);
  if (!s) return fail(rec, s.with_prefix("of_select: "));
  // The SQL is put together from the request's texts, so only the prepared statement can tell
  // whether it writes. This must be asked before the first step(), which would already carry out
  // the change.
  if (!st->readonly()) return fail(rec, "of_select: the statement would change the database");
  if (st->parameter_count() != 0) return fail(rec, "of_select: the condition must not hold parameters");
  s = session->begin_read();
  if (!s) return fail(rec, s.with_prefix("of_select: "));
  // Asked of the statement and not taken from the names given: a single "*" can yield many
  // columns.
  const int n = st->column_count();
  bool has_row = false;
  std::int32_t at = 0;
  std::size_t answer_bytes = 0;
  std::vector<std::string> values;
  while (true) {
    s = st->step(has_row);
    if (!s) return fail(rec, s.with_prefix("of_select: "));
    if (!has_row) break;
    ++at;
    if (column_select) {
      // Too many rows fail the request; the list is never cut short silently.
      if (values.size() >= settings_.limits.max_rows) {
        return fail(rec, "of_select: more than " + std::to_string(settings_.limits.max_rows) + " rows");
      }
      // Sized before it is read, counted as read.
      Status big = check_answer_size(ctx, answer_bytes + st->row_bytes() + 16);
      std::string_view v;
      if (big) {
        v = st->as_text(0);
        // The flat 16 bytes make empty values count too: 100000 of them come to 1600000 bytes,
        // which is enough to need a share.
        answer_bytes += v.size() + 16;
        big = check_answer_size(ctx, answer_bytes);
      }
      if (!big) return fail(rec, big.with_prefix("of_select: "));
      // Copied before the next step(), since a view owns no bytes.
      values.emplace_back(v);
    } else if (at == row) {
      if (Status big = check_answer_size(ctx, st->row_bytes()); !big) return fail(rec, big.with_prefix("of_select: "));
      for (int i = 0; i < n; ++i) values.emplace_back(st->as_text(i));
      break;
    }
  }
  rec.is_returns = std::move(values);
  // A missing row is no error: the result is 0 with a message and no values. Asking for row 5 of 3
  // ends with at = 3.
  if (!column_select && at < row) {
    rec.is_return = "no row " + std::to_string(row) + " matches the condition";
    return 0;
  }
  return succeed(rec);
}

// Gives the first matching row's value and ignores further rows; no match at all is an error,
// unlike in of_select().
std::int32_t DataService::of_selectblob(RequestContext& ctx, tns__str_dw& rec) {
  clear_answer_payload(rec);
  if (is_blank(rec.is_sql)) return fail(rec, "of_selectblob needs a table name in is_sql");
  if (is_blank(rec.is_syntax)) return fail(rec, "of_selectblob needs a column name in is_syntax");
  std::shared_ptr<Session> session;
  if (!open_database(ctx, rec, session)) return -1;
  std::string sql = "SELECT " + rec.is_syntax + " FROM " + rec.is_sql + where_clause(rec.is_filter);
  std::unique_ptr<Statement> st;
  Status s = session->prepare_one(sql, st);
  if (!s) return fail(rec, s.with_prefix("of_selectblob: "));
  if (!st->readonly()) return fail(rec, "of_selectblob: the statement would change the database");
  if (st->parameter_count() != 0) return fail(rec, "of_selectblob: the condition must not hold parameters");
  // The column text is put into the SQL as it came, so "a, b" would select two.
  if (st->column_count() != 1) return fail(rec, "of_selectblob: select exactly one column");
  s = session->begin_read();
  if (!s) return fail(rec, s.with_prefix("of_selectblob: "));
  bool has_row = false;
  s = st->step(has_row);
  if (!s) return fail(rec, s.with_prefix("of_selectblob: "));
  if (!has_row) return fail(rec, "of_selectblob: no row of " + rec.is_sql + " matches the condition");
  // Sized before anything is copied.
  if (Status big = check_answer_size(ctx, st->row_bytes()); !big) return fail(rec, big.with_prefix("of_selectblob: "));
  // A blob is passed on byte for byte, anything else as its text: the integer 42 becomes the two
  // bytes "42".
  if (st->kind(0) == SqlValue::Kind::blob) {
    SqlValue b = st->value(0);
    write_payload(rec, platform::blob(b.bytes.begin(), b.bytes.end()));
  } else {
    std::string_view v = st->as_text(0);  // a null value reads as an empty blob
    write_payload(rec, platform::blob(v.begin(), v.end()));
  }
  return succeed(rec);
}

// Writes the payload into the column of each row the condition matches, all in one transaction.
// The value is bound and never part of the SQL text.
std::int32_t DataService::of_updateblob(RequestContext& ctx, tns__str_dw& rec) {
  std::shared_ptr<Session> session;
  platform::blob value;  // read only once the login passed
  if (!open_database(ctx, rec, session)) return -1;
  Status s = read_payload(rec, value);
  if (!s) return fail(rec, s);
  if (is_blank(rec.is_sql)) return fail(rec, "of_updateblob needs a table name in is_sql");
  if (is_blank(rec.is_syntax)) return fail(rec, "of_updateblob needs a column name in is_syntax");
  std::string sql = "UPDATE " + rec.is_sql + " SET " + rec.is_syntax + " = ?" + where_clause(rec.is_filter);
  std::unique_ptr<Statement> st;
  s = session->prepare_one(sql, st);
  if (!s) return fail(rec, s.with_prefix("of_updateblob: "));
  // The one parameter is the value in SET; a "?" in the condition would make two, and the second
  // would have no value.
  if (st->parameter_count() != 1) return fail(rec, "of_updateblob: the condition must not hold parameters");
  s = st->bind(1, SqlValue::blob(std::string(value.begin(), value.end())));
  if (!s) return fail(rec, s);
  s = session->begin_write();
  if (!s) return fail(rec, s);
  bool has_row = false;
  // Runs the statement to its end before changes() is asked; rows it may yield on the way are
  // passed over.
  do {
    s = st->step(has_row);
  } while (s && has_row);
  if (!s) {
    // Once begin_write() has succeeded, a failure has to roll back before it returns, or the
    // session would be left inside the transaction.
    session->rollback();
    return fail(rec, s.with_prefix("of_updateblob: "));
  }
  if (st->changes() == 0) {
    session->rollback();
    return fail(rec, "of_updateblob: no row of " + rec.is_sql + " matches the condition");
  }
  s = session->commit();
  if (!s) return fail(rec, s);
  return succeed(rec);
}

}  // namespace server
