// The operator API in process: a listener on a free loopback port over the
// framework's small test tables, driven with real HTTP requests.
#include "axo/http_api.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>

#include "axo/axo.h"
#include "axo/axo_test_table.h"
#include "axo/request.h"
#include "e2e/e2e_support.h"

namespace {

using nlohmann::json;

time_t g_now = 5000;
time_t FakeClock() { return g_now; }

long EchoHandler(VexorAutomationCapsule* capsule) {
  std::string command = capsule->GetCommand();
  capsule->SetResult(command == "bad" ? 2 : 0);
  capsule->SetMessage(("did " + command).c_str());
  capsule->GetVexor()->FinishedAutomationCommand(capsule);
  return capsule->GetResult();
}

class AxoHttpApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AXO_ResetForTesting();
    AXO_SetClockForTesting(FakeClock);
    ASSERT_EQ(TableManager::RegisterWithManager(&sampled_), 0u);
    sampled_.rows = {MakeRow("alpha", 1, 100), MakeRow("beta, \"b\"", 2, 200),
                     MakeRow("gamma", 3, 300)};
    AXO_RegisterCommandCallback("ZP", EchoHandler);
    Start("");
  }
  void TearDown() override {
    api_.Stop();
    axo::resetSituationsForTesting();
    AXO_SetClockForTesting(nullptr);
  }

  void Start(const std::string& token) {
    api_.Stop();
    axo::OperatorApiOptions o;
    o.port = 0;
    o.token = token;
    o.maxBodyBytes = 4096;
    o.threads = 4;
    std::string error;
    ASSERT_TRUE(api_.Start(o, &error)) << error;
    port_ = api_.port();
    ASSERT_GT(port_, 0);
  }

  e2e::HttpReply Get(const std::string& target) { return e2e::Http(port_, "GET", target); }
  e2e::HttpReply Post(const std::string& target, const std::string& body,
                      const std::vector<std::string>& headers = {}) {
    return e2e::Http(port_, "POST", target, body, headers);
  }
  static json Body(const e2e::HttpReply& r) { return json::parse(r.body, nullptr, false); }

  TestManager sampled_{"AXOSMP", false};
  axo::OperatorApi api_;
  int port_ = 0;
};

TEST_F(AxoHttpApiTest, QueriesDecodeRowsFilterAndAnswerCsv) {
  e2e::HttpReply r = Get("/api/v1/tables/AXOSMP");
  ASSERT_EQ(r.status, 200) << r.body;
  json j = Body(r);
  EXPECT_EQ(j["table"], "AXOSMP");
  ASSERT_EQ(j["count"], 3);
  EXPECT_EQ(j["rows"][0]["NAME"], "alpha");   // trailing blanks removed
  EXPECT_EQ(j["rows"][1]["SMALL"], 2);        // integers as numbers
  EXPECT_EQ(j["rows"][2]["BIG"], 300);

  r = Get("/api/v1/tables/axosmp?where=BIG%3E%3D200&where=" + e2e::UrlEncode("NAME!=gamma"));
  ASSERT_EQ(r.status, 200) << r.body;
  j = Body(r);
  ASSERT_EQ(j["count"], 1);
  EXPECT_EQ(j["rows"][0]["NAME"], "beta, \"b\"");

  r = Get("/api/v1/tables/AXOSMP?format=csv&where=SMALL%3C3");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "NAME,SMALL,BIG\nalpha,1,100\n\"beta, \"\"b\"\"\",2,200\n");
  r = Get("/api/v1/tables/AXOSMP?format=csv&where=SMALL%3E9");
  EXPECT_EQ(r.body, "NAME,SMALL,BIG\n");  // the header even without rows
}

