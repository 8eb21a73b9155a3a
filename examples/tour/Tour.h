#pragma once

// The tour's small framework: sections register themselves, main runs them in order.

#include <ostream>
#include <string>
#include <vector>

namespace tour {

struct Context {
  explicit Context(std::ostream& stream) : out(stream) {}
  std::ostream& out;
  bool colour = false;            // only when writing to a terminal
  bool quick = false;             // shorter demonstrations (used by CI)
  std::vector<std::string> files; // files named on the command line
  std::string programDirectory;   // where the tour's own data files are looked for
  std::vector<double> csvNumbers; // every number the CSV section read, for the sections after it

  void heading(const std::string& title) const;
  void line(const std::string& text) const;
  void good(const std::string& text) const; // a result that came out as expected
  void bad(const std::string& text) const;  // a result that did not
  std::string dim(const std::string& text) const;
};

// A section returns 0 when everything it showed came out right, non-zero otherwise.
using Section = int (*)(Context&);
bool addSection(int order, const char* title, Section section);

} // namespace tour

#define TARNNQ_TOUR_SECTION(order, title, function)                                                                    \
  namespace {                                                                                                          \
  const bool tourRegistered_##function = ::tour::addSection(order, title, function);                                   \
  }
