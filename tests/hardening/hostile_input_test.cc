// Hostile input against the real agent, started as the package starts it:
// each case is an attack that once stalled, redirected or exhausted the
// agent, and shows that it no longer does. Grouped by what is attacked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "axo/process/axo.h"
#include "e2e/zepagent_process.h"
#include "support/zeptestdir.h"

namespace {

using e2e::Agent;

class HostileInputTest : public ::testing::Test {
 protected:
  ZepTestDir tmp_;
};

// --- the log directory and the files the agent writes ------------------------

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The value of the series `series` (name and labels as exposed) in
// `exposition`, or -1 when it is not there.
double SeriesValue(const std::string& exposition, const std::string& series) {
  std::istringstream in(exposition);
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, series.size() + 1, series + " ") == 0) {
      return std::stod(line.substr(series.size() + 1));
    }
  }
  return -1;
}

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Any member of the log and configuration directories' group can put a FIFO
// or a link there. The agent goes on taking the simulator's files, answers /metrics at once,
// leaves both names where they are without reading through them, and
// reports each once (not at every pass) and counts it.
TEST_F(HostileInputTest, FifosAndLinksInGroupWritableDirectoriesNeitherStallNorRedirect) {
  const std::string root = tmp_.path();
  Agent agent(root, {});
  const std::string logs = agent.dir().logs;
  e2e::WriteFile(root + "/victim", "#ZEP.env=1\n#ZEP.servername=victim\n1;" +
                                       std::to_string(time(nullptr) * 1000LL) +
                                       ";t;1;P;O;0;0;1;c;0;p;h;10.0.0.1;;\n");
  ASSERT_EQ(mkfifo((logs + "/ZEP.fifo.000001.metric.log").c_str(), 0660), 0);
  ASSERT_EQ(symlink((root + "/victim").c_str(), (logs + "/ZEP.link.metric.log").c_str()), 0);
  ASSERT_TRUE(agent.Up()) << agent.Trace();
  auto sim = e2e::StartSimulator(root, {"--servers", "2", "--rate", "200", "--file-seconds", "1"});

  ASSERT_TRUE(e2e::Eventually(30, [&] { return agent.Subnodes().size() == 2; })) << agent.Trace();
  std::string metrics;
  EXPECT_TRUE(e2e::Eventually(
      30,
      [&] {
        metrics =
            agent.Get("/metrics?name=zep_records_read_total&name=zep_dispatcher_pass_seconds").body;
        return SeriesValue(metrics, "zep_records_read_total") >= 400 &&
               SeriesValue(metrics, "zep_dispatcher_pass_seconds_count") >= 5;
      }))
      << metrics << agent.Trace();
  const Clock::time_point asked = Clock::now();
  const e2e::HttpReply scrape = agent.Get("/metrics");
  EXPECT_EQ(scrape.status, 200);
  EXPECT_LT(Seconds(asked), 1.0);
  EXPECT_EQ(SeriesValue(scrape.body, "zep_files_skipped_total{reason=\"fifo\"}"), 1);
  EXPECT_EQ(SeriesValue(scrape.body, "zep_files_skipped_total{reason=\"symlink\"}"), 1);

  const std::string trace = agent.Trace();
  for (const std::string& name :
       {"not a regular file: " + logs + "/ZEP.fifo.000001.metric.log (fifo)",
        "not a regular file: " + logs + "/ZEP.link.metric.log (symlink)"}) {
    size_t n = 0;
    for (size_t at = trace.find(name); at != std::string::npos; at = trace.find(name, at + 1)) ++n;
    EXPECT_EQ(n, 1u) << name << "\n" << trace;
  }
  EXPECT_TRUE(fs::is_fifo(logs + "/ZEP.fifo.000001.metric.log"));
  EXPECT_TRUE(fs::is_symlink(logs + "/ZEP.link.metric.log"));
  for (const std::string& subnode : agent.Subnodes()) {
    EXPECT_EQ(subnode.find("victim"), std::string::npos) << subnode;
  }

  // The configuration file replaced by a link is not written through: the
  // action that would save fails, the target stays. (The link left and the
  // message: ZepPropsTest.LinksAndFifosUnderTheNameAreRefusedAndLeftAlone.)
  const std::string config = agent.dir().config;
  ASSERT_EQ(unlink(config.c_str()), 0);
  ASSERT_EQ(symlink((root + "/victim").c_str(), config.c_str()), 0);
  const std::string victim = e2e::ReadFile(root + "/victim");
  const e2e::HttpReply reply = agent.Send("POST", "/api/v1/actions", "setKeyVal zep.k=v");
  EXPECT_TRUE(reply.status == 200 && e2e::json::parse(reply.body)["rc"] == 2) << reply.body;
  EXPECT_EQ(e2e::ReadFile(root + "/victim"), victim);
}