// A large answer is streamed in pieces: every row arrives once, in order,
// and the pieces join into one document.
TEST_F(AxoHttpApiTest, LargeAnswersArriveWholeAcrossChunks) {
  sampled_.rows.clear();
  for (int i = 0; i < 20000; ++i) {
    sampled_.rows.push_back(MakeRow(("row" + std::to_string(i)).c_str(), i % 100, i));
  }
  e2e::HttpReply r = Get("/api/v1/tables/AXOSMP");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.headers["transfer-encoding"], "chunked");
  json j = Body(r);
  ASSERT_EQ(j["count"], 20000);
  ASSERT_EQ(j["rows"].size(), 20000u);
  for (int i = 0; i < 20000; i += 997) {
    EXPECT_EQ(j["rows"][i]["NAME"], "row" + std::to_string(i));
    EXPECT_EQ(j["rows"][i]["BIG"], i);
  }
  // A client of HTTP/1.0 cannot read chunks: it gets the same text whole.
  e2e::HttpReply whole = e2e::Http(port_, "GET", "/api/v1/tables/AXOSMP", "", {}, "HTTP/1.0");
  ASSERT_EQ(whole.status, 200);
  EXPECT_EQ(whole.headers.count("transfer-encoding"), 0u);
  EXPECT_EQ(whole.headers["content-length"], std::to_string(r.body.size()));
  EXPECT_EQ(whole.body, r.body);
  sampled_.rows.clear();
  j = Body(Get("/api/v1/tables/AXOSMP"));
  EXPECT_EQ(j["count"], 0);
  EXPECT_TRUE(j["rows"].is_array() && j["rows"].empty());
}

// The row writer gives the text the JSON library's dump gives, for every
// kind of column text: plain, quotes and backslashes, control characters,
// UTF-8, bytes that are not UTF-8; and integers at both ends of the range.
TEST(AxoHttpApiRowJson, SameTextAsTheJsonLibrary) {
  std::mt19937 rng(3);
  const std::string pieces[] = {"abc", " ", "\"", "\\", "\n", "\t", std::string(1, '\0'),
                                "\x01", "\x7f", "\xc3\xa9", "\xe2\x82\xac", "\xff", "\xc3",
                                "\xed\xa0\x80", "/", "<>&"};
  for (int i = 0; i < 2000; ++i) {
    axo::Row row;
    const int columns = 1 + static_cast<int>(rng() % 5);
    for (int c = 0; c < columns; ++c) {
      axo::Value v;
      if (rng() % 3 == 0) {
        v.isText = false;
        const int64_t ends[] = {0, -1, INT64_MIN, INT64_MAX, static_cast<int64_t>(rng())};
        v.number = ends[rng() % 5];
      } else {
        for (int k = static_cast<int>(rng() % 6); k > 0; --k) {
          v.text += pieces[rng() % (sizeof(pieces) / sizeof(pieces[0]))];
        }
      }
      row.emplace_back("COL" + std::to_string(c), v);
    }
    nlohmann::ordered_json expected = nlohmann::ordered_json::object();
    for (const auto& [name, value] : row) {
      if (value.isText) {
        expected[name] = value.text;
      } else {
        expected[name] = value.number;
      }
    }
    std::string written = "prefix";
    axo::AppendRowJson(row, &written);
    ASSERT_EQ(written, "prefix" + expected.dump(-1, ' ', false,
                                                nlohmann::ordered_json::error_handler_t::replace))
        << i;
  }
}

TEST_F(AxoHttpApiTest, BadQueriesAreClientErrorsWithAMessage) {
  struct Case {
    const char* target;
    int status;
  } cases[] = {
      {"/api/v1/tables/NOSUCH", 404},
      {"/api/v1/tables/AXOSMP?where=BIG~5", 400},        // unknown operator
      {"/api/v1/tables/AXOSMP?where=%3D5", 400},         // no attribute
      {"/api/v1/tables/AXOSMP?where=NOCOL%3D5", 400},    // unknown attribute
      {"/api/v1/tables/AXOSMP?where=BIG%3Dabc", 400},    // text for an integer column
      {"/api/v1/tables/AXOSMP?format=xml", 400},
      {"/api/v1/tables/AXOSMP?history=maybe", 400},
      {"/api/v1/events?since=-1", 400},
      {"/api/v1/nothing", 404},
  };
  for (const Case& c : cases) {
    e2e::HttpReply r = Get(c.target);
    EXPECT_EQ(r.status, c.status) << c.target << " " << r.body;
    json j = Body(r);
    EXPECT_TRUE(j.is_object() && j.contains("error")) << c.target << " " << r.body;
  }
}

