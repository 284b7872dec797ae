// Who the crawl says it is, and how much it takes: cookies, logins, the user agent, extra
// headers, a quota and a largest file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>

#include "cli/cli_support.h"
#include "support/loopback_server.h"
#include "support/process.h"
#include "support/site_generator.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

constexpr const char* kPassword = "s3cret-Pa55";
using Strings = std::vector<std::string>;

// A site whose pages lie behind a cookie and a login: "/" links both; "/member/" needs the
// cookie session=abc, "/private/" the login kelvane with kPassword (Basic), and every answer
// sets the cookie seen=1.
class GuardedSite {
 public:
  GuardedSite()
      : m_server([this](int fd, const std::string& request) {
          {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(request);
          }
          const std::string cookie = "Set-Cookie: seen=1; Path=/\r\n";
          if (request.starts_with("GET / ")) {
            SendAll(fd, Answer(200, "<A HREF=\"member/\">m</A><A HREF=\"private/\">p</A>", cookie));
          } else if (request.starts_with("GET /member/ ")) {
            SendAll(fd, Contains(request, "session=abc") ? Answer(200, "members", cookie)
                                                         : Answer(403, "no"));
          } else if (request.starts_with("GET /away ")) {
            SendAll(fd, Answer(302, "",
                               "Location: http://eve:" + std::string(kPassword) + "@" + Host() +
                                   "/member/\r\n"));
          } else if (request.starts_with("GET /private/ ")) {
            // "kelvane:s3cret-Pa55" in base64.
            SendAll(fd, Contains(request, "Authorization: Basic a2VsdmFuZTpzM2NyZXQtUGE1NQ==")
                            ? Answer(200, "private")
                            : Answer(401, "login", "WWW-Authenticate: Basic realm=\"k\"\r\n"));
          } else {
            SendAll(fd, Answer(404, "no"));
          }
        }) {}
  std::string Url() const { return m_server.Url("/"); }
  std::string Host() const { return "127.0.0.1:" + std::to_string(m_server.Port()); }
  std::vector<std::string> Requests() {
    std::lock_guard lock(m_mutex);
    return m_requests;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_requests;
  RawServer m_server;
};

TEST(Identity, CookiesAndLoginsReachWhatIsBehindThem) {
  GuardedSite site;
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(jobs);
    TempDir saveTo, files;
    const std::string jar = files.Path() + "/in.txt", out = files.Path() + "/out.txt";
    WriteFileBytes(jar, "127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\tabc\n");
    ProcessResult run =
        Cli({"--jobs", jobs, "--verbose", "--load-cookies", jar, "--save-cookies", out, "--user",
             "kelvane", "--password", kPassword, "--user-agent", "Reader/2.0", "--header",
             "X-Test: yes", "--save-to", saveTo.Path(), site.Url()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::string host = saveTo.Path() + "/" + site.Host();
    EXPECT_EQ(ReadFileBytes(host + "/member/~index.htm"), "members");
    EXPECT_EQ(ReadFileBytes(host + "/private/~index.htm"), "private");
    EXPECT_TRUE(Contains(ReadFileBytes(out), "\tseen\t1")) << ReadFileBytes(out);
    const std::vector<std::string> requests = site.Requests();
    EXPECT_TRUE(Contains(requests.back(), "User-Agent: Reader/2.0\r\n")) << requests.back();
    EXPECT_TRUE(Contains(requests.back(), "X-Test: yes\r\n")) << requests.back();
    // The password is in no output, no log line and nothing stored.
    for (const std::string& text :
         {run.out, run.err, ReadFileBytes(saveTo.Path() + "/Kelvane.log")})
      EXPECT_FALSE(Contains(text, kPassword));
    for (const auto& [path, bytes] : ReadTree(saveTo.Path()))
      EXPECT_FALSE(Contains(bytes, kPassword)) << path;
  }
  // Without them, neither page is saved.
  TempDir bare;
  ProcessResult run = Cli({"--save-to", bare.Path(), site.Url()});
  EXPECT_EQ(run.exitCode, 8) << run.err;
}

// A login written into the start address is the login: it reaches the page behind it, and is
// in no output, no log line, no directory name and not in the process's arguments; a cookie
// file that cannot be written is said, and is no success.
TEST(Identity, LoginInTheAddressAndAnUnwritableCookieFile) {
  GuardedSite site;
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(jobs);
    TempDir saveTo;
    const std::string address =
        "http://kelvane:" + std::string(kPassword) + "@" + site.Host() + "/";
    ProcessResult run = Cli({"--jobs", jobs, "--verbose", "--save-cookies",
                             "/nonexistent/dir/c.txt", "--save-to", saveTo.Path(), address});
    EXPECT_EQ(run.exitCode, 8) << run.err;
    EXPECT_TRUE(Contains(run.err,
                         "kelvane-cli: cookies could not be written to "
                         "/nonexistent/dir/c.txt\n"))
        << run.err;
    EXPECT_EQ(ReadFileBytes(saveTo.Path() + "/" + site.Host() + "/private/~index.htm"), "private");
    for (const std::string& text :
         {run.out, run.err, ReadFileBytes(saveTo.Path() + "/Kelvane.log")})
      EXPECT_FALSE(Contains(text, kPassword)) << text;
    for (const auto& [path, bytes] : ReadTree(saveTo.Path()))
      EXPECT_FALSE(Contains(path, kPassword)) << path;
  }
  // The same written into an address of a list beside a start of its own, and into where a
  // redirect leads, at every job count: the page whole (its 401's body was stored for it), the
  // password in nothing written or sent.
  for (const Strings& jobs : {Strings{"--jobs", "1"}, Strings{"--jobs", "4"}, Strings{}}) {
    TempDir saveTo;
    const std::string list = saveTo.Path() + "/list";
    WriteFileBytes(list, "http://kelvane:" + std::string(kPassword) + "@" + site.Host() +
                             "/private/\n" + site.Url() + "away\n");
    Strings args = {"-p",        "--verbose",   "-i",
                    list,        "--warc-file", saveTo.Path() + "/arch",
                    "--save-to", saveTo.Path(), site.Url()};
    args.insert(args.end(), jobs.begin(), jobs.end());
    const ProcessResult run = Cli(args);
    EXPECT_EQ(run.exitCode, 8) << run.err;  // the page behind a cookie
    EXPECT_EQ(ReadFileBytes(saveTo.Path() + "/" + site.Host() + "/private/~index.htm"), "private");
    const std::string archive =
        RunProcess({"/bin/sh", "-c", "gzip -dc " + saveTo.Path() + "/arch.warc.gz"}).out;
    EXPECT_FALSE(Contains(run.err, kPassword)) << run.err;
    // The archive keeps the answers as sent, a Location's login with them, and nothing more.
    std::istringstream lines(archive);
    for (std::string line; std::getline(lines, line);)
      EXPECT_FALSE(Contains(line, kPassword) && !line.starts_with("Location: ")) << line;
    for (const auto& [path, bytes] : ReadTree(saveTo.Path()))
      EXPECT_TRUE(path == "list" || !Contains(path + bytes, kPassword)) << path;
  }
  for (const std::string& request : site.Requests())
    EXPECT_FALSE(Contains(request, kPassword)) << request;
  // The arguments, read once the program has sent its first request and while the server holds
  // the answer back.
  std::atomic<bool> asked{false};
  std::atomic<bool> read{false};
  RawServer slow([&](int fd, const std::string&) {
    asked = true;
    WaitUntil([&] { return read.load(); });
    SendAll(fd, Answer(200, "x"));
  });
  TempDir saveTo;
  std::string arguments;
  RunProcess({KELVANE_CLI_PATH, "--save-to", saveTo.Path(),
              "http://kelvane:" + std::string(kPassword) +
                  "@127.0.0.1:" + std::to_string(slow.Port()) + "/"},
             [&](pid_t pid) {
               WaitUntil([&] { return asked.load(); });
               arguments = ReadFileBytes("/proc/" + std::to_string(pid) + "/cmdline");
               read = true;
             });
  EXPECT_TRUE(Contains(arguments, "http://kelvane:")) << arguments;
  EXPECT_FALSE(Contains(arguments, kPassword)) << arguments;
}

// Credentials go to the start address's server, not to another one it links.
TEST(Identity, LoginsStayWithTheirServer) {
  std::mutex mutex;
  std::vector<std::string> seen;
  RawServer other([&](int fd, const std::string& request) {
    std::lock_guard lock(mutex);
    seen.push_back(request);
    SendAll(fd, Answer(200, "other"));
  });
  RawServer server([&](int fd, const std::string& request) {
    if (request.starts_with("GET / "))
      SendAll(fd, Answer(302, "", "Location: " + other.Url("/x.htm") + "\r\n"));
    else
      SendAll(fd, Answer(404, ""));
  });
  TempDir saveTo;
  Cli({"--user", "kelvane", "--password", kPassword, "--save-to", saveTo.Path(), server.Url("/")});
  std::lock_guard lock(mutex);
  ASSERT_FALSE(seen.empty());
  for (const std::string& request : seen)
    EXPECT_FALSE(Contains(request, "Authorization")) << request;
}

// Logins go only where the server asks for them, by the scheme it names; --auth-no-challenge
// sends Basic at once to a server that never asks; --netrc fills in what the command line
// leaves out.
TEST(Identity, LoginsAnswerTheServersChallenge) {
  const std::string basic = "Authorization: Basic a2VsdmFuZTpzM2NyZXQtUGE1NQ==";
  std::mutex mutex;
  std::string scheme;  // the challenge the server makes: Basic, Digest, or none
  std::vector<std::string> requests;
  RawServer server([&](int fd, const std::string& request) {
    std::lock_guard lock(mutex);
    requests.push_back(request);
    const bool digest = scheme == "Digest";
    if (request.starts_with("GET /p/open.txt "))
      SendAll(fd, Answer(200, "open"));
    // libcurl computes the Digest answer; what matters here is when and to whom it goes.
    else if (Contains(request, digest ? "Authorization: Digest username=\"kelvane\"" : basic))
      SendAll(fd, Answer(200, "<a href=\"open.txt\">open</a>", "Content-Type: text/html\r\n"));
    else if (scheme == "none")
      SendAll(fd, Answer(401, "login"));
    else if (scheme == "stale")  // never content, whatever is sent
      SendAll(fd, Answer(401, "login",
                         "WWW-Authenticate: Digest realm=\"k\", nonce=\"n" +
                             std::to_string(requests.size()) + "\", qop=\"auth\", stale=true\r\n"));
    else
      SendAll(fd, Answer(401, "login",
                         "WWW-Authenticate: " + scheme + " realm=\"k\"" +
                             (digest ? ", nonce=\"5f1e2d\", qop=\"auth\"" : "") + "\r\n"));
  });
  TempDir home;
  const char* oldHome = std::getenv("HOME");
  const std::string kept = oldHome != nullptr ? oldHome : "";
  setenv("HOME", home.Path().c_str(), 1);
  const std::string netrc =
      "machine 127.0.0.1 login kelvane password " + std::string(kPassword) + "\n";
  const std::vector<std::string> login = {"--user", "kelvane", "--password", kPassword};
  const struct {
    const char* scheme;
    std::vector<std::string> options;
    bool stored;
    bool unasked;  // the first request carries the login
  } rows[] = {
      {"Basic", login, true, false},
      {"Digest", login, true, false},
      {"none", login, false, false},
      {"none", {"--user", "kelvane", "--password", kPassword, "--auth-no-challenge"}, true, true},
      {"Basic", {"--user", "kelvane", "--netrc"}, true, false},
      {"Digest", {"--netrc"}, true, false},
      {"stale", login, false, false},
  };
  WriteFileBytes(home.Path() + "/.netrc", netrc);
  for (const auto& row : rows) {
    for (const char* jobs : {"1", "4"}) {
      SCOPED_TRACE(std::string(row.scheme) + " " + row.options.back() + " at " + jobs);
      {
        std::lock_guard lock(mutex);
        scheme = row.scheme;
        requests.clear();
      }
      TempDir saveTo;
      std::vector<std::string> args = row.options;
      args.insert(args.end(), {"--jobs", jobs, "--save-to", saveTo.Path(), server.Url("/p/")});
      ProcessResult run = Cli(args);
      EXPECT_EQ(run.exitCode, row.stored ? 0 : 8) << run.err;
      std::lock_guard lock(mutex);
      ASSERT_FALSE(requests.empty());
      EXPECT_EQ(Contains(requests.front(), "Authorization:"), row.unasked) << requests.front();
      // The next file, which asks for nothing, gets nothing unasked, but a login taken goes at
      // once below its directory; a refused login is asked for once more, not again (the start
      // is asked for twice, its test and its fetch).
      const bool remembered =
          std::string(row.scheme) == "Basic" || row.scheme == std::string("Digest");
      size_t protectedAsks = 0;
      for (const std::string& request : requests) {
        if (request.starts_with("GET /p/open.txt "))
          EXPECT_EQ(Contains(request, "Authorization:"), row.unasked || remembered) << request;
        else
          ++protectedAsks;
      }
      EXPECT_LE(protectedAsks, 4u);
    }
  }
  setenv("HOME", kept.c_str(), 1);
}

// --quota ends the crawl once that much is stored, with nothing partial; --max-file-size keeps
// larger answers out, with the reason.
TEST(Identity, QuotaAndLargestFile) {
  std::vector<std::pair<std::string, std::string>> files = {{"/", ""}};
  for (int i = 1; i <= 8; ++i) {
    files[0].second += "<IMG SRC=\"" + std::to_string(i) + ".gif\">\n";
    files.emplace_back("/" + std::to_string(i) + ".gif", std::string(i * 1000, 'g'));
  }
  RawServer server(SiteHandler(files));
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(jobs);
    TempDir quota, largest;
    ProcessResult stopped = Cli(
        {"--jobs", jobs, "-p", "-k", "--quota", "5k", "--save-to", quota.Path(), server.Url("/")});
    EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
    const Tree stored = ReadTree(quota.Path() + "/127.0.0.1:" + std::to_string(server.Port()));
    EXPECT_LT(stored.size(), files.size());
    // The summary says what was left, and the copy reads from disk as far as it goes.
    EXPECT_TRUE(Contains(stopped.err, "kelvane-cli: quota of 5120 bytes reached, " +
                                          std::to_string(files.size() - stored.size()) +
                                          " links not fetched\n"))
        << stopped.err;
    const std::string page = stored.at("~index.htm");
    EXPECT_TRUE(Contains(page, "SRC=\"8.gif\"")) << page;  // pictures come last first
    EXPECT_TRUE(Contains(page, "SRC=\"" + server.Url("/1.gif") + "\"")) << page;
    for (const auto& [path, bytes] : stored) {
      if (path != "~index.htm") {
        EXPECT_EQ(bytes.size(), std::stoul(path) * 1000) << path;  // whole, or not there
      }
    }
    ProcessResult capped = Cli({"--jobs", jobs, "--max-file-size", "4000", "--verbose", "--save-to",
                                largest.Path(), server.Url("/")});
    EXPECT_EQ(capped.exitCode, 8) << capped.err;
    EXPECT_TRUE(Contains(capped.err, ", 5 stored, 0 from earlier copies, 4 not saved, "))
        << capped.err;
    EXPECT_TRUE(Contains(ReadFileBytes(largest.Path() + "/Kelvane.log"),
                         "Not saved (larger than 4000 bytes): http://"));
  }
}

}  // namespace