// A dispatcher stalled inside its pass, holding its locks (the test seam of
// axo/base/testpause.h): a table query answers 503 within its bound, /metrics
// answers, /healthz answers 503 naming the dispatcher once it missed its
// rounds, and SIGTERM ends the agent within the shutdown bound.
TEST_F(HostileInputTest, AStalledDispatcherStallsNeitherTheApiNorTheShutdown) {
  const std::string root = tmp_.path();
  const std::string stall = root + "/stall";
  const std::string clock = root + "/clock";
  Agent agent(root, {},
              {"ZEP_TEST_STALL_AT=dispatcher-pass", "ZEP_TEST_STALL_FILE=" + stall,
               "ZEP_TEST_CLOCK_FILE=" + clock});
  ASSERT_TRUE(agent.Up()) << agent.Trace();
  EXPECT_EQ(agent.Get("/api/v1/tables/ZEPSMT").status, 200);
  e2e::WriteFile(stall, "");
  ASSERT_TRUE(e2e::Eventually(15, [&] {
    return agent.child().Err().find("AXO_TestStallPoint dispatcher-pass") != std::string::npos;
  })) << agent.child().Err();

  Clock::time_point asked = Clock::now();
  const e2e::HttpReply table = agent.Get("/api/v1/tables/ZEPSMT");
  EXPECT_EQ(table.status, 503) << table.body;
  EXPECT_NE(table.body.find("the agent's data stayed locked for 5 s"), std::string::npos)
      << table.body;
  EXPECT_LT(Seconds(asked), 7.0);
  asked = Clock::now();
  EXPECT_EQ(agent.Get("/metrics").status, 200);
  EXPECT_LT(Seconds(asked), 3.0);

  // Its rounds are a second apart: stuck after 30 s without one. The
  // framework clock is moved on instead of waiting.
  e2e::HttpReply health = agent.Get("/healthz");
  EXPECT_EQ(health.status, 200) << health.body;
  e2e::WriteFile(clock, "31\n");
  EXPECT_TRUE(e2e::Eventually(5, [&] { return (health = agent.Get("/healthz")).status == 503; }))
      << health.body;
  const e2e::json h = e2e::json::parse(health.body, nullptr, false);
  ASSERT_TRUE(h.is_object()) << health.body;
  EXPECT_EQ(h["status"], "stuck");
  EXPECT_EQ(h["parts"]["dispatcher"]["state"], "stuck");
  EXPECT_NE(h.value("reason", std::string()).find("dispatcher"), std::string::npos);

  asked = Clock::now();
  agent.child().Signal(SIGTERM);
  EXPECT_EQ(agent.child().Wait(20), AXO_SHUTDOWN_UNFINISHED);
  EXPECT_LT(Seconds(asked), 13.0);
  EXPECT_NE(agent.Trace().find("AXO0003E Shutdown did not finish within 10 s: dispatcher is "
                               "still stopping"),
            std::string::npos)
      << agent.Trace();
}

// --- requests before authentication ------------------------------------------