TEST_F(AxoHttpApiTest, CatalogueSubnodesAndIdentity) {
  AXO_SetProduct("ZP", "01.01.00");
  ASSERT_EQ(AXO_Subnode_Register_nAff("ZP:0badcafe:host-srv          ", "ZP", "01.01.00", 0),
            0);
  ASSERT_EQ(AXO_Subnode_SendRequest(), 0);
  json j = Body(Get("/api/v1/subnodes"));
  ASSERT_EQ(j["subnodes"].size(), 1u);
  EXPECT_EQ(j["subnodes"][0]["name"], "ZP:0badcafe:host-srv");
  EXPECT_EQ(j["subnodes"][0]["product"], "ZP");
  j = Body(Get("/api/v1/agent"));
  EXPECT_EQ(j["product"], "ZP");
  EXPECT_EQ(j["subnodes"].size(), 1u);
  j = Body(Get("/api/v1/tables"));
  bool found = false;
  for (const json& t : j["tables"]) {
    if (t["table"] != "AXOSMP") continue;
    found = true;
    ASSERT_EQ(t["columns"].size(), 3u);
    EXPECT_EQ(t["columns"][1]["attribute"], "SMALL");
    EXPECT_EQ(t["columns"][1]["type"], "int16");
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(Get("/healthz").status, 200);
}

TEST_F(AxoHttpApiTest, ActionsAsTextOrJsonAndTheirErrors) {
  json j = Body(Post("/api/v1/actions", "enableMonitoring;s1\n", {"Content-Type: text/plain"}));
  EXPECT_EQ(j["rc"], 0);
  EXPECT_EQ(j["message"], "did enableMonitoring;s1");
  j = Body(Post("/api/v1/actions", R"({"command": "bad"})", {"Content-Type: application/json"}));
  EXPECT_EQ(j["rc"], 2);
  EXPECT_EQ(Post("/api/v1/actions", "{\"command\": ", {"Content-Type: application/json"}).status,
            400);
  EXPECT_EQ(Post("/api/v1/actions", R"({"command": 5})").status, 400);
  EXPECT_EQ(Post("/api/v1/actions", "").status, 400);
  e2e::HttpReply big = Post("/api/v1/actions", std::string(10000, 'x'));
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(Post("/api/v1/manager", R"({"words": "STOP"})").status, 400);
  EXPECT_EQ(Post("/api/v1/manager", R"({"words": [1, 2]})").status, 400);
  EXPECT_EQ(Post("/api/v1/manager", R"({"words": []})").status, 400);
  // The listener is still healthy after the bad requests.
  EXPECT_EQ(Get("/healthz").status, 200);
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
  AXO_RegisterCommandCallback("ZP", nullptr);   // no agent to run commands
  replies.push_back(Post("/api/v1/actions", "anything"));
  AXO_RegisterCommandCallback("ZP", ThrowingHandler);
  replies.push_back(Post("/api/v1/actions", "anything"));
  for (const e2e::HttpReply& r : replies) {
    EXPECT_EQ(r.status, 500) << r.body;
    json j = Body(r);
    EXPECT_TRUE(j.is_object() && j["error"].is_string()) << r.body;
  }
  EXPECT_EQ(Get("/healthz").status, 200);
}

TEST_F(AxoHttpApiTest, ChangesNeedTheTokenAndReadsStayOpen) {
  Start("s3cret-token");
  EXPECT_EQ(Post("/api/v1/actions", "x").status, 401);
  EXPECT_EQ(Post("/api/v1/actions", "x", {"Authorization: Bearer wrong"}).status, 401);
  EXPECT_EQ(Post("/api/v1/actions", "x", {"Authorization: Bearer s3cret-token-and-more"}).status,
            401);
  EXPECT_EQ(Post("/api/v1/actions", "x", {"Authorization: s3cret-token"}).status, 401);
  EXPECT_EQ(Post("/api/v1/situations", R"({"name":"S","table":"AXOSMP"})").status, 401);
  EXPECT_EQ(e2e::Http(port_, "DELETE", "/api/v1/situations/S").status, 401);
  EXPECT_EQ(Post("/api/v1/manager", R"({"words":["a","b","STOP"]})").status, 401);
  e2e::HttpReply ok = Post("/api/v1/actions", "x", {"Authorization: Bearer s3cret-token"});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(Body(ok)["message"], "did x");
  EXPECT_EQ(Get("/api/v1/tables/AXOSMP").status, 200);
  EXPECT_EQ(Get("/api/v1/situations").status, 200);
}

TEST_F(AxoHttpApiTest, SituationsCreateRaiseListAndDelete) {
  std::string spec = R"({"name": "BigOnes", "table": "AXOSMP", "interval": 30,
      "conditions": [{"attribute": "BIG", "op": ">=", "value": 250},
                     {"attribute": "NAME", "op": "=", "value": "gamma"}]})";
  e2e::HttpReply r = Post("/api/v1/situations", spec);
  ASSERT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(Body(r)["state"], "cleared");
  EXPECT_EQ(Post("/api/v1/situations", spec).status, 409);

  axo::pollSituations(g_now);  // the sampled table has a row passing both terms
  json list = Body(Get("/api/v1/situations"))["situations"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["state"], "raised");
  EXPECT_EQ(list[0]["conditions"][0]["value"], "250");
  json events = Body(Get("/api/v1/events?since=0"))["events"];
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["situation"], "BigOnes");
  EXPECT_EQ(events[0]["state"], "raised");
  EXPECT_TRUE(Body(Get("/api/v1/events?since=" + events[0]["id"].dump()))["events"].empty());

  EXPECT_EQ(e2e::Http(port_, "DELETE", "/api/v1/situations/BigOnes").status, 200);
  EXPECT_EQ(e2e::Http(port_, "DELETE", "/api/v1/situations/BigOnes").status, 404);
  EXPECT_TRUE(Body(Get("/api/v1/situations"))["situations"].empty());
}

