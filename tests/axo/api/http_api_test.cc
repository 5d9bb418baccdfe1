// The operator API in process: a listener on a free loopback port over the
// framework's small test tables, driven with real HTTP requests.
#include "axo/api/http_api.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <numeric>
#include <stdexcept>
#include <string>
#include <tuple>

#include "axo/api/http_answer.h"
#include "axo/api/operator_api_fixture.h"
#include "axo/process/axo.h"
#include "axo/requests/request.h"
#include "axo/requests/test_table.h"
#include "support/e2e_support.h"

namespace {

using nlohmann::json;
using ::testing::AllOf;
using ::testing::HasSubstr;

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

}  // namespace
