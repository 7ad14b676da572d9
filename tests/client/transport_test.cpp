#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "client/http_transport.h"
#include "client/n_quillserversoap.h"
#include "client/soapconnection.h"
#include "platform/runtime_error.h"
#include "support/test_http_server.h"
#include "wire/soap_codec.h"

using client::n_quillserversoap;
using client::soapconnection;
using wire::tns__str_dw;

namespace wire {
namespace {

using client::HttpTransport;
using client::post_address;
using platform::ErrorKind;
using platform::RuntimeError;
using quilltest::TestHttpServer;

std::string service_url(const std::string& host) {
  return "http://" + host + std::string(kServicePath) + std::string(kWsdlQuery);
}

// Runs `call` and returns the kind and text of the RuntimeError it raises.
template <class F>
std::pair<ErrorKind, std::string> raised(F&& call) {
  try {
    call();
  } catch (const RuntimeError& e) {
    return {e.kind(), e.what()};
  }
  ADD_FAILURE() << "no RuntimeError raised";
  return {ErrorKind::Other, ""};
}

class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(server_.port(), 0);
    ASSERT_EQ(conn_.CreateInstance(proxy_, "n_quillserversoap", service_url(server_.host())), 0);
  }
  TestHttpServer server_;
  soapconnection conn_;
  n_quillserversoap proxy_;
};

// A data server stand-in: decodes the request with the server side of the
// codec and answers with a changed record.
TEST_F(ProxyTest, RecordOperationSendsEnvelopeAndHoldsTheAnswerRecord) {
  server_.set_handler([](const httplib::Request& req, httplib::Response& res) {
    Request r;
    if (const platform::Status st = decode_request(req.body, r); !st) {
      res.status = 500;
      res.set_content(encode_fault(FaultCode::Client, st.message()), "text/xml; charset=utf-8");
      return;
    }
    tns__str_dw answer = r.record;
    answer.is_return = "ok " + std::string(operation_name(r.operation));
    answer.ib_returns = {{1, 2, 3}};
    answer.ii_returns = {3};
    res.set_content(encode_response(r.operation, 17, answer), "text/xml; charset=utf-8");
  });
  const struct {
    Operation op;
    std::optional<std::int32_t> (n_quillserversoap::*fn)(tns__str_dw&);
  } ops[] = {
      {Operation::of_excuteproc, &n_quillserversoap::of_excuteproc},
      {Operation::of_executesql, &n_quillserversoap::of_executesql},
      {Operation::of_getsqlselect, &n_quillserversoap::of_getsqlselect},
      {Operation::of_getsyntaxfromsql, &n_quillserversoap::of_getsyntaxfromsql},
      {Operation::of_retrieve, &n_quillserversoap::of_retrieve},
      {Operation::of_select, &n_quillserversoap::of_select},
      {Operation::of_selectblob, &n_quillserversoap::of_selectblob},
      {Operation::of_update, &n_quillserversoap::of_update},
      {Operation::of_updateblob, &n_quillserversoap::of_updateblob},
      {Operation::of_updatendw, &n_quillserversoap::of_updatendw},
  };
  for (const auto& o : ops) {
    tns__str_dw d;
    d.istr_config.dbtype = "SQLITE";
    d.is_sql = "select 1";
    EXPECT_EQ((proxy_.*o.fn)(d), 17);
    EXPECT_EQ(d.is_return, "ok " + std::string(operation_name(o.op)));
    EXPECT_EQ(d.is_sql, "select 1");
    EXPECT_EQ(d.ii_returns, std::vector<std::int32_t>{3});
  }
  const auto seen = server_.seen();
  ASSERT_EQ(seen.size(), std::size(ops));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].path, "/Varo_QuillServer/n_quillserver.asmx");
    EXPECT_EQ(seen[i].query, "");
    EXPECT_EQ(seen[i].content_type, "text/xml; charset=utf-8");
    EXPECT_EQ(seen[i].soap_action, "\"http://tempuri.org/" + std::string(operation_name(ops[i].op)) + "\"");
  }
}

TEST_F(ProxyTest, NilResultComesBackNull) {
  server_.set_handler([](const httplib::Request&, httplib::Response& res) {
    tns__str_dw answer;
    answer.is_return = "no result";
    std::string xml = encode_response(Operation::of_retrieve, 0, answer);
    const std::string zero = "<of_retrieveResult>0</of_retrieveResult>";
    xml.replace(xml.find(zero), zero.size(), "<of_retrieveResult xsi:nil=\"true\"/>");
    res.set_content(xml, "text/xml; charset=utf-8");
  });
  tns__str_dw d;
  EXPECT_EQ(proxy_.of_retrieve(d), std::nullopt);
  EXPECT_EQ(d.is_return, "no result");
}

