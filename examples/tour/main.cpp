// The tour of TarnNqUtility: each family shows what it does in a few lines of output.
#include "Tour.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <iostream>
#include <unistd.h>

namespace tour {
namespace {
// Keeps the title as a bare pointer, so the text must outlive the list; a string literal does.
struct Entry {
  int order;
  const char* title;
  Section run;
};
// The list is built on the first call. Sections register during static initialization, whose order
// across source files is not fixed, so a plain global vector might be used before its constructor
// ran.
std::vector<Entry>& sections() {
  static std::vector<Entry> all;
  return all;
}
} // namespace

// The result is there so the registration macro can initialize a constant with it; that
// initialization is what makes the call.
bool addSection(int order, const char* title, Section section) {
  sections().push_back({order, title, section});
  return true;
}

void Context::heading(const std::string& title) const {
  out << '\n' << (colour ? "\033[1;36m" : "") << "== " << title << " ==" << (colour ? "\033[0m" : "") << '\n';
}
void Context::line(const std::string& text) const { out << "  " << text << '\n'; }
void Context::good(const std::string& text) const {
  out << "  " << (colour ? "\033[32m" : "") << "ok " << (colour ? "\033[0m" : "") << text << '\n';
}
void Context::bad(const std::string& text) const {
  out << "  " << (colour ? "\033[31m" : "") << "FAILED " << (colour ? "\033[0m" : "") << text << '\n';
}
// Returns the text instead of writing it, so a caller can place it inside a longer line.
std::string Context::dim(const std::string& text) const { return colour ? "\033[2m" + text + "\033[0m" : text; }
} // namespace tour

namespace {
void usage(const char* program) {
  std::cout << "Usage: " << program << " [--quick] [--no-colour] [CSV-FILE...]\n"
            << "A tour of TarnNqUtility: threads, background work, locks, tasks, timers, text and system queries.\n"
            << "  CSV-FILE     also read these comma-separated files in the CSV section\n"
            << "  --quick      shorter demonstrations\n"
            << "  --no-colour  plain output even on a terminal\n"
            << "  --help       this text\n"
            << "Exit status: 0 when every section came out as expected, 1 otherwise, 2 on bad arguments.\n";
}
} // namespace

int main(int argc, char** argv) {
  tour::Context context(std::cout);
  // Set before the arguments are read, so that --no-colour can override it.
  context.colour = ::isatty(STDOUT_FILENO) != 0;
  std::string self = argv[0];
  // "bin/tour" gives "bin"; a name without a slash gives the current directory.
  context.programDirectory = self.find('/') == std::string::npos ? "." : self.substr(0, self.rfind('/'));
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      usage(argv[0]);
      return 0;
    } else if (arg == "--quick") {
      context.quick = true;
    } else if (arg == "--no-colour" || arg == "--no-color") {
      context.colour = false;
    } else if (arg.rfind("--", 0) == 0) {
      // Only a leading "--" counts as an option, so "a--b.csv" is still taken as a file.
      std::cerr << argv[0] << ": unknown option " << arg << " (try --help)\n";
      return 2;
    } else {
      context.files.push_back(arg);
    }
  }
  auto& all = tour::sections();
  // Registration order may vary between builds, so the order numbers decide: 20 runs before 40,
  // and 40 before 95. Equal numbers stay in registration order.
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.order < b.order; });
  std::cout << "TarnNqUtility tour\n";
  int failures = 0;
  for (const auto& section : all) {
    context.heading(section.title);
    try {
      // A section counts as one failure however large its result: one that returns 3 adds 1. An
      // exception also adds 1, and the remaining sections still run.
      failures += section.run(context) != 0 ? 1 : 0;
    } catch (const std::exception& error) {
      context.bad(std::string("unexpected exception: ") + error.what());
      ++failures;
    }
  }
  std::cout << '\n' << (failures == 0 ? "Tour complete." : "Tour finished with failures.") << '\n';
  return failures == 0 ? 0 : 1;
}
