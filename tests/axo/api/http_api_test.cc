// The operator API in process: a listener on a free loopback port over the
// framework's small test tables, driven with real HTTP requests.
#include "axo/api/http_api.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <numeric>
#include <stdexcept>
#include <string>
#include <tuple>

#include "axo/api/http_answer.h"
#include "axo/metrics/metrics.h"
#include "axo/process/axo.h"
#include "axo/requests/request.h"
#include "axo/requests/test_table.h"
#include "support/e2e_support.h"

namespace {

using nlohmann::json;
using ::testing::AllOf;
using ::testing::HasSubstr;

const char kAuth[] = "Authorization: Bearer s3cret-token";

long EchoHandler(VexorAutomationCapsule* capsule) {
  capsule->SetMessage((std::string("did ") + capsule->GetCommand()).c_str());
  capsule->GetVexor()->FinishedAutomationCommand(capsule);
  return 0;
}

class AxoHttpApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AXO_ResetForTesting();
    ASSERT_EQ(TableManager::RegisterWithManager(&sampled_), 0u);
    sampled_.rows = {MakeRow("alpha", 1, 100), MakeRow("beta, \"b\"", 2, 200),
                     MakeRow("gamma", 3, 300)};
    AXO_RegisterCommandCallback("ZP", EchoHandler);
    EXPECT_EQ(options_.host, "127.0.0.1");  // loopback unless told otherwise
    options_.port = 0;
    options_.token = "s3cret-token";
    options_.allowedHosts = "a";  // the raw requests' Host
    options_.maxBodyBytes = 4096;
    ASSERT_TRUE(api_.Start(options_).ok());
  }
  // Starts the listener again with deadlines of `ms` milliseconds and
  // `connections` at most.
  void Restart(int ms, size_t connections) {
    api_.Stop();
    options_.requestTimeout = options_.idleTimeout = std::chrono::milliseconds(ms);
    options_.maxConnections = connections;
    ASSERT_TRUE(api_.Start(options_).ok());
  }
  void TearDown() override {
    api_.Stop();
    axo::resetSituationsForTesting();
  }

  e2e::HttpReply Get(const std::string& target) { return e2e::Http(api_.port(), "GET", target); }
  e2e::HttpReply Post(const std::string& target, const std::string& body) {
    return e2e::Http(api_.port(), "POST", target, body, {kAuth});
  }
  static json Body(const e2e::HttpReply& r) { return json::parse(r.body, nullptr, false); }

  TestManager sampled_{"AXOSMP", false};
  axo::api::OperatorApiOptions options_;
  axo::api::OperatorApi api_;
};

TEST_F(AxoHttpApiTest, QueriesDecodeRowsFilterAndAnswerCsv) {
  json j = Body(Get("/api/v1/tables/AXOSMP"));
  ASSERT_EQ(j["count"], 3);
  EXPECT_EQ(j["rows"][0]["NAME"], "alpha");  // trailing blanks removed
  EXPECT_EQ(j["rows"][1]["SMALL"], 2);       // integers as numbers
  EXPECT_EQ(j["rows"][2]["BIG"], 300);

  j = Body(Get("/api/v1/tables/axosmp?where=BIG%3E%3D200&where=" + e2e::UrlEncode("NAME!=gamma")));
  ASSERT_EQ(j["count"], 1);
  EXPECT_EQ(j["rows"][0]["NAME"], "beta, \"b\"");

  EXPECT_EQ(Get("/api/v1/tables/AXOSMP?format=csv&where=SMALL%3C%3D2").body,
            "NAME,SMALL,BIG\nalpha,1,100\n\"beta, \"\"b\"\"\",2,200\n");
  EXPECT_EQ(Get("/api/v1/tables/AXOSMP?format=csv&where=SMALL%3E9").body, "NAME,SMALL,BIG\n");

  // The catalogue describes each column.
  EXPECT_NE(Get("/api/v1/tables")
                .body.find(
                    R"({"attribute":"SMALL","name":"small","type":"int16","width":2,"offset":16})"),
            std::string::npos);
}