// The agent's peak resident memory (VmHWM) in KiB: a buffer that lived only
// for a moment still counts.
long PeakRssKiB(Agent& agent) {
  const std::string status =
      e2e::ReadFile("/proc/" + std::to_string(agent.child().pid()) + "/status");
  const size_t at = status.find("VmHWM:");
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

// Sends `head` and then `piece` up to `count` times, and `tail`, unless an
// answer comes first, as an attacker who streams a huge request would.
// Returns the answer.
std::string Flood(int port, const std::string& head, const std::string& piece, int count,
                  const std::string& tail) {
  e2e::RawClient client(port);
  std::string answer;
  bool open = client.Send(head);
  for (int i = 0; open && i < count && answer.empty(); ++i) {
    open = client.Send(piece);
    answer = client.Receive(0);
  }
  if (open && answer.empty()) client.Send(tail);
  return answer + client.Receive(15000);
}

// Requests before authentication, against one agent. A chunked body over
// the limit for a change without the token, and a head of 20,000 fields of
// 8 KB, are refused as soon as they cross a limit or the token check:
// nothing of them is kept. A body is asked for ("100 Continue") only once
// its head has passed the token check. (Heads that a lenient proxy in front
// would frame otherwise: AxoHttpApiTest.FrontEndRefusesWhatItCannotAccept.) A flood
// of refused requests (a foreign Host: 421) leaves a few trace records a
// second, where each once wrote one, and its full count in /metrics. One
// address that fills the connection table with requests it never finishes
// holds its share of the table only: a second address's new connections,
// and its scraper's kept-alive one, are answered throughout.
TEST_F(HostileInputTest, RequestsBeforeAuthenticationAreBoundedInSizeTraceAndConnections) {
  rlimit limit{};  // 1,000 connections here, and a table of 1,000 in the agent
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  Agent agent(tmp_.path(), {});
  ASSERT_TRUE(agent.Up()) << agent.child().Err();
  const long before = PeakRssKiB(agent);
  const std::string mib(1 << 20, 'x');
  const std::string body =
      Flood(agent.port(), "POST /api/v1/manager HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
            "100000\r\n" + mib + "\r\n", 64, "0\r\n\r\n");
  EXPECT_THAT(e2e::StatusOf(body), ::testing::AnyOf(413, 401)) << body.substr(0, 300);
  const std::string head = Flood(agent.port(), "GET /healthz HTTP/1.1\r\n",
                                 "X-Pad: " + std::string(8000, 'p') + "\r\n", 20000, "\r\n");
  EXPECT_EQ(e2e::StatusOf(head), 431) << head.substr(0, 300);
  EXPECT_LT(PeakRssKiB(agent) - before, 16 * 1024);

  auto exchange = [&](const std::string& request) {
    e2e::RawClient client(agent.port());
    client.Send(request);
    return client.Receive(1000);
  };
  const std::string post =
      "POST /api/v1/manager HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 20\r\n";
  for (const auto& [credentials, status] : std::vector<std::pair<std::string, int>>{
           {"", 401},
           {"Authorization: Bearer wrong\r\n", 401},
           {std::string("Authorization: Bearer ") + e2e::kToken + "\r\n", 100}}) {
    EXPECT_EQ(e2e::StatusOf(exchange(post + credentials + "\r\n")), status) << credentials;
  }

  // The refusal flood: 5 records a second and one that counts the rest, in
  // each second the flood touched (each record is some 160 bytes: one per
  // refusal made 160,000 per 1,000). A request is counted once its answer is out.
  const size_t traced = agent.Trace().size();
  constexpr int kRefusals = 5000;
  httplib::Client client("127.0.0.1", agent.port());
  client.set_keep_alive(true);
  int refused = 0;
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < kRefusals; ++i) {
    httplib::Result r = client.Get("/api/v1/agent", {{"Host", "evil.example"}});
    refused += r && r->status == 421;
  }
  const int seconds = static_cast<int>(Seconds(start));
  ASSERT_EQ(refused, kRefusals);
  const std::string added = agent.Trace().substr(traced);
  int records = 0;
  for (size_t at = 0; (at = added.find("AXO0105W ", at)) != std::string::npos; ++at) ++records;
  EXPECT_GE(records, 1);
  EXPECT_LE(records, 6 * (seconds + 2)) << seconds << " s:\n" << added.substr(0, 3000);
  const std::string series =
      R"(zep_api_requests_total{method="GET",route="/api/v1/agent",status="421"})";
  EXPECT_TRUE(e2e::Eventually(10, [&] {
    return SeriesValue(agent.Get("/metrics").body, series) == kRefusals;
  })) << SeriesValue(agent.Get("/metrics").body, series);

  // One address hoarding the connection table.
  const std::string scrape = "GET /metrics HTTP/1.1\r\n\r\n";
  e2e::RawClient scraper(agent.port(), "127.0.0.2");
  ASSERT_TRUE(scraper.Send(scrape));
  ASSERT_EQ(e2e::StatusOf(scraper.Receive(300)), 200);
  std::vector<std::unique_ptr<e2e::RawClient>> attack;
  for (int i = 0; i < 1000; ++i) {
    attack.push_back(std::make_unique<e2e::RawClient>(agent.port()));
    attack.back()->Send("G");
  }
  int answered = 0;
  for (int i = 0; i < 5; ++i) {
    e2e::RawClient probe(agent.port(), "127.0.0.2");
    probe.Send("GET /healthz HTTP/1.1\r\nConnection: close\r\n\r\n");
    answered += e2e::StatusOf(probe.Receive(3000)) == 200;
  }
  EXPECT_EQ(answered, 5) << "/healthz answers to the second address during the attack";
  ASSERT_TRUE(scraper.Send(scrape));
  const std::string metrics = scraper.Receive(300);
  ASSERT_EQ(e2e::StatusOf(metrics), 200) << "the kept-alive scrape";
  // Past its eighth of the table, the attacker's connections are closed at once.
  EXPECT_GE(SeriesValue(metrics, "zep_api_connections_refused_total{reason=\"address_share\"}"),
            1000 - 125);
}

