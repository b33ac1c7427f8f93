// The class library's precondition exception: a broken argument invariant of the server's code
// raises it with the expression text, the source's name and the line.
#pragma once

#include <stdexcept>
#include <string>

class PreconditionError : public std::logic_error {
 public:
  PreconditionError(const char* expression, const char* source, int line)
      : std::logic_error(std::string("Precondition violated: ") + expression + ", file " + source +
                         ", line " + std::to_string(line)),
        expression_(expression),
        source_(source),
        line_(line) {}

  const char* expression() const { return expression_; }
  const char* source() const { return source_; }
  int line() const { return line_; }

 private:
  const char* expression_;
  const char* source_;
  int line_;
};

#define ZELTO_PRECONDITION(expr, source)                           \
  do {                                                             \
    if (!(expr)) throw PreconditionError(#expr, source, __LINE__); \
  } while (false)