// A large answer is streamed in pieces that join into one document; a
// client of HTTP/1.0 cannot read chunks and gets the same text, ended by
// the end of the connection.
TEST_F(AxoHttpApiTest, LargeAnswersArriveWholeAcrossChunks) {
  sampled_.rows.clear();
  for (int i = 0; i < 20000; ++i) {
    sampled_.rows.push_back(MakeRow(("row" + std::to_string(i)).c_str(), i % 100, i));
  }
  e2e::HttpReply r = Get("/api/v1/tables/AXOSMP");
  EXPECT_EQ(r.headers["transfer-encoding"], "chunked");
  json j = Body(r);
  ASSERT_EQ(j["rows"].size(), 20000u);
  for (int i = 0; i < 20000; i += 997) EXPECT_EQ(j["rows"][i]["BIG"], i);
  // curl -0 speaks HTTP/1.0.
  std::string whole;
  ASSERT_EQ(e2e::RunCommand("curl -s -0 -i http://127.0.0.1:" + std::to_string(api_.port()) +
                                "/api/v1/tables/AXOSMP",
                            &whole),
            0);
  const size_t head = whole.find("\r\n\r\n");
  ASSERT_NE(head, std::string::npos) << whole.substr(0, 200);
  EXPECT_EQ(whole.substr(0, head).find("chunked"), std::string::npos);
  EXPECT_EQ(whole.substr(head + 4), r.body);
  sampled_.rows.clear();
  EXPECT_EQ(Body(Get("/api/v1/tables/AXOSMP"))["rows"], json::array());
}