TEST_F(ProxyTest, ServerDateSendsNoRecord) {
  server_.set_handler([](const httplib::Request&, httplib::Response& res) {
    res.set_content(encode_getserverdate_response({{2026, 12, 31}, {9, 15, 0, 0}}), "text/xml");
  });
  EXPECT_EQ(proxy_.of_getserverdate(), (platform::DateTime{{2026, 12, 31}, {9, 15, 0, 0}}));
  const auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, encode_getserverdate_request());
  EXPECT_EQ(seen[0].soap_action, "\"http://tempuri.org/of_getserverdate\"");
}

TEST_F(ProxyTest, FailuresRaiseTheRuntimeErrorAndLeaveTheRecord) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    ErrorKind kind;
    std::string text;  // expected what(), or a part of it
  };
  const Case cases[] = {
      {"fault with 500", 500, encode_fault(FaultCode::Server, "数据库连接失败"), ErrorKind::SoapFault,
       "数据库连接失败"},
      {"fault with 200", 200, encode_fault(FaultCode::Client, "bad request"), ErrorKind::SoapFault, "bad request"},
      {"404 page", 404, "<html>not here</html>", ErrorKind::Http, "HTTP status 404"},
      {"500 without fault", 500, "oops", ErrorKind::Http, "HTTP status 500"},
      {"malformed answer", 200, "<a/>", ErrorKind::BadAnswer, "of_update"},
      {"empty answer", 200, "", ErrorKind::BadAnswer, "of_update"},
  };
  for (const Case& c : cases) {
    server_.set_handler([&](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.body, "text/xml; charset=utf-8");
    });
    tns__str_dw d;
    d.is_sql = "unchanged";
    const auto [kind, text] = raised([&] { proxy_.of_update(d); });
    EXPECT_EQ(kind, c.kind) << c.name;
    if (c.kind == ErrorKind::SoapFault)
      EXPECT_EQ(text, c.text) << c.name;
    else
      EXPECT_NE(text.find(c.text), std::string::npos) << c.name << ": " << text;
    EXPECT_EQ(d.is_sql, "unchanged") << c.name;
  }
}

TEST(Proxy, RefusedConnectionIsATransportErrorWithoutSettingsInTheText) {
  int port = 0;
  {
    TestHttpServer closed;  // take a free port, then close it
    port = closed.port();
  }
  soapconnection conn;
  n_quillserversoap proxy;
  ASSERT_EQ(conn.CreateInstance(proxy, "n_quillserversoap", service_url("127.0.0.1:" + std::to_string(port))), 0);
  tns__str_dw d;
  d.istr_config.logpass = "TopSecret-42";
  const auto [kind, text] = raised([&] { proxy.of_retrieve(d); });
  EXPECT_EQ(kind, ErrorKind::Transport);
  EXPECT_NE(text.find("127.0.0.1"), std::string::npos) << text;
  EXPECT_EQ(text.find("TopSecret-42"), std::string::npos) << text;
}

TEST(Proxy, ErrorTextsLeaveOutCredentialsOfTheUrl) {
  int port = 0;
  {
    TestHttpServer closed;
    port = closed.port();
  }
  soapconnection conn;
  n_quillserversoap proxy;
  conn.CreateInstance(
      proxy, "n_quillserversoap",
      "http://admin:Hidden77@127.0.0.1:" + std::to_string(port) + "/Varo_QuillServer/n_quillserver.asmx?WSDL");
  const auto [kind, text] = raised([&] { proxy.of_getserverdate(); });
  EXPECT_EQ(kind, ErrorKind::Transport);
  EXPECT_EQ(text.find("Hidden77"), std::string::npos) << text;
  EXPECT_NE(text.find("http://127.0.0.1:" + std::to_string(port) + "/Varo_QuillServer"), std::string::npos) << text;
}

TEST(Proxy, EmptyHostFailsAtTheFirstCall) {
  soapconnection conn;
  n_quillserversoap proxy;
  EXPECT_EQ(conn.CreateInstance(proxy, "n_quillserversoap", "http:///Varo_QuillServer/n_quillserver.asmx?WSDL"), 0);
  EXPECT_TRUE(proxy.is_created());
  EXPECT_EQ(raised([&] { proxy.of_getserverdate(); }).first, ErrorKind::Transport);
}