// Clients that ask for the whole of a 30,000-row ZEPSMT (15 MB of JSON)
// and never read: the agent's memory stays within 64 MiB of what one
// answer took, /healthz answers within 1 s beside them, and a stalled
// answer is cut off, counted and traced.
TEST_F(HostileInputTest, ClientsThatNeverReadHoldNeitherMemoryNorTheApi) {
  // The bound is on the agent's own memory: under AddressSanitizer freed
  // samples would otherwise sit in its quarantine (ignored by other builds).
  Agent agent(tmp_.path(), {}, {"ASAN_OPTIONS=quarantine_size_mb=0"});
  ASSERT_EQ(e2e::Simulate("--dir " + agent.dir().logs +
                          " --servers 10 --count 3000 --per-file 3000 --step-ms 5"),
            0);
  ASSERT_TRUE(agent.Up()) << agent.Trace();
  ASSERT_TRUE(e2e::Eventually(30, [&] {
    return agent.GetJson("/api/v1/tables/ZEPSMT").value("count", 0) == 30000;
  })) << agent.Trace();
  const long before = PeakRssKiB(agent);  // one whole answer's worth included

  const std::string ask =
      "GET /api/v1/tables/ZEPSMT HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(agent.port()) +
      "\r\n\r\n";
  std::vector<std::unique_ptr<e2e::RawClient>> readers;
  for (int i = 0; i < 16; ++i) {
    readers.push_back(std::make_unique<e2e::RawClient>(agent.port()));
    ASSERT_TRUE(readers.back()->Send(ask));
  }
  // Another client, from an address of its own.
  e2e::RawClient other(agent.port(), "127.0.0.2");
  ASSERT_TRUE(other.Send("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1:" +
                         std::to_string(agent.port()) + "\r\nConnection: close\r\n\r\n"));
  EXPECT_EQ(other.Receive(1000).rfind("HTTP/1.1 200", 0), 0u)
      << "/healthz did not answer within 1 s";

  std::string metrics;
  EXPECT_TRUE(e2e::Eventually(15, [&] {
    metrics = agent.Get("/metrics?name=zep_api_answers_cut_total").body;
    return SeriesValue(metrics, "zep_api_answers_cut_total{reason=\"stalled\"}") >= 2;
  })) << metrics;
  EXPECT_LT(PeakRssKiB(agent) - before, 64 * 1024);
  EXPECT_NE(agent.Trace().find("AXO0115W Answer to GET /api/v1/tables/ZEPSMT for 127.0.0.1:"),
            std::string::npos);
}

// --- operator objects, exposition, secrets and names --------------------------

// A message-count situation on ZEPMATT, its limit telling it apart.
std::string Situation(const std::string& name, int limit) {
  return R"({"name": ")" + name + R"(", "table": "ZEPMATT", "conditions": [
      {"attribute": "RMIPADDR", "op": "=", "value": "*"},
      {"attribute": "PORTNAME", "op": "=", "value": "*"},
      {"attribute": "TMINT", "op": "=", "value": 60},
      {"attribute": "MSGCNT", "op": ">=", "value": )" +
         std::to_string(limit) + "}]}";
}

