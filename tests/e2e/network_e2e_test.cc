// The README's example of an agent exposed on a network, end to end: its
// files (deploy/examples/network/), used as they are, put a real
// Prometheus in front of a real agent over TLS, once with a password and
// once with a client certificate; and the README quotes them as they are.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "e2e/zepagent_process.h"

namespace {

using namespace e2e;

const std::string kExamples = std::string(ZEP_SOURCE_DIR) + "/deploy/examples/network/";
const char* const kPrometheus = "/usr/bin/prometheus";
// prometheus:scrape-secret, the example's user and password.
const char kUser[] = "Authorization: Basic cHJvbWV0aGV1czpzY3JhcGUtc2VjcmV0";

// Each example file stands in README.md as a code block: every line
// indented by four spaces.
TEST(NetworkExample, TheReadmeQuotesTheExampleFilesAsTheyAre) {
  const std::string readme = ReadFile(std::string(ZEP_SOURCE_DIR) + "/README.md");
  for (const char* name :
       {"make-certs.sh", "web-config.yml", "web-config-client-cert.yml", "prometheus.yml"}) {
    std::istringstream in(ReadFile(kExamples + name));
    std::string block, line;
    while (std::getline(in, line)) block += (line.empty() ? "" : "    ") + line + "\n";
    EXPECT_NE(block.size(), 0u) << name;
    EXPECT_NE(readme.find(block), std::string::npos) << "README.md does not quote " << name;
  }
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// One run: the agent under the example web configuration `web_config`,
// and one Prometheus with the example job (its target and interval set
// for the test) and jobs that must fail, each made from the example job
// by one change. Every failing job scrapes `up == 0` and the agent's trace
// says why; the example job scrapes every record fed.
struct FailingJob {
  const char* name;
  const char* from;
  const char* to;
  const char* traced;  // what the agent's trace says of it
};

void RunExample(const std::string& web_config, const std::vector<std::string>& client_headers,
                bool client_cert, const std::vector<FailingJob>& failing) {
  ASSERT_EQ(access(kPrometheus, X_OK), 0) << kPrometheus << " is missing: run scripts/install-deps";
  TempDir tmp;
  const std::string etc = tmp.path() + "/etc", other = tmp.path() + "/other";
  for (const std::string& d : {etc, other}) std::filesystem::create_directory(d);
  ASSERT_EQ(MakeCertificates(etc, "agent.example.net 127.0.0.1"), "");
  ASSERT_EQ(MakeCertificates(other), "");
  for (const char* f : {"web-config.yml", "web-config-client-cert.yml", "prometheus.yml"}) {
    std::filesystem::copy_file(kExamples + f, etc + "/" + f);
  }
  WriteSecretFile(etc + "/prometheus.password", "scrape-secret");

  Agent agent(tmp.path() + "/agent", {"--web-config", etc + "/" + web_config});
  TlsClient tls;
  tls.caFile = etc + "/ca.crt";
  if (client_cert) {
    tls.certFile = etc + "/prometheus.crt";
    tls.keyFile = etc + "/prometheus.key";
  }
  agent.UseTls(tls, client_headers);
  ASSERT_TRUE(agent.Up()) << agent.Trace() << agent.child().Err();

  std::string config = ReadFile(etc + "/prometheus.yml");
  config = Replaced(config, "agent.example.net:1920", "127.0.0.1:" + std::to_string(agent.port()));
  config = Replaced(config, "scrape_interval: 15s", "scrape_interval: 1s");
  const std::string job = config.substr(config.find("  - job_name: zepagent"));
  for (const FailingJob& f : failing) {
    config += Replaced(Replaced(job, "job_name: zepagent", std::string("job_name: ") + f.name),
                       f.from, f.to);
  }
  WriteFile(etc + "/prometheus.yml", config);
  const int promPort = FreePort();
  Child prometheus({kPrometheus, "--config.file=" + etc + "/prometheus.yml",
                    "--storage.tsdb.path=" + tmp.path() + "/tsdb",
                    "--web.listen-address=127.0.0.1:" + std::to_string(promPort)},
                   {}, tmp.path() + "/prometheus.out", tmp.path() + "/prometheus.err");
  ASSERT_EQ(Simulate("--dir " + agent.dir().logs + " --servers 2 --count 120 --step-ms 10"), 0);

  // Real time: Prometheus scrapes every second on its own clock.
  const auto all_scraped = [&] {
    if (PromQuery(promPort, "zep_records_read_total{job=\"zepagent\"}") != "240") return false;
    for (const FailingJob& f : failing) {
      if (PromQuery(promPort, std::string("up{job=\"") + f.name + "\"}") != "0") return false;
    }
    return true;
  };
  ASSERT_TRUE(Eventually(90, all_scraped)) << PromQuery(promPort, "zep_records_read_total") << "\n"
                                           << PromQuery(promPort, "up") << "\n"
                                           << prometheus.Err() << "\n"
                                           << agent.Trace();
  EXPECT_EQ(PromQuery(promPort, "up{job=\"zepagent\"}"), "1");
  const std::string trace = agent.Trace();
  for (const FailingJob& f : failing) {
    EXPECT_NE(trace.find(f.traced), std::string::npos) << f.name << " not traced:\n" << trace;
  }
  // (TLS 1.1 fails in either run.) Every failed handshake is counted.
  EXPECT_TRUE(std::regex_search(agent.Get("/metrics").body,
                                std::regex("\nzep_api_handshakes_failed_total [1-9]")));
}

const FailingJob kOldTls = {"tls11", "    tls_config:\n",
                            "    tls_config:\n      min_version: TLS10\n      max_version: TLS11\n",
                            "unsupported protocol"};

TEST(NetworkExample, PrometheusScrapesOverTlsWithAPasswordAndNotWithAWrongOne) {
  RunExample("web-config.yml", {kUser}, false,
             {{"wrong-password", "password_file: prometheus.password", "password: scrape-secreT",
               "wrong password prometheus"},
              {"unknown-user", "username: prometheus", "username: nobody", "unknown user nobody"},
              kOldTls});
}

TEST(NetworkExample, PrometheusScrapesWithAClientCertificateAndNotWithoutOne) {
  RunExample(
      "web-config-client-cert.yml", {}, true,
      {{"no-client-cert", "      cert_file: prometheus.crt\n      key_file: prometheus.key\n", "",
        "peer did not return a certificate"},
       {"other-ca", "prometheus.crt\n      key_file: prometheus.key",
        "../other/prometheus.crt\n      key_file: ../other/prometheus.key",
        "certificate verify failed"}});  // (TLS 1.1: refused in the password run)
}

}  // namespace
