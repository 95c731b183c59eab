// The simulators' own messages on stderr, one event each, prefixed with the
// program's name. While the serial line has the terminal in raw mode the
// terminal does not turn LF into CR LF, so every line break of a message
// (a fault report has several) is written as CR LF then; otherwise as LF.
#pragma once

#include <cstdio>
#include <string>

namespace sim {

class Reporter {
 public:
  Reporter(const char* program, bool raw_terminal) : program_(program), raw_(raw_terminal) {}

  // The text as written: "PROGRAM: " then the text, every line break (and
  // the final one) as the terminal needs it.
  std::string Format(const std::string& text) const {
    const char* eol = raw_ ? "\r\n" : "\n";
    std::string out = std::string(program_) + ": ";
    for (char c : text) {
      if (c == '\n') {
        out += eol;
      } else {
        out += c;
      }
    }
    return out + eol;
  }
  void Line(const std::string& text) const { std::fputs(Format(text).c_str(), stderr); }
  // Text that is not one message (statistics): line breaks as above, no
  // prefix.
  void Block(const std::string& text) const {
    std::string out;
    for (char c : text) {
      if (c == '\n' && raw_) out += '\r';
      out += c;
    }
    std::fputs(out.c_str(), stderr);
  }
  void SetRaw(bool raw) { raw_ = raw; }
  bool Raw() const { return raw_; }
  const char* Program() const { return program_; }

 private:
  const char* program_;
  bool raw_;
};

}  // namespace sim