TEST_F(AxoHttpApiTest, BadSituationsAreRefusedBeforeAnythingIsCreated) {
  const char* bad[] = {
      R"([1, 2])",
      R"({"table": "AXOSMP"})",
      R"({"name": "S", "table": "AXOSMP", "interval": 0})",
      R"({"name": "S", "table": "AXOSMP", "interval": "often"})",
      R"({"name": "S", "table": "AXOSMP", "conditions": {"attribute": "BIG"}})",
      R"({"name": "S", "table": "AXOSMP", "conditions": [{"attribute": "BIG", "op": "~", "value": 1}]})",
      R"({"name": "S", "table": "AXOSMP", "conditions": [{"attribute": "BIG", "op": "=", "value": 1.5}]})",
      R"({"name": "S", "table": "AXOSMP", "conditions": [{"attribute": "BIG", "op": "=", "value": null}]})",
      R"({"name": "S", "table": "AXOSMP", "conditions": [{"attribute": "NOPE", "op": "=", "value": 1}]})",
  };
  for (const char* body : bad) {
    e2e::HttpReply r = Post("/api/v1/situations", body);
    EXPECT_EQ(r.status, 400) << body << " " << r.body;
  }
  EXPECT_EQ(Post("/api/v1/situations", R"({"name": "S", "table": "NOSUCH"})").status, 404);
  EXPECT_TRUE(axo::listSituations().empty());
}

TEST(AxoHttpApiHelpers, TokenComparison) {
  EXPECT_TRUE(axo::ConstantTimeEquals("abc", "abc"));
  EXPECT_FALSE(axo::ConstantTimeEquals("abc", "abd"));
  EXPECT_FALSE(axo::ConstantTimeEquals("abc", "abcd"));
  EXPECT_FALSE(axo::ConstantTimeEquals("abc", ""));
  EXPECT_FALSE(axo::ConstantTimeEquals("", "abc"));
}

TEST(AxoHttpApiListener, AnAddressInUseIsAClearError) {
  axo::OperatorApi first, second;
  axo::OperatorApiOptions o;
  o.port = 0;
  std::string error;
  ASSERT_TRUE(first.Start(o, &error)) << error;
  o.port = first.port();
  EXPECT_FALSE(second.Start(o, &error));
  EXPECT_NE(error.find("cannot listen"), std::string::npos) << error;
  EXPECT_EQ(second.port(), 0);
}

}  // namespace
