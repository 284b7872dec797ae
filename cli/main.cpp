// kelvane-cli: the crawl engine on a terminal, for scripts and servers.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "cli/command_line.h"
#include "cli/console_dialog.h"
#include "crawl/base/fetched_file.h"
#include "crawl/rules/mirror_paths.h"
#include "crawl/run/crawl.h"
#include "crawl/run/crawl_options.h"
#include "platform/copy_server.h"

#ifndef KELVANE_VERSION
#define KELVANE_VERSION "unknown"
#endif

namespace {

// Lock-free atomics, safe in a handler: the second Ctrl-C may reach another thread than the
// first, and both write here.
std::atomic<std::atomic<int>*> g_stopFlag{nullptr};
std::atomic<int> g_signalled{0};
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<std::atomic<int>*>::is_always_lock_free);

void OnSignal(int) {
  g_signalled.store(1);
  if (std::atomic<int>* flag = g_stopFlag.load())
    flag->fetch_add(1);
}

// Ctrl-C and SIGTERM stop the crawl as "Stop" does; a second stops the links' conversion too.
void CatchSignals(std::atomic<int>& stopFlag) {
  g_stopFlag = &stopFlag;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A file grown past the size limit (ulimit -f) is a write that fails, said as such.
  std::signal(SIGXFSZ, SIG_IGN);
}

// Where several apply, the lowest non-zero status wins, 1 aside: a network failure (4) before
// answers not saved (8), both before a file that could not be obtained (1). Read as the web is
// read, wget's are told apart: a failed write (3), a certificate (5), a login refused (6).
int ExitStatus(const ConsoleDialog::Outcome& outcome, const CrawlPlan& plan) {
  if (g_signalled.load() != 0)
    return 130;
  if (plan.completePages) {
    if (outcome.writeFailed > 0 || !outcome.ending.writeRefusal.empty() ||
        (!outcome.ending.archiveFailure.empty() && !outcome.ending.archiveRefused))
      return 3;
    // A server whose certificate does not verify is out of reach too: that is what is said.
    if (outcome.ending.certificateRefused)
      return 5;
    if (outcome.ending.ending != CrawlEnding::Cancelled && outcome.broken == 0 &&
        outcome.loginRefused > 0)
      return 6;
  }
  // An archive that could not be written stops the crawl itself: a write failure, not the
  // network's, whatever the transfers it cut short.
  if (!outcome.ending.archiveFailure.empty() && outcome.ending.text.empty())
    return 8;
  if (outcome.ending.ending == CrawlEnding::Cancelled || outcome.broken > 0)
    return 4;
  if (outcome.notSaved > 0 || outcome.ending.cookiesNotSaved ||
      !outcome.ending.archiveFailure.empty() || outcome.ending.notConverted > 0 ||
      !outcome.ending.writeRefusal.empty())
    return 8;
  if (outcome.ending.ending == CrawlEnding::NotObtained)
    return 1;
  return 0;
}

void PrintSummary(const ConsoleDialog::Outcome& outcome, double seconds, bool convertLinks) {
  // Nothing is queued once a crawl has ended: its link stack pops what is pending.
  std::fprintf(stderr,
               "kelvane-cli: 0 queued, %d read, %d downloaded, %d stored, %d from earlier "
               "copies, %d not saved, %lld bytes received, %.2f s\n",
               outcome.ending.accepted, outcome.ending.downloaded, outcome.stored,
               outcome.fromCopies, outcome.notSaved, static_cast<long long>(outcome.bytes),
               seconds);
  if (outcome.ending.slowDowns > 0)
    std::fprintf(stderr, "kelvane-cli: servers asked for a pause %d times\n",
                 outcome.ending.slowDowns);
  if (convertLinks)
    std::fprintf(
        stderr, "kelvane-cli: links converted in %d file%s%s\n", outcome.ending.converted,
        outcome.ending.converted == 1 ? "" : "s",
        outcome.ending.conversionStopped ? " (stopped: the next run converts the rest)" : "");
}