TEST(Proxy, NeverCreatedProxyRaisesNullObject) {
  n_quillserversoap proxy;
  tns__str_dw d;
  EXPECT_EQ(raised([&] { proxy.of_retrieve(d); }).first, ErrorKind::NullObject);
  EXPECT_EQ(raised([&] { proxy.of_getserverdate(); }).first, ErrorKind::NullObject);

  soapconnection conn;
  EXPECT_EQ(conn.CreateInstance(proxy, "n_otherproxy", "http://127.0.0.1:1/x"), -1);
  EXPECT_FALSE(proxy.is_created());
  EXPECT_EQ(raised([&] { proxy.of_select(d); }).first, ErrorKind::NullObject);

  EXPECT_EQ(conn.CreateInstance(proxy, "N_QuillServerSoap", "http://127.0.0.1:1/x"), 0);
  EXPECT_TRUE(proxy.is_created());
  EXPECT_EQ(proxy.endpoint(), "http://127.0.0.1:1/x");
  proxy.destroy();
  EXPECT_EQ(raised([&] { proxy.of_update(d); }).first, ErrorKind::NullObject);
}

// A one-shot endpoint on 127.0.0.1 that reads one request and answers with
// `reply` verbatim, then closes.
class RawHttpServer {
 public:
  explicit RawHttpServer(std::string reply) : reply_(std::move(reply)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      const int s = ::accept(listener_, nullptr, nullptr);
      if (s < 0) return;
      std::string got;
      char buf[4096];
      while (got.find("</soap:Envelope>") == std::string::npos) {
        const ssize_t n = ::recv(s, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
      }
      (void)::send(s, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      ::shutdown(s, SHUT_WR);
      while (::recv(s, buf, sizeof buf, 0) > 0) {
      }
      ::close(s);
    });
  }
  ~RawHttpServer() {
    ::shutdown(listener_, SHUT_RDWR);  // ends an accept still waiting
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  std::string reply_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(Transport, AnnouncedLengthAboveTheLimitIsRefusedAtOnce) {
  RawHttpServer server(
      "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: 3000000000\r\n\r\n<soap:Envelope");
  ASSERT_GT(server.port(), 0);
  soapconnection conn;
  n_quillserversoap proxy;
  ASSERT_EQ(conn.CreateInstance(proxy, "n_quillserversoap", service_url("127.0.0.1:" + std::to_string(server.port()))),
            0);
  tns__str_dw d;
  const auto [kind, text] = raised([&] { proxy.of_retrieve(d); });
  EXPECT_EQ(kind, ErrorKind::Transport);
  EXPECT_NE(text.find("the answer is too large"), std::string::npos) << text;
}

TEST(Transport, PostAddressDropsTheWsdlQuery) {
  EXPECT_EQ(post_address("http://h:81/Varo_QuillServer/n_quillserver.asmx?WSDL"),
            "http://h:81/Varo_QuillServer/n_quillserver.asmx");
  EXPECT_EQ(post_address("http://h/a.asmx?wsdl"), "http://h/a.asmx");
  EXPECT_EQ(post_address("http://h/a.asmx?op=1"), "http://h/a.asmx?op=1");
  EXPECT_EQ(post_address("http://h/a.asmx"), "http://h/a.asmx");
}

TEST(Transport, LargeEnvelopeTravelsWhole) {
  TestHttpServer server;
  server.set_handler([](const httplib::Request& req, httplib::Response& res) {
    Request r;
    const platform::Status st = decode_request(req.body, r);
    ASSERT_TRUE(st.ok()) << st.message();
    res.set_content(encode_response(r.operation, 1, r.record), "text/xml; charset=utf-8");
  });
  soapconnection conn;
  n_quillserversoap proxy;
  ASSERT_EQ(conn.CreateInstance(proxy, "n_quillserversoap", service_url(server.host())), 0);
  tns__str_dw d;
  platform::blob piece(3 * 1024 * 1024 + 7);
  for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
  d.ib_returns = {piece, piece};
  d.ii_returns = {static_cast<std::int32_t>(piece.size()), static_cast<std::int32_t>(piece.size())};
  const tns__str_dw sent = d;
  EXPECT_EQ(proxy.of_update(d), 1);
  EXPECT_EQ(d, sent);
}

}  // namespace
}  // namespace wire
