/*
 * Drives the HTTPS client against servers on the local machine and pins what callers see: the
 * request on the wire, the shape of answers and errors, and which certificates are accepted.
 * RawTlsServer sends the bytes a handler spells out and keeps the request heads it received, while
 * ScriptedServer maps paths to replies and counts hits and connections. Most tests take a profile
 * from `trusted()`, turn it into a client with `client_for()`, send a request and then compare the
 * answer with what the server recorded. Trust stores and TLS sessions outlive a single client, so
 * no test may assume that it starts with cold caches.
 */
#include "http/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "pki.h"
#include "raw_tls_server.h"
#include "scripted_server.h"
#include "support/sandbox.h"

namespace hml::http {
namespace {

using demo::RawTlsServer;
using demo::Reply;
using demo::ScriptedServer;

// The trust settings name the CA file behind `shared_pki()`, so servers built from that PKI pass
// verification. A time-out or agent that is left out reaches the profile as nullopt, which is how
// tests ask for no User-Agent header at all.
ClientProfile trusted(std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                      std::optional<std::string> agent = std::nullopt) {
  return ClientProfile{timeout, std::move(agent), TrustSettings{ScriptedServer::shared_ca_file().string()}};
}

// The check is EXPECT because ASSERT needs a function returning void. A failure is recorded but
// does not stop the function, so a test that expects `make_client` to fail has to call it
// directly.
std::unique_ptr<Client> client_for(const ClientProfile& profile) {
  auto c = make_client(profile);
  EXPECT_TRUE(c.ok()) << c.error();
  return std::move(c).value();
}

// The request lines of a raw head, without the request line itself.
std::vector<std::string> header_lines(const std::string& head) {
  std::vector<std::string> lines;
  // Moves past the request line and its CRLF. For "GET / HTTP/1.1\r\nHost: h\r\n\r\n" the first
  // CRLF is at 14, so the scan starts at 16, stores "Host: h" and goes on at 25.
  std::size_t pos = head.find("\r\n") + 2;
  while (pos < head.size()) {
    std::size_t end = head.find("\r\n", pos);
    // In that example the next CRLF is found at 25 itself: an empty line, which ends the head. A
    // last piece without a CRLF is dropped.
    if (end == pos || end == std::string::npos) break;
    lines.push_back(head.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

// The response is copied into the handler because the server calls it long after this function has
// returned. Nothing is added to the bytes, so a test writes its own Content-Length and may let it
// disagree with the body.
RawTlsServer::Handler fixed(std::string response) {
  return [response](const std::string&, RawTlsServer::Connection& c) { c.write(response); };
}

TEST(StatusText, StandardPhrasesAndUnknownCodes) {
  struct Case {
    std::uint16_t code;
    const char* text;
  };
  // 299 and 599 lie in valid classes but have no standard phrase. They must give the placeholder
  // and not a phrase borrowed from 200 or 500.
  for (const Case& c : {Case{200, "200 OK"}, Case{204, "204 No Content"}, Case{404, "404 Not Found"},
                        Case{500, "500 Internal Server Error"}, Case{418, "418 I'm a teapot"},
                        Case{599, "599 <unknown status code>"}, Case{299, "299 <unknown status code>"}}) {
    EXPECT_EQ(status_text(c.code), c.text);
  }
}

// A byte order mark beats the charset label, the label beats the default, and both a missing and
// an unknown label mean UTF-8. Bytes that do not decode are replaced, so decoding has no failure
// result.
TEST(TextDecoding, CharsetLabelsBomAndReplacement) {
  struct Case {
    std::string body;
    std::string content_type;
    std::string expected;
  };
  // Some literals are split because a hex escape takes every hex digit that follows: "\xFFb" would
  // be read as one escape. ED A0 80 gives three replacements since A0 may not follow ED, so no two
  // of the bytes form a valid prefix, whereas E2 82 is a valid start and gives one. The UTF-16
  // body passes its length of 6, as a plain literal would end at its first zero byte.
  const Case cases[] = {
      {"plain", "", "plain"},
      {"gr\xC3\xBC\xC3\x9F", "application/json", "gr\xC3\xBC\xC3\x9F"},
      // Each invalid sequence becomes one U+FFFD; a valid prefix counts as one.
      {"a\xFF"
       "b",
       "text/plain",
       "a\xEF\xBF\xBD"
       "b"},
      {"a\xE2\x82"
       "b",
       "",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xED\xA0\x80", "", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"end\xF0\x9F", "", "end\xEF\xBF\xBD"},
      {"caf\xE9", "text/plain; charset=ISO-8859-1", "caf\xC3\xA9"},
      {"\x80", "text/html; charset=\"windows-1252\"", "\xE2\x82\xAC"},
      {"caf\xE9", "text/plain; charset=no-such-charset", "caf\xEF\xBF\xBD"},
      {"\xEF\xBB\xBFjson", "text/plain; charset=iso-8859-1", "json"},
      {std::string("\xFF\xFEh\0i\0", 6), "", "hi"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_text(c.body, c.content_type), c.expected) << c.content_type;
}

// Escaping works on UTF-8 bytes, so the two bytes C3 86 become %C3%86. An existing %20 stays as it
// is and does not turn into %2520, which lets callers pass addresses that are already encoded. The
// fragment is dropped, and a bare host gets no slash added.
TEST(UrlEncoding, BlanksAndNonAsciiAreEscapedWhenTheRequestIsBuilt) {
  EXPECT_EQ(encode_url("https://h:1/a b/c"), "https://h:1/a%20b/c");
  EXPECT_EQ(encode_url("https://h/Data/\xC3\x86r\xC3\xB8.pak"), "https://h/Data/%C3%86r%C3%B8.pak");
  EXPECT_EQ(encode_url("https://h/already%20escaped?q=a b"), "https://h/already%20escaped?q=a%20b");
  EXPECT_EQ(encode_url("https://h/x#fragment"), "https://h/x");
  EXPECT_EQ(encode_url("https://h"), "https://h");
}

// The agent is set in the profile and again among the request's headers. It has to go out once, in
// the place the request gave it.
TEST(Requests, ProfileUserAgentAndHeadersGoOutInTheOrderGiven) {
  RawTlsServer server(ScriptedServer::shared_pki(), fixed("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
  auto client = client_for(trusted(std::chrono::seconds(30), "Halvmoor-Launcher/1.0"));
  auto r = client->get(
      {server.origin() + "/m",
       {{"X-Launcher-Request", "true"}, {"User-Agent", "Halvmoor-Launcher/1.0"}, {"Accept", "application/json"}}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*(*r)->bytes(), "ok");
  auto lines = header_lines(server.heads().at(0));
  std::vector<std::string> own;
  for (const auto& l : lines) {
    // The client also sends lines of its own, such as Host, and the filter leaves those out.
    // Matching by prefix still catches a second User-Agent or an added Accept-Encoding, and either
    // would break the comparison.
    if (l.starts_with("X-Launcher-Request") || l.starts_with("User-Agent") || l.starts_with("Accept")) own.push_back(l);
  }
  EXPECT_EQ(own, (std::vector<std::string>{"X-Launcher-Request: true", "User-Agent: Halvmoor-Launcher/1.0",
                                           "Accept: application/json"}));
}

TEST(Requests, ProfileWithoutUserAgentSendsNone) {
  // A 204 answer has no body by definition, so the client must finish without a Content-Length to
  // tell it where the answer ends.
  RawTlsServer server(ScriptedServer::shared_pki(), fixed("HTTP/1.1 204 No Content\r\n\r\n"));
  auto client = client_for(trusted());
  auto r = client->get({server.origin() + "/news", {{"X-Launcher-Request", "true"}}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)->status(), 204);
  const std::string head = server.heads().at(0);
  EXPECT_EQ(head.find("User-Agent"), std::string::npos) << head;
  // The CRLF on both sides pins the whole line, so neither a longer header name nor a longer value
  // would match.
  EXPECT_NE(head.find("\r\nX-Launcher-Request: true\r\n"), std::string::npos);
}

// A status without a known phrase is still an answer, not an error. Repeated headers are kept as
// separate entries, and `header()` ignores case and gives the first match, here "a=1" and not
// "b=2".
TEST(Responses, HeadersInArrivalOrderAndUnknownStatus) {
  RawTlsServer server(ScriptedServer::shared_pki(),
                      fixed("HTTP/1.1 599 Whatever\r\nX-B: 1\r\nSet-Cookie: a=1\r\nX-A: 2\r\nSet-Cookie: b=2\r\n"
                            "Content-Length: 0\r\n\r\n"));
  auto r = client_for(trusted())->get({server.origin() + "/", {}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)->status(), 599);
  EXPECT_EQ(status_text((*r)->status()), "599 <unknown status code>");
  EXPECT_EQ(
      (*r)->headers(),
      (Headers{{"X-B", "1"}, {"Set-Cookie", "a=1"}, {"X-A", "2"}, {"Set-Cookie", "b=2"}, {"Content-Length", "0"}}));
  EXPECT_EQ((*r)->header("set-cookie"), "a=1");
}

TEST(Responses, TextFollowsTheCharsetOfTheResponse) {
  RawTlsServer server(ScriptedServer::shared_pki(),
                      fixed("HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
                            "Content-Length: 4\r\n\r\ncaf\xE9"));
  // The client is a temporary that is destroyed at the end of this statement, while the body is
  // read two lines later. A response therefore has to keep whatever it needs from the client
  // alive.
  auto r = client_for(trusted())->get({server.origin() + "/", {}});
  ASSERT_TRUE(r.ok()) << r.error();
  // The four bytes on the wire become five, because E9 in ISO-8859-1 is C3 A9 in UTF-8.
  EXPECT_EQ(*(*r)->text(), "caf\xC3\xA9");
}

TEST(Trust, UnknownCertificateAuthorityIsRefused) {
  ScriptedServer server;
  server.on("/x", {Reply::ok("x")});
  // An empty profile adds no CA, which leaves the system's store, and that does not know the
  // authority made for these tests.
  auto untrusting = client_for(ClientProfile{});
  auto r = untrusting->get({server.origin() + "/x", {}});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("error sending request for url (" + server.origin() + "/x)"), std::string::npos)
      << r.error();
  // The route exists and would answer, so zero hits shows that the handshake stopped the exchange
  // before a request was sent.
  EXPECT_EQ(server.hits("/x"), 0u);
}

// A second authority with the same names as the trusted one but its own keys,
// and a server whose certificate it signed.
struct ForeignAuthority {
  std::shared_ptr<const demo::Pki> pki = demo::make_pki();
  std::filesystem::path ca_file;
  // The PEM is written during construction, so `ca_file` can go straight into a profile. `pki` is
  // a member initialised before this body runs and is handed to the server that the authority
  // signs for.
  explicit ForeignAuthority(const std::filesystem::path& dir) : ca_file(dir / "foreign-ca.pem") {
    demo::write_text_file(ca_file, pki->ca_pem());
  }
};

RawTlsServer::Handler ok_handler() { return fixed("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"); }

using TrustAcrossConnections = testing::SandboxedTest;

// The store and the TLS sessions are kept for the process: none of that may
// let a connection through that its own trust settings would refuse, however
// warm the caches are.
TEST_F(TrustAcrossConnections, ServerOutsideTheTrustedStoreIsRefusedWhileOthersResume) {
  ForeignAuthority foreign(sandbox());
  RawTlsServer trusted_server(ScriptedServer::shared_pki(), ok_handler());
  RawTlsServer foreign_server(foreign.pki, ok_handler());

  // Warm: the trusting client has connected (and resumed) several times.
  auto client = client_for(trusted());
  // The server closes each connection after one answer, so four requests mean four handshakes. The
  // first may be a full one, which leaves at least three that resume.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(client->get({trusted_server.origin() + "/warm", {}}).ok());
  ASSERT_GE(trusted_server.resumed(), 3u) << "sessions are not reused, the test shows nothing";

  struct Case {
    const char* who;
    ClientProfile profile;
    std::string origin;
  };
  // Each case pairs a server with trust settings that do not cover it. The last two aim at the
  // server whose sessions are warm, where a session shared without regard to the trust settings
  // would let the connection through.
  const Case cases[] = {
      {"trusting client, foreign server", trusted(), foreign_server.origin()},
      {"system store only, trusted server", ClientProfile{}, trusted_server.origin()},
      {"foreign CA only, trusted server", ClientProfile{std::nullopt, std::nullopt, {foreign.ca_file.string()}},
       trusted_server.origin()},
  };
  // Taken before the refused attempts, so that an equal count afterwards shows that none of them
  // got as far as sending a request head.
  const std::size_t trusted_heads = trusted_server.heads().size();
  for (const Case& c : cases) {
    auto other = client_for(c.profile);
    // The second round uses the same client after a refusal. It would expose a failed handshake
    // that left a session or a cached verdict behind.
    for (int round = 0; round < 2; ++round) {
      auto r = other->get({c.origin + "/x", {}});
      ASSERT_FALSE(r.ok()) << c.who;
      EXPECT_TRUE(r.error().starts_with("error sending request for url (" + c.origin + "/x): ")) << r.error();
    }
    // The client of the warm session still refuses the foreign server after its sessions.
    EXPECT_FALSE(client->get({foreign_server.origin() + "/x", {}}).ok()) << c.who;
  }
  EXPECT_TRUE(foreign_server.heads().empty());
  EXPECT_EQ(trusted_server.heads().size(), trusted_heads);
  // And the trusted server still answers the trusting client.
  EXPECT_TRUE(client->get({trusted_server.origin() + "/again", {}}).ok());
}

TEST(TlsSessions, NewConnectionsResumeAcrossRequestsAndClients) {
  // This server closes every connection after one answer.
  RawTlsServer server(ScriptedServer::shared_pki(), ok_handler());
  auto first = client_for(trusted());
  for (int i = 0; i < 6; ++i) {
    auto r = first->get({server.origin() + "/a", {}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*(*r)->bytes(), "ok");
  }
  // Time-out and agent differ from the first client's and the trust settings are equal, so
  // sessions must carry over between clients. With 6 + 4 = 10 handshakes and at least 9 resumed,
  // there is room for one full handshake in total.
  auto second = client_for(trusted(std::chrono::seconds(30), "Halvmoor-Launcher/1.0"));
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(second->get({server.origin() + "/b", {}}).ok());
  EXPECT_EQ(server.handshakes(), 10u);
  // The first handshake of the process may be a full one; every later one resumes.
  EXPECT_GE(server.resumed(), 9u);
}

// Each of the 4 threads sends 40 trusted requests, which makes 160 good answers. The foreign
// server is tried at i = 0, 10, 20 and 30, so 16 refusals are expected. At five requests per
// connection the 160 requests need at least 32 connections, which keeps handshakes going on while
// the threads run side by side.
TEST(TlsSessions, ExtraCaHoldsForManyConnectionsOnSeveralThreads) {
  ScriptedServer server;  // closes a connection after five requests
  std::string body(4096, 'x');
  server.on("/f", {Reply::ok(body)});
  RawTlsServer foreign_server(demo::make_pki(), ok_handler());
  constexpr int kThreads = 4;
  constexpr int kRequests = 40;
  std::atomic<int> good{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The lambda captures the counters, the body and the servers by reference, which holds because
    // all threads are joined before the test leaves this scope.
    threads.emplace_back([&] {
      auto c = make_client(trusted(std::chrono::seconds(60)));
      // A thread that cannot get a client, or gets a bad answer, just adds nothing. The failure
      // then shows as a total that falls short after the join.
      if (!c) return;
      for (int i = 0; i < kRequests; ++i) {
        auto r = (*c)->get({server.origin() + "/f", {}});
        if (!r || (*r)->status() != 200) continue;
        if (auto b = (*r)->bytes(); b && *b == body) ++good;
        // Between its trusted requests each thread also tries the foreign server.
        if (i % 10 == 0 && !(*c)->get({foreign_server.origin() + "/f", {}}).ok()) ++refused;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), kThreads * kRequests);
  EXPECT_EQ(refused.load(), kThreads * kRequests / 10);
  EXPECT_GE(server.connections(), static_cast<std::size_t>(kThreads * kRequests / 5));
  EXPECT_TRUE(foreign_server.heads().empty());
}

TEST_F(TrustAcrossConnections, ReplacedCaFileIsReadAgain) {
  ForeignAuthority foreign(sandbox());
  RawTlsServer server(ScriptedServer::shared_pki(), ok_handler());
  const auto file = sandbox() / "ca.pem";
  demo::write_text_file(file, foreign.pki->ca_pem());
  const ClientProfile profile{std::nullopt, std::nullopt, {file.string()}};
  // The file holds the foreign CA at this point, so the refusal also loads that store into any
  // cache kept for this path.
  EXPECT_FALSE(client_for(profile)->get({server.origin() + "/", {}}).ok());
  // A new file in its place (a new inode) holds the trusted CA.
  const auto next = sandbox() / "ca.pem.new";
  demo::write_text_file(next, ScriptedServer::shared_pki()->ca_pem());
  // The rename swaps the file in one step under the same path. A store cached by path alone would
  // still hold the foreign CA and refuse the next client.
  std::filesystem::rename(next, file);
  EXPECT_TRUE(client_for(profile)->get({server.origin() + "/", {}}).ok());
}

// The CA file is read when the client is made, not at the first request, and the error names the
// path so that a wrong setting can be found.
TEST(Trust, UnreadableCaFileMakesTheClientFail) {
  auto c = make_client(ClientProfile{std::nullopt, std::nullopt, TrustSettings{"/nonexistent/ca.pem"}});
  ASSERT_FALSE(c.ok());
  EXPECT_NE(c.error().find("/nonexistent/ca.pem"), std::string::npos);
}

TEST(Bodies, StreamInBoundedPiecesAndReuseTheConnection) {
  ScriptedServer server;
  std::string big(8 << 20, '\0');
  // The pattern repeats every 256 bytes, and the second term shifts it by one for each 4096-byte
  // block: byte 0 is 0 and byte 4096 is 1. Dropped or swapped blocks thus change the content,
  // which a purely repeating body would hide.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
  server.on("/big", {Reply::ok(big)});
  auto client = client_for(trusted(std::chrono::seconds(60)));
  // Each round reads its body to the end before the next request, and the three rounds stay below
  // the five requests after which the server closes a connection. One connection must therefore
  // carry them all.
  for (int round = 0; round < 3; ++round) {
    auto r = client->get({server.origin() + "/big", {}});
    ASSERT_TRUE(r.ok()) << r.error();
    std::string got;
    std::size_t pieces = 0;
    for (;;) {
      auto chunk = (*r)->next_chunk();
      ASSERT_TRUE(chunk.ok()) << chunk.error();
      // An empty piece marks the end of the body, so a piece with no bytes cannot mean that more
      // is still to come.
      if (chunk->empty()) break;
      // The bound is 1 MiB plus 64 KiB, so the 8 MiB body needs at least eight pieces. Handing
      // over the whole body at once would fail here.
      EXPECT_LE(chunk->size(), (1u << 20) + 64 * 1024);
      got.append(*chunk);
      ++pieces;
    }
    EXPECT_GT(pieces, 4u);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two 8 MiB strings.
    EXPECT_TRUE(got == big);
  }
  EXPECT_EQ(server.connections(), 1u);
  // A second client opens its own connection.
  auto other = client_for(trusted());
  ASSERT_TRUE(other->get({server.origin() + "/big", {}}).ok());
  EXPECT_EQ(server.connections(), 2u);
}

TEST(Bodies, CutShortBodyIsAReadError) {
  ScriptedServer server;
  // Ten bytes under a length of 100. The head arrives whole, so `get` succeeds with status 200 and
  // the loss comes to light when the body is read.
  server.on("/cut", {Reply::cut_short("0123456789", 100)});
  auto r = client_for(trusted(std::chrono::seconds(30)))->get({server.origin() + "/cut", {}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)->status(), 200);
  auto body = (*r)->bytes();
  ASSERT_FALSE(body.ok());
  EXPECT_TRUE(body.error().starts_with("error decoding response body: ")) << body.error();
}

// The time-out covers the whole exchange, including a body that has started and then stops. The
// head arrives in time, so the error must come from `bytes()` after about 5 seconds, well before
// the server's 30-second stall ends.
TEST(Bodies, TotalTimeOutBoundsAStalledBody) {
  RawTlsServer server(ScriptedServer::shared_pki(), [](const std::string&, RawTlsServer::Connection& c) {
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nstart");
    c.stall(std::chrono::seconds(30));
  });
  // Generous enough for a slow handshake on a loaded machine.
  auto client = client_for(trusted(std::chrono::seconds(5)));
  auto r = client->get({server.origin() + "/slow", {}});
  ASSERT_TRUE(r.ok()) << r.error();
  auto body = (*r)->bytes();
  ASSERT_FALSE(body.ok());
  // Leaving out the first letter accepts both "Timed out" and "timed out".
  EXPECT_NE(body.error().find("imed out"), std::string::npos) << body.error();
  server.stop();
}

TEST(Requests, NoListenerIsASendError) {
  auto r = client_for(trusted(std::chrono::seconds(10)))->get({"https://127.0.0.1:1/x", {}});
  ASSERT_FALSE(r.ok());
  // A refused connection carries the same prefix as a refused certificate. The reason comes after
  // the colon.
  EXPECT_TRUE(r.error().starts_with("error sending request for url (https://127.0.0.1:1/x): ")) << r.error();
}

}  // namespace
}  // namespace hml::http

namespace hml::http {
namespace {

TEST(Requests, ProfileHeadersGoOutBeforeTheRequestsOwn) {
  RawTlsServer server(ScriptedServer::shared_pki(), fixed("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
  ClientProfile profile = trusted();
  // `launcher_headers` puts X-Launcher-Request in front of the headers it is given, and the
  // request's own X-Extra comes after both.
  profile.headers = launcher_headers({{"Accept", "application/json"}});
  auto r = client_for(profile)->get({server.origin() + "/m", {{"X-Extra", "1"}}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*(*r)->bytes(), "ok");
  auto lines = header_lines(server.heads().at(0));
  std::vector<std::string> own;
  for (const auto& l : lines) {
    if (l.starts_with("X-") || l.starts_with("Accept")) own.push_back(l);
  }
  EXPECT_EQ(own, (std::vector<std::string>{"X-Launcher-Request: true", "Accept: application/json", "X-Extra: 1"}));
}

TEST(Fetch, GivesTheBodyOfA2xxAnswerOrSaysWhyNot) {
  struct Case {
    const char* name;
    std::string response;  // empty: nothing listens
    BodyAs as;
    Fetched::Failure failure;
    std::uint16_t status;
    // Compared with `body` when the fetch succeeds and with `error` when it fails. A stream leaves
    // `body` empty, because the caller reads the content from the answer.
    std::string body_or_error;
  };
  const Case cases[] = {
      {"bytes", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ncaf\xE9", BodyAs::Bytes, Fetched::Failure::None, 200,
       "caf\xE9"},
      {"text", "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=latin1\r\nContent-Length: 4\r\n\r\ncaf\xE9",
       BodyAs::Text, Fetched::Failure::None, 200, "caf\xC3\xA9"},
      {"no content", "HTTP/1.1 204 No Content\r\n\r\n", BodyAs::Text, Fetched::Failure::None, 204, ""},
      {"stream", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nrest", BodyAs::Stream, Fetched::Failure::None, 200, ""},
      {"stream, status", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n", BodyAs::Stream,
       Fetched::Failure::Status, 500, "500 Internal Server Error"},
      {"status", "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone", BodyAs::Bytes, Fetched::Failure::Status,
       404, "404 Not Found"},
      {"redirect without a target", "HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n", BodyAs::Bytes,
       Fetched::Failure::Status, 302, "302 Found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawTlsServer server(ScriptedServer::shared_pki(), fixed(c.response));
    auto client = client_for(trusted());
    Fetched f = fetch(*client, {server.origin() + "/x", {}}, c.as);
    EXPECT_EQ(f.failure, c.failure);
    EXPECT_EQ(f.ok(), c.failure == Fetched::Failure::None);
    EXPECT_EQ(f.status, c.status);
    EXPECT_EQ(f.ok() ? f.body : f.error, c.body_or_error);
    // The answer is handed over when the caller still has a use for it: to look at a refused
    // status, or to read a stream. In the stream case the four bytes must still be unread after
    // `fetch` returns.
    if (c.failure == Fetched::Failure::Status || c.as == BodyAs::Stream) {
      ASSERT_NE(f.answer, nullptr);
      EXPECT_EQ(f.answer->status(), c.status);
      if (f.ok()) {
        EXPECT_EQ(*f.answer->bytes(), "rest");
      }
    }
  }
}

TEST(Fetch, TruncatedBodyIsAReadFailureAndNoAnswerASendFailure) {
  // The head announces 10 bytes and the body has 2, so the connection ends in the middle of the
  // body.
  RawTlsServer server(ScriptedServer::shared_pki(), fixed("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nok"));
  auto client = client_for(trusted(std::chrono::seconds(20)));
  Fetched truncated = fetch(*client, {server.origin() + "/x", {}}, BodyAs::Bytes);
  EXPECT_EQ(truncated.failure, Fetched::Failure::Read);
  // A read failure keeps the status that arrived with the head, here 200. After a send failure
  // there was no answer, so the status stays 0.
  EXPECT_EQ(truncated.status, 200);
  EXPECT_FALSE(truncated.error.empty());

  Fetched refused = fetch(*client, {"https://127.0.0.1:1/x", {}}, BodyAs::Bytes);
  EXPECT_EQ(refused.failure, Fetched::Failure::Send);
  EXPECT_EQ(refused.status, 0);
  EXPECT_NE(refused.error.find("error sending request for url (https://127.0.0.1:1/x)"), std::string::npos)
      << refused.error;
}

}  // namespace
}  // namespace hml::http