// The files not saved, and why, as many as a terminal shows at once; the log has them all.
void NameFailures(const ConsoleDialog::Outcome& outcome) {
  for (const std::string& failure : outcome.failures)
    std::fprintf(stderr, "kelvane-cli: not saved: %s\n", PrintableText(failure).c_str());
  const size_t more = static_cast<size_t>(outcome.notSaved) - outcome.failures.size();
  if (outcome.notSaved > 0 && more > 0)
    std::fprintf(stderr, "kelvane-cli: and %zu more (Kelvane.log with --verbose)\n", more);
}

// What went wrong beside the files, said whatever --quiet says.
void NameProblems(const ConsoleDialog::Outcome& outcome, const CrawlPlan& plan) {
  if (outcome.ending.ending == CrawlEnding::Cancelled && g_signalled.load() == 0) {
    if (!outcome.ending.text.empty())
      std::fprintf(stderr, "kelvane-cli: %s\n", PrintableText(outcome.ending.text).c_str());
    std::fputs("kelvane-cli: Transfert canceled\n", stderr);
  }
  if (outcome.ending.cookiesNotSaved)
    std::fprintf(stderr, "kelvane-cli: cookies could not be written to %s\n",
                 PrintableText(plan.network.saveCookies).c_str());
  if (!outcome.ending.archiveFailure.empty())
    std::fprintf(stderr, "kelvane-cli: the archive could not be written: %s\n",
                 PrintableText(outcome.ending.archiveFailure).c_str());
  if (!outcome.ending.writeRefusal.empty())
    std::fprintf(stderr, "kelvane-cli: cannot write in %s\n",
                 PrintableText(outcome.ending.writeRefusal).c_str());
  if (outcome.ending.readWithoutScripts > 0)
    std::fprintf(
        stderr, "kelvane-cli: %d page%s read without scripts (Kelvane.log with --verbose)\n",
        outcome.ending.readWithoutScripts, outcome.ending.readWithoutScripts == 1 ? "" : "s");
  if (outcome.ending.stoppedAtBudget > 0)
    std::fprintf(stderr,
                 "kelvane-cli: %d page%s stopped at the scripts' budget (Kelvane.log with "
                 "--verbose)\n",
                 outcome.ending.stoppedAtBudget, outcome.ending.stoppedAtBudget == 1 ? "" : "s");
  if (outcome.ending.notConverted > 0)
    std::fprintf(stderr, "kelvane-cli: links could not be converted in %d file%s\n",
                 outcome.ending.notConverted, outcome.ending.notConverted == 1 ? "" : "s");
}

// The crawl's totals, and each part of the plan that was asked for, then the failures.
void PrintReport(const ConsoleDialog::Outcome& outcome, double seconds, const CrawlPlan& plan) {
  PrintSummary(outcome, seconds, plan.convertLinks);
  if (plan.archive.Wanted() && outcome.ending.archiveFailure.empty()) {
    const ArchivePlan& archive = plan.archive;
    const std::string where =
        !archive.wacz.empty()
            ? archive.wacz
            : archive.warcFile + (archive.maxSize > 0 ? "-*.warc.gz" : ".warc.gz");
    std::fprintf(stderr, "kelvane-cli: %d record%s in the archive %s\n",
                 outcome.ending.archiveRecords, outcome.ending.archiveRecords == 1 ? "" : "s",
                 PrintableText(where).c_str());
  }
  if (plan.update)
    std::fprintf(stderr, "kelvane-cli: %d unchanged, %d updated, %d new, %d gone\n",
                 outcome.unchanged, outcome.updated, outcome.added, outcome.gone);
  if (!plan.scope.Empty())
    std::fprintf(stderr, "kelvane-cli: %d left out by the rules\n", outcome.leftOut);
  if (outcome.ending.ending == CrawlEnding::QuotaReached)
    std::fprintf(stderr, "kelvane-cli: quota of %lld bytes reached, %d links not fetched\n",
                 static_cast<long long>(plan.quota), outcome.ending.linksLeft);
  NameFailures(outcome);
}

