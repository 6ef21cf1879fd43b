// SPDX-License-Identifier: Apache-2.0
// SendMail to a local SMTP server: one connection and one message of a
// 1 KiB body per iteration, in plain text ($SMTP_BENCH_SERVER,
// host:port) and over STARTTLS with AUTH ($SMTP_BENCH_TLS_SERVER, with the
// server's certificate in $SMTP_BENCH_CA_FILE); and every message over one
// kept, pipelined connection ($SMTP_BENCH_PIPELINING_SERVER); and DKIM
// signing of a 1 MiB message beside composing it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "frame/Registry.h"
#include "mail/Dkim.h"
#include "mail/clsMail.h"

namespace {

// One object sends every message, as smtplib's side builds its message
// once: the settings stay, the recipient and the body lines (which a
// success empties) are given again for each message.
void SendOne(benchmark::State& state, const char* server, const char* ca_file,
             bool keep = false) {
  // Sixteen lines of 62 characters and their line ends: 1 KiB.
  const std::string line(62, 'b');
  auto mail = corvane::CreateObject("Corvane.SMTP");
  mail->Put("SMTP", server);
  mail->Put("MailFrom", "Bench Sender <bench@example.org>");
  mail->Put("MailSubject", "Benchmark message");
  if (ca_file != nullptr) {
    mail->Put("Security", "starttls");
    mail->Put("TlsCAFile", ca_file);
    mail->Put("AuthUser", "bench");
    mail->Put("AuthPassword", "bench");
  }
  if (keep) mail->Put("KeepConnection", true);
  for (auto _ : state) {
    mail->Put("MailTo", "Reader <reader@example.org>");
    for (int i = 0; i < 16; ++i) mail->Put("MailContent", line);
    if (!mail->Call("SendMail").ToBool()) {
      state.SkipWithError(mail->Get("GetLastErrDescription").ToText().c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
  mail->Call("OnEndPage");
}

void SendMailOneKiB(benchmark::State& state) {
  const char* server = std::getenv("SMTP_BENCH_SERVER");
  if (server == nullptr) {
    state.SkipWithError("SMTP_BENCH_SERVER is not set");
    return;
  }
  SendOne(state, server, nullptr);
}
BENCHMARK(SendMailOneKiB)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(3.0)
    ->UseRealTime();

void SendMailOneKiBStartTlsAuth(benchmark::State& state) {
  const char* server = std::getenv("SMTP_BENCH_TLS_SERVER");
  const char* ca_file = std::getenv("SMTP_BENCH_CA_FILE");
  if (server == nullptr || ca_file == nullptr) {
    state.SkipWithError("SMTP_BENCH_TLS_SERVER or SMTP_BENCH_CA_FILE unset");
    return;
  }
  SendOne(state, server, ca_file);
}
BENCHMARK(SendMailOneKiBStartTlsAuth)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(3.0)
    ->UseRealTime();

void SendMailOneKiBKeptPipelined(benchmark::State& state) {
  const char* server = std::getenv("SMTP_BENCH_PIPELINING_SERVER");
  if (server == nullptr) {
    state.SkipWithError("SMTP_BENCH_PIPELINING_SERVER is not set");
    return;
  }
  SendOne(state, server, nullptr, true);
}
// 1,000 messages, as the other senders of the same run send
// ($SMTP_BENCH_MESSAGES another number, for counting system calls).
int64_t KeptMessages() {
  const char* count = std::getenv("SMTP_BENCH_MESSAGES");
  return count != nullptr ? std::max(1L, std::atol(count)) : 1000;
}
BENCHMARK(SendMailOneKiBKeptPipelined)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(KeptMessages())
    ->UseRealTime();

// A 1 MiB message (plain lines) composed, and composed and signed.
std::shared_ptr<corvane::penrill::clsMail> OneMiBMessage() {
  auto mail = std::make_shared<corvane::penrill::clsMail>();
  auto to = corvane::Collection::New();
  to->Add(corvane::Variant("reader@example.org"));
  mail->MailFrom("bench@example.org");
  mail->MailTo(to);
  mail->MailSubject("Signed benchmark message");
  std::string body;
  const std::string line = std::string(76, 'b') + "\r\n";
  while (body.size() < (1u << 20)) body += line;
  mail->MailContent(std::move(body));
  return mail;
}

constexpr const char* kBenchKey =
    "-----BEGIN PRIVATE KEY-----\n"
    "MC4CAQAwBQYDK2VwBCIEIJ+DYvh6SEqVTm50DFtMDoQikTmiCqirVv9mWG9qfSnF\n"
    "-----END PRIVATE KEY-----\n";

void ComposeOneMiB(benchmark::State& state) {
  for (auto _ : state) {
    auto mail = OneMiBMessage();
    benchmark::DoNotOptimize(mail->GetMailBody());
  }
}
BENCHMARK(ComposeOneMiB)->Unit(benchmark::kMicrosecond);

void ComposeAndSignOneMiB(benchmark::State& state) {
  corvane::penrill::DkimSigner signer("example.org", "bench", kBenchKey);
  for (auto _ : state) {
    auto mail = OneMiBMessage();
    benchmark::DoNotOptimize(signer.Sign(mail->GetMailBody(), 1700000000));
  }
}
BENCHMARK(ComposeAndSignOneMiB)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