// Situations are bounded in number (the default 1,000), in name (a name
// such as "a/b" could be created but never deleted by its URL) and, on a
// table the framework samples, in interval; history names only tables.
TEST_F(HostileInputTest, SituationsAreBoundedInNumberNameAndInterval) {
  Agent agent(tmp_.path(), {"--history-db", tmp_.path() + "/history.db"});
  ASSERT_TRUE(agent.Up()) << agent.Trace();
  auto create = [&](const std::string& body) {
    return agent.Send("POST", "/api/v1/situations", body);
  };
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(create(Situation("S" + std::to_string(i), i)).status, 201) << i;
  }
  e2e::HttpReply r = create(Situation("S1000", 1000));
  EXPECT_EQ(r.status, 429) << r.body;
  EXPECT_NE(r.body.find("at most 1000"), std::string::npos) << r.body;

  r = create(Situation("a/b", 1));
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_NE(r.body.find("a letter, a digit, '_', '.' or '-'"), std::string::npos) << r.body;
  r = create(R"({"name": "Sampled", "table": "ZEPSMT", "interval": 1, "conditions": []})");
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_NE(r.body.find("at least 10 seconds"), std::string::npos) << r.body;

  // Room again: every name the rule lets in is deleted by its URL.
  ASSERT_EQ(agent.Send("DELETE", "/api/v1/situations/S0").status, 200);
  ASSERT_EQ(create(Situation("Odd.name-1_x", 1)).status, 201);
  EXPECT_EQ(agent.Send("DELETE", "/api/v1/situations/Odd.name-1_x").status, 200);

  // History is read from the published tables only, never from the store's
  // own (sqlite_master would list the database's schema).
  r = agent.Get("/api/v1/history/sqlite_master");
  EXPECT_EQ(r.status, 404) << r.body;
  EXPECT_NE(r.body.find("unknown table"), std::string::npos) << r.body;
}

// A password flood: 50 connections sending wrong passwords hold at most
// --max-password-checks workers, the rest are answered 429 unhashed; a
// scraper whose password was verified before is answered within a second
// throughout. Then a FIFO put in the web configuration's place is refused at
// the reload and the users in force stay.
TEST_F(HostileInputTest, APasswordFloodAndAFifoWebConfigLeaveTheScraperServed) {
  const std::string web = tmp_.path() + "/web.yml";
  // prometheus:scrape-secret at bcrypt cost 10, as the network example has it.
  e2e::WriteFile(web,
                 "basic_auth_users:\n  prometheus: "
                 "$2b$10$sjmjv22sMp9Z.V4tmpUlWucc7JIMIj1GEHpZ5AX8/pHTZgfWr1PnW\n");
  Agent agent(tmp_.path(), {"--web-config", web});
  agent.UseHeaders({"Authorization: Basic cHJvbWV0aGV1czpzY3JhcGUtc2VjcmV0"});
  ASSERT_TRUE(agent.Up()) << agent.Trace();

  std::atomic<bool> stop{false};
  std::atomic<int> busy{0};
  std::vector<std::thread> flood;
  // From 25 addresses, two connections each: a flood from many hosts, whose
  // shares of the workers alone would let it take them all.
  const std::string wrong =
      "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(agent.port()) +
      "\r\nAuthorization: Basic cHJvbWV0aGV1czp3cm9uZw==\r\n"
      "Connection: close\r\n\r\n";
  for (int i = 0; i < 50; ++i) {
    flood.emplace_back([&, from = "127.0.0." + std::to_string(2 + i / 2)] {
      while (!stop) {
        e2e::RawClient client(agent.port(), from.c_str());
        if (!client.Send(wrong)) continue;
        const std::string reply = client.Receive(2000);
        if (reply.rfind("HTTP/1.1 429", 0) == 0 &&
            reply.find("\r\nRetry-After: 1\r\n") != std::string::npos) {
          ++busy;
        }
      }
    });
  }
  double worst = 0;
  std::string metrics;
  for (int i = 0; i < 20; ++i) {
    const Clock::time_point asked = Clock::now();
    const e2e::HttpReply scrape = agent.Get("/metrics?name=zep_api_password_checks_refused_total");
    worst = std::max(worst, Seconds(asked));
    EXPECT_EQ(scrape.status, 200);
    metrics = scrape.body;
  }
  stop = true;
  for (std::thread& t : flood) t.join();
  EXPECT_LT(worst, 1.0) << "the scraper's slowest answer, in seconds";
  EXPECT_GT(busy, 0);
  EXPECT_GT(SeriesValue(metrics, "zep_api_password_checks_refused_total"), 0) << metrics;

  ASSERT_EQ(unlink(web.c_str()), 0);
  ASSERT_EQ(mkfifo(web.c_str(), 0600), 0);
  agent.child().Signal(SIGHUP);
  EXPECT_TRUE(e2e::Eventually(10, [&] {
    return agent.Trace().find(
               "not reloaded, the one in force stays: cannot read the web "
               "configuration " +
               web + ": " + web + " is a FIFO") != std::string::npos;
  })) << agent.Trace();
  const Clock::time_point asked = Clock::now();
  EXPECT_EQ(agent.Get("/metrics").status, 200);
  EXPECT_LT(Seconds(asked), 1.0);
}

}  // namespace