// Checking links: each broken one, with the page that links to it.
void ListBroken(const ConsoleDialog::Outcome& outcome) {
  std::fprintf(stderr, "kelvane-cli: %d link%s checked, %zu broken\n", outcome.ending.downloaded,
               outcome.ending.downloaded == 1 ? "" : "s", outcome.brokenLinks.size());
  for (const std::string& link : outcome.brokenLinks)
    std::fprintf(stderr, "kelvane-cli: broken: %s\n", PrintableText(link).c_str());
}

// Runs the crawl on a worker thread, as the window does, and reports how it ended.
int Crawl(const CommandLine& line, const std::string& saveTo) {
  ConsoleDialog dialog(!line.quiet && !line.noProgress && isatty(STDERR_FILENO) == 1,
                       line.plan.spider);
  dialog.m_verbose = line.verbose ? 1 : 0;
  dialog.m_saveToDirectory.Set(saveTo);
  dialog.DeleteLog();
  CatchSignals(dialog.m_stopRequested);

  CrawlPlan plan = line.plan;
  const std::string url = line.url;
  SetStart(plan, CrawlStart{url, MirrorDirectory(url, saveTo), saveTo});
  const auto started = std::chrono::steady_clock::now();
  dialog.m_workerThread = std::thread([&dialog, &plan] { RunCrawl(dialog, plan); });
  dialog.m_workerThread.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  dialog.ClearProgress();

  const ConsoleDialog::Outcome outcome = dialog.Result();
  NameProblems(outcome, plan);
  if (!line.quiet && plan.spider)
    ListBroken(outcome);
  else if (!line.quiet)
    PrintReport(outcome, seconds, plan);
  g_stopFlag = nullptr;
  return ExitStatus(outcome, plan);
}

}  // namespace

namespace {

// A password on the command line is overwritten where the process's arguments are shown (ps,
// /proc), once it has been read.
// "scheme://user:password@host/": the password overwritten in place.
void HideUserInfoPassword(char* argument) {
  // An address may be written without its scheme too, as "user:password@host/".
  char* scheme = std::strstr(argument, "://");
  if (scheme == nullptr && argument[0] == '-')
    return;
  char* begin = scheme != nullptr ? scheme + 3 : argument;
  char* end = begin + std::strcspn(begin, "/?#");
  char* at = nullptr;
  for (char* c = begin; c < end; ++c) {
    if (*c == '@')
      at = c;
  }
  char* colon = at == nullptr ? nullptr : static_cast<char*>(std::memchr(begin, ':', at - begin));
  if (colon != nullptr)
    std::memset(colon + 1, '*', static_cast<size_t>(at - colon - 1));
}

void HidePassword(int argc, char** argv) {
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    char* value = nullptr;
    const std::string_view argument = argv[i];
    const bool named = argument == "--password" || argument == "--http-password";
    const size_t equals = argument.find('=');
    if (argument == "--")
      optionsEnded = true;
    else if (!optionsEnded && named && i + 1 < argc)
      value = argv[++i];
    else if (!optionsEnded && equals != std::string_view::npos &&
             (argument.substr(0, equals) == "--password" ||
              argument.substr(0, equals) == "--http-password"))
      value = argv[i] + equals + 1;
    if (value != nullptr)
      std::memset(value, '*', std::strlen(value));
    else
      HideUserInfoPassword(argv[i]);
  }
}

}  // namespace

