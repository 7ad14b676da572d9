// The data service: runs the operations of decoded requests against the
// database that each request's settings name, and writes the answers.
//
// Each operation answers in the payload mode of its request (plain for
// notcompress true or null, pieces for false) and echoes that mode in the
// answer's notcompress. Failures of an operation are answers (result -1 and a
// message in is_return); only requests that cannot be decoded get a SOAP
// fault, from the HTTP layer. Answers never carry the request's password.
//
// Thread use: one DataService serves all worker threads at once; handle() and
// run() may be called concurrently, each with the RequestContext of its own
// request (request.h), which carries all that is the request's: its client,
// its deadline, its shares of the memory budget and its worker.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "datawindow/fullstate.h"
#include "datawindow/object.h"
#include "server/auth.h"
#include "server/budget.h"
#include "server/db.h"
#include "server/objects.h"
#include "server/payload.h"
#include "server/postgres_db.h"
#include "server/request.h"
#include "server/settings.h"
#include "wire/records.h"
#include "wire/soap_codec.h"

namespace server {

class DataService {
 public:
  explicit DataService(const ServerSettings& settings);

  // The answer envelope of a decoded request. The answer's share of the
  // memory budget goes to `answer_share` when given (to be held until the
  // answer is written), else it ends here.
  std::string handle(RequestContext& ctx, wire::Request& request, MemoryBudget::Hold* answer_share = nullptr);

  // The budget that request bodies and inflated payloads share.
  MemoryBudget& memory() { return memory_; }

  // Runs record operation `op` on `rec`, turning it into the answer record;
  // returns the operation's result element. The answer's share of the memory
  // budget ends here.
  std::int32_t run(RequestContext& ctx, wire::Operation op, wire::tns__str_dw& rec);

  const ServerSettings& settings() const { return settings_; }
  // Whether the objects of <data>/objects were read (the server refuses to
  // start otherwise).
  const Status& objects_status() const { return objects_status_; }
  // The objects whose drop-down children a retrieve fills; changed only
  // before serving starts.
  ObjectTable& objects() { return objects_; }
  // Replaces the accounts; only before serving starts.
  void set_accounts(const std::map<std::string, std::string>& accounts) { accounts_.replace(accounts); }

  // Operations, one per wire operation; each turns `rec` into its answer.
  std::int32_t of_retrieve(RequestContext& ctx, wire::tns__str_dw& rec);
  std::int32_t of_getsqlselect(RequestContext& ctx, wire::tns__str_dw& rec);
  std::int32_t of_getsyntaxfromsql(RequestContext& ctx, wire::tns__str_dw& rec);
  std::int32_t of_update(RequestContext& ctx, wire::tns__str_dw& rec);
  std::int32_t of_updatendw(RequestContext& ctx, wire::tns__str_dw& rec);
  std::int32_t of_executesql(RequestContext& ctx, wire::tns__str_dw& rec);
  std::int32_t of_select(RequestContext& ctx, wire::tns__str_dw& rec);
  std::int32_t of_selectblob(RequestContext& ctx, wire::tns__str_dw& rec);
  std::int32_t of_updateblob(RequestContext& ctx, wire::tns__str_dw& rec);
  std::int32_t of_excuteproc(RequestContext& ctx, wire::tns__str_dw& rec);

 private:
  // run(), the answer's share left in `ctx`.
  std::int32_t run_operation(RequestContext& ctx, wire::Operation op, wire::tns__str_dw& rec);
  // Checks dbtype and the login and opens the request's database.
  Status connect(RequestContext& ctx, const wire::tns__str_dw& rec, std::shared_ptr<Session>& session);
  // Starts the answer of an operation on the request's database: ii_return
  // 0, then connect(). False when that failed, the failure then written into
  // the answer (fail()).
  bool open_database(RequestContext& ctx, wire::tns__str_dw& rec, std::shared_ptr<Session>& session);
  // Takes the request's share of the memory budget for everything it will
  // inflate (declared piece sizes, syntax lengths); after the login.
  Status reserve_inflation(RequestContext& ctx, const wire::tns__str_dw& rec);
  // Fails when an answer payload of `bytes` is beyond the limit, or when the
  // memory budget cannot give the request's answer that much (waiting up to
  // budget_wait_ms); the answer's share grows to fit and lasts until the
  // answer is encoded.
  Status check_answer_size(RequestContext& ctx, std::size_t bytes);
  // The answer size up to which check_answer_size() passes and changes
  // nothing, from the share the answer holds now.
  std::size_t answer_room(const RequestContext& ctx) const;
  // The request's payload blob (ib_return, or the pieces ib_returns/ii_returns).
  Status read_payload(wire::tns__str_dw& rec, platform::blob& out);
  // Puts `data` into the answer as its payload.
  void write_payload(wire::tns__str_dw& rec, platform::blob data);
  // The request's single DataWindow syntax (is_syntax, or ib_syntax/il_syntaxlen).
  Status read_syntax(const wire::tns__str_dw& rec, std::string& out);
  // open_database(), then the request's syntax and the SQL of its retrieve
  // statement (the painter form converted); false as for open_database().
  bool open_select(RequestContext& ctx, wire::tns__str_dw& rec, std::shared_ptr<Session>& session,
                   datawindow::DataWindowObject& object, std::string& sql);

  // Reads the rows of a prepared retrieve statement into `writer`.
  // With a `deflater`, the whole pieces of the answer are compressed while
  // the rows are read.
  Status read_rows(RequestContext& ctx, Statement& st, const datawindow::DataWindowObject& object,
                   datawindow::FullStateWriter& writer, PieceDeflater* deflater = nullptr);
  // Adds to `writer` the state of every drop-down child of `object` whose
  // object the table knows and that has no retrieval arguments, retrieved
  // with that object's own statement; a child that cannot be retrieved is
  // left out.
  void fill_children(RequestContext& ctx, Session& session, const datawindow::DataWindowObject& object,
                     datawindow::FullStateWriter& writer);

  ServerSettings settings_;
  ObjectTable objects_;
  Status objects_status_;
  MemoryBudget memory_;
  AccountCheck accounts_;
  std::unique_ptr<Backend> sqlite_;  // the SQLite backend
  std::unique_ptr<PostgresBackend> postgres_;
};

// The trimmed condition as a WHERE clause ("" when blank; a condition that
// starts with the word WHERE is kept as it is).
std::string where_clause(const std::string& condition);

}  // namespace server