// The row writer gives the text the JSON library's dump gives, for every
// kind of column text (quotes, control characters, UTF-8 and bytes that are
// not, alone, at the end and before other text) and integers at both ends of
// the range.
TEST(AxoHttpApiRowJson, SameTextAsTheJsonLibrary) {
  std::vector<std::string> texts = {
      "abc",          "\"",   "\\",       "\n",           "\t",   std::string(1, '\0'),
      "\x01",         "\x7f", "\xc3\xa9", "\xe2\x82\xac", "\xff", "\xc3",
      "\xed\xa0\x80", "/",    ""};
  const std::string forward = std::accumulate(texts.begin(), texts.end(), std::string());
  texts.push_back(forward);
  texts.push_back(std::accumulate(texts.rbegin() + 1, texts.rend(), std::string()));
  axo::Row row;
  nlohmann::ordered_json expected = nlohmann::ordered_json::object();
  for (size_t i = 0; i < texts.size(); ++i) {
    row.emplace_back("T" + std::to_string(i), axo::Value{true, texts[i], 0});
    expected["T" + std::to_string(i)] = texts[i];
  }
  for (int64_t n : {int64_t{0}, int64_t{-1}, INT64_MIN, INT64_MAX}) {
    row.emplace_back("N" + std::to_string(n), axo::Value{false, "", n});
    expected["N" + std::to_string(n)] = n;
  }
  std::string written;
  axo::api::AppendRowJson(row, &written);
  EXPECT_EQ(written,
            expected.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

// Each route's answer to good and bad requests, in order: reads are open,
// every change wants the token, bad input is a 4xx with an error text.
TEST_F(AxoHttpApiTest, RoutesAnswerEachRequestWithItsStatus) {
  const std::string situation = R"({"name": "S", "table": "AXOSMP")";
  const std::string cond = situation + R"(, "conditions": [{"attribute": )";
  const struct {
    const char* method;
    std::string target, body;
    const char* auth;  // nullptr: no Authorization header
    int status;
    const char* bodyHas;
  } calls[] = {
      {"GET", "/api/v1/tables/NOSUCH", "", nullptr, 404, "NOSUCH"},
      {"GET", "/api/v1/tables/AXOSMP?where=NOCOL%3D5", "", nullptr, 400, "NOCOL"},
      {"GET", "/api/v1/tables/AXOSMP?where=BIG%3D4294967296", "", nullptr, 400, ""},
      {"GET", "/api/v1/tables/AXOSMP?where=SMALL%3D40000", "", nullptr, 400, ""},
      {"GET", "/api/v1/tables/AXOSMP?where=NAME%3Da%00b", "", nullptr, 400, ""},
      {"GET", "/api/v1/tables/AXOSMP?where=SMALL%3D-32768", "", nullptr, 200, "\"count\":0"},
      {"GET", "/api/v1/tables/..%2F..%2Fetc%2Fpasswd", "", nullptr, 404, ""},
      {"GET", "/api/v1/events?since=-1", "", nullptr, 400, ""},
      {"POST", "/api/v1/actions", "x", nullptr, 401, ""},
      {"POST", "/api/v1/actions", "x", "Authorization: Bearer s3cret-token-and-more", 401, ""},
      {"POST", "/api/v1/actions", "x", "Authorization: s3cret-token", 401, ""},
      {"POST", "/api/v1/situations", situation + "}", nullptr, 401, ""},
      {"DELETE", "/api/v1/situations/S", "", nullptr, 401, ""},
      {"POST", "/api/v1/manager", R"({"words":["a","b","STOP"]})", nullptr, 401, ""},
      {"POST", "/api/v1/actions", "enableMonitoring;s1\n", kAuth, 200, "did enableMonitoring;s1"},
      {"POST", "/api/v1/actions", R"({"command": "json"})", kAuth, 200, "did json"},
      {"POST", "/api/v1/actions", "{\"command\": ", kAuth, 400, ""},
      {"POST", "/api/v1/actions", std::string(10000, 'x'), kAuth, 413, ""},
      {"POST", "/api/v1/situations", R"({"table": "AXOSMP"})", kAuth, 400, ""},
      {"POST", "/api/v1/situations", cond + R"("BIG", "op": "~", "value": 1}]})", kAuth, 400, ""},
      {"POST", "/api/v1/situations", cond + R"("NOPE", "op": "=", "value": 1}]})", kAuth, 400, ""},
      {"POST", "/api/v1/situations", R"({"name": "S", "table": "NOSUCH"})", kAuth, 404, ""},
      {"POST", "/api/v1/situations", cond + R"("BIG", "op": "<=", "value": 250}]})", kAuth, 201,
       ""},
      {"POST", "/api/v1/situations", situation + "}", kAuth, 409, ""},
      {"DELETE", "/api/v1/situations/S", "", kAuth, 200, ""},
      {"DELETE", "/api/v1/situations/S", "", kAuth, 404, ""},
      {"DELETE", "/api/v1/situations/..%2F..%2Fkeep.txt", "", kAuth, 404, ""},
  };
  for (const auto& c : calls) {
    std::vector<std::string> headers;
    if (c.auth != nullptr) headers.push_back(c.auth);
    e2e::HttpReply r = e2e::Http(api_.port(), c.method, c.target, c.body, headers);
    SCOPED_TRACE(std::string(c.method) + " " + c.target + " " + c.body.substr(0, 80) + " -> " +
                 r.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.body.find(c.bodyHas), std::string::npos);
    EXPECT_TRUE(c.status < 400 || Body(r)["error"].is_string());
    EXPECT_EQ(r.headers["x-content-type-options"], "nosniff");
  }
}

long ThrowingHandler(VexorAutomationCapsule*) { throw std::runtime_error("agent bug"); }

// What fails inside the framework or the agent answers 500 with an error
// text, never a crash or a hung request, and the listener goes on serving.
TEST_F(AxoHttpApiTest, InternalFailuresAnswer500WithAnError) {
  sampled_.refuseSamplers = true;
  std::vector<e2e::HttpReply> replies = {
      Get("/api/v1/tables/AXOSMP"),
      Post("/api/v1/situations", R"({"name": "S", "table": "AXOSMP"})"),
  };
  AXO_RegisterCommandCallback("ZP", nullptr);  // no agent to run commands
  replies.push_back(Post("/api/v1/actions", "anything"));
  AXO_RegisterCommandCallback("ZP", ThrowingHandler);
  replies.push_back(Post("/api/v1/actions", "anything"));
  for (const e2e::HttpReply& r : replies) {
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_TRUE(Body(r)["error"].is_string()) << r.body;
  }
  EXPECT_EQ(Get("/healthz").status, 200);
}

// The dashboard's files are the sources as built, under a policy that lets
// the page run only its own script; every answer says nosniff (the routes'
// and the front end's: their tests); JSON answers are never compressed (a
// browser offers brotli, which costs seconds per megabyte of answer).
TEST_F(AxoHttpApiTest, DashboardFilesAndUncompressedAnswers) {
  for (const auto& [target, file, type] : {std::tuple{"/", "index.html", "text/html"},
                                           {"/ui/app.js", "app.js", "text/javascript"},
                                           {"/ui/style.css", "style.css", "text/css"}}) {
    e2e::HttpReply r = Get(target);
    ASSERT_EQ(r.status, 200) << target;
    EXPECT_TRUE(r.body == e2e::ReadFile(std::string(ZEP_SOURCE_DIR) + "/axo/api/ui/" + file))
        << target << " is not its source file as it is now";
    EXPECT_EQ(r.headers["content-type"].rfind(type, 0), 0u) << r.headers["content-type"];
    EXPECT_THAT(r.headers["content-security-policy"],
                AllOf(HasSubstr("script-src 'self';"), HasSubstr("frame-ancestors 'none'")));
    EXPECT_EQ(r.headers["x-content-type-options"], "nosniff");
  }
  for (const char* target : {"/metrics", "/api/v1/tables/AXOSMP?format=csv"}) {
    EXPECT_EQ(Get(target).headers["x-content-type-options"], "nosniff") << target;
  }
  EXPECT_EQ(Get("/ui/appxjs").status, 404);
  EXPECT_EQ(Get("/ui/../CMakeLists.txt").status, 404);
  e2e::HttpReply rows = e2e::Http(api_.port(), "GET", "/api/v1/tables/AXOSMP", "",
                                  {"Accept-Encoding: gzip, deflate, br"});
  EXPECT_EQ(rows.headers.count("content-encoding"), 0u);
  EXPECT_EQ(Body(rows)["count"], 3);
}

// --- the connection front end ---------------------------------------------

const std::string kPost =
    "POST /api/v1/actions HTTP/1.1\r\nHost: a\r\n" + std::string(kAuth) + "\r\n";

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// What the front end cannot frame or accept, it answers itself in the API's
// error shape, closes, and counts.
TEST_F(AxoHttpApiTest, FrontEndRefusesWhatItCannotAccept) {
  auto refusedActions = [&] {
    const std::string series =
        R"(zep_api_requests_total{method="POST",route="/api/v1/actions",status="413"} )";
    const std::string metrics = Get("/metrics").body;
    const size_t at = metrics.find(series);
    return at == std::string::npos ? 0 : std::atoi(metrics.c_str() + at + series.size());
  };
  const int refusedBefore = refusedActions();
  const std::string chunked = kPost + "Transfer-Encoding: chunked\r\n\r\n";
  const struct {
    std::string request;
    int status;
  } cases[] = {
      {"GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", 414},
      {"GET /healthz HTTP/1.1\r\n" + Repeat("X-A: b\r\n", 101) + "\r\n", 431},
      {"GET /healthz HTTP/1.1\r\n" + Repeat("X-A: " + std::string(7000, 'b') + "\r\n", 5), 431},
      {kPost + "Content-Length: 4097\r\n\r\n", 413},
      {chunked + "1001\r\n", 413},
      {chunked + Repeat("1\r\nc\r\n", 4000), 413},  // framing over its limit
      {kPost + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {kPost + "Transfer-Encoding: gzip, chunked\r\n\r\n", 400},
      {kPost + "Content-Length: 3\r\nContent-Length: 4\r\n\r\nabc", 400},
      {chunked + "zz\r\n", 400},
      {chunked + "3\r\nabcX\r\n", 400},
      {kPost + "Content-Encoding: gzip\r\nContent-Length: 3\r\n\r\nabc", 415},
      // Heads that a lenient proxy in front would frame otherwise.
      {"GET /healthz HTTP/1.1\r\nTransfer-Encoding : chunked\r\n\r\n", 400},
      {"GET /healthz HTTP/1.1\r\nX-A: b\r\n c\r\n\r\n", 400},
      {"GET /healthz HTTP/1.1\r\nX-A: b\rc\r\n\r\n", 400},
      {std::string("GET /healthz HTTP/1.1\r\nX-A: b\0c\r\n\r\n", 35), 400},
  };
  for (const auto& c : cases) {
    e2e::RawClient client(api_.port());
    client.Send(c.request);
    const std::string answer = client.Receive(5000);
    SCOPED_TRACE(c.request.substr(0, 80) + " -> " + answer);
    EXPECT_EQ(e2e::StatusOf(answer), c.status);
    EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos);
    EXPECT_NE(answer.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos);
    const size_t body = answer.find("\r\n\r\n");
    EXPECT_TRUE(body != std::string::npos &&
                json::parse(answer.substr(body + 4), nullptr, false)["error"].is_string());
    EXPECT_TRUE(client.closed());
  }
  EXPECT_EQ(refusedActions(), refusedBefore + 3);
}

// A chunked body is decoded for the handler; pipelined requests are answered
// in order. (FrontEndDeadlinesAndConnectionTable sends a body after "100
// Continue".)
TEST_F(AxoHttpApiTest, FrontEndServesChunkedAndPipelinedRequests) {
  e2e::RawClient client(api_.port());
  client.Send(kPost +
              "Transfer-Encoding: chunked\r\n\r\n6;x=1\r\nenable\r\n"
              "d\r\nMonitoring;s1\r\n0\r\n\r\nGET /healthz HTTP/1.1\r\nHost: a\r\n\r\n");
  const std::string answers = client.Receive(300);
  EXPECT_THAT(answers, testing::ContainsRegex("^HTTP/1.1 200 .*did enableMonitoring;s1.*"
                                              "HTTP/1.1 200 .*\"status\":\"ok\""));
  EXPECT_FALSE(client.closed());
}

// A request that does not arrive whole in time is answered 408; a
// connection without a request is closed when idle. One address holds its
// share of the table only; when the table is full the address holding the
// most makes room, and never with another's kept-alive connection.
TEST_F(AxoHttpApiTest, FrontEndDeadlinesAndConnectionTable) {
  Restart(200, 100);
  e2e::RawClient slow(api_.port());
  slow.Send("GET /healthz HTTP/1.1\r\nHost: a\r\n");
  const std::string answer = slow.Receive(5000);
  EXPECT_EQ(e2e::StatusOf(answer), 408) << answer;
  EXPECT_THAT(answer, HasSubstr("within 0.2 s"));
  EXPECT_TRUE(slow.closed());
  e2e::RawClient idle(api_.port());
  idle.Send("GET /healthz HTTP/1.1\r\n\r\n");
  EXPECT_EQ(e2e::StatusOf(idle.Receive(5000)), 200);
  EXPECT_TRUE(idle.closed());

  options_.maxConnectionsPerAddress = 2;
  Restart(60000, 3);
  const std::string health = "GET /healthz HTTP/1.1\r\nHost: a\r\n\r\n";
  e2e::RawClient scraper(api_.port(), "127.0.0.2");
  scraper.Send(health);
  EXPECT_EQ(e2e::StatusOf(scraper.Receive(300)), 200);  // and kept alive, idle longest
  e2e::RawClient first(api_.port()), second(api_.port()), third(api_.port());
  EXPECT_EQ(third.Receive(5000), "");
  EXPECT_TRUE(third.closed());  // past the address's share
  // An interim answer shows that the head was read: a request is under way.
  second.Send(kPost + "Expect: 100-continue\r\nContent-Length: 19\r\n\r\n");
  EXPECT_EQ(second.Receive(300), "HTTP/1.1 100 Continue\r\n\r\n");
  e2e::RawClient other(api_.port(), "127.0.0.3");
  EXPECT_EQ(first.Receive(5000), "");
  EXPECT_TRUE(first.closed());  // the most-holding address's idle one made room
  for (e2e::RawClient* c : {&scraper, &other}) {
    c->Send(health);
    EXPECT_EQ(e2e::StatusOf(c->Receive(300)), 200);
  }
  second.Send("enableMonitoring;s1");
  EXPECT_THAT(second.Receive(300), HasSubstr("did enableMonitoring;s1"));
}

// An action command that holds its worker until released.
std::mutex heldMu;
std::condition_variable heldCv;
int heldNow = 0, heldMost = 0;
bool heldRelease = false;
long HoldingHandler(VexorAutomationCapsule* capsule) {
  std::unique_lock<std::mutex> lock(heldMu);
  heldMost = std::max(heldMost, ++heldNow);
  heldCv.wait(lock, [] { return heldRelease; });
  --heldNow;
  lock.unlock();
  return EchoHandler(capsule);
}

// One address has two requests with the workers at most; the rest wait
// their turn on the reception side, and all are answered in the end.
TEST_F(AxoHttpApiTest, FrontEndServesTwoRequestsOfOneAddressAtOnce) {
  auto held = [] {
    const std::string text = axo::metrics::Expose(axo::metrics::Format::kPrometheus);
    const size_t at = text.find("\nzep_api_requests_held_total ");
    return at == std::string::npos ? -1.0 : std::stod(text.substr(at + 29));
  };
  const double before = held();
  AXO_RegisterCommandCallback("ZP", HoldingHandler);
  std::vector<std::unique_ptr<e2e::RawClient>> clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(std::make_unique<e2e::RawClient>(api_.port()));
    clients.back()->Send(kPost + "Connection: close\r\nContent-Length: 6\r\n\r\nhold;" +
                         std::to_string(i));
  }
  EXPECT_TRUE(e2e::Eventually(10, [&] { return held() >= before + 2; }));
  {
    std::lock_guard<std::mutex> guard(heldMu);
    heldRelease = true;
  }
  heldCv.notify_all();
  for (auto& c : clients) EXPECT_THAT(c->Receive(5000), HasSubstr("did hold;"));
  EXPECT_EQ(heldMost, 2);
}

}  // namespace