// The addresses of an input file, one a line, blank lines and "#" comments aside; false, said,
// when it cannot be read.
bool ReadInputFile(CommandLine& line) {
  if (line.inputFile.empty())
    return true;
  std::FILE* in = line.inputFile == "-" ? stdin : std::fopen(line.inputFile.c_str(), "r");
  if (in == nullptr) {
    std::fprintf(stderr, "kelvane-cli: cannot read the input file %s\n",
                 PrintableText(line.inputFile).c_str());
    return false;
  }
  std::string text;
  char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
    text.append(buffer, n);
  if (in != stdin)
    std::fclose(in);
  int number = 0;
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size());
    std::string address = TypedAddress(std::string_view(text).substr(start, end - start), false);
    start = end + 1;
    ++number;
    if (address.empty() || address.front() == '#')
      continue;
    address = TypedAddress(address, true);
    // One line that is no address to fetch is left out, and the crawl goes on with the others.
    if (const std::optional<std::string> problem = AddressProblem(address)) {
      TakeUserInfo(address);
      std::fprintf(stderr, "kelvane-cli: %s, line %d: %s, skipped: %s\n",
                   PrintableText(line.inputFile).c_str(), number, problem->c_str(),
                   PrintableText(address).c_str());
      continue;
    }
    if (line.url.empty())
      line.url = address;
    else
      line.plan.moreStarts.push_back(address);
  }
  if (!line.url.empty())
    return true;
  std::fprintf(stderr, "kelvane-cli: no address in the input file %s\n",
               PrintableText(line.inputFile).c_str());
  return false;
}

// What would go to the terminal goes to the file, written anew or added to; false, said, when
// it cannot be opened.
bool PrintInto(const std::string& file, bool append) {
  const int out =
      ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
  if (out < 0) {
    std::fprintf(stderr, "kelvane-cli: cannot write %s: %s\n", PrintableText(file).c_str(),
                 std::strerror(errno));
    return false;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(out, STDOUT_FILENO);
  ::dup2(out, STDERR_FILENO);
  ::close(out);
  return true;
}

// Serves a copy until Ctrl-C or SIGTERM: its start page's address on standard output, for a
// browser or a script to open.
int Serve(const std::string& directory) {
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  CopyServer server(NormalSaveTo(directory));
  std::string why;
  if (!server.Start(why)) {
    std::fprintf(stderr, "kelvane-cli: cannot serve %s\n", PrintableText(why).c_str());
    return 1;
  }
  std::printf("%s\n", server.StartAddress().c_str());
  std::fflush(stdout);
  std::fprintf(stderr, "kelvane-cli: serving %s on 127.0.0.1 (Ctrl-C ends)\n",
               PrintableText(NormalSaveTo(directory)).c_str());
  int signal = 0;
  sigwait(&ending, &signal);
  server.Stop();
  return 0;
}

int main(int argc, char** argv) {
  std::string error;
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  HidePassword(argc, argv);
  std::optional<CommandLine> line = ParseCommandLine(arguments, error);
  if (!line) {
    std::fprintf(stderr, "kelvane-cli: %s\nTry 'kelvane-cli --help' for more.\n", error.c_str());
    return 2;
  }
  if (line->help) {
    std::fputs(UsageText().c_str(), stdout);
    return 0;
  }
  if (line->version) {
    std::printf("kelvane-cli %s\n", KELVANE_VERSION);
    return 0;
  }
  if (!line->serve.empty())
    return Serve(line->serve);
  if (!line->outputFile.empty() && !PrintInto(line->outputFile, line->appendOutput))
    return 2;
  if (!ReadInputFile(*line))
    return 2;
  if (!line->plan.network.checkCertificates)
    std::fputs(
        "kelvane-cli: warning: certificates are not checked: anyone between here and the "
        "servers could have given the copy\n",
        stderr);
  if (std::optional<std::string> missing = WebRulesMissing(line->plan)) {
    std::fprintf(stderr, "kelvane-cli: %s\nTry 'kelvane-cli --help' for more.\n", missing->c_str());
    return 2;
  }
  // The crawl works under an absolute, normal directory, as the window's chooser gives one, and
  // the log file needs it to exist.
  const std::string saveTo = NormalSaveTo(line->saveTo);
  std::error_code failure;
  std::filesystem::create_directories(saveTo, failure);
  if (!std::filesystem::is_directory(saveTo)) {
    std::fprintf(stderr, "kelvane-cli: cannot make the directory %s: %s\n",
                 PrintableText(saveTo).c_str(), failure.message().c_str());
    return line->plan.completePages ? 3 : 8;  // wget's status for a failed write, with its rules
  }
  return Crawl(*line, saveTo);
}
